/*
 * Maps the guest's storage records to and from JSON and answers two questions about them: whether
 * the system disk is nearly full, and whether a Runner's grant covers a shared volume request.
 * Larger records are read and written by way of the smaller ones they hold, so a changed key must
 * be changed in both directions of its own record. The two decisions are worked out from the
 * stored fields on each call and are not written to JSON.
 */
#include "StorageRecords.h"

#include "RecordJson.h"

using namespace guestjson;

namespace {
// Modes are compared with these spellings exactly, including case, so "Read-Write" does not count
// as read-write.
const QString kReadWrite = QStringLiteral("read-write");
const QString kReadOnly = QStringLiteral("read-only");
} // namespace

DiskUsage DiskUsage::fromJson(const Object& o)
{
    return {guestjson::count(o, QStringLiteral("total")), guestjson::count(o, QStringLiteral("used")),
            guestjson::count(o, QStringLiteral("available"))};
}

QJsonObject DiskUsage::toJson() const
{
    return {{QStringLiteral("total"), total},
            {QStringLiteral("used"), used},
            {QStringLiteral("available"), available}};
}

RunnerUsage RunnerUsage::fromJson(const Object& o)
{
    return {text(o, QStringLiteral("id")), text(o, QStringLiteral("name")),
            o.optString(QStringLiteral("type")), guestjson::count(o, QStringLiteral("bytes"))};
}

QJsonObject RunnerUsage::toJson() const
{
    // The type is optional and is therefore added after the fields that are written every time.
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("bytes"), bytes}};
    put(o, QStringLiteral("type"), type);
    return o;
}

std::optional<QString> StorageInfo::rootDiskWarning() const
{
    // The limit is one byte below 1.5 GiB: with 1,610,612,736 bytes free there is no warning, with
    // 1,610,612,735 there is. An unreported system disk gives no warning either.
    if (!rootDisk || rootDisk->available > 1'610'612'735)
        return std::nullopt;
    // Whole-number division rounds down, so 1,610,612,735 bytes shows as 1535 MB and anything
    // under 1,048,576 bytes as 0 MB.
    return u"System disk nearly full \u2014 " + QString::number(rootDisk->available / 1'048'576) +
           u" MB left for app images. Delete unused Runners to free space.";
}

StorageInfo StorageInfo::fromJson(const Object& o)
{
    // The first two members have the same type; swapping them would compile but make the warning
    // judge the data volume.
    return {optRecord<DiskUsage>(o, QStringLiteral("disk")),
            optRecord<DiskUsage>(o, QStringLiteral("rootDisk")),
            records<RunnerUsage>(o, QStringLiteral("runners")),
            guestjson::optCount(o, QStringLiteral("dockerBytes"))};
}

QJsonObject StorageInfo::toJson() const
{
    QJsonObject o{{QStringLiteral("runners"), array(runners)}};
    put(o, QStringLiteral("disk"), disk);
    put(o, QStringLiteral("rootDisk"), rootDisk);
    put(o, QStringLiteral("dockerBytes"), dockerBytes);
    return o;
}

SharedVolumeMount SharedVolumeMount::fromJson(const Object& o)
{
    return {text(o, QStringLiteral("service")), text(o, QStringLiteral("target")),
            boolean(o, QStringLiteral("readOnly"))};
}

QJsonObject SharedVolumeMount::toJson() const
{
    return {{QStringLiteral("service"), service},
            {QStringLiteral("target"), target},
            {QStringLiteral("readOnly"), readOnly}};
}

SharedVolumeAuthorizedRunner SharedVolumeAuthorizedRunner::fromJson(const Object& o)
{
    return {text(o, QStringLiteral("runnerId")), text(o, QStringLiteral("name")),
            text(o, QStringLiteral("mode"))};
}

QJsonObject SharedVolumeAuthorizedRunner::toJson() const
{
    return {{QStringLiteral("runnerId"), runnerId},
            {QStringLiteral("name"), name},
            {QStringLiteral("mode"), mode}};
}

QString SharedVolumeRequest::effectiveMode() const
{
    // One "read-write" anywhere in the list decides: "read-only" plus "read-write" gives
    // read-write. An empty list or one with only unknown words falls back to read-only.
    return requestedModes.contains(kReadWrite) ? kReadWrite : kReadOnly;
}

bool SharedVolumeRequest::isCovered(const QString& runnerId) const
{
    // A read-write grant covers either kind of request. A read-only grant covers a request for
    // "read-only" alone, but stops covering it once "read-write" is also asked for.
    for (const SharedVolumeAuthorizedRunner& grant : authorizedRunners) {
        if (grant.runnerId != runnerId)
            continue;
        // Only the first grant for the Runner counts.
        return grant.mode == kReadWrite || effectiveMode() == kReadOnly;
    }
    // A Runner without a grant is not covered, even when the request is only for reading.
    return false;
}

SharedVolumeRequest SharedVolumeRequest::fromJson(const Object& o)
{
    // Filled by member name, so this function, unlike its neighbours, does not depend on the order
    // of the struct's fields.
    SharedVolumeRequest out;
    out.key = text(o, QStringLiteral("key"));
    out.requestedModes = texts(o, QStringLiteral("requestedModes"));
    out.mounts = records<SharedVolumeMount>(o, QStringLiteral("mounts"));
    out.exists = boolean(o, QStringLiteral("exists"));
    out.folder = text(o, QStringLiteral("folder"));
    out.authorizedRunners =
        records<SharedVolumeAuthorizedRunner>(o, QStringLiteral("authorizedRunners"));
    return out;
}

QJsonObject SharedVolumeRequest::toJson() const
{
    // The requested modes go out as they were received, not reduced to the effective mode, so a
    // reader of this JSON has to derive that again.
    return {{QStringLiteral("key"), key},
            {QStringLiteral("requestedModes"), array(requestedModes)},
            {QStringLiteral("mounts"), array(mounts)},
            {QStringLiteral("exists"), exists},
            {QStringLiteral("folder"), folder},
            {QStringLiteral("authorizedRunners"), array(authorizedRunners)}};
}

SharedVolumeReviewResponse SharedVolumeReviewResponse::fromJson(const Object& o)
{
    return {text(o, QStringLiteral("bucketId")), text(o, QStringLiteral("composeDigest")),
            records<SharedVolumeRequest>(o, QStringLiteral("volumes"))};
}

QJsonObject SharedVolumeReviewResponse::toJson() const
{
    return {{QStringLiteral("bucketId"), bucketId},
            {QStringLiteral("composeDigest"), composeDigest},
            {QStringLiteral("volumes"), array(volumes)}};
}

HostVolumeInfo HostVolumeInfo::fromJson(const Object& o)
{
    // Four of the five values are strings, so the compiler would not notice service and target
    // changing places.
    return {text(o, QStringLiteral("key")), text(o, QStringLiteral("service")),
            text(o, QStringLiteral("target")), boolean(o, QStringLiteral("readOnly")),
            text(o, QStringLiteral("guestPath"))};
}

QJsonObject HostVolumeInfo::toJson() const
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("service"), service},
            {QStringLiteral("target"), target},
            {QStringLiteral("readOnly"), readOnly},
            {QStringLiteral("guestPath"), guestPath}};
}

HostVolumeList HostVolumeList::fromJson(const Object& o)
{
    return {text(o, QStringLiteral("bucketId")),
            records<HostVolumeInfo>(o, QStringLiteral("hostVolumes"))};
}

QJsonObject HostVolumeList::toJson() const
{
    return {{QStringLiteral("bucketId"), bucketId},
            {QStringLiteral("hostVolumes"), array(hostVolumes)}};
}
