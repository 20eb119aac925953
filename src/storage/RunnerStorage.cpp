#include "RunnerStorage.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace storage::RunnerStorage {

namespace {

namespace fs = std::filesystem;

fs::path native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromNative(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

std::optional<struct stat> linkStatus(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// Allocated blocks (always known on Linux) make a sparse disk image count for what it really
// occupies, down to nothing for one never written.
qint64 allocated(const struct stat& info)
{
    return qint64(info.st_blocks) * 512;
}

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.section(u'/', -1);
}

QString parentOf(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash <= 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

// A link's stored destination; a relative one is taken against the link's own folder.
std::optional<QString> linkTarget(const QString& linkPath)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(native(linkPath), error);
    if (error)
        return std::nullopt;
    const QString text = fromNative(target);
    if (text.startsWith(u'/'))
        return text;
    return QDir::cleanPath(parentOf(linkPath) + u'/' + text);
}

bool isSameOrInside(const QString& path, const QString& folder)
{
    return path == folder || folder == u"/" || path.startsWith(folder + u'/');
}

// A step of a plan; its output is read as one stream.
Step step(const QString& title, const QString& program, QStringList arguments,
          std::chrono::milliseconds timeLimit)
{
    Step made;
    made.title = title;
    made.program = program;
    made.arguments = std::move(arguments);
    made.timeLimit = timeLimit;
    made.mergeOutput = true;
    return made;
}

// The link to the new home, made beside the default path first.
Step linkStep(const QString& source, const QString& destination, const QString& stamp)
{
    return step(
        QStringLiteral("Preparing the link to the new home"), lnProgram,
        {QStringLiteral("-s"), QStringLiteral("-T"), destination, source + u".link-" + stamp},
        renameTimeLimit);
}

// Sets the store aside as ".moved-" + stamp and renames the prepared link into its place, in
// one process: the default path is missing only between two renames of that one program,
// never between two steps (a step, once started, runs to its end even when the application
// is killed), so an interrupted move leaves either the original or the link in place.
Step switchStep(const QString& source, const QString& stamp, const QString& title)
{
    return step(title, mvProgram,
                {QStringLiteral("-T"), QStringLiteral("-b"), u"--suffix=.moved-" + stamp,
                 source + u".link-" + stamp, source},
                renameTimeLimit);
}

// rsync as a step of its own, ended with the application (see setprivProgram). -H keeps hard
// links as links: a store whose files share their data would otherwise grow on the way.
Step copyStep(QStringList arguments, const QString& title, std::chrono::milliseconds timeLimit)
{
    return step(title, setprivProgram,
                QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"),
                            QStringLiteral("--"), rsyncProgram, QStringLiteral("-aSH")} +
                    arguments,
                timeLimit);
}

// What the dry run compares: rsync's own check of every name, size, modification time,
// permission, link and hard link (not every byte of unchanged files).
const QString verifyTitle =
    QStringLiteral("Verifying every file arrived (names, sizes, times, permissions and links)");

// The entries that archivedCopies takes for earlier moves' copies.
bool isArchiveName(const QString& entry, const QString& name)
{
    return entry.startsWith(name + u".moved") || entry.startsWith(name + u".incoming");
}

} // namespace

QString resolved(const QString& path)
{
    std::error_code error;
    const fs::path result = fs::weakly_canonical(native(path), error);
    if (error)
        return QDir::cleanPath(path);
    QString text = fromNative(result);
    while (text.size() > 1 && text.endsWith(u'/'))
        text.chop(1);
    return text;
}

QString targetPath(const QString& volumePath)
{
    if (volumePath.endsWith(u'/'))
        return volumePath + standardFolderName;
    return volumePath + u'/' + standardFolderName;
}

Location currentLocation(const QString& baseDir)
{
    const QString resolvedPath = resolved(baseDir);
    return {resolvedPath, resolvedPath != QDir::cleanPath(baseDir)};
}

qint64 directorySize(const QString& path)
{
    const std::optional<struct stat> top = linkStatus(path);
    if (!top)
        return 0;
    if (!S_ISDIR(top->st_mode))
        return qint64(top->st_size);
    qint64 total = 0;
    std::error_code error;
    fs::recursive_directory_iterator walk(native(path),
                                          fs::directory_options::skip_permission_denied, error);
    if (error)
        return 0;
    for (auto it = fs::begin(walk); it != fs::end(walk); it.increment(error)) {
        if (error)
            break;
        // lstat: a link counts as the link itself, never as what it points at.
        if (const std::optional<struct stat> info = linkStatus(fromNative(it->path())))
            total += allocated(*info);
    }
    return total;
}

std::optional<ExistingData> existingDataAt(const QString& path)
{
    const std::optional<struct stat> info = linkStatus(resolved(path));
    if (!info || !S_ISDIR(info->st_mode))
        return std::nullopt;
    std::error_code error;
    fs::directory_iterator listing(native(path), error);
    if (error || listing == fs::directory_iterator())
        return std::nullopt;
    return ExistingData{path, directorySize(resolved(path))};
}

QList<Step> movePlan(const QString& source, const QString& destination, const QString& stamp)
{
    if (resolved(source) == resolved(destination))
        return {};
    QList<Step> steps;
    if (existingDataAt(destination)) {
        steps.append(
            step(QStringLiteral("Archiving what was already there (nothing is deleted)"), mvProgram,
                 {QStringLiteral("-T"), destination, destination + u".superseded-" + stamp},
                 renameTimeLimit));
    }
    steps.append(copyStep({source + u'/', destination + u'/'},
                          QStringLiteral("Copying Runners (keeps disk images compact)"),
                          copyTimeLimit));
    steps.append(copyStep({QStringLiteral("--dry-run"), QStringLiteral("--itemize-changes"),
                           source + u'/', destination + u'/'},
                          verifyTitle, verifyTimeLimit));
    steps.append(linkStep(source, destination, stamp));
    steps.append(switchStep(source, stamp,
                            QStringLiteral("Archiving the original and pointing Velmora at the "
                                           "new home (nothing is deleted)")));
    return steps;
}

QList<Step> reintegratePlan(const QString& source, const QString& destination, const QString& stamp)
{
    if (resolved(source) == resolved(destination))
        return {};
    return {linkStep(source, destination, stamp),
            switchStep(source, stamp,
                       QStringLiteral("Archiving the original and pointing Velmora at the "
                                      "existing data (nothing is deleted)"))};
}

QList<Step> plan(const QString& source, const QString& destination, const QString& stamp,
                 DestinationChoice choice)
{
    return choice == DestinationChoice::reintegrate ? reintegratePlan(source, destination, stamp)
                                                    : movePlan(source, destination, stamp);
}

QList<Step> movePlanToDefault(const QString& currentData, const QString& defaultBase,
                              const QString& stamp)
{
    const QString incoming = defaultBase + u".incoming-" + stamp;
    return {
        copyStep({currentData + u'/', incoming + u'/'},
                 QStringLiteral("Copying Runners back to this computer"), copyTimeLimit),
        copyStep({QStringLiteral("--dry-run"), QStringLiteral("--itemize-changes"),
                  currentData + u'/', incoming + u'/'},
                 verifyTitle, verifyTimeLimit),
        // One rename sets the old link aside and puts the copy in its place (see switchStep).
        step(QStringLiteral("Putting Runners back in the default home (the old link is archived, "
                            "not deleted)"),
             mvProgram,
             {QStringLiteral("-T"), QStringLiteral("-b"), u"--suffix=.moved-" + stamp, incoming,
              defaultBase},
             renameTimeLimit),
    };
}

QList<Archive> archivedCopies(const QString& defaultBase)
{
    const QString name = lastComponent(defaultBase);
    const QString parent = parentOf(defaultBase);
    const QString liveStore = resolved(defaultBase);
    std::error_code error;
    fs::directory_iterator listing(native(parent), error);
    if (error)
        return {};
    QList<Archive> archives;
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error)
            return {};
        const QString entry = fromNative(it->path().filename());
        if (!isArchiveName(entry, name))
            continue;
        Archive archive;
        archive.path = parent + u'/' + entry;
        const std::optional<struct stat> info = linkStatus(archive.path);
        if (info && S_ISLNK(info->st_mode)) {
            archive.isLink = true;
            archive.targetPath = linkTarget(archive.path);
        }
        if (resolved(archive.targetPath.value_or(archive.path)) == liveStore)
            continue;
        archive.bytes = directorySize(archive.targetPath.value_or(archive.path));
        archive.newestChange = newestChange(archive.targetPath.value_or(archive.path));
        archives.append(archive);
    }
    std::stable_sort(archives.begin(), archives.end(),
                     [](const Archive& a, const Archive& b) { return a.bytes > b.bytes; });
    return archives;
}

qint64 newestChange(const QString& path)
{
    const std::optional<struct stat> top = linkStatus(path);
    if (!top || !S_ISDIR(top->st_mode))
        return 0;
    qint64 newest = 0;
    std::error_code error;
    fs::recursive_directory_iterator walk(native(path),
                                          fs::directory_options::skip_permission_denied, error);
    if (error)
        return 0;
    for (auto it = fs::begin(walk); it != fs::end(walk); it.increment(error)) {
        if (error)
            break;
        if (const std::optional<struct stat> info = linkStatus(fromNative(it->path())))
            newest = std::max<qint64>(newest, qint64(info->st_mtim.tv_sec));
    }
    return newest;
}

std::optional<QString> archiveLeadingTo(const QString& defaultBase, const QString& path)
{
    const QString name = lastComponent(defaultBase);
    const QString parent = parentOf(defaultBase);
    const QString place = resolved(path);
    std::error_code error;
    fs::directory_iterator listing(native(parent), error);
    if (error)
        return std::nullopt;
    for (auto it = fs::begin(listing); it != fs::end(listing); it.increment(error)) {
        if (error)
            break;
        const QString entry = fromNative(it->path().filename());
        if (!isArchiveName(entry, name))
            continue;
        const QString archive = parent + u'/' + entry;
        const std::optional<struct stat> info = linkStatus(archive);
        if (!info || !S_ISLNK(info->st_mode))
            continue;
        if (const std::optional<QString> target = linkTarget(archive);
            target && resolved(*target) == place)
            return archive;
    }
    return std::nullopt;
}

std::optional<QString> otherDiskName(const QString& storePath, const QString& defaultBase)
{
    const auto deviceOf = [](const QString& path) -> std::optional<dev_t> {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return std::nullopt;
        return info.st_dev;
    };
    const QString store = resolved(storePath);
    const std::optional<dev_t> device = deviceOf(store);
    if (!device || deviceOf(parentOf(defaultBase)) == device)
        return std::nullopt;
    QString mountPoint = store;
    while (mountPoint != u"/" && deviceOf(parentOf(mountPoint)) == device)
        mountPoint = parentOf(mountPoint);
    if (mountPoint == u"/")
        return std::nullopt;
    return lastComponent(mountPoint);
}

bool looksLikeStore(const QString& path)
{
    const std::optional<struct stat> info = linkStatus(path);
    if (!info || !S_ISDIR(info->st_mode))
        return false;
    std::error_code error;
    fs::directory_iterator listing(native(path), error);
    if (error)
        return false;
    if (listing == fs::directory_iterator())
        return true;
    const std::optional<struct stat> buckets = linkStatus(path + u"/buckets");
    return buckets && S_ISDIR(buckets->st_mode);
}

QStringList reclaim(const QList<Archive>& archives, const QString& liveStorePath)
{
    const QString liveStore = resolved(liveStorePath);
    QStringList messages;
    for (const Archive& archive : archives) {
        const QString name = lastComponent(archive.path);
        const QString resolvedTarget =
            archive.targetPath ? resolved(*archive.targetPath) : QString();
        const QString resolvedPath = resolved(archive.path);
        // Neither the live store nor a folder that holds it, nor anything inside it.
        const auto touchesLive = [&liveStore](const QString& place) {
            return !place.isEmpty() &&
                   (isSameOrInside(liveStore, place) || isSameOrInside(place, liveStore));
        };
        if (touchesLive(resolvedTarget) || touchesLive(resolvedPath)) {
            messages.append(name +
                            u": refused — this is the live Runner storage, not an old copy.");
            continue;
        }
        // Only what looks like a Runner store is deleted: a link that was changed to point at
        // another folder (or an archive that is no store at all) is left alone.
        const QString data = archive.targetPath ? resolvedTarget : archive.path;
        const std::optional<struct stat> dataInfo = linkStatus(data);
        if (dataInfo && !looksLikeStore(data)) {
            messages.append(name + u": refused — it does not look like Runner storage.");
            continue;
        }
        std::error_code error;
        if (archive.targetPath)
            fs::remove_all(native(resolvedTarget), error); // a failure here is not reported
        error.clear();
        fs::remove_all(native(archive.path), error);
        if (error)
            messages.append(name + u": " + QString::fromLocal8Bit(error.message()));
    }
    return messages;
}

} // namespace storage::RunnerStorage
