// What the application costs while nobody touches it: the real application on the simulated
// machine (a prepared guest folder, a throw-away home, no network), hosting started on its
// own, 50 Runners running, the 2-second hosting loop going. After a warm-up the program reads
// the application's CPU time (user and system, all its threads; the guest simulator is a
// process of its own and is not counted) at the start and the end of the measured span, and
// prints it next to the span's length.
// Run by hand: bench_idle [seconds] (default 60), with VELMORA_BENCH_WARMUP=<seconds> (default
// 20) to change the warm-up.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <optional>

namespace {

constexpr int runnerCount = 50;
constexpr quint16 guestPort = 5175; // where the application bridges the guest service

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// User and system CPU time of a process in milliseconds (threads that ended included).
std::optional<double> cpuMilliseconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

void pause(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

class Guest {
public:
    explicit Guest(QString secretFile)
        : m_secretFile(std::move(secretFile))
    {
    }

    // The secret the application gave the guest, once it wrote it.
    bool readSecret()
    {
        QFile file(m_secretFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        static const QRegularExpression line(
            QStringLiteral("TARNWICK_API_SECRET\\W+([0-9a-f]{64})"));
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(file.readAll()));
        if (!match.hasMatch())
            return false;
        m_secret = match.captured(1).toUtf8();
        return true;
    }

    // The Runners the guest lists: id → state.
    std::optional<QMap<QString, QString>> runners()
    {
        const std::optional<QByteArray> body = call("GET", QStringLiteral("/buckets"));
        if (!body)
            return std::nullopt;
        QMap<QString, QString> states;
        const QJsonArray list = QJsonDocument::fromJson(*body).object().value(u"buckets").toArray();
        for (const QJsonValue& entry : list) {
            const QJsonObject runner = entry.toObject();
            states.insert(runner.value(u"id").toString(), runner.value(u"state").toString());
        }
        return states;
    }

    bool start(const QString& id)
    {
        return call("POST", QStringLiteral("/poc/local/buckets/%1/start").arg(id), "{}")
            .has_value();
    }

private:
    std::optional<QByteArray> call(const QByteArray& method, const QString& path,
                                   const QByteArray& body = {})
    {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(guestPort).arg(path)));
        request.setRawHeader("X-Tarnwick-Secret", m_secret);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(10000);
        QNetworkReply* reply = m_session.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status > 299)
            return std::nullopt;
        return reply->readAll();
    }

    QString m_secretFile;
    QByteArray m_secret;
    QNetworkAccessManager m_session;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    const int warmup = qEnvironmentVariableIsSet("VELMORA_BENCH_WARMUP")
                           ? qEnvironmentVariableIntValue("VELMORA_BENCH_WARMUP")
                           : 20;

    {
        QTcpServer probe; // another application would answer in our place
        if (!probe.listen(QHostAddress::LocalHost, guestPort)) {
            out << "port " << guestPort << " is taken: is another Velmora running?\n";
            return 1;
        }
    }

    // A private home, a prepared guest folder with 50 Runner folders, and no network.
    QTemporaryDir root;
    for (const char* folder : {"/home", "/data", "/state", "/cache", "/config", "/runtime",
                               "/sim/guest", "/sim/source/node_modules", "/sim/data"})
        QDir().mkpath(root.path() + QLatin1String(folder));
    QFile::setPermissions(root.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(root.path() + QStringLiteral("/sim/guest/ubuntu.img"), QByteArray(4096, '\0'));
    writeFile(root.path() + QStringLiteral("/sim/guest/seed.img"), QByteArray(4096, '\0'));
    writeFile(root.path() + QStringLiteral("/sim/source/server.js"), "// placeholder\n");
    for (int i = 0; i < runnerCount; ++i) {
        const QString folder =
            root.path() +
            QStringLiteral("/sim/data/buckets/runner-%1").arg(i, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder + QStringLiteral("/.tovel"));
        writeFile(folder + QStringLiteral("/.tovel/config.json"), R"({"type": "static"})");
        writeFile(folder + QStringLiteral("/index.html"), "<p>hello</p>\n");
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), root.path() + QStringLiteral("/home"));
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

    QProcess velmora;
    velmora.setProcessEnvironment(environment);
    velmora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    velmora.start(QStringLiteral(VELMORA_PROGRAM), {});
    if (!velmora.waitForStarted()) {
        out << "Velmora did not start\n";
        return 1;
    }
    const auto stop = [&velmora] {
        velmora.terminate(); // the application stops the machine and quits
        if (!velmora.waitForFinished(60000)) {
            velmora.kill();
            velmora.waitForFinished();
        }
    };

    // Hosting starts on its own; then the bench starts every Runner through the guest API.
    Guest guest(root.path() + QStringLiteral("/sim/source/guest-env-overrides.js"));
    QElapsedTimer waiting;
    waiting.start();
    std::optional<QMap<QString, QString>> runners;
    while (waiting.elapsed() < 120000) {
        if (guest.readSecret() && (runners = guest.runners()) && runners->size() == runnerCount)
            break;
        runners.reset();
        pause(250);
    }
    if (!runners) {
        out << "the guest never listed the " << runnerCount << " Runners\n";
        stop();
        return 1;
    }
    for (const QString& id : runners->keys())
        guest.start(id);
    while (waiting.elapsed() < 180000) {
        runners = guest.runners();
        if (runners && runners->values().count(QStringLiteral("running")) == runnerCount)
            break;
        pause(250);
    }
    if (!runners || runners->values().count(QStringLiteral("running")) != runnerCount) {
        out << "the Runners did not all run\n";
        stop();
        return 1;
    }

    out << "Velmora running " << runnerCount << " Runners on the simulated machine; warming up "
        << warmup << " s, then measuring " << seconds << " s" << Qt::endl;
    pause(warmup * 1000);
    const std::optional<double> cpuBefore = cpuMilliseconds(velmora.processId());
    QElapsedTimer span;
    span.start();
    pause(seconds * 1000);
    const std::optional<double> cpuAfter = cpuMilliseconds(velmora.processId());
    const double wallMs = double(span.nsecsElapsed()) / 1e6;
    const bool stillRunning = velmora.state() == QProcess::Running;
    stop();
    if (!cpuBefore || !cpuAfter || !stillRunning) {
        out << "Velmora ended before the measurement did\n";
        return 1;
    }

    const double cpuMs = *cpuAfter - *cpuBefore;
    out << "idle with " << runnerCount << " running Runners and the 2-second loop\n"
        << "  Velmora CPU time: " << QString::number(cpuMs, 'f', 0) << " ms\n"
        << "  wall clock:       " << QString::number(wallMs, 'f', 0) << " ms\n"
        << "  share of one core: " << QString::number(100.0 * cpuMs / wallMs, 'f', 2) << " % ("
        << QString::number(cpuMs / (wallMs / 1000.0), 'f', 2) << " ms of work per second)\n";
    return 0;
}
