/*
 * Builds the findmnt and lsblk command lines, runs them through a ProcessRunner and turns their
 * JSON into a flat list of mounts and a tree of devices. A read goes from request to run to parse,
 * and a failure at any of these steps gives nullopt, so an empty list means the tool answered
 * without usable rows. The lookups work on lists already read and start no program, except
 * deviceChainOf, which reads the devices afresh and finds a mount's source among them. Parsing
 * keeps the order of the rows, and the mount lookups depend on it.
 */
#include "MountTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace platform {

namespace {

// findmnt takes the names in capitals but writes its JSON keys in lower case, so a column added
// here also needs a lower-case lookup in parseFindmnt.
const QStringList findmntColumns{QStringLiteral("TARGET"), QStringLiteral("SOURCE"),
                                 QStringLiteral("FSTYPE"), QStringLiteral("OPTIONS"),
                                 QStringLiteral("UUID"),   QStringLiteral("LABEL"),
                                 QStringLiteral("AVAIL")};

// lsblk before 2.37 printed Booleans as "0"/"1" texts; later versions print true/false.
bool flag(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return value.toString() == u"1";
    if (value.isDouble())
        return value.toDouble() != 0;
    return false;
}

// Takes a size written as a number or as text. A missing, null or unreadable value becomes 0, so
// callers cannot tell it from a full file system.
qint64 bytes(const QJsonValue& value)
{
    if (value.isDouble())
        return qint64(value.toDouble());
    if (value.isString())
        return value.toString().toLongLong();
    return 0;
}

BlockDevice device(const QJsonObject& object)
{
    BlockDevice result;
    result.name = object.value(u"name").toString();
    result.path = object.value(u"path").toString();
    result.type = object.value(u"type").toString();
    result.model = object.value(u"model").toString();
    result.transport = object.value(u"tran").toString();
    result.removable = flag(object.value(u"rm"));
    result.hotplug = flag(object.value(u"hotplug"));
    // A device without "children" gives an empty array here, which ends the recursion.
    for (const QJsonValue& child : object.value(u"children").toArray())
        result.children.append(device(child.toObject()));
    return result;
}

// Depth-first search that uses `chain` as its stack: each level adds itself and takes itself off
// again if nothing below matches, so a failed search leaves `chain` as it was. Looking for
// /dev/sda2 under /dev/sda adds sda and sda1, drops sda1, adds sda2 and ends with sda, sda2.
bool findChain(const BlockDevice& device, const QString& path, QList<BlockDevice>& chain)
{
    chain.append(device);
    if (device.path == path)
        return true;
    for (const BlockDevice& child : device.children) {
        if (findChain(child, path, chain))
            return true;
    }
    chain.removeLast();
    return false;
}

} // namespace

bool MountEntry::readOnly() const
{
    // Whole options are compared, so "rw,errors=remount-ro" does not count as read-only.
    return options.split(u',').contains(u"ro");
}

core::ProcessRequest MountTable::findmntRequest()
{
    core::ProcessRequest request;
    request.program = findmntProgram;
    // --list keeps the rows flat; nested under "children" they would be missed by parseFindmnt.
    // --bytes gives plain counts, where a text like "1.5G" would be read as 0.
    request.arguments = {QStringLiteral("--json"), QStringLiteral("--list"),
                         QStringLiteral("--bytes"), QStringLiteral("--output"),
                         findmntColumns.join(u',')};
    request.timeout = std::chrono::seconds(10);
    return request;
}

core::ProcessRequest MountTable::lsblkRequest()
{
    core::ProcessRequest request;
    request.program = lsblkProgram;
    request.arguments = {QStringLiteral("--json"), QStringLiteral("--bytes"),
                         QStringLiteral("--output"),
                         QStringLiteral("NAME,PATH,TYPE,MODEL,TRAN,RM,HOTPLUG")};
    request.timeout = std::chrono::seconds(10);
    return request;
}

std::optional<QList<MountEntry>> MountTable::parseFindmnt(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject() || !document.object().value(u"filesystems").isArray())
        return std::nullopt;
    QList<MountEntry> result;
    for (const QJsonValue& row : document.object().value(u"filesystems").toArray()) {
        const QJsonObject object = row.toObject();
        MountEntry entry;
        entry.target = object.value(u"target").toString();
        entry.source = object.value(u"source").toString();
        entry.fsType = object.value(u"fstype").toString();
        entry.options = object.value(u"options").toString();
        entry.uuid = object.value(u"uuid").toString();
        entry.label = object.value(u"label").toString();
        entry.availableBytes = bytes(object.value(u"avail"));
        // An empty target would make mountHolding test for the prefix "/", which every absolute
        // path has.
        if (!entry.target.isEmpty())
            result.append(entry);
    }
    return result;
}

std::optional<QList<BlockDevice>> MountTable::parseLsblk(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject() || !document.object().value(u"blockdevices").isArray())
        return std::nullopt;
    QList<BlockDevice> result;
    for (const QJsonValue& row : document.object().value(u"blockdevices").toArray())
        result.append(device(row.toObject()));
    return result;
}

QCoro::Task<std::optional<QList<MountEntry>>> MountTable::readMounts(core::ProcessRunner& runner)
{
    core::ProcessResult result;
    try {
        result = co_await runner.run(findmntRequest());
    } catch (const core::ProcessError&) {
        co_return std::nullopt;
    }
    if (!result.succeeded())
        co_return std::nullopt;
    co_return parseFindmnt(result.standardOutput);
}

QCoro::Task<std::optional<QList<BlockDevice>>> MountTable::readDevices(core::ProcessRunner& runner)
{
    core::ProcessResult result;
    try {
        result = co_await runner.run(lsblkRequest());
    } catch (const core::ProcessError&) {
        co_return std::nullopt;
    }
    if (!result.succeeded())
        co_return std::nullopt;
    co_return parseLsblk(result.standardOutput);
}

QCoro::Task<std::optional<QList<BlockDevice>>>
MountTable::deviceChainOf(core::ProcessRunner& runner, MountEntry mount)
{
    // Sources such as "tmpfs" or a network share name no device node, so lsblk is not run for
    // them.
    if (!mount.source.startsWith(u"/dev/"))
        co_return std::nullopt;
    QCoro::Task<std::optional<QList<BlockDevice>>> reading = readDevices(runner);
    const std::optional<QList<BlockDevice>> devices = co_await std::move(reading);
    if (!devices)
        co_return std::nullopt;
    QList<BlockDevice> chain = chainTo(*devices, mount.source);
    if (chain.isEmpty())
        co_return std::nullopt;
    co_return chain;
}

std::optional<MountEntry> MountTable::mountAt(const QList<MountEntry>& mounts, const QString& path)
{
    // Mounted over more than once, the last row is the one that shows.
    for (auto it = mounts.crbegin(); it != mounts.crend(); ++it) {
        if (it->target == path)
            return *it;
    }
    return std::nullopt;
}

std::optional<MountEntry> MountTable::mountHolding(const QList<MountEntry>& mounts,
                                                   const QString& path)
{
    std::optional<MountEntry> best;
    for (const MountEntry& entry : mounts) {
        // The added slash keeps "/mnt/a" from holding "/mnt/ab". The root needs its own test,
        // because "/" plus a slash would be the prefix "//".
        const bool holds =
            entry.target == u"/" || path == entry.target || path.startsWith(entry.target + u'/');
        // The longest target wins: for "/home/u", "/home" (5) beats "/" (1). On equal length the
        // later row replaces the earlier one, in agreement with mountAt.
        if (holds && (!best || entry.target.size() >= best->target.size()))
            best = entry;
    }
    return best;
}

std::optional<MountEntry> MountTable::mountWithUuid(const QList<MountEntry>& mounts,
                                                    const QString& uuid)
{
    // Mounts without a UUID carry an empty one, so an empty search text would match the first of
    // them.
    if (uuid.isEmpty())
        return std::nullopt;
    for (const MountEntry& entry : mounts) {
        if (entry.uuid.compare(uuid, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return std::nullopt;
}

// The chain runs from the top-level device down to the one sought, both included. The first tree
// that contains the path wins; no match gives an empty list.
QList<BlockDevice> MountTable::chainTo(const QList<BlockDevice>& devices, const QString& devicePath)
{
    for (const BlockDevice& top : devices) {
        QList<BlockDevice> chain;
        if (findChain(top, devicePath, chain))
            return chain;
    }
    return {};
}

} // namespace platform
