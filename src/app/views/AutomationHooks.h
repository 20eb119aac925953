#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace app {

class TarnwickApp;

// Prints one line on standard output when the window is first exposed (launch benchmarks).
class FirstExposureReporter final : public QObject {
public:
    explicit FirstExposureReporter(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // With the CPU time spent so far and the moment, which the benchmark compares.
    static void report();
};

// Used by automated checks of the running application: presses named buttons once each can be
// pressed, and prints a line whenever what the account shows of the main window changes.
class AutomationHooks final : public QObject {
public:
    AutomationHooks(QStringList presses, bool reportAccount, TarnwickApp& tarnwick);

private:
    void tick();

    QStringList m_presses;
    bool m_reportAccount;
    TarnwickApp& m_tarnwick;
    QString m_lastLine;
};

} // namespace app
