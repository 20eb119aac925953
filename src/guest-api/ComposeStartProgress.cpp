/*
 * Builds, labels and converts the progress record of a Runner's start. The stage is stored as the
 * word the guest sent, without a check against the known ones, and stageLabel() translates it only
 * on request, so an unfamiliar word survives a round trip through JSON.
 */
#include "ComposeStartProgress.h"

#include "RecordJson.h"

using namespace guestjson;

ComposeStartProgress ComposeStartProgress::idle(const QString& bucketId)
{
    // Filled by position: id, stage, percent, detail, stalled. Reordering the struct's members
    // means reordering this line.
    return {bucketId, QStringLiteral("idle"), 0, std::nullopt, false};
}

QString ComposeStartProgress::stageLabel() const
{
    // The comparison is case-sensitive, so "Pulling" would fall through to the last label.
    if (stage == u"pulling")
        return QStringLiteral("Downloading image\u2026");
    if (stage == u"creating")
        return QStringLiteral("Creating container\u2026");
    if (stage == u"starting")
        return QStringLiteral("Starting\u2026");
    if (stage == u"ready")
        return QStringLiteral("Started \u2014 waiting for it to finish booting\u2026");
    if (stage == u"error")
        return QStringLiteral("Failed");
    // "preparing" and every other word.
    return QStringLiteral("Preparing\u2026");
}

ComposeStartProgress ComposeStartProgress::fromJson(const Object& o)
{
    ComposeStartProgress out;
    out.bucketId = text(o, QStringLiteral("bucketId"));
    out.stage = text(o, QStringLiteral("stage"));
    out.percent = integer(o, QStringLiteral("percent"));
    out.detail = o.optString(QStringLiteral("detail"));
    out.stalled = boolean(o, QStringLiteral("stalled"));
    return out;
}

QJsonObject ComposeStartProgress::toJson() const
{
    QJsonObject o{
        {QStringLiteral("bucketId"), bucketId},
        {QStringLiteral("stage"), stage},
        {QStringLiteral("percent"), percent},
        {QStringLiteral("stalled"), stalled},
    };
    // Only detail can be absent; the other four keys are written even at their defaults.
    put(o, QStringLiteral("detail"), detail);
    return o;
}
