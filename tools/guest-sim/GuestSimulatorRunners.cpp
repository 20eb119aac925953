// Runner routes: creation, the life cycle, compose, logs, probes and Runner settings.

#include "GuestSimulator.h"

#include "ComposeFile.h"
#include "GuestSimulatorInternal.h"

#include "BucketRecords.h"
#include "CheckRecords.h"
#include "RunnerCreateRuntime.h"
#include "core/Json.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

namespace guestsim {

namespace {

// Serves the requests about Runners: it finds the Runner by scope and id, hands the rest of the
// path to a route table, and moves Runners through creation, start, stop and deletion. Starting
// reports through a callback, because a docker start runs in timed steps after the request handler
// has returned. Those steps hold an id and a generation number instead of a reference, and
// stopping raises the number, which makes older steps stale. The instance's "actual" value is the
// source of the Runner's state, so refreshState has to follow each change to it.
QString slugOf(const QString& name)
{
    QString slug;
    for (const QChar c : name.toLower()) {
        // Each run of other characters, non-ASCII letters included, becomes one hyphen, and none
        // is put at the front. " My App (v2)!" gives "my-app-v2-", which the loop below trims to
        // "my-app-v2".
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            slug += c;
        else if (!slug.isEmpty() && !slug.endsWith(u'-'))
            slug += u'-';
    }
    while (slug.endsWith(u'-'))
        slug.chop(1);
    // The limit covers the base name alone: createRunner may still add a suffix such as "-2". A
    // name without a usable character, such as "!!!", becomes "runner".
    slug.truncate(48);
    return slug.isEmpty() ? QStringLiteral("runner") : slug;
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates the parent folders first, which createRunner relies on for ".tovel". Writing empty
// content counts as success, since only a negative result is an error.
bool writeText(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) >= 0;
}

} // namespace

void GuestSimulator::routeRunner(RouteContext& incoming)
{
    const QStringList& s = incoming.segments;
    if (s.size() < 3 || s[2] != u"buckets") {
        fail(incoming, 404, QStringLiteral("Not found"));
        return;
    }
    if (s.size() == 3) {
        if (incoming.is("POST"))
            createRunner(incoming, s[1]);
        else
            fail(incoming, 405, QStringLiteral("Method not allowed"));
        return;
    }
    SimRunner* found = findRunner(s[3]);
    // Runners are keyed by id alone, so this comparison is what ties a Runner to its scope. One
    // asked for under another scope gets the same answer as one that doesn't exist.
    if (!found || found->scope != s[1]) {
        fail(incoming, 404, u"Runner not found: " + s[3]);
        return;
    }
    // What follows the id is matched against the table: compose/validate gives two segments, and
    // the bare Runner path gives none, which matches the empty pattern of DELETE.
    const QStringList op = s.mid(4);
    using Handler = void (*)(GuestSimulator&, RouteContext&, SimRunner&);
    // Starts, stops or restarts the Runner, as the request's last segment says.
    static constexpr Handler lifeCycle = [](GuestSimulator& sim, RouteContext& context,
                                            SimRunner& runner) {
        const QJsonObject& body = context.body;
        const QString action = context.segments.last();
        // The instance is optional. With the number at its initial 0, a body with 0 or without the
        // key passes, while 1 or a text value, read as -1, gets the 404.
        if (body.contains(QStringLiteral("instance")) &&
            body.value(QStringLiteral("instance")).toInteger(-1) != runner.instance.number) {
            sim.fail(context, 404, QStringLiteral("No such instance"));
            return;
        }
        if (action == u"stop") {
            sim.stopRunner(runner, QStringLiteral("stopped on request"));
            sim.reply(context, 200, {{QStringLiteral("success"), true}},
                      QStringLiteral("Runner stopped"));
            return;
        }
        // Stopping first is essential: beginStart would otherwise find the Runner running and
        // report success without doing anything. The code then goes on into the same start as
        // "start".
        if (action == u"restart") {
            sim.stopRunner(runner, QStringLiteral("restarting"));
            runner.instance.restartCount += 1;
            runner.instance.lastRestart = QDateTime::currentDateTimeUtc();
        }
        // The context is captured by value because a docker start answers long after this
        // handler's reference has ended.
        sim.beginStart(runner, [&sim, context](bool started, const QString& message) mutable {
            if (started)
                sim.reply(context, 200, {{QStringLiteral("success"), true}}, message);
            else
                sim.fail(context, 500, message);
        });
    };
    // Reads or sets one of the Runner's switches from the body's Boolean "enabled".
    static constexpr auto setSwitch = [](GuestSimulator& sim, RouteContext& context, bool& value) {
        // On a wrong type the 400 has already been sent and the switch is unchanged, so callers
        // must return without replying again.
        if (!context.body.value(QStringLiteral("enabled")).isBool()) {
            sim.fail(context, 400, QStringLiteral("\"enabled\" must be a Boolean"));
            return false;
        }
        value = context.body.value(QStringLiteral("enabled")).toBool();
        return true;
    };
    static constexpr Handler vibeSync = [](GuestSimulator& sim, RouteContext& context,
                                           SimRunner& runner) {
        // GET skips the assignment, and both methods then report the value now in force.
        if (context.is("POST") && !setSwitch(sim, context, runner.vibeSync))
            return;
        sim.reply(context, 200, {{QStringLiteral("enabled"), runner.vibeSync}});
    };
    static constexpr Handler git = [](GuestSimulator& sim, RouteContext& context,
                                      SimRunner& runner) { sim.routeRunnerGit(context, runner); };
    static constexpr Handler volumes = [](GuestSimulator& sim, RouteContext& context,
                                          SimRunner& runner) {
        sim.routeRunnerVolumes(context, runner);
    };
    static const Route<Handler> routes[] = {
        {"DELETE", "",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             sim.deleteRunner(context, runner);
         }},
        {"POST", "start", lifeCycle},
        {"POST", "stop", lifeCycle},
        {"POST", "restart", lifeCycle},
        {"POST", "sample-content",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             QString file = QStringLiteral("index.html");
             QByteArray content = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" +
                                  runner.name.toHtmlEscaped().toUtf8() +
                                  "</title></head>\n<body><h1>Hello from " +
                                  runner.name.toHtmlEscaped().toUtf8() + "</h1></body></html>\n";
             // Types other than docker, docker-compose and node keep the HTML page set above.
             if (runner.isDocker()) {
                 file = QStringLiteral("docker-compose.yml");
                 content = "services:\n  web:\n    image: nginx:alpine\n    ports:\n"
                           "      - \"${VELMORA_API_PORT}:80\"\n";
             } else if (runner.type == u"node") {
                 file = QStringLiteral("server.js");
                 content = "require('http').createServer((q, r) => r.end('Hello')).listen("
                           "process.env.PORT);\n";
             }
             // Sample content never replaces a file of the same name.
             const QString target = sim.folderOf(runner.id) + u'/' + file;
             // An existing file skips the write and still counts as success.
             if (!QFile::exists(target) && !writeText(target, content)) {
                 sim.fail(context, 500, QStringLiteral("Could not write the sample content"));
                 return;
             }
             runner.addLog(u"sample content written: " + file);
             SampleContentResponse response{true, runner.id, runner.type, file};
             sim.reply(context, 200, response.toJson());
         }},
        {"POST", "compose/validate",
         [](GuestSimulator& sim, RouteContext& context, SimRunner&) {
             // Checks the text in the request, not the file in the Runner folder. Errors make the
             // result invalid while warnings don't, and either way the HTTP status is 200.
             const ComposeFile compose =
                 ComposeFile::parse(context.body.value(QStringLiteral("content")).toString());
             ComposeValidation validation{compose.errors.isEmpty(), compose.errors,
                                          compose.warnings, compose.services, compose.placeholders};
             sim.reply(context, 200, validation.toJson());
         }},
        {"POST", "compose/action",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             sim.composeAction(context, runner);
         }},
        {"GET", "logs",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             bool valid = true;
             const qint64 lines = context.request.queryItem(QStringLiteral("lines"))
                                      .value_or(QStringLiteral("100"))
                                      .toLongLong(&valid);
             // With 30 lines in the log, lines=500 is cut to 30 and lines=-5 to 0. Text that isn't
             // a number falls back to 100, the same as the default.
             const qsizetype count = valid ? std::clamp<qint64>(lines, 0, runner.log.size()) : 100;
             RunnerLogs logs{runner.type, QStringLiteral("simulator"),
                             runner.log.mid(runner.log.size() - count).join(u'\n')};
             sim.reply(context, 200, logs.toJson());
         }},
        {nullptr, "shell/**",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             sim.routeShell(context, runner);
         }},
        {"POST", "autostart",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             if (setSwitch(sim, context, runner.autoStart))
                 sim.reply(context, 200, {{QStringLiteral("success"), true}});
         }},
        {"GET", "vibe-sync", vibeSync},
        {"POST", "vibe-sync", vibeSync},
        {"GET", "start-progress",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             sim.reply(context, 200, runner.progress.toJson());
         }},
        {"GET", "http-ports",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             QJsonArray ports;
             // Nothing is probed over the network: the main port, index 0, counts as serving while
             // a static site is open. Extra ports follow from index 1 and are reported as not
             // serving.
             const bool serving = runner.instance.site != nullptr;
             ports.append(HttpPortProbe{0, runner.instance.port, serving}.toJson());
             for (qsizetype i = 0; i < runner.extraPorts.size(); ++i)
                 ports.append(HttpPortProbe{i + 1, runner.extraPorts.at(i), false}.toJson());
             sim.reply(context, 200, {{QStringLiteral("ports"), ports}});
         }},
        {"GET", "ready",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             // A forced state hides the real one until the next start or stop clears it. The 503
             // is a field of the body; the reply itself is a 200.
             const QString state = runner.forcedState.value_or(runner.state);
             const bool ready = state == u"running";
             sim.reply(context, 200,
                       {{QStringLiteral("ready"), ready},
                        {QStringLiteral("status"), ready ? 200 : 503},
                        {QStringLiteral("reason"),
                         ready ? QStringLiteral("ready") : u"Runner is " + state},
                        {QStringLiteral("path"), QStringLiteral("/")}});
         }},
        {"GET", "live-app-blocking-vars",
         [](GuestSimulator& sim, RouteContext& context, SimRunner& runner) {
             QJsonArray vars;
             if (const auto path = ComposeFile::findIn(sim.folderOf(runner.id))) {
                 for (const QString& name : ComposeFile::parse(readText(*path)).placeholders) {
                     // Of the placeholders in the compose file, VELMORA_VOLUME_DATA would be
                     // listed and VELMORA_API_PORT would not. Without a compose file the list is
                     // empty.
                     if (name == u"VELMORA_HOST_GATEWAY" || name.startsWith(u"VELMORA_VOLUME_"))
                         vars.append(name);
                 }
             }
             sim.reply(context, 200, {{QStringLiteral("vars"), vars}});
         }},
        {nullptr, "webhook", git},
        {nullptr, "deploy", git},
        {nullptr, "deployments", git},
        {nullptr, "shared-docker-volumes", volumes},
        {nullptr, "shared-docker-volumes/**", volumes},
        {nullptr, "host-volumes", volumes},
    };
    // The DELETE handler destroys the Runner that "found" points to, so nothing after the call may
    // use it.
    if (const Route<Handler>* route = findRoute(routes, incoming, op))
        route->handle(*this, incoming, *found);
    else
        fail(incoming, 404, QStringLiteral("Not found"));
}

// The Runner enters m_runners after the input has been checked and the folder made, so a failed
// request leaves no half-made entry behind.
void GuestSimulator::createRunner(RouteContext& context, const QString& scope)
{
    const QJsonObject& body = context.body;
    const QString name = body.value(QStringLiteral("name")).toString().trimmed();
    const QString type = body.value(QStringLiteral("type")).toString().trimmed();
    if (name.isEmpty() || type.isEmpty()) {
        fail(context, 400, QStringLiteral("\"name\" and \"type\" are required"));
        return;
    }
    std::optional<RunnerCreateRuntime> runtime;
    if (body.contains(QStringLiteral("runtime"))) {
        // A malformed runtime throws while it is parsed and becomes a 400. A missing one leaves
        // the optional empty, which means no extra ports and no "runtime" key in the config.
        try {
            runtime = RunnerCreateRuntime::fromJson(core::json::Object(
                body.value(QStringLiteral("runtime")).toObject(), QStringLiteral("runtime")));
        } catch (const core::Error& error) {
            fail(context, 400, error.description());
            return;
        }
    }
    const QString base = slugOf(name);
    QString id = base;
    // Three Runners named "My App" get my-app, my-app-2 and my-app-3. Only registered Runners are
    // compared, so a folder left on disk doesn't block its id.
    for (int n = 2; m_runners.count(id) != 0; ++n)
        id = base + u'-' + QString::number(n);

    auto runner = std::make_unique<SimRunner>();
    runner->id = id;
    runner->name = name;
    runner->scope = scope;
    runner->type = type;
    runner->version = body.value(QStringLiteral("version")).toString();
    runner->createdAt = QDateTime::currentDateTimeUtc();
    runner->instance.port = freePort();
    runner->progress = ComposeStartProgress::idle(id);
    // A request for 20 extra ports gets 8, and a negative number gets none.
    const qint64 extra =
        runtime && runtime->extraPorts ? std::clamp<qint64>(*runtime->extraPorts, 0, 8) : 0;
    for (qint64 i = 0; i < extra; ++i)
        runner->extraPorts.append(freePort());

    const QString folder = folderOf(id);
    const QString configPath = folder + QStringLiteral("/.tovel/config.json");
    if (m_options.dataFolder.isEmpty() || !QDir().mkpath(folder)) {
        fail(context, 500, QStringLiteral("Could not create the Runner folder"));
        return;
    }
    // A configuration already in a leftover folder is kept, even when it differs from the type and
    // version requested.
    if (!QFile::exists(configPath)) {
        QJsonObject config{{QStringLiteral("type"), type},
                           {QStringLiteral("version"), runner->version}};
        if (runtime)
            config.insert(QStringLiteral("runtime"), runtime->toJson());
        writeText(configPath, core::json::writePretty(config));
    }
    runner->addLog(u"created " + type + u" Runner \"" + name + u'"');

    // The answer is filled in while "runner" still owns the object; the move into m_runners below
    // leaves that pointer empty.
    CreatedBucket created;
    created.id = id;
    created.name = name;
    if (scope != u"local")
        created.pocId = scope;
    created.type = type;
    created.version = runner->version;
    created.port = runner->instance.port;
    created.path = folder;
    created.configPath = configPath;
    created.createdAt = runner->createdAt.toString(Qt::ISODate);
    created.autoStarted = false;
    // Takes the id off the deleted list, so a later blueprint may bring this Runner back if its
    // data is lost.
    rememberDeleted(id, false);
    m_runners.emplace(id, std::move(runner));
    reply(context, 201,
          CreateBucketResponse{true, created, QStringLiteral("Runner created")}.toJson(),
          QStringLiteral("Runner created"));
}

void GuestSimulator::deleteRunner(RouteContext& context, SimRunner& runner)
{
    // A missing parameter is an empty optional and doesn't equal "true". Without force a Runner
    // that is starting or has failed is refused as well, not just a running one.
    const bool force = context.request.queryItem(QStringLiteral("force")) == u"true";
    if (!force && runner.state != u"stopped") {
        fail(context, 409, QStringLiteral("Runner is running; stop it or delete with force=true"));
        return;
    }
    // The id is copied because erase() destroys the Runner that holds it. The stop comes before
    // the folder is removed, so that the site and shells are closed first.
    const QString id = runner.id;
    stopRunner(runner, QStringLiteral("deleted"));
    QDir(folderOf(id)).removeRecursively();
    m_runners.erase(id);
    rememberDeleted(id, true);
    reply(context, 200, {{QStringLiteral("success"), true}, {QStringLiteral("deleted"), id}},
          QStringLiteral("Runner deleted"));
}

// Calls "done" before returning, except for a docker start that passes its checks, which reports
// after its last step. Callers must therefore capture what they need by value.
void GuestSimulator::beginStart(SimRunner& runner, std::function<void(bool, QString)> done)
{
    runner.forcedState.reset();
    if (runner.state == u"running") {
        done(true, QStringLiteral("Runner is already running"));
        return;
    }
    SimInstance& instance = runner.instance;
    instance.desired = QStringLiteral("running");
    // Takes the Runner as an argument because the docker path has to look it up again after the
    // delay.
    auto markRunning = [this](SimRunner& r) {
        r.instance.actual = QStringLiteral("running");
        r.instance.pid = m_nextPid++;
        r.instance.startTime = QDateTime::currentDateTimeUtc();
        refreshState(r);
        r.addLog(QStringLiteral("running"));
    };
    if (runner.isDocker()) {
        if (m_dockerState != u"installed") {
            // A refused start takes back the wish to run. "actual" has not been touched yet, so
            // the visible state stays as it was.
            instance.desired = QStringLiteral("stopped");
            done(false, QStringLiteral("Docker runtime is not installed"));
            return;
        }
        if (!ComposeFile::findIn(folderOf(runner.id))) {
            instance.desired = QStringLiteral("stopped");
            done(false, QStringLiteral("No compose file in the Runner folder"));
            return;
        }
        instance.actual = QStringLiteral("starting");
        refreshState(runner);
        runner.addLog(QStringLiteral("starting containers"));
        // The Runner may be deleted during the steps, so it is looked up by id, and a missing one
        // turns success into failure. The state is set before "done", so whoever gets the answer
        // already sees a running Runner.
        runComposeStart(runner, [this, id = runner.id, markRunning, done](bool ok, QString text) {
            SimRunner* r = findRunner(id);
            if (ok && r)
                markRunning(*r);
            done(ok && r, text);
        });
        return;
    }
    // Static Runners need a listening site to count as started. Other types that aren't docker,
    // such as node, are just marked as running.
    if (runner.isStatic() && !openSite(runner)) {
        // "desired" stays "running" after a failure, and a new start can try again because only
        // the state "running" ends beginStart early.
        instance.actual = QStringLiteral("failed");
        refreshState(runner);
        runner.addLog(QStringLiteral("could not listen on 127.0.0.1"));
        done(false, u"Could not listen on port " + QString::number(instance.port));
        return;
    }
    markRunning(runner);
    done(true, QStringLiteral("Runner started"));
}

bool GuestSimulator::openSite(SimRunner& runner)
{
    const QString id = runner.id;
    // The site's log callback looks the Runner up by id, so a line that comes after its removal is
    // dropped.
    auto site = std::make_unique<StaticSite>(folderOf(id), [this, id](const QString& line) {
        if (SimRunner* r = findRunner(id))
            r->addLog(line);
    });
    if (!site->listen(runner.instance.port)) {
        // The port was taken since it was handed out: take another one.
        runner.instance.port = freePort();
        // Port 0 means none was found, which skips the second and last attempt. The new number
        // stays in the instance, so the error in beginStart names this port and not the first.
        if (runner.instance.port == 0 || !site->listen(runner.instance.port))
            return false;
    }
    runner.addLog(u"serving " + folderOf(id) + u" on 127.0.0.1:" +
                  QString::number(runner.instance.port));
    // The site is stored only once it listens, which lets http-ports treat a non-null site as
    // serving.
    runner.instance.site = std::move(site);
    return true;
}

void GuestSimulator::runComposeStart(SimRunner& runner, std::function<void(bool, QString)> done)
{
    struct Stage {
        const char16_t* name;
        qint64 percent;
        const char16_t* detail;
    };
    static constexpr Stage stages[] = {{u"preparing", 5, u"Reading the compose file"},
                                       {u"pulling", 30, u"Pulling images"},
                                       {u"creating", 60, u"Creating containers"},
                                       {u"starting", 85, u"Starting containers"},
                                       {u"ready", 100, u"Containers are up"}};
    const QString id = runner.id;
    // Remembers the generation at the time of the start. If it was 3 and a stop makes it 4, the
    // steps still waiting see the difference and leave the Runner alone.
    const int generation = runner.generation;
    const qsizetype last = std::size(stages) - 1;
    for (qsizetype index = 0; index <= last; ++index) {
        // All five steps are scheduled at once, at 0, 1, 2, 3 and 4 times the step delay.
        later(m_options.stepDelay * index, [this, id, generation, index, done] {
            SimRunner* r = findRunner(id);
            if (!r || r->generation != generation) {
                // An interrupted start is reported by the last step alone. This keeps "done" to a
                // single call, and the waiting request gets its answer when the start would have
                // ended.
                if (index == last)
                    done(false, QStringLiteral("The start was interrupted"));
                return;
            }
            const Stage& stage = stages[index];
            r->progress = ComposeStartProgress{id, QString::fromUtf16(stage.name), stage.percent,
                                               QString::fromUtf16(stage.detail), false};
            r->addLog(u"start: " + r->progress.stage);
            if (index == last)
                done(true, QStringLiteral("Runner started"));
        });
    }
}

// Finishes at once and also works on a Runner that is already stopped, so restart and delete can
// call it without checking. The port is kept, and the next start tries the same one.
void GuestSimulator::stopRunner(SimRunner& runner, const QString& reason)
{
    // Has to change on each stop, or steps left from an earlier start would go on to mark the
    // Runner as running.
    runner.generation += 1;
    runner.forcedState.reset();
    SimInstance& instance = runner.instance;
    if (instance.site) {
        instance.site->close();
        // Drops the site so that http-ports no longer reports it as serving.
        instance.site.reset();
    }
    instance.desired = QStringLiteral("stopped");
    instance.actual = QStringLiteral("stopped");
    instance.pid.reset();
    instance.startTime.reset();
    runner.progress = ComposeStartProgress::idle(runner.id);
    closeShells(runner.id);
    refreshState(runner);
    runner.addLog(reason);
}

// Derives the state from "actual"; a value other than the three named here counts as stopped.
void GuestSimulator::refreshState(SimRunner& runner)
{
    const QString& actual = runner.instance.actual;
    if (actual == u"running" || actual == u"starting" || actual == u"failed")
        runner.state = actual;
    else
        runner.state = QStringLiteral("stopped");
}

void GuestSimulator::composeAction(RouteContext& context, SimRunner& runner)
{
    const QString action = context.body.value(QStringLiteral("action")).toString();
    if (!runner.isDocker()) {
        fail(context, 400, QStringLiteral("Compose actions need a docker Runner"));
        return;
    }
    // The requested action isn't carried out or queued: the reply reports ok as false together
    // with the installation, and the client has to send the action again.
    if (m_dockerState != u"installed") {
        provisionDockerRuntime();
        reply(context, 200,
              ComposeActionResult{false, action,
                                  QStringLiteral("The Docker runtime is being installed."), true}
                  .toJson());
        return;
    }
    // Fits the callback of beginStart and holds its own copy of the context for a late answer. A
    // failed action is a 200 with ok false here, whereas the start route answers 500.
    auto answer = [this, context, action](bool ok, const QString& output) mutable {
        reply(context, 200, ComposeActionResult{ok, action, output, std::nullopt}.toJson());
    };
    if (action == u"up" || action == u"start" || action == u"restart") {
        // As in the life cycle route, the stop keeps beginStart from ending early. This path
        // doesn't raise restartCount.
        if (action == u"restart")
            stopRunner(runner, QStringLiteral("compose restart"));
        beginStart(runner, answer);
    } else if (action == u"down" || action == u"stop") {
        stopRunner(runner, u"compose " + action);
        answer(true, QStringLiteral("Containers stopped"));
    } else if (action == u"config") {
        // The compose file as the guest reads it from the shared folder.
        const auto path = ComposeFile::findIn(folderOf(runner.id));
        if (!path) {
            fail(context, 400, QStringLiteral("No compose file in the Runner folder"));
            return;
        }
        answer(true, readText(*path));
    } else if (action == u"pull") {
        answer(true, u"Pulled images for: " + containersOf(runner).join(QStringLiteral(", ")));
    } else {
        fail(context, 400, u"Unknown compose action: " + action);
    }
}

// Builds the names from the compose file: Runner "shop" with a service "web" gives "shop-web-1".
// The list is empty unless a docker Runner is running and its compose file is found.
QStringList GuestSimulator::containersOf(const SimRunner& runner) const
{
    QStringList containers;
    if (!runner.isDocker() || runner.state != u"running")
        return containers;
    if (const auto path = ComposeFile::findIn(folderOf(runner.id))) {
        for (const QString& service : ComposeFile::parse(readText(*path)).services)
            containers.append(runner.id + u'-' + service + QStringLiteral("-1"));
    }
    return containers;
}

} // namespace guestsim
