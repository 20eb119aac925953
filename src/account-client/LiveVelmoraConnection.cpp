// The secure connection of the public address. The WireGuard tunnel lives inside the guest:
// this computer hands the guest the configuration text and learns the tunnel's state only from
// the guest's answers, so no WireGuard tool is needed here.

#include "LiveVelmoraService.h"

#include "LiveVelmoraRecords.h"

#include "core/Sleeper.h"

using namespace velmorawire;

namespace {

// The tunnel's own state: the interface when the guest reports it, else "active".
std::optional<bool> tunnelUpValue(const HostingStatus& status)
{
    if (!status.success)
        return std::nullopt;
    return status.interfaceUp.value_or(status.active);
}

constexpr int kHandshakeAttempts = 20;
constexpr std::chrono::seconds kHandshakePause{1};

} // namespace

QCoro::Task<HostingStatus> LiveVelmoraService::hostingStatus()
{
    co_return read<HostingStatus>(
        co_await perform(guestRequest("GET", QStringLiteral("/hosting/velmora/status"))));
}

QCoro::Task<> LiveVelmoraService::applySecureConnection(VelmoraLink link)
{
    QString configuration;
    if (m_pendingConfiguration) {
        configuration = *m_pendingConfiguration;
    } else {
        const auto [found, auth] = co_await cloudAuth(std::move(link));
        // Used for this call only: the account service stays the keeper of the configuration.
        configuration = co_await fetchWireGuardConfiguration(found.peerIdentifier, auth);
    }
    VelmoraRequest request = guestRequest("POST", QStringLiteral("/hosting/velmora/connect"));
    setJsonBody(request, {{QStringLiteral("config"), configuration}});
    const auto status = read<HostingStatus>(co_await perform(std::move(request)));
    if (tunnelUpValue(status) != true)
        throw LiveVelmoraError::inactive(); // the configuration stays for the next attempt
    m_pendingConfiguration.reset();
}

QCoro::Task<QString> LiveVelmoraService::probeConnection(VelmoraLink)
{
    // Bounded: a tunnel that never completes its handshake is asked about 20 times, a second
    // apart, then reported.
    for (int attempt = 0;; ++attempt) {
        const HostingStatus status = co_await hostingStatus();
        if (tunnelUpValue(status) != true)
            throw LiveVelmoraError::inactive();
        if (status.active && status.lastHandshakeAt)
            co_return *status.lastHandshakeAt;
        if (attempt + 1 >= kHandshakeAttempts)
            throw LiveVelmoraError::server(
                QStringLiteral("The public connection started but has not completed its "
                               "handshake yet. Try Check connection again."));
        co_await sleeper().sleep(kHandshakePause);
    }
}

QCoro::Task<std::optional<bool>> LiveVelmoraService::connectionActive()
{
    try {
        const HostingStatus status = co_await hostingStatus();
        if (status.success)
            co_return status.active;
    } catch (const LiveVelmoraError&) {
        // Unreachable or unreadable: nothing is known.
    }
    co_return std::nullopt;
}

QCoro::Task<> LiveVelmoraService::disconnect()
{
    const auto status = read<HostingStatus>(
        co_await perform(guestRequest("POST", QStringLiteral("/hosting/velmora/disconnect"))));
    if (tunnelUpValue(status) != false)
        throw LiveVelmoraError::server(QStringLiteral("Could not stop the public connection."));
    m_pendingConfiguration.reset();
}
