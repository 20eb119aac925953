// The main window's sidebar with 500 Runners listed by the guest simulator: how long its build
// takes, and one refresh-and-redraw when nothing changed, when one Runner changed and when the
// selection moved, and one step of scrolling through the whole list.
//
// The build is timed three ways. In the application the Runner list only comes from the guest,
// which is reached after the main window has shown (at launch the list is empty), so the rows
// are built in a process whose window exists: when the list arrives in the shown sidebar, and
// when the window is closed and opened again with the list known. Those two are the sidebar's
// own cost. The first sidebar this process makes is timed too, for comparison: it also pays the
// process's first use of fonts and style, which the application pays when its window first
// shows, whatever the list holds. The refresh is the
// Runner model's (a real request to the simulator in this process) followed by the sidebar's
// update and an immediate repaint. Times are both the wall clock and this process's CPU time.
// Usage: bench_sidebar [iterations]

#include "GuestBenchSupport.h"
#include "app/SidebarFixture.h" // the sidebar's test fixture: the same models and machine

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int runnerCount = 500;

// CPU time of this process (all threads), in nanoseconds.
qint64 cpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Wall clock and CPU time since start().
struct Stopwatch {
    QElapsedTimer wall;
    qint64 cpuStart = 0;
    void start()
    {
        cpuStart = cpuNanoseconds();
        wall.start();
    }
    std::pair<qint64, qint64> elapsed() const
    {
        return {wall.nsecsElapsed(), cpuNanoseconds() - cpuStart};
    }
};

QString millis(std::pair<qint64, qint64> nanoseconds, int iterations = 1)
{
    const auto ms = [iterations](qint64 ns) {
        return QString::number(double(ns) / 1e6 / iterations, 'f', 2);
    };
    return ms(nanoseconds.first) + QStringLiteral(" ms (CPU ") + ms(nanoseconds.second) +
           QStringLiteral(" ms)");
}

// "median ms (lowest..highest), CPU median ms" of repeated timings in nanoseconds.
QString spread(std::vector<qint64> wall, std::vector<qint64> cpu)
{
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    const auto ms = [](qint64 ns) { return QString::number(double(ns) / 1e6, 'f', 2); };
    return ms(wall[wall.size() / 2]) + QStringLiteral(" ms (") + ms(wall.front()) +
           QStringLiteral("..") + ms(wall.back()) + QStringLiteral("), CPU ") +
           ms(cpu[cpu.size() / 2]) + QStringLiteral(" ms, median of ") +
           QString::number(wall.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    QTextStream out(stdout);

    // The guest lists 500 Runners (folders it finds at start).
    QTemporaryDir folder;
    const QString dataFolder = folder.path() + QStringLiteral("/data");
    for (int i = 0; i < runnerCount; ++i)
        QDir().mkpath(dataFolder +
                      QStringLiteral("/buckets/runner-%1").arg(i, 4, 10, QLatin1Char('0')));
    guestbench::GuestStack guest(dataFolder);
    if (!guest.listening)
        return 1;

    // Hosting online: a running machine with its shell, and the guest service reached.
    testsupport::ManualSleeper sleeper;
    platform::Preferences preferences;
    sidebartest::SharedObjects shared(folder.path() + QStringLiteral("/logs"), dataFolder);
    std::unique_ptr<hosting::RuntimeModel> runtime = sidebartest::makeScriptedRuntime(
        folder.path() + QStringLiteral("/host"),
        std::make_shared<testsupport::FakeVirtualMachineBackend>(), sleeper, preferences, shared);
    runtime->start();
    for (int turn = 0; turn < 1000 && !runtime->shellReady(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    testsupport::waitFor(guest.model.refresh());
    if (!runtime->shellReady() || guest.model.buckets().size() != runnerCount) {
        out << "setup failed\n";
        return 1;
    }

    testsupport::FakeVelmoraModel account;
    MemoryProtectionModel protection;
    app::MainWindowState state;
    testsupport::FakeDesktop desktop;

    Stopwatch timer;
    timer.start();
    auto cold =
        std::make_unique<SidebarView>(guest.model, *runtime, account, protection, state, desktop);
    cold->resize(SidebarView::sidebarIdealWidth, 900);
    cold->show();
    QCoreApplication::processEvents();
    cold->repaint();
    const auto coldBuild = timer.elapsed();
    cold.reset();

    // The window closed and opened again: a new sidebar over the 500 Runners known.
    std::vector<qint64> reopenWall, reopenCpu;
    const auto reopen = [&] {
        timer.start();
        auto view = std::make_unique<SidebarView>(guest.model, *runtime, account, protection, state,
                                                  desktop);
        view->resize(SidebarView::sidebarIdealWidth, 900);
        view->show();
        QCoreApplication::processEvents();
        view->repaint();
        const auto [wall, cpu] = timer.elapsed();
        reopenWall.push_back(wall);
        reopenCpu.push_back(cpu);
        return view;
    };
    for (int i = 0; i < 8; ++i)
        reopen();

    // The list arriving in a shown sidebar: from the model's change (its request and decoding
    // not counted) to the sidebar painted.
    std::vector<qint64> arriveWall, arriveCpu;
    for (int i = 0; i < 9; ++i) {
        platform::Preferences emptyFolders;
        AppModel empty(guest.client, guest.runnerData,
                       guestbench::GuestStack::folders(emptyFolders, guest.sleeper));
        // Connected before the sidebar connects its own, so the clock starts as the model
        // tells of the change, before the sidebar reacts to it.
        Stopwatch arrive;
        bool started = false;
        QObject::connect(&empty, &AppModel::bucketsChanged, &empty, [&] {
            if (!std::exchange(started, true))
                arrive.start();
        });
        SidebarView shown(empty, *runtime, account, protection, state, desktop);
        shown.resize(SidebarView::sidebarIdealWidth, 900);
        shown.show();
        QCoreApplication::processEvents();
        shown.repaint();
        testsupport::waitFor(empty.refresh());
        QCoreApplication::processEvents();
        shown.repaint();
        const auto [wall, cpu] = arrive.elapsed();
        if (!started || shown.runnerRows().isEmpty()) {
            out << "the list did not arrive in the shown sidebar\n";
            return 1;
        }
        arriveWall.push_back(wall);
        arriveCpu.push_back(cpu);
    }

    std::unique_ptr<SidebarView> reopened = reopen();
    SidebarView& view = *reopened;
    // Rows are built for the Runners in sight only.
    const int rowsInSight = int(view.runnerRows().size());
    if (rowsInSight == 0 || view.rowsBuilt() >= runnerCount / 4) {
        out << "the sidebar built " << view.rowsBuilt() << " rows for " << rowsInSight
            << " in sight\n";
        return 1;
    }
    const int builtBefore = view.rowsBuilt();

    const auto redraw = [&view] {
        QCoreApplication::processEvents();
        view.repaint();
    };

    // Nothing changed: the model's refresh, the sidebar's refresh and a repaint.
    const int updatedBefore = view.rowsUpdated();
    timer.start();
    for (int i = 0; i < iterations; ++i) {
        testsupport::waitFor(guest.model.refresh());
        view.refresh();
        redraw();
    }
    const auto unchanged = timer.elapsed();
    const bool nothingRebuilt =
        view.rowsBuilt() == builtBefore && view.rowsUpdated() == updatedBefore;

    // The sidebar's own share of it.
    timer.start();
    for (int i = 0; i < iterations; ++i) {
        view.refresh();
        redraw();
    }
    const auto sidebarOnly = timer.elapsed();

    // One Runner changes state between refreshes.
    const QList<RollupState> states = {RollupState::running, RollupState::failed};
    timer.start();
    for (int i = 0; i < iterations; ++i) {
        guest.sim.forceRunnerState(guest.model.buckets()[i % runnerCount].id, states[i % 2]);
        testsupport::waitFor(guest.model.refresh());
        redraw();
    }
    const auto oneChanged = timer.elapsed();

    // The selection moves from Runner to Runner.
    timer.start();
    for (int i = 0; i < iterations; ++i) {
        state.setSelection(app::SidebarSelection::bucketConfig(guest.model.buckets()[i].id));
        redraw();
    }
    const auto selection = timer.elapsed();

    // Scrolling through the whole list, a screenful at a time.
    QScrollBar* scrollBar = view.findChild<QScrollArea*>()->verticalScrollBar();
    scrollBar->setValue(0);
    redraw();
    int steps = 0;
    timer.start();
    while (scrollBar->value() < scrollBar->maximum()) {
        scrollBar->setValue(scrollBar->value() + scrollBar->pageStep());
        redraw();
        ++steps;
    }
    const auto scrolled = timer.elapsed();

    out << "Sidebar with " << runnerCount << " Runners (" << iterations << " iterations each)\n"
        << "  build and paint, the window existing (goal under 60 ms):\n"
        << "    the list arrives in the shown sidebar: " << spread(arriveWall, arriveCpu) << "\n"
        << "    the window opened again, list known:   " << spread(reopenWall, reopenCpu) << " ("
        << builtBefore << " rows built, " << rowsInSight << " in sight)\n"
        << "  the process's first sidebar (with its first use of fonts and style): "
        << millis(coldBuild) << "\n"
        << "  refresh and redraw, nothing changed:   " << millis(unchanged, iterations)
        << (nothingRebuilt ? " (no row built or updated)" : " (ROWS WERE REBUILT)") << "\n"
        << "    of which the sidebar's update+paint:  " << millis(sidebarOnly, iterations) << "\n"
        << "  refresh and redraw, one Runner changed: " << millis(oneChanged, iterations) << "\n"
        << "  selection moved to another Runner:      " << millis(selection, iterations) << "\n"
        << "  one screenful scrolled:                 " << millis(scrolled, std::max(1, steps))
        << " (" << steps << " screenfuls, " << view.rowsBuilt() << " rows built in all)\n";
    return nothingRebuilt ? 0 : 2;
}
