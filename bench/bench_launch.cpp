// The time from process start to the first shown window: the application (on the simulated
// machine with a prepared guest folder, in a throw-away home) next to a minimal Qt Widgets
// program that shows one empty window, run in turn. Both run offscreen and print a line when
// their window is first exposed, with the CPU time they spent until then and the moment; the
// wall time is taken from just before the process is started to that moment. The CPU time is
// the steadier figure on a busy machine. For context, the minimal program also runs with one
// line of text in its window: what the text stack costs any window that shows text.
// Run by hand: bench_launch [runs] (default 10).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <ctime>
#include <optional>

namespace {

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

struct Launch {
    double wallMs = 0;
    double cpuMs = 0;
};

// Wall and CPU milliseconds until the program printed "first window shown", or none.
std::optional<Launch> timeToFirstWindow(const QString& program, const QStringList& arguments,
                                        const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    process.start(program, arguments);
    QByteArray out;
    std::optional<Launch> shown;
    while (process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
        const qsizetype at = out.indexOf("first window shown cpu-ms=");
        if (at >= 0 && out.indexOf('\n', at) > at) {
            // The moment the program took when it saw its window, so that how soon this
            // process reads the line plays no part.
            const QByteArray line = out.mid(at, out.indexOf('\n', at) - at);
            const auto value = [&line](const char* key) {
                QByteArray tag(key);
                tag.append('=');
                const qsizetype from = line.indexOf(tag) + tag.size();
                return line.mid(from, line.indexOf(' ', from) - from).toDouble();
            };
            const double startedMs = double(started.tv_sec) * 1e3 + double(started.tv_nsec) / 1e6;
            shown = Launch{value("monotonic-ms") - startedMs, value("cpu-ms")};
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

double median(QList<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QString summary(const QList<Launch>& launches)
{
    if (launches.isEmpty())
        return QStringLiteral("no window was shown");
    QList<double> wall, cpu;
    for (const Launch& launch : launches) {
        wall.append(launch.wallMs);
        cpu.append(launch.cpuMs);
    }
    return QStringLiteral("median wall %1 ms, median CPU %2 ms (%3 runs)")
        .arg(median(wall), 0, 'f', 1)
        .arg(median(cpu), 0, 'f', 1)
        .arg(launches.size());
}

QString ratio(const QList<Launch>& of, const QList<Launch>& to)
{
    const auto medianOf = [](const QList<Launch>& launches, double Launch::*field) {
        QList<double> values;
        for (const Launch& launch : launches)
            values.append(launch.*field);
        return median(values);
    };
    return QStringLiteral("%1 (wall), %2 (CPU)")
        .arg(medianOf(of, &Launch::wallMs) / medianOf(to, &Launch::wallMs), 0, 'f', 2)
        .arg(medianOf(of, &Launch::cpuMs) / medianOf(to, &Launch::cpuMs), 0, 'f', 2);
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
    for (const char* folder : {"/home", "/data", "/state", "/cache", "/config", "/sim/guest",
                               "/sim/source/node_modules", "/sim/data"})
        QDir().mkpath(root.path() + QLatin1String(folder));
    // The runtime folder on a memory file system, as a login session's /run/user/<uid> is: the
    // single-instance lock written there is synced, which on a disk costs the application tens
    // of milliseconds that a desktop session never pays.
    QTemporaryDir memoryRoot(QStringLiteral("/dev/shm/velmora-bench-XXXXXX"));
    const QString runtime =
        (memoryRoot.isValid() ? memoryRoot.path() : root.path()) + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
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
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("VELMORA_VM_BACKEND"), QStringLiteral("simulated"));
    environment.insert(QStringLiteral("TARNWICK_GUEST_DIR"),
                       root.path() + QStringLiteral("/sim/guest"));
    environment.insert(QStringLiteral("TARNWICK_SOURCE_DIR"),
                       root.path() + QStringLiteral("/sim/source"));
    environment.insert(QStringLiteral("TARNWICK_HOST_DATA_DIR"),
                       root.path() + QStringLiteral("/sim/data"));

    // One launch first, not counted: the first launch of a home writes what later ones find.
    timeToFirstWindow(QStringLiteral(VELMORA_PROGRAM), {QStringLiteral("--report-shown")},
                      environment);
    QList<Launch> velmora, minimal, withText;
    for (int run = 0; run < runs; ++run) {
        if (const auto launch =
                timeToFirstWindow(QStringLiteral(MINIMAL_WINDOW_PROGRAM), {}, environment))
            minimal.append(*launch);
        if (const auto launch = timeToFirstWindow(QStringLiteral(VELMORA_PROGRAM),
                                                  {QStringLiteral("--report-shown")}, environment))
            velmora.append(*launch);
        if (const auto launch = timeToFirstWindow(QStringLiteral(MINIMAL_WINDOW_PROGRAM),
                                                  {QStringLiteral("--label")}, environment))
            withText.append(*launch);
    }
    out << "process start to first shown window (offscreen)\n";
    out << "  Velmora:                      " << summary(velmora) << "\n";
    out << "  minimal Qt Widgets:           " << summary(minimal) << "\n";
    if (velmora.isEmpty() || minimal.isEmpty() || withText.isEmpty())
        return 1;
    out << "  Velmora / minimal:            " << ratio(velmora, minimal) << "\n";
    out << "  (minimal with one text line:  " << summary(withText) << ";\n"
        << "   Velmora / that:              " << ratio(velmora, withText) << ")\n";
    return 0;
}
