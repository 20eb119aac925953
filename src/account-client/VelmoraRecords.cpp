/*
 * Decodes the account service's answers into plain records and translates the connection stages to
 * and from text. One table drives the stage functions except isLive(), so raw names, labels and
 * listing order stay together. The decoders read required keys strictly and leave optional ones
 * empty when absent; nested objects are handed on to their own decoder.
 */
#include "VelmoraRecords.h"

using core::json::Object;
using core::json::Value;

namespace {

struct StageInfo {
    VelmoraStage stage;
    const char16_t* raw;
    const char16_t* label;
};

// A new stage needs a row here: without one it is missing from allCases(), cannot be read back
// from its raw name, and takes the name and label of the first row through infoOf(). The order of
// the rows is the order allCases() returns.
constexpr StageInfo kStages[] = {
    {VelmoraStage::signedOut, u"signedOut", u"Signed out"},
    {VelmoraStage::appleAuthenticated, u"appleAuthenticated", u"Signed in with Apple"},
    {VelmoraStage::accountReady, u"accountReady", u"Account ready"},
    {VelmoraStage::linkReady, u"linkReady", u"Disconnected"},
    {VelmoraStage::configApplied, u"configApplied", u"Connection applied"},
    {VelmoraStage::connected, u"connected", u"Online"},
    {VelmoraStage::error, u"error", u"Error"},
};

const StageInfo& infoOf(VelmoraStage stage)
{
    for (const StageInfo& info : kStages) {
        if (info.stage == stage)
            return info;
    }
    // Reached only for a stage without a row, which is then described as signed out.
    return kStages[0];
}

// Only an absent sidecar gives an empty result. One that is present has to decode in full, with
// host, port and secret.
std::optional<LiveAppSidecar> optSidecar(const Object& object, const QString& key)
{
    if (const std::optional<Value> value = object.optional(key))
        return LiveAppSidecar::fromJson(value->toObject());
    return std::nullopt;
}

} // namespace

namespace VelmoraStages {

QList<VelmoraStage> allCases()
{
    QList<VelmoraStage> out;
    for (const StageInfo& info : kStages)
        out.append(info.stage);
    return out;
}

QString rawValue(VelmoraStage stage)
{
    return QString::fromUtf16(infoOf(stage).raw);
}

std::optional<VelmoraStage> fromRawValue(const QString& raw)
{
    // The comparison is exact and case-sensitive: "connected" is found, "Connected" and the label
    // "Online" are not.
    for (const StageInfo& info : kStages) {
        if (raw == QStringView(info.raw))
            return info.stage;
    }
    return std::nullopt;
}

QString label(VelmoraStage stage)
{
    return QString::fromUtf16(infoOf(stage).label);
}

bool isLive(VelmoraStage stage)
{
    return stage == VelmoraStage::connected;
}

} // namespace VelmoraStages

LiveAppSidecar LiveAppSidecar::fromJson(const Object& object)
{
    return {object.required(QStringLiteral("host")).toString(),
            object.required(QStringLiteral("port")).toInt(),
            object.required(QStringLiteral("secret")).toString()};
}

VelmoraDefaultPort VelmoraDefaultPort::fromJson(const Object& object)
{
    return {object.optString(QStringLiteral("peer_id")), object.optInt(QStringLiteral("port"))};
}

QJsonObject VelmoraDefaultPort::toJson() const
{
    QJsonObject object;
    core::json::putOptional(object, QStringLiteral("peer_id"), peerId);
    core::json::putOptional(object, QStringLiteral("port"), port);
    return object;
}

DefaultPortResponse DefaultPortResponse::fromJson(const Object& object)
{
    DefaultPortResponse response;
    // An absent "default_port" leaves the field empty, whereas an empty object gives a record
    // whose peer and port are both empty.
    if (const std::optional<Value> value = object.optional(QStringLiteral("default_port")))
        response.defaultPort = VelmoraDefaultPort::fromJson(value->toObject());
    return response;
}

TerminalAccessResponse TerminalAccessResponse::fromJson(const Object& object)
{
    return {object.required(QStringLiteral("granted")).toBool()};
}

SetLiveAppResponse SetLiveAppResponse::fromJson(const Object& object)
{
    return {optSidecar(object, QStringLiteral("sidecar"))};
}

LiveAppAccountRecord LiveAppAccountRecord::fromJson(const Object& object)
{
    LiveAppAccountRecord record;
    // Two levels of absence stay apart: no "live_app" means no live app, while a "live_app"
    // without "failback_pending" gives a live app whose flag is unknown.
    if (const std::optional<Value> value = object.optional(QStringLiteral("live_app")))
        record.liveApp = LiveApp{value->toObject().optBool(QStringLiteral("failback_pending"))};
    return record;
}

LiveAppAcceptedResponse LiveAppAcceptedResponse::fromJson(const Object& object)
{
    return {object.optString(QStringLiteral("jobId"))};
}

LiveAppJobStatusResponse LiveAppJobStatusResponse::fromJson(const Object& object)
{
    return {object.required(QStringLiteral("status")).toString(),
            object.optString(QStringLiteral("error")),
            optSidecar(object, QStringLiteral("sidecar"))};
}

LiveAppBlockingVarsResponse LiveAppBlockingVarsResponse::fromJson(const Object& object)
{
    // The list itself is required, though it may be empty; each entry is read as a text.
    return {object.required(QStringLiteral("vars")).toList([](const Value& v) {
        return v.toString();
    })};
}
