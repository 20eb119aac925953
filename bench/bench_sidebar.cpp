// The main window's sidebar with 500 Runners listed by the guest simulator: how long its first
// build takes, and one refresh-and-redraw when nothing changed, when one Runner changed and when
// the selection moved. The refresh is the Runner model's (a real request to the simulator in
// this process) followed by the sidebar's update and an immediate repaint.
// Usage: bench_sidebar [iterations]

#include "app/SidebarFixture.h" // the sidebar's test fixture: the same models and machine

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

constexpr int runnerCount = 500;

QString millis(qint64 nanoseconds, int iterations = 1)
{
    return QString::number(double(nanoseconds) / 1e6 / iterations, 'f', 2) + QStringLiteral(" ms");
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
    guestsim::Options options;
    options.dataFolder = folder.path() + QStringLiteral("/data");
    for (int i = 0; i < runnerCount; ++i)
        QDir().mkpath(options.dataFolder +
                      QStringLiteral("/buckets/runner-%1").arg(i, 4, 10, QLatin1Char('0')));
    guestsim::GuestSimulator sim(options);
    const QString secret = QStringLiteral("bench-secret");
    sim.setSecret(secret);
    if (!sim.listen())
        return 1;
    QNetworkAccessManager session;
    BucketAPIClient client(
        sim.baseUrl(), [secret] { return secret; }, &session);
    AppModel model(client);

    // Hosting online: a running machine with its shell, and the guest service reached.
    testsupport::ManualSleeper sleeper;
    platform::Preferences preferences;
    std::unique_ptr<hosting::RuntimeModel> runtime = sidebartest::makeScriptedRuntime(
        folder.path() + QStringLiteral("/host"),
        std::make_shared<testsupport::FakeVirtualMachineBackend>(), sleeper, preferences);
    runtime->start();
    for (int turn = 0; turn < 1000 && !runtime->shellReady(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    testsupport::waitFor(model.refresh());
    if (!runtime->shellReady() || model.buckets().size() != runnerCount) {
        out << "setup failed\n";
        return 1;
    }

    testsupport::FakeVelmoraModel account;
    MemoryProtectionModel protection;
    app::MainWindowState state;
    testsupport::FakeDesktop desktop;

    QElapsedTimer timer;
    timer.start();
    SidebarView view(model, *runtime, account, protection, state, desktop);
    view.resize(SidebarView::sidebarIdealWidth, 900);
    view.show();
    QCoreApplication::processEvents();
    view.repaint();
    const qint64 firstBuild = timer.nsecsElapsed();
    if (view.rowsBuilt() != runnerCount) {
        out << "the sidebar built " << view.rowsBuilt() << " rows\n";
        return 1;
    }

    const auto redraw = [&view] {
        QCoreApplication::processEvents();
        view.repaint();
    };

    // Nothing changed: the model's refresh, the sidebar's refresh and a repaint.
    const int updatedBefore = view.rowsUpdated();
    timer.restart();
    for (int i = 0; i < iterations; ++i) {
        testsupport::waitFor(model.refresh());
        view.refresh();
        redraw();
    }
    const qint64 unchanged = timer.nsecsElapsed();
    const bool nothingRebuilt =
        view.rowsBuilt() == runnerCount && view.rowsUpdated() == updatedBefore;

    // The sidebar's own share of it.
    timer.restart();
    for (int i = 0; i < iterations; ++i) {
        view.refresh();
        redraw();
    }
    const qint64 sidebarOnly = timer.nsecsElapsed();

    // One Runner changes state between refreshes.
    const QList<RollupState> states = {RollupState::running, RollupState::failed};
    timer.restart();
    for (int i = 0; i < iterations; ++i) {
        sim.forceRunnerState(model.buckets()[i % runnerCount].id, states[i % 2]);
        testsupport::waitFor(model.refresh());
        redraw();
    }
    const qint64 oneChanged = timer.nsecsElapsed();

    // The selection moves from Runner to Runner.
    timer.restart();
    for (int i = 0; i < iterations; ++i) {
        state.setSelection(app::SidebarSelection::bucketConfig(model.buckets()[i].id));
        redraw();
    }
    const qint64 selection = timer.nsecsElapsed();

    out << "Sidebar with " << runnerCount << " Runners (" << iterations << " iterations each)\n"
        << "  first build and paint:                 " << millis(firstBuild) << "\n"
        << "  refresh and redraw, nothing changed:   " << millis(unchanged, iterations)
        << (nothingRebuilt ? " (no row built or updated)" : " (ROWS WERE REBUILT)") << "\n"
        << "    of which the sidebar's update+paint:  " << millis(sidebarOnly, iterations) << "\n"
        << "  refresh and redraw, one Runner changed: " << millis(oneChanged, iterations) << "\n"
        << "  selection moved to another Runner:      " << millis(selection, iterations) << "\n";
    return nothingRebuilt ? 0 : 2;
}
