#pragma once

// The guest simulator: the Tarnwick service of the guest, answered from memory, so that the
// application runs and is tested end to end without a virtual machine.
//
// In a test it runs in-process on the test's thread:
//   guestsim::Options options;
//   options.dataFolder = scratch;              // Runner folders: <scratch>/buckets/<id>
//   guestsim::GuestSimulator sim(options);
//   sim.setSecret(QStringLiteral("s3cret"));
//   QVERIFY(sim.listen());                     // 127.0.0.1, a free port
//   BucketAPIClient client(sim.baseUrl(), [] { return QStringLiteral("s3cret"); }, &nam);
//   sim.addFault({.path = QStringLiteral("/buckets"), .status = 500});
//   sim.requests();                            // what arrived, and what it was answered with
//
// Replies are written through the guest client's own records (their toJson), so the two sides
// cannot drift apart. Every call but "/health", "/config/validate" and the container-shell read
// stream needs "X-Tarnwick-Secret"; a missing or wrong secret, or no secret configured at all,
// is answered 403.

#include "HttpServer.h"
#include "SecretSource.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
enum class RollupState;

namespace guestsim {

struct SimRunner;
struct ShellSessionState;
struct RouteContext;

struct Options {
    QString dataFolder; // Runner folders are <dataFolder>/buckets/<id>; empty: none can be made
    // Time between two steps of a runtime install or a container start; zero: at once.
    std::chrono::milliseconds stepDelay{0};
    bool dockerInstalled = false;
    bool wasmReady = false;
    // When set, a Docker runtime install ends in the state "failed" with this error.
    std::optional<QString> dockerInstallError;
    QString codeVersion = QStringLiteral("sim");
    // The age tool the blueprint is encrypted with; empty: "AGE_BIN" when set, else
    // /usr/bin/age.
    QString ageProgram;
};

class GuestSimulator final : public QObject {
    Q_OBJECT
public:
    // Runs `action` after `delay`. The default uses a single-shot timer; tests may install one
    // they drive by hand. Never called for a zero delay: such work happens at once.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()>)>;

    struct RecordedRequest {
        int id = 0; // arrival order, from 0
        QByteArray method;
        QString path; // percent-decoded, without the query
        QByteArray rawQuery;
        HttpHeaders headers;
        QByteArray body;
        int status = 0; // 0: not answered (dropped, still pending, or a stream still open)
        QByteArray header(QByteArrayView name) const;
    };

    // One injected failure. It matches a request by method (empty: any) and exact decoded path,
    // is used `times` times (negative: always) and is checked before anything else, the
    // secret included. After `delay` the request gets, in this order of precedence, a dropped
    // connection, status 200 with a body that is not JSON, or `status` with `body` (a JSON
    // error when empty); with none of these set, the normal answer, only later.
    struct Fault {
        QByteArray method;
        QString path;
        std::optional<int> status;
        QByteArray body;
        std::chrono::milliseconds delay{0};
        bool drop = false;
        bool malformedBody = false;
        int times = -1;
        // With drop: the request is carried out all the same, only its reply is lost.
        bool carryOut = false;
    };

    explicit GuestSimulator(Options options, QObject* parent = nullptr);
    ~GuestSimulator() override;

    void setSecret(const QString& secret);
    void setSecretFile(const QString& path);
    void setScheduler(Scheduler scheduler);

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    bool listenLocal(const QString& socketPath);
    quint16 port() const { return m_server.tcpPort(); }
    QUrl baseUrl() const; // "http://127.0.0.1:<port>"
    QString localSocketPath() const { return m_server.localPath(); }
    void close();

    QList<RecordedRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    void addFault(Fault fault);
    void clearFaults() { m_faults.clear(); }

    // Inspection and setup for tests.
    QStringList runnerIds() const;
    std::optional<QString> runnerState(const QString& id) const;
    // Forces the rolled-up state of a Runner, for screens that must show every state.
    bool forceRunnerState(const QString& id, RollupState state);
    // Adds lines to a Runner's log as its processes would write them (no time stamp added).
    bool appendRunnerLog(const QString& id, const QStringList& lines);
    std::optional<std::pair<qint64, qint64>> terminalSize() const { return m_terminalSize; }
    void setHostingCredentials(const QString& identifier, const QString& adminPassword);
    QString publicHost() const { return m_publicHost; }
    QJsonObject projectEmail() const { return m_projectEmail; }
    void setCodeVersionAfterReload(const QString& version) { m_versionAfterReload = version; }

signals:
    void requestHandled(const QByteArray& method, const QString& path, int status);

private:
    void onRequest(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange);
    void dispatch(const HttpRequest& request, std::shared_ptr<HttpExchange> exchange, int record);
    void later(std::chrono::milliseconds delay, std::function<void()> action);

    // Answers; each also completes the request record and the activity log.
    void reply(RouteContext& context, int status, const QJsonObject& body,
               const QString& message = {});
    void fail(RouteContext& context, int status, const QString& error);
    // Keeps a failed start, stop or restart of a Runner in the activity log.
    void recordActivity(const HttpRequest& request, const QString& path, int status,
                        const QString& message);

    // Routes (GuestSimulatorRunners.cpp, GuestSimulatorShell.cpp, GuestSimulatorServices.cpp).
    void routeService(RouteContext& context);
    void routeRunner(RouteContext& context);
    void routeShell(RouteContext& context, SimRunner& runner);
    void routeHosting(RouteContext& context);
    void routeLiveApp(RouteContext& context);
    void routeBackup(RouteContext& context); // GuestSimulatorBackup.cpp

    void createRunner(RouteContext& context, const QString& scope);
    // The fleet blueprint (JSON) and its application; Runners deleted on purpose stay gone.
    QByteArray blueprint() const;
    QStringList applyBlueprint(const QJsonObject& blueprint);
    QStringList deletedRunnerIds() const;
    void rememberDeleted(const QString& id, bool deleted);
    void deleteRunner(RouteContext& context, SimRunner& runner);
    // Starts a Runner; `done` learns whether it came up, with a message, perhaps later.
    void beginStart(SimRunner& runner, std::function<void(bool, QString)> done);
    void stopRunner(SimRunner& runner, const QString& reason);
    bool openSite(SimRunner& runner);
    void runComposeStart(SimRunner& runner, std::function<void(bool, QString)> done);
    void routeRunnerGit(RouteContext& context, SimRunner& runner);
    void routeRunnerVolumes(RouteContext& context, SimRunner& runner);
    void composeAction(RouteContext& context, SimRunner& runner);
    void provisionDockerRuntime();
    void installWasmRuntime();
    void closeShells(const QString& runnerId);
    void refreshState(SimRunner& runner);

    QJsonObject summaryJson(const SimRunner& runner) const;
    QJsonObject statusJson(const SimRunner& runner) const;
    QJsonObject dockerStatusJson() const;
    QJsonObject storageJson() const;
    QJsonObject sharedVolumesJson(const SimRunner& runner) const;
    QJsonObject hostVolumesJson(const SimRunner& runner) const;
    QJsonObject syncReportJson() const;
    QStringList containersOf(const SimRunner& runner) const;
    QString folderOf(const QString& id) const;
    quint16 freePort() const;
    SimRunner* findRunner(const QString& id);
    void adoptExistingFolders();

    Options m_options;
    SecretSource m_secret = SecretSource::fixed({});
    Scheduler m_scheduler;
    HttpServer m_server;
    QElapsedTimer m_uptime;

    QList<RecordedRequest> m_requests;
    int m_nextRequestId = 0;
    QList<Fault> m_faults;
    QList<QJsonObject> m_activity;

    std::map<QString, std::unique_ptr<SimRunner>> m_runners;
    std::map<QString, std::unique_ptr<ShellSessionState>> m_shells;
    qint64 m_nextPid = 4100;

    QString m_dockerState;
    std::optional<QString> m_dockerError;
    bool m_wasmReady = false;
    bool m_wasmInstalling = false;

    // Hosting and Live App.
    bool m_tunnelActive = false;
    std::optional<QString> m_lastHandshake;
    std::optional<std::pair<QString, QString>> m_hostingCredentials;
    QString m_publicHost;
    QJsonObject m_projectEmail;
    std::optional<std::pair<qint64, qint64>> m_terminalSize;
    QJsonObject m_liveApp; // the sync report's fields
    bool m_failbackPending = false;
    std::optional<QString> m_versionAfterReload;

    // Backups: the encrypted blueprints staged for upload, by stage id.
    std::map<QString, QByteArray> m_stages;
    QNetworkAccessManager* m_uploads = nullptr; // made at the first upload
};

} // namespace guestsim
