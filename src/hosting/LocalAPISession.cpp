#include "LocalAPISession.h"

#include "LocalAPIReply.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

#include <sys/socket.h>

#include <cerrno>

namespace hosting {

namespace {

// A reply that fails as a refused connection without anything being sent.
class RefusedReply final : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                 QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        QNetworkReply::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(ConnectionRefusedError,
                 QStringLiteral("The local service port is not held by this application."));
        // Reported from the event loop, as a real failure would be, after the caller connected.
        QTimer::singleShot(0, this, [this] {
            setFinished(true);
            emit errorOccurred(error());
            emit finished();
        });
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Whether a kept connection is still fit for a request, asked of the socket itself: the guest's
// close, or bytes it sent unasked, may not have reached the event loop yet.
bool isQuietAndOpen(QTcpSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    char byte = 0;
    const ssize_t peeked =
        ::recv(static_cast<int>(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

LocalAPISession::LocalAPISession(std::shared_ptr<LocalAPIGate> gate, quint16 guardedPort,
                                 QObject* parent)
    : QNetworkAccessManager(parent)
    , m_gate(std::move(gate))
    , m_guardedPort(guardedPort)
{
}

bool LocalAPISession::isGuarded(const QUrl& url) const
{
    return url.port() == m_guardedPort && isLoopbackHost(url.host());
}

bool LocalAPISession::allows(const QUrl& url) const
{
    if (!isGuarded(url))
        return true;
    return m_gate && m_gate->isOwned(m_guardedPort);
}

QNetworkReply* LocalAPISession::createRequest(Operation operation, const QNetworkRequest& request,
                                              QIODevice* outgoingData)
{
    const QUrl& url = request.url();
    if (!allows(url)) {
        dropConnections();
        return new RefusedReply(operation, request, this);
    }
    const QVariant redirects = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const bool ownPath = isGuarded(url) && url.scheme() == u"http" && url.userInfo().isEmpty() &&
                         redirects.isValid() &&
                         redirects.toInt() == QNetworkRequest::ManualRedirectPolicy;
    const QByteArray method = ownPath ? LocalAPIReply::methodOf(operation, request) : QByteArray();
    if (!method.isEmpty()) {
        // The whole body must be at hand: it is written in one piece with its length.
        const QVariant length = request.header(QNetworkRequest::ContentLengthHeader);
        const bool bodyAtHand =
            !outgoingData ||
            (outgoingData->isReadable() &&
             (length.isValid() ? outgoingData->bytesAvailable() >= length.toLongLong()
                               : !outgoingData->isSequential()));
        if (bodyAtHand) {
            QByteArray body;
            // An empty body is not read at all: some devices cannot be asked for no bytes.
            if (outgoingData && !length.isValid())
                body = outgoingData->readAll();
            else if (outgoingData && length.toLongLong() > 0)
                body = outgoingData->read(length.toLongLong());
            return new LocalAPIReply(*this, operation, request, method, std::move(body));
        }
    }
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

QTcpSocket* LocalAPISession::takeConnection(const QUrl& url)
{
    for (qsizetype i = m_idle.size() - 1; i >= 0; --i) {
        QTcpSocket* socket = m_idle.at(i);
        if (socket && socket->peerName() != url.host())
            continue;
        m_idle.removeAt(i);
        if (!socket)
            continue;
        socket->disconnect(this);
        if (isQuietAndOpen(socket))
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

QTcpSocket* LocalAPISession::openConnection(const QUrl& url)
{
    auto* socket = new QTcpSocket(this);
    // The bridge's reserve port takes this application's calls ahead of any crowd on the public
    // one. It knows them by their local port, registered before they connect and for as long
    // as they are open.
    const quint16 reserve = isGuarded(url) && m_gate ? m_gate->reservePort(m_guardedPort) : 0;
    if (reserve != 0 &&
        socket->bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress)) {
        const quint16 local = socket->localPort();
        m_gate->addOwnClient(local);
        connect(socket, &QObject::destroyed, socket,
                [gate = m_gate, local] { gate->removeOwnClient(local); });
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), reserve);
        return socket;
    }
    socket->connectToHost(url.host(), quint16(url.port(80)));
    return socket;
}

void LocalAPISession::keepConnection(QTcpSocket* socket)
{
    constexpr qsizetype kIdleLimit = 4;
    socket->setParent(this);
    if (m_idle.size() >= kIdleLimit) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A kept connection that closes, or says anything before it is asked, is dropped.
    const auto drop = [this, socket] {
        m_idle.removeAll(socket);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::disconnected, this, drop);
    connect(socket, &QTcpSocket::readyRead, this, drop);
    connect(socket, &QTcpSocket::errorOccurred, this, drop);
    m_idle.append(socket);
}

void LocalAPISession::dropConnections()
{
    for (QTcpSocket* socket : std::exchange(m_idle, {})) {
        if (!socket)
            continue;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace hosting
