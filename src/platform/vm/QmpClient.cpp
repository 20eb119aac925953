/*
 * Speaks QMP, one JSON object per line, over a local socket that is already connected. Incoming
 * bytes are split into lines and sorted into the greeting, events, which are signalled at once,
 * and replies, which are stored by id. The coroutines sleep on one shared wakeup and check the
 * stored state again after each wake. negotiate() has to succeed before other commands, as QEMU
 * refuses them until then.
 */
#include "QmpClient.h"

#include "core/Json.h"

#include <QJsonDocument>
#include <QLocalSocket>

namespace platform {

namespace {

// Limits an unfinished line, in bytes (1048576); complete lines are taken out of the buffer before
// the check.
constexpr qsizetype maximumMessageSize = 1 << 20;

} // namespace

QmpClient::QmpClient(QLocalSocket* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    QObject::connect(m_socket, &QLocalSocket::readyRead, this, &QmpClient::readMessages);
    // What QEMU wrote before it went is still taken in.
    QObject::connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        readMessages();
        close();
    });
    // The greeting may have arrived before readyRead was connected, and no signal would come for
    // it again. The queued call lets the creator connect to eventReceived first.
    if (m_socket->state() != QLocalSocket::ConnectedState)
        m_closed = true;
    else if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &QmpClient::readMessages, Qt::QueuedConnection);
}

QmpClient::~QmpClient()
{
    // The socket is a child and is deleted after this body, when its signals must no longer reach
    // this object.
    m_socket->disconnect(this);
}

void QmpClient::close()
{
    if (m_closed)
        return;
    // Set first, so that a nested close() returns at once. The signals are cut before abort(),
    // which would otherwise report the disconnection back here.
    m_closed = true;
    m_socket->disconnect(this);
    m_socket->abort();
    emit closed();
    m_changed.notifyAll();
}

QCoro::Task<void> QmpClient::negotiate()
{
    while (!m_greeted) {
        if (m_closed)
            throw VirtualMachineError(
                QStringLiteral("QEMU closed its control connection before greeting."));
        co_await m_changed.wait();
    }
    co_await execute(QStringLiteral("qmp_capabilities"));
}

QCoro::Task<QJsonObject> QmpClient::execute(QString command, QJsonObject arguments)
{
    if (m_closed)
        throw VirtualMachineError(QStringLiteral("The QEMU control connection is closed."));
    const qint64 id = m_nextId++;
    QJsonObject message{{QStringLiteral("execute"), command}, {QStringLiteral("id"), id}};
    if (!arguments.isEmpty())
        message.insert(QStringLiteral("arguments"), arguments);
    m_socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    m_socket->flush();

    // The reply is looked for before the closed flag, so one read just before the end still
    // counts. If commands 7 and 8 wait and reply 8 comes first, 7 wakes, finds nothing and waits
    // again.
    while (!m_replies.contains(id)) {
        if (m_closed)
            throw VirtualMachineError(
                QStringLiteral("QEMU closed its control connection during %1.").arg(command));
        co_await m_changed.wait();
    }
    const QJsonObject reply = m_replies.take(id);
    if (reply.contains(QStringLiteral("error"))) {
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        throw VirtualMachineError(
            QStringLiteral("QEMU refused %1: %2")
                .arg(command, error.value(QStringLiteral("desc")).toString()));
    }
    // A result that is not an object comes back as an empty one.
    co_return reply.value(QStringLiteral("return")).toObject();
}

// Works without returning to the event loop, so pending events have reached their receivers when
// this returns.
void QmpClient::drain()
{
    // A zero wait moves what the kernel holds into the socket's buffer; it may also notice
    // the end of the connection, which reads the rest and closes.
    while (!m_closed && m_socket->waitForReadyRead(0)) {
    }
    if (!m_closed)
        readMessages();
}

void QmpClient::readMessages()
{
    if (m_closed)
        return;
    m_buffer += m_socket->readAll();
    bool any = false;
    for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
        const QByteArray line = m_buffer.left(end).trimmed();
        // Removed before handling, so a read nested in an event's receiver cannot meet the same
        // line twice. A partial last line stays for the next read.
        m_buffer.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        const std::optional<core::json::Object> message = core::json::Object::tryParse(line);
        if (!message) {
            qWarning("QMP: ignoring a message that is not a JSON object");
            continue;
        }
        handle(message->raw());
        any = true;
        // A receiver may have closed the connection; the remaining lines are then dropped.
        if (m_closed)
            return;
    }
    if (m_buffer.size() > maximumMessageSize) {
        qWarning("QMP: message too long; closing the connection");
        close();
        return;
    }
    if (any)
        m_changed.notifyAll();
}

void QmpClient::handle(const QJsonObject& message)
{
    if (message.contains(QStringLiteral("QMP"))) {
        m_greeted = true;
    } else if (message.contains(QStringLiteral("event"))) {
        emit eventReceived(message.value(QStringLiteral("event")).toString(),
                           message.value(QStringLiteral("data")).toObject());
    } else if (message.contains(QStringLiteral("id"))) {
        const QJsonValue id = message.value(QStringLiteral("id"));
        // A reply whose id is not a number matches no waiting command and is ignored.
        if (id.isDouble())
            m_replies.insert(qint64(id.toDouble()), message);
    }
}

} // namespace platform
