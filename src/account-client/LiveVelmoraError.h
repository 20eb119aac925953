#pragma once

#include "core/Error.h"

#include <QString>

// The one error of the cloud account client. Its description is the text the account screens
// show; a server's own message travels unchanged in `server`.
class LiveVelmoraError final : public core::Error {
public:
    enum class Kind { network, server, invalidResponse, missingConfiguration, inactive, unauthorized };

    // The transport failed (no connection, time-out, refused); `detail` is its description.
    static LiveVelmoraError network(QString detail);
    // The same, on the way to the guest's service in Ostrel rather than the account service.
    static LiveVelmoraError guestNetwork(QString detail);
    // The account service or the guest refused with a message, or a local rule was broken.
    static LiveVelmoraError server(QString message);
    // The account service refused the credential (HTTP 401) with this message.
    static LiveVelmoraError unauthorized(QString message);
    static LiveVelmoraError invalidResponse();
    static LiveVelmoraError missingConfiguration();
    static LiveVelmoraError inactive();

    Kind kind() const { return m_kind; }
    // Whether a network failure was on the way to the guest's service.
    bool onGuest() const { return m_guest; }
    // The detail of `network` or the message of `server`; empty otherwise.
    const QString& text() const { return m_text; }

    QString description() const override;
    bool operator==(const LiveVelmoraError& other) const;

private:
    LiveVelmoraError(Kind kind, QString text, bool guest = false);
    Kind m_kind;
    QString m_text;
    bool m_guest = false;
};
