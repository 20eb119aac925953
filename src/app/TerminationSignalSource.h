#pragma once

#include <QList>
#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace app {

// Turns Unix termination signals (SIGTERM) into a Qt signal on the main thread: the handler only
// writes the signal number to a self-pipe, whose reading end a QSocketNotifier watches. One
// instance at a time; the signals get their default action back when it goes.
class TerminationSignalSource final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignalSource(std::initializer_list<int> signalNumbers,
                                     QObject* parent = nullptr);
    ~TerminationSignalSource() override;

    bool isListening() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_signals;
};

} // namespace app
