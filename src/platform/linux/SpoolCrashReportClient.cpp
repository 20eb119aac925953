/*
 * Turns events, uncaught exceptions and fatal signals into JSON reports kept on disk until a
 * server takes them. captureEvent is the one way into the spool: it completes the event, runs the
 * hook, has the file written and queues sendSpooled, which posts what lies there. A fatal signal
 * cannot go that way, so its handler leaves a marker that collectCrashMarkers turns into an event
 * at a later start. The handlers reach the client through globals, and nothing is recorded before
 * start() has succeeded.
 */
#include "SpoolCrashReportClient.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <typeinfo>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* kMarkerSuffix = ".marker";

// State the signal handler reads; written once, before the handlers are installed.
char g_markerPath[4096] = {};
// Set by whichever handler runs first, so one crash leaves one record: the SIGABRT that ends
// onTerminate finds it set and writes no marker on top of the report.
std::atomic<bool> g_crashing{false};
SpoolCrashReportClient* g_instance = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
struct sigaction g_previousActions[sizeof(kFatalSignals) / sizeof(kFatalSignals[0])];

void writeAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Only async-signal-safe calls, apart from backtrace(), which was warmed up at install time.
void onFatalSignal(int signal)
{
    if (!g_crashing.exchange(true)) {
        const int fd = ::open(g_markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The digits are made by hand because the printf family is not async-signal-safe. They
            // come out lowest first and are copied back in reverse. Signal 11 gives "signal 11"
            // and a newline, 10 bytes; the longest case, 7 + 11 + 1 = 19 bytes, fits the 32.
            char line[32] = "signal ";
            int value = signal;
            char digits[12];
            int count = 0;
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value > 0 && count < 11);
            size_t at = std::strlen(line);
            while (count > 0)
                line[at++] = digits[--count];
            line[at++] = '\n';
            writeAll(fd, line, at);
            // The frames go straight to the descriptor: unlike backtrace_symbols, the _fd form
            // does not allocate, which matters when the heap may be what broke. Deeper stacks are
            // cut at 64 frames.
            void* frames[64];
            const int depth = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, depth, fd);
            ::close(fd);
        }
    }
    // Hand the signal back to the default action so the process still dies with it.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Runs as ordinary code, so it can build a full event and spool it at once. Without an instance it
// leaves g_crashing alone, so the SIGABRT handler can still write a marker.
void onTerminate()
{
    if (g_instance && !g_crashing.exchange(true)) {
        CrashEvent event;
        event.level = QStringLiteral("fatal");
        CrashException exception;
        exception.type = QStringLiteral("std::terminate");
        // Null when terminate was called with no exception in flight, as when a joinable
        // std::thread is destroyed. Otherwise rethrowing gives access to the exception's type and
        // text.
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                // The dynamic type's name, which GCC and Clang give mangled: std::runtime_error
                // becomes "St13runtime_error".
                exception.type = QString::fromLatin1(typeid(error).name());
                exception.value = QString::fromLocal8Bit(error.what());
            } catch (...) {
                exception.value = QStringLiteral("uncaught exception of unknown type");
            }
        } else {
            exception.value = QStringLiteral("terminate called without an active exception");
        }
        event.exceptions.append(exception);
        g_instance->captureEvent(event); // written to the spool synchronously
    }
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    default:
        return QStringLiteral("signal ") + QString::number(signal);
    }
}

} // namespace

SpoolCrashReportClient::SpoolCrashReportClient(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

SpoolCrashReportClient::~SpoolCrashReportClient()
{
    if (g_instance == this)
        g_instance = nullptr;
}

// A false return leaves the client unstarted, so the call can be repeated. On a started client the
// new options are ignored.
bool SpoolCrashReportClient::start(Options options)
{
    if (m_started)
        return true;
    const QUrl& destination = options.destination;
    if (!destination.isValid() || destination.host().isEmpty() ||
        (destination.scheme() != u"https" && destination.scheme() != u"http")) {
        qWarning("Velmora: crash reporting not started: the destination is not an http(s) address");
        return false;
    }
    try {
        core::ensureFolder(m_settings.spoolDir, core::FileAccess::Private);
    } catch (const core::Error& error) {
        qWarning("Velmora: crash reporting not started: %s", error.what());
        return false;
    }
    // Both must be set before the markers are collected: captureEvent drops events while m_started
    // is false, and collectCrashMarkers would then delete the markers unreported. `destination`
    // refers into `options`, so it must not be read after the move.
    m_options = std::move(options);
    m_started = true;
    if (m_settings.installCrashHandlers)
        installCrashHandlers();
    collectCrashMarkers();
    // The upload waits for the event loop: the application starts this client while it
    // launches, and what an earlier run left must not hold the first window back.
    QMetaObject::invokeMethod(this, &SpoolCrashReportClient::sendSpooled, Qt::QueuedConnection);
    return true;
}

bool SpoolCrashReportClient::isStarted() const
{
    return m_started;
}

void SpoolCrashReportClient::installCrashHandlers()
{
    // The path is built now because the handler must not allocate. The process id keeps programs
    // that share the folder apart: process 4242 writes crash-4242.marker.
    const QByteArray path =
        QFile::encodeName(m_settings.spoolDir + u"/crash-" + QString::number(::getpid()) +
                          QLatin1String(kMarkerSuffix));
    // Leaves room for the terminating zero copied below. With a longer path no handler is
    // installed, while the rest of the client still works.
    if (path.size() >= static_cast<qsizetype>(sizeof(g_markerPath)))
        return;
    std::memcpy(g_markerPath, path.constData(), static_cast<size_t>(path.size()) + 1);
    void* warmUp[1];
    ::backtrace(warmUp, 1); // loads the unwinder now rather than inside the handler
    g_instance = this;
    g_previousTerminate = std::set_terminate(onTerminate);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        ::sigaction(kFatalSignals[i], &action, &g_previousActions[i]);
}

void SpoolCrashReportClient::collectCrashMarkers()
{
    const QDir dir(m_settings.spoolDir);
    const QStringList markers =
        dir.entryList({u"*" + QLatin1String(kMarkerSuffix)}, QDir::Files, QDir::Name);
    for (const QString& name : markers) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QStringList lines =
            QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        file.close();
        CrashEvent event;
        event.level = QStringLiteral("fatal");
        // The marker was written during the crash, so its modification time dates the event;
        // captureEvent would otherwise stamp it with the present.
        event.timestamp = QFileInfo(path).lastModified().toUTC();
        CrashException exception;
        int signal = 0;
        // Skips the 7 characters of "signal ", so "signal 11" gives 11. An empty or damaged marker
        // gives 0 and is still reported.
        if (!lines.isEmpty() && lines.first().startsWith(u"signal "))
            signal = lines.first().mid(7).toInt();
        exception.type = signalName(signal);
        exception.value = QStringLiteral("Fatal signal ") + QString::number(signal);
        exception.frames = lines.mid(1);
        event.exceptions.append(exception);
        captureEvent(event);
        QFile::remove(path);
    }
}

void SpoolCrashReportClient::addBreadcrumb(CrashBreadcrumb breadcrumb)
{
    if (!m_started)
        return;
    if (!breadcrumb.timestamp.isValid())
        breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
    // The hook runs before the lock is taken, so a slow one does not hold up other threads. An
    // empty result drops the breadcrumb.
    std::optional<CrashBreadcrumb> kept =
        m_options.beforeBreadcrumb ? m_options.beforeBreadcrumb(std::move(breadcrumb))
                                   : std::optional<CrashBreadcrumb>(std::move(breadcrumb));
    if (!kept)
        return;
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.push_back(std::move(*kept));
    while (static_cast<int>(m_breadcrumbs.size()) > m_settings.maxBreadcrumbs)
        m_breadcrumbs.pop_front();
}

void SpoolCrashReportClient::captureEvent(CrashEvent event)
{
    if (!m_started)
        return;
    // Id128 gives 32 hex digits without braces or dashes, fit for the file name that spool()
    // builds from it.
    if (event.eventId.isEmpty())
        event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    if (!event.timestamp.isValid())
        event.timestamp = QDateTime::currentDateTimeUtc();
    event.release = m_options.release;
    {
        QMutexLocker lock(&m_mutex);
        event.breadcrumbs = QList<CrashBreadcrumb>(m_breadcrumbs.begin(), m_breadcrumbs.end());
    }
    std::optional<CrashEvent> kept = m_options.beforeSend
                                         ? m_options.beforeSend(std::move(event))
                                         : std::optional<CrashEvent>(std::move(event));
    if (!kept)
        return;
    spool(*kept);
    // The queued call moves the upload to this object's thread, where m_network and m_inFlight are
    // used, whichever thread captured the event.
    QMetaObject::invokeMethod(this, &SpoolCrashReportClient::sendSpooled, Qt::QueuedConnection);
}

void SpoolCrashReportClient::spool(const CrashEvent& event)
{
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(event.toVariant()))
                                .toJson(QJsonDocument::Compact);
    try {
        core::writeFileAtomically(m_settings.spoolDir + u'/' + event.eventId + u".json", json,
                                  core::FileAccess::Private);
    } catch (const core::Error& error) {
        qWarning("Velmora: a crash report could not be kept: %s", error.what());
    }
}

QStringList SpoolCrashReportClient::spooledFiles() const
{
    const QDir dir(m_settings.spoolDir);
    QStringList files;
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        files.append(dir.filePath(name));
    return files;
}

void SpoolCrashReportClient::sendSpooled()
{
    if (!m_started)
        return;
    const QStringList files = spooledFiles();
    for (const QString& path : files) {
        // Each captured event queues another pass, which may come while uploads are still running;
        // without this test a file could be posted twice.
        if (m_inFlight.contains(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QNetworkRequest request(m_options.destination);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(m_settings.transferTimeoutMs);
        QNetworkReply* reply = m_network.post(request, file.readAll());
        m_inFlight.insert(path);
        connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
            reply->deleteLater();
            // Once out of the set, a refused file is posted again by the next pass, which a new
            // event can bring about in this same run.
            m_inFlight.remove(path);
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const int code = status.isValid() ? status.toInt() : 0;
            if (code >= 200 && code < 300) {
                QFile::remove(path);
                ++m_accepted;
            } else {
                ++m_refused; // kept for the next start
            }
            // The counts cover all answers since the set was last empty: two files answered with
            // 200 and one with 503 give sendFinished(2, 1).
            if (m_inFlight.isEmpty()) {
                emit sendFinished(m_accepted, m_refused);
                m_accepted = m_refused = 0;
            }
        });
    }
}

} // namespace platform
