#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QtGlobal>

namespace hosting {

// Which loopback ports of the local API this application's own bridge holds right now. A
// request that carries the local API secret may go to such a port only: when another program
// holds the port, the secret must not reach it. Any thread.
//
// A bridge may also hold a reserve port beside its public one, for this application's own
// calls: it takes only connections whose local port this application registered here.
class LocalAPIGate final {
public:
    void opened(quint16 port)
    {
        const QMutexLocker locker(&m_mutex);
        m_ports.insert(port);
    }
    // Also forgets the port's reserve.
    void closed(quint16 port)
    {
        const QMutexLocker locker(&m_mutex);
        m_ports.remove(port);
        m_reserves.remove(port);
    }
    bool isOwned(quint16 port) const
    {
        const QMutexLocker locker(&m_mutex);
        return m_ports.contains(port);
    }

    // The reserve port of the bridge at `port`; 0: none.
    void setReservePort(quint16 port, quint16 reserve)
    {
        const QMutexLocker locker(&m_mutex);
        if (reserve == 0)
            m_reserves.remove(port);
        else
            m_reserves.insert(port, reserve);
    }
    quint16 reservePort(quint16 port) const
    {
        const QMutexLocker locker(&m_mutex);
        return m_ports.contains(port) ? m_reserves.value(port) : quint16(0);
    }

    // The loopback port a connection of this application is bound to, from before it connects
    // until it is gone.
    void addOwnClient(quint16 localPort)
    {
        const QMutexLocker locker(&m_mutex);
        m_ownClients.insert(localPort);
    }
    void removeOwnClient(quint16 localPort)
    {
        const QMutexLocker locker(&m_mutex);
        m_ownClients.remove(localPort);
    }
    bool isOwnClient(quint16 localPort) const
    {
        const QMutexLocker locker(&m_mutex);
        return m_ownClients.contains(localPort);
    }

private:
    mutable QMutex m_mutex;
    QSet<quint16> m_ports;
    QHash<quint16, quint16> m_reserves;
    QSet<quint16> m_ownClients;
};

} // namespace hosting
