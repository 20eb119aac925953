#pragma once

// The value records that cross the account service interface, and the public answer records of
// the account API. Answer records are read strictly: a missing required key or a value of the
// wrong JSON type throws core::json::DecodingError; keys not listed are ignored; keys that are
// not required may be absent or null.

#include "ProjectEmail.h"
#include "core/Json.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The account's stage. Stored in JSON as its raw value (the case name).
enum class VelmoraStage {
    signedOut,
    appleAuthenticated,
    accountReady,
    linkReady,
    configApplied,
    connected,
    error,
};

namespace VelmoraStages {
// Every stage in declaration order.
QList<VelmoraStage> allCases();
QString rawValue(VelmoraStage stage);
// None for a text that names no stage (there is no fallback case).
std::optional<VelmoraStage> fromRawValue(const QString& raw);
// The text the account screens show: "Signed out", "Online" …
QString label(VelmoraStage stage);
// Only `connected` is live.
bool isLive(VelmoraStage stage);
} // namespace VelmoraStages

// The cloud fallback that serves Live App Runners while this computer is away. The secret is a
// credential made by the account service; it lives in memory only and is never logged.
struct LiveAppSidecar {
    QString host;
    qint64 port = 0;
    QString secret;

    // All three keys are required.
    static LiveAppSidecar fromJson(const core::json::Object& object);
    bool operator==(const LiveAppSidecar&) const = default;
};

// Which Runner port the bare public address serves, as the account stores it.
struct VelmoraDefaultPort {
    std::optional<QString> peerId; // "peer_id"
    std::optional<qint64> port;    // "port"

    static VelmoraDefaultPort fromJson(const core::json::Object& object);
    // Absent values are left out; both absent give the empty object.
    QJsonObject toJson() const;
    bool operator==(const VelmoraDefaultPort&) const = default;
};

struct DefaultPortResponse {
    std::optional<VelmoraDefaultPort> defaultPort; // "default_port", null reads as absent
    static DefaultPortResponse fromJson(const core::json::Object& object);
    bool operator==(const DefaultPortResponse&) const = default;
};

struct TerminalAccessResponse {
    bool granted = false; // required
    static TerminalAccessResponse fromJson(const core::json::Object& object);
    bool operator==(const TerminalAccessResponse&) const = default;
};

struct SetLiveAppResponse {
    std::optional<LiveAppSidecar> sidecar;
    static SetLiveAppResponse fromJson(const core::json::Object& object);
    bool operator==(const SetLiveAppResponse&) const = default;
};

// The account's Live App record: {"live_app": {"failback_pending": Boolean}}.
struct LiveAppAccountRecord {
    struct LiveApp {
        std::optional<bool> failbackPending;
        bool operator==(const LiveApp&) const = default;
    };
    std::optional<LiveApp> liveApp;
    static LiveAppAccountRecord fromJson(const core::json::Object& object);
    bool operator==(const LiveAppAccountRecord&) const = default;
};

struct LiveAppAcceptedResponse {
    std::optional<QString> jobId; // "jobId"
    static LiveAppAcceptedResponse fromJson(const core::json::Object& object);
    bool operator==(const LiveAppAcceptedResponse&) const = default;
};

// One poll of a Live App background job: "ok" ends it, "failed" ends it with an error, any
// other status means it still runs.
struct LiveAppJobStatusResponse {
    QString status; // required
    std::optional<QString> error;
    std::optional<LiveAppSidecar> sidecar;
    static LiveAppJobStatusResponse fromJson(const core::json::Object& object);
    bool operator==(const LiveAppJobStatusResponse&) const = default;
};

// One Runner's result of a standby test of the cloud fallback. Built in code only.
struct LiveAppStandbyTest {
    QString bucketId;
    bool ready = false;
    std::optional<qint64> status;
    QString reason;
    bool operator==(const LiveAppStandbyTest&) const = default;
};

// The guest's reply naming the compose variables that keep a Runner from Live App.
struct LiveAppBlockingVarsResponse {
    QStringList vars;
    static LiveAppBlockingVarsResponse fromJson(const core::json::Object& object);
    bool operator==(const LiveAppBlockingVarsResponse&) const = default;
};

// The outcome of one blueprint backup.
struct BackupRunResult {
    QString snapshotId;
    qint64 usedBytes = 0;
    qint64 objectCount = 0;
    bool operator==(const BackupRunResult&) const = default;
};
