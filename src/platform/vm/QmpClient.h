#pragma once

#include "VirtualMachineConfiguration.h"
#include "Wakeup.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <QCoroTask>

class QLocalSocket;

namespace platform {

// A client of the QEMU Machine Protocol over one connected local socket: newline-separated
// JSON messages, a greeting, then commands answered by "return" or "error" replies matched
// by id, with asynchronous events in between. Failures throw VirtualMachineError.
class QmpClient final : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the connected socket.
    explicit QmpClient(QLocalSocket* socket, QObject* parent = nullptr);
    ~QmpClient() override;

    bool isOpen() const { return !m_closed; }
    // Waits for the greeting and leaves capabilities negotiation mode.
    QCoro::Task<void> negotiate();
    // Runs one command; the result is the reply's "return" value when that is an object.
    // (Arguments by value: a coroutine outlives its caller's temporaries.)
    QCoro::Task<QJsonObject> execute(QString command, QJsonObject arguments = {});
    // Closes the connection; pending commands fail.
    void close();
    // Handles every message already received, without waiting for the event loop.
    void drain();

signals:
    void eventReceived(const QString& name, const QJsonObject& data);
    void closed();

private:
    void readMessages();
    void handle(const QJsonObject& message);

    QLocalSocket* m_socket;
    QByteArray m_buffer;
    bool m_greeted = false;
    bool m_closed = false;
    qint64 m_nextId = 1;
    QHash<qint64, QJsonObject> m_replies;
    // Something arrived or the connection closed: what the tasks wait on.
    Wakeup m_changed;
};

} // namespace platform
