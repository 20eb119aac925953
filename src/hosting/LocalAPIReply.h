#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

class QTcpSocket;

namespace hosting {

class LocalAPISession;

// One HTTP/1.1 exchange with the local API, written and read on the calling thread over a
// loopback connection that the session keeps open between exchanges. The application asks the
// guest a handful of small questions every two seconds; Qt's general HTTP stack spends a thread
// hop, a proxy look-up and much bookkeeping on each, which made up most of what the
// application did while nobody used it.
//
// For what callers read it behaves as Qt's own reply: the status and reason attributes, the
// headers, the body as it arrives with download progress, the same errors for statuses,
// refused and dropped connections and malformed replies, the transfer time-out (as a cancel)
// and abort(). Redirects are never followed. A read (GET, HEAD) whose kept-alive connection
// turns out closed before any answer is sent once more on a new connection; any other request
// is sent once only, so a change to the guest never runs twice.
class LocalAPIReply final : public QNetworkReply {
    Q_OBJECT
public:
    LocalAPIReply(LocalAPISession& session, QNetworkAccessManager::Operation operation,
                  const QNetworkRequest& request, QByteArray method, QByteArray body);
    ~LocalAPIReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    // The verb of an operation as Qt sends it; empty for one this path does not send.
    static QByteArray methodOf(QNetworkAccessManager::Operation operation,
                               const QNetworkRequest& request);

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    enum class Stage {
        head,
        sizedBody,
        bodyUntilClose,
        chunkSize,
        chunkData,
        chunkEnd,
        trailer,
        done
    };

    void send(QTcpSocket* socket, bool reused);
    void connectionClosed();
    void socketFailed();
    void readMore();
    // Each consumes what it can of the bytes read so far; false when it needs more or failed.
    bool parseHead();
    bool parseBody();
    void appendBody(QByteArray bytes);
    void finishExchange();
    void fail(NetworkError code, const QString& text);
    void complete(NetworkError code, const QString& text);
    void releaseSocket(bool keep);

    QPointer<LocalAPISession> m_session;
    QByteArray m_method;
    QByteArray m_requestBytes;
    QPointer<QTcpSocket> m_socket;
    QTimer m_timeout;
    bool m_reused = false;
    bool m_retried = false;
    bool m_answered = false; // a byte of the answer arrived
    bool m_completed = false;
    bool m_keepAlive = true;
    Stage m_stage = Stage::head;
    int m_status = 0;
    QByteArray m_in;        // read from the connection, not yet parsed
    QByteArray m_body;      // the body not yet read by the caller
    qint64 m_remaining = 0; // of the sized body or the current chunk
    qint64 m_received = 0;
    qint64 m_total = -1;
};

} // namespace hosting
