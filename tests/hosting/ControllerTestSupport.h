#pragma once

#include "support/FdIo.h"

#include "core/Detach.h"
#include "hosting/VMController.h"

#include "support/ManualSleeper.h"

#include <QByteArray>
#include <QMetaObject>
#include <QMutex>
#include <QStringList>

#include <memory>

#include <unistd.h>

namespace vmtest {

// Keeps what a controller reports, from whichever thread it reports on.
class Recorder {
public:
    void install(hosting::VMController& controller)
    {
        controller.setOnStateChange([this](const hosting::VMState& state) {
            const QMutexLocker locker(&m_mutex);
            m_states.append(state);
        });
        controller.setOnSerialOutput([this](const QString& text) {
            const QMutexLocker locker(&m_mutex);
            m_serial += text;
        });
        controller.setOnShellOutput([this](const QString& text) {
            const QMutexLocker locker(&m_mutex);
            m_shell += text;
        });
        controller.setOnShellReady([this](bool ready) {
            const QMutexLocker locker(&m_mutex);
            m_ready.append(ready);
        });
        controller.setOnAPIBridgeEvent([this](const QString& text) {
            const QMutexLocker locker(&m_mutex);
            m_events.append(text);
        });
    }
    // Lets a stop run on and records its answer when it comes (in the test's thread, as the
    // event loop runs), in the order the answers come.
    void recordStop(QCoro::Task<bool>&& stop)
    {
        core::detach(keepAnswer(std::move(stop), m_answers), "a recorded stop");
    }

    QList<hosting::VMState> states() const { return locked(m_states); }
    hosting::VMState lastState() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_states.isEmpty() ? hosting::VMState() : m_states.last();
    }
    QString serial() const { return locked(m_serial); }
    QString shell() const { return locked(m_shell); }
    QList<bool> ready() const { return locked(m_ready); }
    QStringList events() const { return locked(m_events); }
    QList<bool> completions() const { return *m_answers; }
    // The port named by the bridge's "listening" event, or 0.
    quint16 listeningPort() const
    {
        for (const QString& event : events())
            if (event.startsWith(QStringLiteral("listening 127.0.0.1:")))
                return quint16(event.section(u':', 1).section(u' ', 0, 0).toUInt());
        return 0;
    }

private:
    template <typename T> T locked(const T& value) const
    {
        const QMutexLocker locker(&m_mutex);
        return value;
    }

    mutable QMutex m_mutex;
    QList<hosting::VMState> m_states;
    QString m_serial;
    QString m_shell;
    QList<bool> m_ready;
    QStringList m_events;
    // Shared with the stops still running, which may answer after the recorder went.
    std::shared_ptr<QList<bool>> m_answers = std::make_shared<QList<bool>>();

    static QCoro::Task<void> keepAnswer(QCoro::Task<bool> stop,
                                        std::shared_ptr<QList<bool>> answers)
    {
        answers->append(co_await stop);
    }
};

// The controller's waits run on its thread: drive the manual sleeper there.
inline void advance(testsupport::ManualSleeper* sleeper, std::chrono::milliseconds by)
{
    QMetaObject::invokeMethod(
        sleeper, [sleeper, by] { sleeper->advance(by); }, Qt::BlockingQueuedConnection);
}

inline std::vector<std::chrono::milliseconds> sleeps(testsupport::ManualSleeper* sleeper)
{
    std::vector<std::chrono::milliseconds> requests;
    QMetaObject::invokeMethod(
        sleeper, [sleeper, &requests] { requests = sleeper->requests(); },
        Qt::BlockingQueuedConnection);
    return requests;
}

using testsupport::readBytes;
using testsupport::readUntil;
using testsupport::writeAll;

} // namespace vmtest
