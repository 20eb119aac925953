#include "SingleInstance.h"

#include "platform/Paths.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

constexpr int retryPauseMs = 50;

QString defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    // No runtime folder: a private one of ours in the temporary folder.
    return QDir::tempPath() + QStringLiteral("/velmora-") + QString::number(::getuid());
}

// The folder exists, is a real folder of this user (not a link) and only this user can enter
// it. A folder of this user that others could enter is closed to them first.
bool isPrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// Where the instance lives when the shared temporary folder's is taken: among the user's own
// caches, which no other user can reach.
QString fallbackFolder()
{
    return platform::Paths::caches() + QStringLiteral("/velmora-runtime");
}

bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &length) == 0 &&
           credentials.uid == ::getuid();
}

QByteArray encode(const QStringList& arguments)
{
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_6_0);
    stream << arguments;
    QByteArray message(4, '\0');
    qToBigEndian(quint32(body.size()), message.data());
    return message + body;
}

} // namespace

SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder))
    , m_name(name.isEmpty() ? QStringLiteral("velmora-") + QString::number(::getuid())
                            : std::move(name))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::lockPath() const
{
    return m_folder + u'/' + m_name + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const
{
    return m_folder + u'/' + m_name + QStringLiteral(".socket");
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // A runtime folder others could enter would let them stand in for the instance, and one
    // they made first would keep it from starting at all: such a folder is passed over.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !isPrivateFolder(m_folder)) {
        const QString refused = m_folder;
        m_folder = fallbackFolder();
        QDir().mkpath(QFileInfo(m_folder).absolutePath());
        if (!isPrivateFolder(m_folder)) {
            m_notice = u"Velmora cannot use " + refused + u" or " + m_folder +
                       u": neither is a private folder of this user.";
            return Role::unreachable;
        }
        m_notice = u"The folder " + refused +
                   u" belongs to another user or is open to others, so Velmora does not use "
                   u"it and keeps its lock in " +
                   m_folder + u" instead.";
    }
    for (;;) {
        auto lock = std::make_unique<QLockFile>(lockPath());
        // Only a lock whose process is gone is stale, however long it has been held.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            return listen() ? Role::primary : Role::unreachable;
        }
        if (lock->error() != QLockFile::LockFailedError)
            return Role::unreachable;
        // The running instance would drop a longer message unread (and seem not to answer).
        if (encode(arguments).size() > messageLimit)
            return Role::tooLong;
        bool connected = false;
        const Role handed = handOver(arguments, int(deadline.remainingTime()), &connected);
        // Arguments that were sent are never sent twice.
        if (handed == Role::handedOver || connected || deadline.hasExpired())
            return handed;
        // The holder may have just started (not listening yet) or just ended.
        QThread::msleep(retryPauseMs);
    }
}

bool SingleInstance::listen()
{
    // Under the lock, a socket file can only be left by an instance that is gone.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qWarning("Velmora: cannot listen for later launches: %s",
                 qUtf8Printable(m_server->errorString()));
        return true; // still the instance; later launches will not reach it
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < 4)
        return;
    char header[4];
    socket->peek(header, sizeof header);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > messageLimit) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + qint64(length))
        return;
    socket->skip(4);
    const QByteArray body = socket->read(length);
    QDataStream stream(body);
    stream.setVersion(QDataStream::Qt_6_0);
    QStringList arguments;
    stream >> arguments;
    if (stream.status() != QDataStream::Ok) {
        socket->abort();
        return;
    }
    socket->write("1", 1);
    socket->flush();
    socket->disconnectFromServer();
    deliver(arguments);
}

void SingleInstance::deliver(const QStringList& arguments)
{
    emit argumentsReceived(arguments);
    QList<QUrl> urls;
    for (const QString& argument : arguments) {
        if (argument.startsWith(u'-'))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    if (urls.isEmpty())
        emit showWindowRequested();
    else
        emit urlsReceived(urls);
}

SingleInstance::Role SingleInstance::handOver(const QStringList& arguments, int timeoutMs,
                                              bool* connected)
{
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return Role::unreachable;
    *connected = true;
    socket.write(encode(arguments));
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return Role::unreachable;
    }
    return socket.read(1) == "1" ? Role::handedOver : Role::unreachable;
}

} // namespace app
