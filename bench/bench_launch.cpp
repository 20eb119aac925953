// The time from process start to the first shown window: the application (on the simulated
// machine with a prepared guest folder, in a throw-away home) next to a minimal Qt Widgets
// program that shows one empty window. Both run offscreen and print a line when their window is
// first exposed; the time is taken from just before the process is started to that line.
// Run by hand: bench_launch [runs] (default 10).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <optional>

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Milliseconds until the program printed "first window shown", or none.
std::optional<double> timeToFirstWindow(const QString& program, const QStringList& arguments,
                                        const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray out;
    std::optional<double> shown;
    while (process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
        if (out.contains("first window shown")) {
            shown = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    process.terminate(); // SIGTERM: the application quits through its quit coordinator
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return shown;
}

QString summary(QList<double> times)
{
    if (times.isEmpty())
        return QStringLiteral("no window was shown");
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    return QStringLiteral("median %1 ms, min %2 ms, max %3 ms (%4 runs)")
        .arg(median, 0, 'f', 1)
        .arg(times.first(), 0, 'f', 1)
        .arg(times.last(), 0, 'f', 1)
        .arg(times.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;

    // A private home, a prepared guest folder and no network for the application.
    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/home");
    for (const char* folder : {"/home", "/data", "/state", "/cache", "/config", "/runtime",
                               "/sim/guest", "/sim/source/node_modules", "/sim/data"})
        QDir().mkpath(root.path() + QLatin1String(folder));
    QFile::setPermissions(root.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(root.path() + QStringLiteral("/sim/guest/ubuntu.img"), QByteArray(4096, '\0'));
    writeFile(root.path() + QStringLiteral("/sim/guest/seed.img"), QByteArray(4096, '\0'));
    writeFile(root.path() + QStringLiteral("/sim/source/server.js"), "// placeholder\n");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), root.path() + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.path() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path() + QStringLiteral("/runtime"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("VELMORA_VM_BACKEND"), QStringLiteral("simulated"));
    environment.insert(QStringLiteral("TARNWICK_GUEST_DIR"),
                       root.path() + QStringLiteral("/sim/guest"));
    environment.insert(QStringLiteral("TARNWICK_SOURCE_DIR"),
                       root.path() + QStringLiteral("/sim/source"));
    environment.insert(QStringLiteral("TARNWICK_HOST_DATA_DIR"),
                       root.path() + QStringLiteral("/sim/data"));

    QList<double> velmora, minimal;
    for (int run = 0; run < runs; ++run) {
        if (const auto ms =
                timeToFirstWindow(QStringLiteral(MINIMAL_WINDOW_PROGRAM), {}, environment))
            minimal.append(*ms);
        if (const auto ms = timeToFirstWindow(QStringLiteral(VELMORA_PROGRAM),
                                              {QStringLiteral("--report-shown")}, environment))
            velmora.append(*ms);
    }
    out << "process start to first shown window (offscreen)\n";
    out << "  Velmora:            " << summary(velmora) << "\n";
    out << "  minimal Qt Widgets: " << summary(minimal) << "\n";
    return velmora.isEmpty() || minimal.isEmpty() ? 1 : 0;
}
