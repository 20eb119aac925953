#pragma once

// How the account client's requests leave the process. A request is our own value (method,
// address, headers in order, body, time-out), so tests see exactly what would be sent; one
// transport function sends it. The network transport is the only one the application uses.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;

struct VelmoraRequest {
    using Header = std::pair<QByteArray, QByteArray>;

    QByteArray method;
    QUrl url;
    QList<Header> headers;                     // sent in this order, names as written
    std::optional<QByteArray> body;            // none: no body at all
    std::chrono::milliseconds timeout{20'000}; // the longest silence allowed
    // The longest the whole exchange may take; never less than the time-out, so an operation
    // allowed a long silence (a Live App staging, a connect) is allowed at least as long in all.
    std::chrono::milliseconds deadline{60'000};
    // Who answers: the account service, or the guest's service in Ostrel (named when it is slow).
    enum class Peer { account, guest };
    Peer peer = Peer::account;

    std::chrono::milliseconds totalLimit() const { return std::max(deadline, timeout); }

    void setHeader(const QByteArray& name, const QByteArray& value);
    // Header names compare without regard to case; the value, or none.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct VelmoraResponse {
    int status = 0;
    QByteArray body;
};

// Sends one request and answers its HTTP response, whatever the status. Throws
// LiveVelmoraError::invalidResponse when the answer is not HTTP, and VelmoraTransportFailure
// when the exchange failed (no connection, refused, time-out, cancelled).
using VelmoraTransport = std::function<QCoro::Task<VelmoraResponse>(VelmoraRequest)>;

class VelmoraTransportFailure final : public std::exception {
public:
    explicit VelmoraTransportFailure(QString reason)
        : m_reason(std::move(reason))
    {
    }
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return "transport failure"; }

private:
    QString m_reason;
};

// The largest answer body the account service's replies may have; a longer one is refused while
// it arrives.
inline constexpr qint64 maxVelmoraResponseBytes = 1024 * 1024;

// The transport over a network session: one exchange per request, redirects answered as their
// status and never followed, the request's time-out as the allowed silence and its deadline as
// the longest the exchange may take (a server that drips its answer is cut off), the body at
// most maxVelmoraResponseBytes (longer: LiveVelmoraError::invalidResponse). `session` is not
// owned, must outlive the transport and be used on its own thread.
VelmoraTransport networkTransport(QNetworkAccessManager* session);
