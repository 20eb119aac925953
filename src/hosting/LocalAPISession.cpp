#include "LocalAPISession.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QTimer>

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

} // namespace

LocalAPISession::LocalAPISession(std::shared_ptr<const LocalAPIGate> gate, quint16 guardedPort,
                                 QObject* parent)
    : QNetworkAccessManager(parent)
    , m_gate(std::move(gate))
    , m_guardedPort(guardedPort)
{
}

bool LocalAPISession::allows(const QUrl& url) const
{
    if (url.port() != m_guardedPort || !isLoopbackHost(url.host()))
        return true;
    return m_gate && m_gate->isOwned(m_guardedPort);
}

QNetworkReply* LocalAPISession::createRequest(Operation operation, const QNetworkRequest& request,
                                              QIODevice* outgoingData)
{
    if (!allows(request.url()))
        return new RefusedReply(operation, request, this);
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

} // namespace hosting
