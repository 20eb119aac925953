#include "PublicEndpointState.h"

PublicEndpointState PublicEndpointState::resolve(bool velmoraConnected,
                                                 const std::optional<QString>& publicURL)
{
    if (publicURL && !publicURL->isEmpty())
        return ready(*publicURL);
    return velmoraConnected ? starting() : disconnected();
}

QString PublicEndpointState::message() const
{
    switch (m_kind) {
    case Kind::ready:
        return m_url;
    case Kind::starting:
        return QStringLiteral("Runner is still starting — its public link will appear "
                              "automatically once the port is ready.");
    case Kind::disconnected:
        break;
    }
    return QStringLiteral("Connect Velmora to get this Runner's public URL.");
}

PublicEndpointState::Pill PublicEndpointState::sidebarPill() const
{
    switch (m_kind) {
    case Kind::ready:
        return {QStringLiteral("Open"), true};
    case Kind::starting:
        return {QStringLiteral("Starting…"), false};
    case Kind::disconnected:
        break;
    }
    return {QStringLiteral("Link"), false};
}
