#pragma once

// A local stand-in of the Velmora account service: every cloud endpoint the application calls,
// answered from memory, so that the application can sign in and reach every account screen on
// one machine, and tests can send real requests. It also serves the presigned backup addresses
// it hands out, and the Live App sidecar's readiness endpoint on a port of its own.
//
// In a test it runs in-process on the test's thread:
//   cloudsim::CloudSimulator sim;
//   QVERIFY(sim.listen());                    // 127.0.0.1, free ports for API and sidecar
//   sim.baseUrl();                            // "http://127.0.0.1:<port>/"
//   sim.addFault({.path = "/api/velmora/default-port", .status = 500});
//   sim.requests();                           // what arrived, and what it was answered with
//
// Requests that need a credential and carry a wrong one, or none, are answered 401.

#include "HttpServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace cloudsim {

struct Options {
    // Where the state is kept between runs (state.json, mode 0600); empty: memory only.
    QString stateFolder;
    // Public addresses are "https://<peer>-on.<publicDomain>".
    QString publicDomain = QStringLiteral("velmora-sim.localhost");
    // How often a Live App job answers "running" before it ends.
    int liveAppJobPolls = 1;
    // Whether the account grants terminal access.
    bool terminalAccess = true;
    // Storage one account may use for backups.
    qint64 backupQuotaBytes = 64 * 1024 * 1024;
};

struct SimPeer;
struct SimContext;

class CloudSimulator final : public QObject {
    Q_OBJECT
public:
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()>)>;

    struct RecordedRequest {
        int id = 0;
        QByteArray method;
        QString path; // percent-decoded, without the query
        QByteArray rawQuery;
        guestsim::HttpHeaders headers;
        QByteArray body;
        int status = 0;       // 0: not answered
        bool sidecar = false; // came to the sidecar's port
        std::optional<QByteArray> header(QByteArrayView name) const;
    };

    // One injected failure, as the guest simulator's: matched by method (empty: any) and exact
    // decoded path, used `times` times (negative: always), checked before anything else. After
    // `delay`: a dropped connection, a 200 whose body is not JSON, or `status` with `body`.
    struct Fault {
        QByteArray method;
        QString path;
        std::optional<int> status;
        QByteArray body;
        std::chrono::milliseconds delay{0};
        bool drop = false;
        bool malformedBody = false;
        int times = -1;
    };

    // The local test user whom the start page signs in.
    static inline const QString testUserId = QStringLiteral("acct_local");
    static inline const QString testUserEmail = QStringLiteral("tester@localhost");

    explicit CloudSimulator(Options options = {}, QObject* parent = nullptr);
    ~CloudSimulator() override;

    void setScheduler(Scheduler scheduler);

    // The API and the sidecar each on a free port when `port` is 0 (the sidecar always is).
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return m_api.tcpPort(); }
    quint16 sidecarPort() const { return m_sidecar.tcpPort(); }
    QUrl baseUrl() const; // "http://127.0.0.1:<port>/"
    void close();

    QList<RecordedRequest> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    void addFault(Fault fault) { m_faults.append(std::move(fault)); }
    void clearFaults() { m_faults.clear(); }

    // Setup and inspection for tests.
    // The start page answers with this error instead of signing in.
    void setWebSignInError(std::optional<QString> error) { m_webSignInError = std::move(error); }
    // Makes a peer with an admin password, as the older e-mail path leaves one.
    void addAdminPeer(const QString& identifier, const QString& adminPassword);
    // A session token for the account (made when missing), as after a sign-in.
    QString issueSession(const QString& accountId);
    QStringList peerIdentifiers() const;
    QList<QJsonObject> templateRunReports() const { return m_templateRuns; }
    void setSidecarRunnerReady(const QString& bucketId, bool ready);
    void setTerminalAccess(bool granted) { m_options.terminalAccess = granted; }

signals:
    void requestHandled(const QByteArray& method, const QString& path, int status);

private:
    void onRequest(const guestsim::HttpRequest& request,
                   std::shared_ptr<guestsim::HttpExchange> exchange, bool sidecar);
    void dispatch(SimContext& context);
    void finish(SimContext& context, const guestsim::HttpResponse& response);
    void reply(SimContext& context, int status, const QJsonObject& body);
    void fail(SimContext& context, int status, const QString& error, const QString& message = {});
    void later(std::chrono::milliseconds delay, std::function<void()> action);

    // Credentials: the account of a bearer token, or the peer of an admin password.
    std::optional<QString> bearerAccount(const SimContext& context) const;
    // The peer when the request's credential may act for it; answers 401/404 itself otherwise.
    SimPeer* authorizedPeer(SimContext& context, const QString& identifier);
    // The account key ("acct_…", or "peer:<id>" for a peer without account) of the request's
    // credential; answers 401 itself when there is none.
    std::optional<QString> authorizedOwner(SimContext& context);

    // Routes.
    void routeAuth(SimContext& context);
    void routeStartPage(SimContext& context);
    void routeProvisioning(SimContext& context);
    void routePeer(SimContext& context, SimPeer& peer, const QStringList& rest);
    void routeLiveApp(SimContext& context, SimPeer& peer, const QStringList& rest);
    void routeEmail(SimContext& context, SimPeer& peer, const QStringList& rest);
    void routePorts(SimContext& context, SimPeer& peer, const QStringList& rest);
    void routeDefaultPort(SimContext& context);
    void routeTemplateRun(SimContext& context, const QString& templateId);
    void routeBackup(SimContext& context, SimPeer& peer, const QString& operation);
    void routePresigned(SimContext& context, const QString& token);
    void routeSidecar(SimContext& context);

    // Peers.
    SimPeer& createPeer(const QString& identifier, std::optional<QString> accountId);
    SimPeer* findPeer(const QString& identifier);
    const SimPeer* findPeer(const QString& identifier) const;
    bool renamePeer(SimPeer& peer, const QString& newIdentifier);
    QString publicUrl(const QString& identifier) const;
    QString newSecret(int bytes = 24) const;
    QString freshIdentifier(const QString& prefix, int bytes = 3) const;

    // Persistence.
    void load();
    void save() const;

    Options m_options;
    Scheduler m_scheduler;
    guestsim::HttpServer m_api;
    guestsim::HttpServer m_sidecar;

    QList<RecordedRequest> m_requests;
    int m_nextRequestId = 0;
    QList<Fault> m_faults;
    std::optional<QString> m_webSignInError;

    std::map<QString, QString> m_accounts; // id -> e-mail
    std::map<QString, QString> m_sessions; // token -> account id
    std::map<QString, std::unique_ptr<SimPeer>> m_peers;
    std::map<QString, QJsonObject> m_defaultPorts; // owner -> {"peer_id", "port"}
    std::map<QString, QJsonObject> m_jobs;         // job id -> {"peer", "enabled", "polls"}
    std::map<QString, QJsonObject> m_presigned;    // token -> {"peer","snapshot","name","put"}
    std::map<QString, bool> m_sidecarReady;        // Runner id -> ready (absent: ready)
    QList<QJsonObject> m_templateRuns;
    qint64 m_nextPort = 20000;
    int m_nextAddress = 2;
};

} // namespace cloudsim
