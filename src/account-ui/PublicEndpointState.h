#pragma once

#include <QString>

#include <optional>

// How a Runner's public address is presented: ready with the address, still starting (the
// account is connected but the address is not there yet), or disconnected.
class PublicEndpointState final {
public:
    enum class Kind { ready, starting, disconnected };

    static PublicEndpointState ready(QString address)
    {
        return PublicEndpointState(Kind::ready, std::move(address));
    }
    static PublicEndpointState starting() { return PublicEndpointState(Kind::starting); }
    static PublicEndpointState disconnected() { return PublicEndpointState(Kind::disconnected); }

    // Ready with the address when it is present and not empty; otherwise starting while the
    // account is connected, disconnected when it is not.
    static PublicEndpointState resolve(bool accountConnected,
                                       const std::optional<QString>& address);

    Kind kind() const { return m_kind; }
    // The address of the ready state; empty otherwise.
    const QString& address() const { return m_address; }

    static const QString startingText;
    static const QString disconnectedText;

    bool operator==(const PublicEndpointState&) const = default;

private:
    explicit PublicEndpointState(Kind kind, QString address = {})
        : m_kind(kind)
        , m_address(std::move(address))
    {
    }

    Kind m_kind;
    QString m_address;
};
