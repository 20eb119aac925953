#pragma once

#include <QString>

#include <optional>

// What a Runner's public address is at the moment: ready with its URL, still starting (the
// account's connection is up but the Runner has no URL yet), or not connected.
class PublicEndpointState final {
public:
    enum class Kind { ready, starting, disconnected };

    struct Pill {
        QString label;
        bool enabled = false;
        bool operator==(const Pill&) const = default;
    };

    static PublicEndpointState ready(QString url) { return {Kind::ready, std::move(url)}; }
    static PublicEndpointState starting() { return {Kind::starting, {}}; }
    static PublicEndpointState disconnected() { return {Kind::disconnected, {}}; }

    // A non-empty URL is ready whether or not the connection is up; without one the state
    // follows the connection.
    static PublicEndpointState resolve(bool velmoraConnected,
                                       const std::optional<QString>& publicURL);

    Kind kind() const { return m_kind; }
    // The URL of a ready state; empty otherwise.
    const QString& url() const { return m_url; }

    // The URL itself when ready; otherwise the sentence that tells the user why there is none.
    QString message() const;
    // The Runner's link pill in the sidebar: "Open", "Starting…" or "Link"; only "Open" acts.
    Pill sidebarPill() const;

    bool operator==(const PublicEndpointState&) const = default;

private:
    PublicEndpointState(Kind kind, QString url)
        : m_kind(kind)
        , m_url(std::move(url))
    {
    }

    Kind m_kind;
    QString m_url;
};
