// Routes that address the guest service as a whole, its hosting endpoints and Live App.

#include "GuestSimulator.h"

#include "GuestSimulatorInternal.h"

#include "BucketRecords.h"
#include "CheckRecords.h"
#include "StorageRecords.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QStorageInfo>

namespace guestsim {

namespace {

// Adds up the sizes of the files below the folder, with hidden files and subfolders included.
// Symbolic links are left out, so a link neither counts a file twice nor pulls in data from
// outside the folder. A missing or empty folder gives 0.
qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Used space is total minus free, while the last figure is what the current user may still write,
// which can be lower than free where the file system reserves blocks. With total 100, free 20 and
// available 15 the answer is {100, 80, 15}, so used and available need not add up to the total. An
// invalid volume gives no value.
std::optional<DiskUsage> diskOf(const QString& path)
{
    const QStorageInfo info(path);
    if (!info.isValid())
        return std::nullopt;
    return DiskUsage{info.bytesTotal(), info.bytesTotal() - info.bytesFree(),
                     info.bytesAvailable()};
}

// Takes the raw body so that malformed JSON ends up as a validation error in the answer, which the
// route sends with status 200 whatever the verdict. Wrong types are errors, unknown keys are only
// warnings, and the verdict depends on the errors alone.
ConfigValidation validateConfigBody(const QByteArray& body)
{
    ConfigValidation result;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An array parses without error but has no keys to check, hence the second test.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        result.errors.append(QStringLiteral("The configuration must be a JSON object"));
        return result;
    }
    const QJsonObject config = document.object();
    // Every key is optional. For an absent key value() is undefined and ok is false, so contains()
    // has to be asked too. A key that is present with null does count as present and fails. A body
    // of {"spa": "yes"} gives one error, that "spa" must be a Boolean.
    const auto expect = [&](const char* key, bool ok, const char* what) {
        if (config.contains(QLatin1String(key)) && !ok)
            result.errors.append(u'"' + QLatin1String(key) + QStringLiteral("\" must be ") +
                                 QLatin1String(what));
    };
    expect("type", config.value(QStringLiteral("type")).isString(), "a string");
    expect("version", config.value(QStringLiteral("version")).isString(), "a string");
    expect("spa", config.value(QStringLiteral("spa")).isBool(), "a Boolean");
    expect("runtime", config.value(QStringLiteral("runtime")).isObject(), "an object");
    expect("testCommands", config.value(QStringLiteral("testCommands")).isArray(), "an array");
    expect("readyCheck", config.value(QStringLiteral("readyCheck")).isObject(), "an object");
    expect("reservedPorts", config.value(QStringLiteral("reservedPorts")).isArray(), "an array");
    expect("requestFields", config.value(QStringLiteral("requestFields")).isArray(), "an array");
    // A key that gains a type check above must be listed here as well, or it would be checked and
    // also reported as ignored.
    static const QStringList known{
        QStringLiteral("type"),          QStringLiteral("version"),
        QStringLiteral("spa"),           QStringLiteral("runtime"),
        QStringLiteral("testCommands"),  QStringLiteral("readyCheck"),
        QStringLiteral("reservedPorts"), QStringLiteral("requestFields")};
    QStringList warnings;
    // The comparison is case-sensitive: "Spa" draws a warning, and its value is not type-checked.
    for (const QString& key : config.keys()) {
        if (!known.contains(key))
            warnings.append(u"Unknown key \"" + key + u"\" is ignored");
    }
    result.valid = result.errors.isEmpty();
    result.warnings = warnings;
    return result;
}

} // namespace

// Picks a handler by method and path pattern from a table. The table is static and holds plain
// function pointers, so the handlers cannot capture anything and get the simulator and the request
// as arguments.
void GuestSimulator::routeService(RouteContext& incoming)
{
    using Handler = void (*)(GuestSimulator&, RouteContext&);
    static const Route<Handler> routes[] = {
        {"GET", "health",
         [](GuestSimulator& sim, RouteContext& context) {
             // Docker counts as available in the state "installed" only; "installing" and "failed"
             // both report false.
             DockerHealth docker{sim.m_dockerState == u"installed", nowText(), sim.m_dockerError};
             // The uptime is measured in milliseconds and reported in seconds with its fraction:
             // 1500 becomes 1.5.
             Health health{QStringLiteral("healthy"), static_cast<qint64>(sim.m_runners.size()), 0,
                           static_cast<double>(sim.m_uptime.elapsed()) / 1000.0, docker};
             sim.reply(context, 200, health.toJson());
         }},
        {"POST", "config/validate",
         [](GuestSimulator& sim, RouteContext& context) {
             sim.reply(context, 200, validateConfigBody(context.request.body).toJson());
         }},
        {"GET", "buckets",
         [](GuestSimulator& sim, RouteContext& context) {
             QJsonArray buckets;
             for (const auto& [id, runner] : sim.m_runners)
                 buckets.append(sim.summaryJson(*runner));
             sim.reply(context, 200, {{QStringLiteral("buckets"), buckets}});
         }},
        {"GET", "buckets/*/status",
         [](GuestSimulator& sim, RouteContext& context) {
             // The star in the pattern stands for the second segment, so "buckets/abc/status"
             // gives "abc". It is put into the context before the lookup, which means the context
             // names the bucket for the 404 as well.
             const QString& id = context.segments[1];
             context.bucketId = id;
             if (SimRunner* runner = sim.findRunner(id))
                 sim.reply(context, 200, sim.statusJson(*runner));
             else
                 sim.fail(context, 404, u"Runner not found: " + id);
         }},
        {"GET", "runtime/docker/status",
         [](GuestSimulator& sim, RouteContext& context) {
             sim.reply(context, 200, sim.dockerStatusJson());
         }},
        {"POST", "runtime/docker/provision",
         [](GuestSimulator& sim, RouteContext& context) {
             // The reply shows the state right after this call. A client learns how the
             // installation ended from the status route.
             sim.provisionDockerRuntime();
             sim.reply(context, 200, sim.dockerStatusJson());
         }},
        {"POST", "runtime/docker/prune",
         [](GuestSimulator& sim, RouteContext& context) {
             // Nothing is removed; the answer is a fixed result with zero bytes reclaimed.
             sim.reply(context, 200,
                       PruneResult{0, QStringLiteral("Total reclaimed space: 0B")}.toJson());
         }},
        {"GET", "runtime/wasm/status",
         [](GuestSimulator& sim, RouteContext& context) {
             sim.reply(context, 200, WasmRuntimeStatus{sim.m_wasmReady, std::nullopt}.toJson());
         }},
        {"POST", "runtime/wasm/install",
         [](GuestSimulator& sim, RouteContext& context) {
             sim.installWasmRuntime();
             // The second field is filled in here and left empty by the status route, which is how
             // the two answers differ.
             sim.reply(context, 200, WasmRuntimeStatus{sim.m_wasmReady, true}.toJson());
         }},
        {"GET", "storage",
         [](GuestSimulator& sim, RouteContext& context) {
             sim.reply(context, 200, sim.storageJson());
         }},
        {"GET", "activity-log",
         [](GuestSimulator& sim, RouteContext& context) {
             // A missing limit becomes an empty string, which does not convert, so it is handled
             // like a limit that is not a number: valid stays false and the whole log is returned.
             bool valid = false;
             const qint64 limit = context.request.queryItem(QStringLiteral("limit"))
                                      .value_or(QString())
                                      .toLongLong(&valid);
             const QList<QJsonObject>& activity = sim.m_activity;
             // The clamp keeps the loop below inside the list. With 5 entries, a limit of 2 gives
             // 2, a limit of 50 gives 5 and a limit of -1 gives 0. For a count of 2 the loop
             // visits indexes 4 and 3, then stops.
             const qsizetype count =
                 valid ? std::clamp<qint64>(limit, 0, activity.size()) : activity.size();
             QJsonArray entries;
             // Newest first.
             for (qsizetype i = activity.size() - 1; i >= activity.size() - count; --i)
                 entries.append(activity.at(i));
             sim.reply(context, 200, {{QStringLiteral("entries"), entries}});
         }},
        {"GET", "version",
         [](GuestSimulator& sim, RouteContext& context) {
             sim.reply(context, 200, {{QStringLiteral("codeVersion"), sim.m_options.codeVersion}});
         }},
        {"POST", "admin/reload",
         [](GuestSimulator& sim, RouteContext& context) {
             // The new version is written into the options, so the version route reports it from
             // then on. Without a prepared version the reload succeeds and changes nothing.
             if (sim.m_versionAfterReload)
                 sim.m_options.codeVersion = *sim.m_versionAfterReload;
             sim.reply(context, 200,
                       {{QStringLiteral("success"), true},
                        {QStringLiteral("codeVersion"), sim.m_options.codeVersion}});
         }},
    };
    // A known path with the wrong method finds no route either and gets the same 404 as an unknown
    // path.
    if (const Route<Handler>* route = findRoute(routes, incoming, incoming.segments))
        route->handle(*this, incoming);
    else
        fail(incoming, 404, QStringLiteral("Not found"));
}

QJsonObject GuestSimulator::dockerStatusJson() const
{
    return DockerRuntimeStatus{m_dockerState == u"installed", m_dockerState, m_dockerError}
        .toJson();
}

// Moves the state to "installing" and, after two step delays, to "installed" or "failed". A call
// in either of the first two states does nothing, so no second timer is started. A failed
// installation can be tried again.
void GuestSimulator::provisionDockerRuntime()
{
    if (m_dockerState == u"installed" || m_dockerState == u"installing")
        return;
    m_dockerState = QStringLiteral("installing");
    // Drops the error of an earlier attempt, so that it is not reported beside "installing".
    m_dockerError.reset();
    later(m_options.stepDelay * 2, [this] {
        // The option is read when the delay has passed, not when the installation was requested,
        // so a change made in between decides the outcome.
        if (m_options.dockerInstallError) {
            m_dockerState = QStringLiteral("failed");
            m_dockerError = m_options.dockerInstallError;
        } else {
            m_dockerState = QStringLiteral("installed");
        }
    });
}

// Two flags are needed because m_wasmReady stays false during the delay; m_wasmInstalling is what
// stops a second request from starting another timer.
void GuestSimulator::installWasmRuntime()
{
    if (m_wasmReady || m_wasmInstalling)
        return;
    m_wasmInstalling = true;
    later(m_options.stepDelay * 2, [this] {
        m_wasmInstalling = false;
        m_wasmReady = true;
    });
}

// Measured afresh on each call. The folder of every Runner is walked before the answer is built,
// so the cost grows with the number of files.
QJsonObject GuestSimulator::storageJson() const
{
    StorageInfo info;
    info.disk = diskOf(m_options.dataFolder);
    info.rootDisk = diskOf(QStringLiteral("/"));
    for (const auto& [id, runner] : m_runners)
        info.runners.append({id, runner->name, runner->type, folderBytes(folderOf(id))});
    info.dockerBytes = 0;
    return info.toJson();
}

// Compares the whole path and the method together, so a wrong method falls through to the 404 at
// the end.
void GuestSimulator::routeHosting(RouteContext& context)
{
    const QString path = context.segments.join(u'/');
    const QJsonObject& body = context.body;
    // Reads the tunnel fields at the moment it is called, so a branch must update them before it
    // builds its reply. The handshake key is left out while there is no handshake time.
    auto status = [this] {
        QJsonObject object{{QStringLiteral("success"), true},
                           {QStringLiteral("active"), m_tunnelActive},
                           {QStringLiteral("interfaceUp"), m_tunnelActive}};
        if (m_lastHandshake)
            object.insert(QStringLiteral("lastHandshakeAt"), *m_lastHandshake);
        return object;
    };
    if (path == u"hosting/velmora/connect" && context.is("POST")) {
        // toString() gives an empty string for a missing key and for a value that is not a string,
        // so both are refused together with blank text. The configuration itself is neither parsed
        // nor kept.
        if (body.value(QStringLiteral("config")).toString().trimmed().isEmpty()) {
            reply(context, 400,
                  {{QStringLiteral("success"), false},
                   {QStringLiteral("error"), QStringLiteral("\"config\" is required")}});
            return;
        }
        m_tunnelActive = true;
        m_lastHandshake = nowText();
        reply(context, 200, status(), QStringLiteral("Tunnel up"));
    } else if (path == u"hosting/velmora/status" && context.is("GET")) {
        reply(context, 200, status());
    } else if (path == u"hosting/velmora/disconnect" && context.is("POST")) {
        m_tunnelActive = false;
        // Cleared with the flag, so the reply and later status requests carry no handshake time
        // until the next connect.
        m_lastHandshake.reset();
        reply(context, 200, status(), QStringLiteral("Tunnel down"));
    } else if (path == u"hosting/velmora/credentials" && context.is("GET")) {
        if (!m_hostingCredentials) {
            reply(context, 404,
                  {{QStringLiteral("success"), false},
                   {QStringLiteral("error"), QStringLiteral("No stored credential")}});
            return;
        }
        reply(context, 200,
              {{QStringLiteral("success"), true},
               {QStringLiteral("identifier"), m_hostingCredentials->first},
               {QStringLiteral("adminPassword"), m_hostingCredentials->second}});
    } else if (path == u"hosting/public-host" && context.is("POST")) {
        // Only the type is checked: an empty string is accepted and empties the stored host.
        if (!body.value(QStringLiteral("host")).isString()) {
            fail(context, 400, QStringLiteral("\"host\" must be a string"));
            return;
        }
        m_publicHost = body.value(QStringLiteral("host")).toString();
        reply(context, 200,
              {{QStringLiteral("success"), true}, {QStringLiteral("host"), m_publicHost}});
    } else if (path == u"hosting/project-email" && context.is("POST")) {
        if (body.value(QStringLiteral("address")).toString().isEmpty()) {
            fail(context, 400, QStringLiteral("\"address\" is required"));
            return;
        }
        // The whole body is kept, so fields beside the address are stored too.
        m_projectEmail = body;
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else if (path == u"hosting/terminal/resize" && context.is("POST")) {
        // toInteger(0) falls back to 0 for a missing key, for text such as "80" and for a fraction
        // such as 80.5, so the one range check below refuses all of these.
        const qint64 columns = body.value(QStringLiteral("columns")).toInteger(0);
        const qint64 rows = body.value(QStringLiteral("rows")).toInteger(0);
        if (columns <= 0 || rows <= 0) {
            fail(context, 400,
                 QStringLiteral("\"columns\" and \"rows\" must be positive integers"));
            return;
        }
        m_terminalSize = std::make_pair(columns, rows);
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

// Stage and failback share one branch that replaces the stored Live App state, unstage switches
// that state off, and sync reports it. Here too a wrong method ends in 404.
void GuestSimulator::routeLiveApp(RouteContext& context)
{
    const QString op = context.segments.mid(1).join(u'/');
    const QJsonObject& body = context.body;
    if ((op == u"stage" || op == u"failback") && context.is("POST")) {
        const QJsonObject sidecar = body.value(QStringLiteral("sidecar")).toObject();
        // A sidecar that is missing or not an object turns into an empty object, so the host test
        // covers these cases as well. An empty array of runners is accepted.
        if (sidecar.value(QStringLiteral("host")).toString().isEmpty() ||
            !body.value(QStringLiteral("runners")).isArray()) {
            fail(context, 400, QStringLiteral("\"sidecar\" and \"runners\" are required"));
            return;
        }
        QJsonArray outcomes;
        qint64 failed = 0;
        QJsonArray runners;
        for (const QJsonValue& value : body.value(QStringLiteral("runners")).toArray()) {
            const QString id = value.toObject().value(QStringLiteral("bucketId")).toString();
            QJsonObject outcome{{QStringLiteral("bucketId"), id}};
            // An unknown Runner does not stop the loop. It is marked in its own outcome, and the
            // rest are still handled.
            const bool known = findRunner(id) != nullptr;
            outcome.insert(QStringLiteral("ok"), known);
            if (!known) {
                outcome.insert(QStringLiteral("error"), QStringLiteral("Runner not found"));
                ++failed;
            }
            outcomes.append(outcome);
            runners.append(value);
        }
        const QString now = nowText();
        // With three runners of which one is unknown, staged is 2, failed is 1 and the reply has
        // status 207. The success time is then left out, and since the stored state is replaced as
        // a whole, the time of an earlier success is gone too.
        QJsonObject status{{QStringLiteral("direction"),
                            op == u"stage" ? QStringLiteral("push") : QStringLiteral("failback")},
                           {QStringLiteral("lastAttemptAt"), now},
                           {QStringLiteral("staged"), outcomes.size() - failed},
                           {QStringLiteral("failed"), failed},
                           {QStringLiteral("runners"), outcomes},
                           {QStringLiteral("paused"), false}};
        if (failed == 0)
            status.insert(QStringLiteral("lastSuccessAt"), now);
        // The runner entries are stored as they were sent, unknown ones included, while the
        // outcomes go into the status.
        m_liveApp = {{QStringLiteral("enabled"), true},
                     {QStringLiteral("running"), true},
                     {QStringLiteral("intervalMs"), 60000},
                     {QStringLiteral("sidecarHost"), sidecar.value(QStringLiteral("host"))},
                     {QStringLiteral("status"), status},
                     {QStringLiteral("runnerSet"), runners}};
        // A stage leaves the pending flag as it was.
        if (op == u"failback")
            m_failbackPending = false;
        reply(context, failed == 0 ? 200 : 207,
              {{QStringLiteral("success"), failed == 0}, {QStringLiteral("results"), outcomes}});
    } else if (op == u"unstage" && context.is("POST")) {
        // Only the two flags change, so sync still shows the last status and sidecar host. If
        // nothing was staged before, the object holds just these flags.
        m_liveApp.insert(QStringLiteral("enabled"), false);
        m_liveApp.insert(QStringLiteral("running"), false);
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else if (op == u"failback-pending" && context.is("POST")) {
        if (!body.value(QStringLiteral("pending")).isBool()) {
            fail(context, 400, QStringLiteral("\"pending\" must be a Boolean"));
            return;
        }
        m_failbackPending = body.value(QStringLiteral("pending")).toBool();
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else if (op == u"sync" && context.is("GET")) {
        reply(context, 200, syncReportJson());
    } else {
        fail(context, 404, QStringLiteral("Not found"));
    }
}

QJsonObject GuestSimulator::syncReportJson() const
{
    // The report is a copy with value semantics, so removing the runner set here leaves the stored
    // state intact. Before the first stage there is no such key, and the removal does nothing.
    QJsonObject report = m_liveApp;
    report.remove(QStringLiteral("runnerSet"));
    report.insert(QStringLiteral("failbackPending"), m_failbackPending);
    return report;
}

} // namespace guestsim
