#include "RunnerFolderStager.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"
#include "hosting/GuestStorage.h"

#include <QFileInfo>

namespace RunnerFolderStager {

void stage(const QString& source, const QString& dataDir, const QString& runnerId,
           const QSet<QString>& excluded)
{
    if (!hosting::GuestStorage::isSafeRunnerId(runnerId))
        throw core::FileError(runnerId, QStringLiteral("The Runner id does not name one folder"));
    // The data folder itself is this computer's setting; below it, the guest's share.
    const core::HeldFolder dest(dataDir, u"buckets/" + runnerId, true);
    const core::HeldFolder from(source);
    const std::optional<QStringList> names = from.list();
    if (!names)
        throw core::FileError(source, QStringLiteral("Could not list the folder"));
    for (const QString& name : *names) {
        if (excluded.contains(name))
            continue;
        dest.removeEntry(name);
        dest.copyEntryFrom(from, name);
    }
}

bool overlapsDataFolder(const QString& folder, const QString& dataDir)
{
    if (hosting::GuestStorage::pathsOverlap(folder, dataDir))
        return true;
    // Through links: compare where both really are. The data folder may not exist yet, so its
    // nearest existing ancestor is resolved and the rest appended.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    QString existing = QFileInfo(dataDir).absoluteFilePath();
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash <= 0)
            return false;
        rest = existing.mid(slash) + rest;
        existing.truncate(slash);
    }
    const QString realData = QFileInfo(existing).canonicalFilePath() + rest;
    return !realFolder.isEmpty() && hosting::GuestStorage::pathsOverlap(realFolder, realData);
}

} // namespace RunnerFolderStager
