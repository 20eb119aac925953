/*
 * Reads and writes a Runner's Git source and deployment history as JSON. Most members are read
 * with a fallback, so even {} gives a complete GitConfig, whereas the two wrapper replies demand
 * their members. Writing spells the defaults out and omits only empty optionals, so {} read as a
 * GitConfig is written back with eight keys.
 */
#include "GitRecords.h"

#include "RecordJson.h"

using namespace guestjson;

namespace {

// The fallback replaces only a missing or null member. A present empty string is kept, so
// "branch": "" stays empty and does not become "main".
QString textOr(const Object& o, const QString& key, const QString& fallback = {})
{
    return o.optString(key).value_or(fallback);
}

} // namespace

GitRefreshPolicy GitRefreshPolicy::fromJson(const Object& o)
{
    return {o.optBool(QStringLiteral("onHostStart")).value_or(false),
            o.optInt(QStringLiteral("intervalMinutes"))};
}

QJsonObject GitRefreshPolicy::toJson() const
{
    QJsonObject o{{QStringLiteral("onHostStart"), onHostStart}};
    put(o, QStringLiteral("intervalMinutes"), intervalMinutes);
    return o;
}

GitConfig GitConfig::fromJson(const Object& o)
{
    GitConfig out;
    out.gitUrl = textOr(o, QStringLiteral("gitUrl"));
    out.branch = textOr(o, QStringLiteral("branch"), QStringLiteral("main"));
    out.subPath = textOr(o, QStringLiteral("subPath"));
    out.outputDir = textOr(o, QStringLiteral("outputDir"));
    out.installCommand = textOr(o, QStringLiteral("installCommand"));
    out.buildCommand = textOr(o, QStringLiteral("buildCommand"));
    // Only an explicit false switches the source off.
    out.enabled = o.optBool(QStringLiteral("enabled")).value_or(true);
    // Without a refresh object the default policy applies: no refresh on host start and no
    // interval. A present object is read in full, and a wrong type inside it fails the whole
    // config.
    out.refresh =
        optRecord<GitRefreshPolicy>(o, QStringLiteral("refresh")).value_or(GitRefreshPolicy{});
    out.gitUsername = o.optString(QStringLiteral("gitUsername"));
    out.gitToken = o.optString(QStringLiteral("gitToken"));
    return out;
}

QJsonObject GitConfig::toJson() const
{
    QJsonObject o{
        {QStringLiteral("gitUrl"), gitUrl},
        {QStringLiteral("branch"), branch},
        {QStringLiteral("subPath"), subPath},
        {QStringLiteral("outputDir"), outputDir},
        {QStringLiteral("installCommand"), installCommand},
        {QStringLiteral("buildCommand"), buildCommand},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("refresh"), refresh.toJson()},
    };
    put(o, QStringLiteral("gitUsername"), gitUsername);
    // Without a token the key is not sent at all, while a present but empty token is sent as "".
    put(o, QStringLiteral("gitToken"), gitToken);
    return o;
}

DeploymentRecord DeploymentRecord::fromJson(const Object& o)
{
    DeploymentRecord out;
    out.deploymentId = textOr(o, QStringLiteral("deploymentId"));
    out.commitHash = textOr(o, QStringLiteral("commitHash"));
    out.commitMessage = textOr(o, QStringLiteral("commitMessage"));
    out.status = textOr(o, QStringLiteral("status"), QStringLiteral("unknown"));
    // Presence decides, not content: an empty "timestamp" still wins over "deployedAt", which is
    // read only when the first is missing or null.
    if (auto timestamp = o.optString(QStringLiteral("timestamp")))
        out.timestamp = *timestamp;
    else
        out.timestamp = textOr(o, QStringLiteral("deployedAt"));
    return out;
}

QJsonObject DeploymentRecord::toJson() const
{
    // The time is written under "timestamp" whichever key it came from, so {"deployedAt": "T"}
    // comes back with "timestamp": "T".
    return {{QStringLiteral("deploymentId"), deploymentId},
            {QStringLiteral("commitHash"), commitHash},
            {QStringLiteral("commitMessage"), commitMessage},
            {QStringLiteral("status"), status},
            {QStringLiteral("timestamp"), timestamp}};
}

GitDeploymentResponse GitDeploymentResponse::fromJson(const Object& o)
{
    // The deployment object must be present but may be {}, since each of its members has a
    // fallback; its status then reads "unknown".
    return {boolean(o, QStringLiteral("success")),
            record<DeploymentRecord>(o, QStringLiteral("deployment"))};
}

QJsonObject GitDeploymentResponse::toJson() const
{
    return {{QStringLiteral("success"), success},
            {QStringLiteral("deployment"), deployment.toJson()}};
}

GitDeploymentList GitDeploymentList::fromJson(const Object& o)
{
    return {records<DeploymentRecord>(o, QStringLiteral("deployments"))};
}

QJsonObject GitDeploymentList::toJson() const
{
    return {{QStringLiteral("deployments"), array(deployments)}};
}
