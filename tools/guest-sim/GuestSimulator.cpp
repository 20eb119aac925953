/*
 * Answers the guest service's HTTP calls from state held in memory. A request is recorded first,
 * then compared with the injected faults, and otherwise dispatched: the secret is checked, the
 * body parsed and the first path segment picks the route. Answers made through reply() also
 * complete the request record and the activity log, which is why a record id travels with the
 * request. Delayed work goes through later(), so one replaceable scheduler controls the timing.
 * Runners are owned by a map keyed by id, filled at construction from the folders already on disk.
 */
#include "GuestSimulator.h"

#include "GuestSimulatorInternal.h"

#include "BucketRecords.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>

namespace guestsim {

// Header names compare without regard to case, and the first match wins when a name is repeated.
// An absent header gives a null array.
QByteArray GuestSimulator::RecordedRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The docker and wasm states are read from m_options, not from the parameter, which has been moved
// from by then. This relies on m_options being declared before them in the class.
GuestSimulator::GuestSimulator(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_dockerState(m_options.dockerInstalled ? QStringLiteral("installed")
                                              : QStringLiteral("not-installed"))
    , m_wasmReady(m_options.wasmReady)
{
    m_uptime.start();
    // With `this` as the timer's context, Qt drops a pending action when the simulator is
    // destroyed.
    m_scheduler = [this](std::chrono::milliseconds delay, std::function<void()> action) {
        QTimer::singleShot(delay, this, std::move(action));
    };
    m_server.setHandler([this](const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
        onRequest(request, std::move(exchange));
    });
    m_liveApp = {{QStringLiteral("enabled"), false}, {QStringLiteral("running"), false}};
    // Without a data folder there is nowhere for Runners to live (and "/buckets" is no place).
    if (!m_options.dataFolder.isEmpty()) {
        // The folder must exist before the adoption below lists it.
        QDir().mkpath(m_options.dataFolder + QStringLiteral("/buckets"));
        adoptExistingFolders();
    }
}

GuestSimulator::~GuestSimulator()
{
    close();
}

// This and setSecretFile() replace the same source, so the later call wins.
void GuestSimulator::setSecret(const QString& secret)
{
    m_secret = SecretSource::fixed(secret);
}

void GuestSimulator::setSecretFile(const QString& path)
{
    m_secret = SecretSource::file(path);
}

// Only later delays use the new scheduler; actions already handed to the old one stay there.
void GuestSimulator::setScheduler(Scheduler scheduler)
{
    m_scheduler = std::move(scheduler);
}

bool GuestSimulator::listen(const QHostAddress& address, quint16 port)
{
    return m_server.listenTcp(address, port);
}

bool GuestSimulator::listenLocal(const QString& socketPath)
{
    return m_server.listenLocal(socketPath);
}

QUrl GuestSimulator::baseUrl() const
{
    return QUrl(u"http://127.0.0.1:" + QString::number(port()));
}

// Readers are dropped before m_shells is cleared, because the sessions hold the lists of them. The
// Runners themselves stay in m_runners, so their state can still be inspected afterwards.
void GuestSimulator::close()
{
    for (auto& [id, shell] : m_shells) {
        for (const auto& reader : std::as_const(shell->readers))
            reader->drop();
    }
    m_shells.clear();
    for (auto& [id, runner] : m_runners) {
        if (runner->instance.site)
            runner->instance.site->close();
    }
    m_server.close();
}

// Faults are tried in the order they were added, so an earlier one hides a later one for the same
// request until its uses run out.
void GuestSimulator::addFault(Fault fault)
{
    m_faults.append(std::move(fault));
}

void GuestSimulator::later(std::chrono::milliseconds delay, std::function<void()> action)
{
    // A zero delay runs the action before later() returns, so callers must be ready for its
    // effects at once.
    if (delay.count() <= 0) {
        action();
        return;
    }
    // An installed scheduler may hold the action longer than this object lives; the guarded
    // pointer turns such a late call into nothing.
    QPointer<GuestSimulator> self(this);
    m_scheduler(delay, [self, action = std::move(action)] {
        if (self)
            action();
    });
}

void GuestSimulator::onRequest(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange)
{
    RecordedRequest recorded;
    // The id, not the list position, identifies the record later: clearRequests() may empty the
    // list while an answer is pending, but the numbering goes on.
    recorded.id = m_nextRequestId++;
    recorded.method = request.method;
    recorded.path = QUrl::fromPercentEncoding(request.rawPath);
    recorded.rawQuery = request.rawQuery;
    recorded.headers = request.headers;
    recorded.body = request.body;
    m_requests.append(recorded);
    const int record = recorded.id;

    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault& fault = m_faults[i];
        // A used-up fault stays in the list with times 0 and is passed over. With times 2 it goes
        // 2, 1, 0, and the third matching request moves on to the next fault or the normal answer.
        if ((!fault.method.isEmpty() && fault.method != request.method) ||
            fault.path != recorded.path || fault.times == 0)
            continue;
        if (fault.times > 0)
            --fault.times;
        // Copied because the list may be changed or cleared before the delay is over. The request
        // and exchange are captured by value for the same reason: onRequest() has returned by
        // then.
        const Fault chosen = fault;
        later(chosen.delay, [this, request, exchange, record, chosen] {
            // The client may have gone away during the delay; then nothing is sent and nothing is
            // carried out.
            if (!exchange->isOpen())
                return;
            if (chosen.drop) {
                exchange->drop();
                // The connection is dropped first, so that the work is done but reply() finds the
                // exchange closed and leaves the record's status at 0.
                if (chosen.carryOut)
                    dispatch(request, exchange, record);
                return;
            }
            RouteContext context{request, exchange, record, {}, {}, {}};
            if (chosen.malformedBody) {
                exchange->respond(HttpResponse::json(200, QByteArrayLiteral("{\"truncated\": ")));
                for (RecordedRequest& r : m_requests) {
                    if (r.id == record)
                        r.status = 200;
                }
                return;
            }
            if (chosen.status) {
                const QByteArray body =
                    chosen.body.isEmpty()
                        ? compact({{QStringLiteral("error"), QStringLiteral("injected fault")}})
                        : chosen.body;
                exchange->respond(HttpResponse::json(*chosen.status, body));
                for (RecordedRequest& r : m_requests) {
                    if (r.id == record)
                        r.status = *chosen.status;
                }
                // The activity log shows the error text of the injected body, or "injected fault"
                // when the body is not a JSON object or has no such string.
                const QString error = QJsonDocument::fromJson(body)
                                          .object()
                                          .value(QStringLiteral("error"))
                                          .toString(QStringLiteral("injected fault"));
                recordActivity(request, QUrl::fromPercentEncoding(request.rawPath), *chosen.status,
                               error);
                return;
            }
            dispatch(request, exchange, record);
        });
        // One request uses up at most one fault.
        return;
    }
    dispatch(request, exchange, record);
}

void GuestSimulator::dispatch(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange,
                              int record)
{
    RouteContext context{request, std::move(exchange), record, {}, {}, {}};
    // Split before decoding, so an encoded slash stays inside its segment: "/poc/a%2Fb/buckets"
    // gives poc, a/b and buckets.
    for (const QByteArray& piece : request.rawPath.split('/')) {
        if (!piece.isEmpty())
            context.segments.append(QUrl::fromPercentEncoding(piece));
    }
    const QStringList& s = context.segments;
    // The calls answered without the secret. The last one has the form
    // poc/<scope>/buckets/<id>/shell/<session>/read. The method counts too: a POST to "/health"
    // still needs the secret.
    const bool open = (s == QStringList{QStringLiteral("health")} && context.is("GET")) ||
                      (s == QStringList{QStringLiteral("config"), QStringLiteral("validate")} &&
                       context.is("POST")) ||
                      (s.size() == 7 && s[0] == u"poc" && s[2] == u"buckets" && s[4] == u"shell" &&
                       s[6] == u"read" && context.is("GET"));
    if (s.size() >= 4 && s[0] == u"poc" && s[2] == u"buckets")
        context.bucketId = s[3];
    // Checked before the body is parsed, so a request with both a wrong secret and a broken body
    // gets 403, not 400.
    if (!open) {
        const std::optional<QString> expected = m_secret.current();
        const QByteArray offered = request.header("X-Tarnwick-Secret").value_or(QByteArray());
        if (!expected || !SecretSource::matches(offered, expected->toUtf8())) {
            fail(context, 403, QStringLiteral("Forbidden: missing or invalid X-Tarnwick-Secret"));
            return;
        }
    }
    if (!request.body.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            // The configuration check reports a body that is not an object itself, and a
            // restored blueprint arrives as its decrypted bytes.
            const bool rawBody = (s.size() == 2 && s[0] == u"config") ||
                                 s == QStringList{QStringLiteral("backup"),
                                                  QStringLiteral("blueprint"),
                                                  QStringLiteral("apply")};
            if (!rawBody) {
                fail(context, 400, QStringLiteral("Request body must be a JSON object"));
                return;
            }
        }
        // For the raw-body routes this is an empty object when the bytes are not a JSON object;
        // those routes have to use request.body instead.
        context.body = document.object();
    }
    // Whatever matches no prefix, the empty path included, goes to routeService().
    if (!s.isEmpty() && s[0] == u"poc")
        routeRunner(context);
    else if (!s.isEmpty() && s[0] == u"hosting")
        routeHosting(context);
    else if (!s.isEmpty() && s[0] == u"live-app")
        routeLiveApp(context);
    else if (!s.isEmpty() && s[0] == u"backup")
        routeBackup(context);
    else
        routeService(context);
}

// Does nothing once the exchange is closed, so neither the status nor the activity log changes for
// an answer that cannot be sent. Without a message, the log gets the standard phrase for the
// status.
void GuestSimulator::reply(RouteContext& context, int status, const QJsonObject& body,
                           const QString& message)
{
    if (!context.exchange->isOpen())
        return;
    context.exchange->respond(HttpResponse::json(status, compact(body)));
    const QString path = QUrl::fromPercentEncoding(context.request.rawPath);
    for (RecordedRequest& r : m_requests) {
        if (r.id == context.record)
            r.status = status;
    }
    recordActivity(context.request, path, status,
                   message.isEmpty() ? QString::fromLatin1(reasonPhrase(status)) : message);
    emit requestHandled(context.request.method, path, status);
}

void GuestSimulator::recordActivity(const HttpRequest& request, const QString& path, int status,
                                    const QString& message)
{
    // Like the guest service, only the failures of starting, stopping and restarting Runners:
    // POST poc/<scope>/buckets/<id>/{start,stop,restart} and the compose actions.
    if ((status >= 200 && status < 300) || request.method != "POST")
        return;
    // "/poc/local/buckets/web/start" gives five pieces, with the id web in s[3] and the operation
    // start from s[4] on. Joining the rest lets "compose/action" be compared as one text.
    const QStringList s = path.split(u'/', Qt::SkipEmptyParts);
    if (s.size() < 5 || s[0] != u"poc" || s[2] != u"buckets")
        return;
    const QString op = s.mid(4).join(u'/');
    if (op != u"start" && op != u"stop" && op != u"restart" && op != u"compose/action")
        return;
    m_activity.append(QJsonObject{{QStringLiteral("timestamp"), nowText()},
                                  {QStringLiteral("method"), QString::fromLatin1(request.method)},
                                  {QStringLiteral("path"), path},
                                  {QStringLiteral("status"), status},
                                  {QStringLiteral("message"), message},
                                  {QStringLiteral("bucketId"), s[3]}});
    // One entry is added per call, so removing one keeps the log at 1000, oldest first out.
    if (m_activity.size() > 1000)
        m_activity.removeFirst();
}

bool GuestSimulator::appendRunnerLog(const QString& id, const QStringList& lines)
{
    SimRunner* runner = findRunner(id);
    if (!runner)
        return false;
    runner->log.append(lines);
    // Keeps the newest 2000 lines: with 2005 lines the first 5 go.
    if (runner->log.size() > 2000)
        runner->log.remove(0, runner->log.size() - 2000);
    return true;
}

void GuestSimulator::fail(RouteContext& context, int status, const QString& error)
{
    reply(context, status, {{QStringLiteral("error"), error}}, error);
}

// The ids come in the map's sorted order, not in the order of creation.
QStringList GuestSimulator::runnerIds() const
{
    QStringList ids;
    for (const auto& [id, runner] : m_runners)
        ids.append(id);
    return ids;
}

// A forced state hides the real one, which is kept in the Runner unchanged. None means there is no
// such Runner.
std::optional<QString> GuestSimulator::runnerState(const QString& id) const
{
    const auto it = m_runners.find(id);
    if (it == m_runners.end())
        return std::nullopt;
    return it->second->forcedState.value_or(it->second->state);
}

bool GuestSimulator::forceRunnerState(const QString& id, RollupState state)
{
    SimRunner* runner = findRunner(id);
    if (!runner)
        return false;
    runner->forcedState = rawValue(state);
    return true;
}

void GuestSimulator::setHostingCredentials(const QString& identifier, const QString& adminPassword)
{
    m_hostingCredentials = std::make_pair(identifier, adminPassword);
}

// The map keeps ownership; the pointer is good only until the Runner is erased from it, so delayed
// work should look the id up again.
SimRunner* GuestSimulator::findRunner(const QString& id)
{
    const auto it = m_runners.find(id);
    return it == m_runners.end() ? nullptr : it->second.get();
}

QString GuestSimulator::folderOf(const QString& id) const
{
    return m_options.dataFolder + QStringLiteral("/buckets/") + id;
}

quint16 GuestSimulator::freePort() const
{
    // Asks the system for a free port, then lets it go; the Runner binds it when it starts.
    QTcpServer probe;
    // Port 0 lets the system choose. A result of 0 means that no port could be had.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void GuestSimulator::adoptExistingFolders()
{
    // Runner folders left by an earlier run come back as stopped Runners of the scope "local".
    const QDir buckets(m_options.dataFolder + QStringLiteral("/buckets"));
    for (const QString& id : buckets.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        auto runner = std::make_unique<SimRunner>();
        runner->id = id;
        runner->name = id;
        runner->scope = QStringLiteral("local");
        runner->type = QStringLiteral("static");
        QFile config(folderOf(id) + QStringLiteral("/.tovel/config.json"));
        if (config.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(config.readAll()).object();
            // The default "static" stays when the config has no type or one that is not a string.
            // A config that is not valid JSON reads as an empty object, so the folder is still
            // adopted.
            runner->type = object.value(QStringLiteral("type")).toString(runner->type);
            runner->version = object.value(QStringLiteral("version")).toString();
        }
        // Qt gives an invalid time where the file system does not record creation times.
        runner->createdAt = QFileInfo(buckets.filePath(id)).birthTime().toUTC();
        runner->instance.port = freePort();
        runner->progress = ComposeStartProgress::idle(id);
        m_runners.emplace(id, std::move(runner));
    }
}

QJsonObject GuestSimulator::summaryJson(const SimRunner& runner) const
{
    BucketSummary summary;
    summary.id = runner.id;
    summary.name = runner.name;
    // The scope "local" stands for no project, so pocId is left unset for it; statusJson() follows
    // the same rule.
    if (runner.scope != u"local")
        summary.pocId = runner.scope;
    summary.type = runner.type;
    summary.state = runner.forcedState.value_or(runner.state);
    summary.instances = 1;
    // The Runner's own port comes first, before the extra ones.
    summary.ports.append(runner.instance.port);
    for (quint16 extra : runner.extraPorts)
        summary.ports.append(extra);
    summary.autoStart = runner.autoStart;
    return summary.toJson();
}

// Reports the instance's own desired and actual state. A state set by forceRunnerState() shows in
// the summary but not here.
QJsonObject GuestSimulator::statusJson(const SimRunner& runner) const
{
    const SimInstance& i = runner.instance;
    BucketInstance instance;
    instance.instance = i.number;
    instance.desiredState = i.desired;
    instance.actualState = i.actual;
    instance.pid = i.pid;
    instance.port = i.port;
    instance.ip = QStringLiteral("127.0.0.1");
    instance.type = runner.type;
    // Uptime is in seconds with fractions, so 1500 ms becomes 1.5. Without a start time, both
    // uptime and startTime are left unset.
    if (i.startTime)
        instance.uptime = double(i.startTime->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    instance.restartCount = i.restartCount;
    instance.crashCount = 0;
    if (i.lastRestart)
        instance.lastRestart = i.lastRestart->toString(Qt::ISODate);
    if (i.startTime)
        instance.startTime = i.startTime->toString(Qt::ISODate);
    BucketStatus status;
    status.id = runner.id;
    status.name = runner.name;
    if (runner.scope != u"local")
        status.pocId = runner.scope;
    status.ip = QStringLiteral("127.0.0.1");
    status.instances.append(instance);
    return status.toJson();
}

} // namespace guestsim
