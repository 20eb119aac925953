#pragma once

#include <QList>
#include <QObject>


class QSocketNotifier;

namespace app {

// Turns Unix termination signals into a Qt signal on the main thread: the handler only
// writes the signal number to a self-pipe, whose reading end a QSocketNotifier watches. One
// instance at a time; the signals get their default action back when it goes.
class TerminationSignalSource final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignalSource(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~TerminationSignalSource() override;

    bool isListening() const { return m_notifier != nullptr; }

    // The signals that ask the application to quit: SIGTERM, SIGINT (Ctrl+C in a terminal)
    // and SIGHUP (the terminal went away). Each goes through the quit coordinator, so a
    // running machine is stopped cleanly rather than left to die with the process.
    static QList<int> quitSignals();

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_signals;
};

} // namespace app
