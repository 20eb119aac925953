#include "StorageProtection.h"

#include "platform/linux/MountTable.h"

#include <QStringList>

namespace storage {

QCoro::Task<std::optional<bool>> StorageProtection::volumeEncrypted(core::ProcessRunner& runner,
                                                                    QString path)
{
    const std::optional<QList<platform::MountEntry>> mounts =
        co_await platform::MountTable::readMounts(runner);
    if (!mounts)
        co_return std::nullopt;
    const std::optional<platform::MountEntry> mount =
        platform::MountTable::mountHolding(*mounts, path);
    if (!mount)
        co_return std::nullopt;
    if (mount->fsType == u"fuse.gocryptfs")
        co_return true;
    if (!mount->source.startsWith(u"/dev/"))
        co_return std::nullopt;
    const std::optional<QList<platform::BlockDevice>> devices =
        co_await platform::MountTable::readDevices(runner);
    if (!devices)
        co_return std::nullopt;
    const QList<platform::BlockDevice> chain =
        platform::MountTable::chainTo(*devices, mount->source);
    if (chain.isEmpty())
        co_return std::nullopt;
    for (const platform::BlockDevice& device : chain) {
        if (device.type == u"crypt")
            co_return true;
    }
    co_return false;
}

QString formatBytes(qint64 bytes)
{
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1000)
        return QString::number(bytes) + u" B";
    static const QStringList units{QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                   QStringLiteral("TB"), QStringLiteral("PB")};
    double value = double(bytes);
    qsizetype unit = -1;
    while (value >= 1000 && unit + 1 < units.size()) {
        value /= 1000;
        ++unit;
    }
    return QString::number(value, 'f', 1) + u' ' + units.at(unit);
}

} // namespace storage
