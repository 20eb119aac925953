/*
 * Builds the account client's errors and turns them into the sentence a user reads. The named
 * factories fix the kind and, where one is needed, the text; description() then chooses between
 * that text and a fixed sentence by kind. The guest flag changes only the wording of a network
 * failure and the outcome of a comparison.
 */
#include "LiveVelmoraError.h"

LiveVelmoraError::LiveVelmoraError(Kind kind, QString text, bool guest)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_guest(guest)
{
}

LiveVelmoraError LiveVelmoraError::network(QString detail)
{
    return LiveVelmoraError(Kind::network, std::move(detail));
}

LiveVelmoraError LiveVelmoraError::guestNetwork(QString detail)
{
    // The kind stays `network`, so a caller that tests only the kind treats both sides alike;
    // onGuest() tells them apart.
    return LiveVelmoraError(Kind::network, std::move(detail), true);
}

LiveVelmoraError LiveVelmoraError::server(QString message)
{
    return LiveVelmoraError(Kind::server, std::move(message));
}

LiveVelmoraError LiveVelmoraError::unauthorized(QString message)
{
    return LiveVelmoraError(Kind::unauthorized, std::move(message));
}

LiveVelmoraError LiveVelmoraError::invalidResponse()
{
    return LiveVelmoraError(Kind::invalidResponse, {});
}

LiveVelmoraError LiveVelmoraError::missingConfiguration()
{
    return LiveVelmoraError(Kind::missingConfiguration, {});
}

LiveVelmoraError LiveVelmoraError::inactive()
{
    return LiveVelmoraError(Kind::inactive, {});
}

QString LiveVelmoraError::description() const
{
    // There is no default label: `inactive` breaks out to the last return, which also gives the
    // function a result on every path.
    switch (m_kind) {
    case Kind::network:
        return (m_guest ? u"Could not reach the Runner service in Ostrel: "_qs
                        : u"Could not reach Velmora: "_qs) +
               m_text;
    case Kind::server:
    case Kind::unauthorized:
        return m_text;
    case Kind::invalidResponse:
        return QStringLiteral("Velmora returned an unreadable response.");
    case Kind::missingConfiguration:
        return QStringLiteral("Velmora did not return connection details for this account.");
    case Kind::inactive:
        break;
    }
    return QStringLiteral("The public connection is not active inside Ostrel.");
}

bool LiveVelmoraError::operator==(const LiveVelmoraError& other) const
{
    return m_kind == other.m_kind && m_text == other.m_text && m_guest == other.m_guest;
}
