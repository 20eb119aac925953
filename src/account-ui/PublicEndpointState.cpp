/*
 * Holds the fixed texts and picks the state from the connection flag and the address.
 */
#include "PublicEndpointState.h"

const QString PublicEndpointState::startingText = QStringLiteral(
    "Runner is still starting — its public link will appear automatically once the port is "
    "ready.");
const QString PublicEndpointState::disconnectedText =
    QStringLiteral("Connect Velmora to get this Runner's public URL.");

PublicEndpointState PublicEndpointState::resolve(bool accountConnected,
                                                 const std::optional<QString>& address)
{
    // The address is tested first, so a present one gives ready even while the account is
    // disconnected.
    if (address && !address->isEmpty())
        return ready(*address);
    return accountConnected ? starting() : disconnected();
}
