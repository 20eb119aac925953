#pragma once

#include <QMutex>
#include <QSet>
#include <QtGlobal>

namespace hosting {

// Which loopback ports of the local API this application's own bridge holds right now. A
// request that carries the local API secret may go to such a port only: when another program
// holds the port, the secret must not reach it. Any thread.
class LocalAPIGate final {
public:
    void opened(quint16 port)
    {
        const QMutexLocker locker(&m_mutex);
        m_ports.insert(port);
    }
    void closed(quint16 port)
    {
        const QMutexLocker locker(&m_mutex);
        m_ports.remove(port);
    }
    bool isOwned(quint16 port) const
    {
        const QMutexLocker locker(&m_mutex);
        return m_ports.contains(port);
    }

private:
    mutable QMutex m_mutex;
    QSet<quint16> m_ports;
};

} // namespace hosting
