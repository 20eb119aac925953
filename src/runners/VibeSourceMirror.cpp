#include "VibeSourceMirror.h"

#include "VibeSourceStore.h"
#include "core/AtomicFile.h" // core::FileError
#include "core/HeldFolder.h"
#include "core/OffThread.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <exception>
#include <optional>

using core::HeldFolder;
using VibeSourceMirror::NativePath;

// Errors

VibeSourceSyncError::VibeSourceSyncError(Kind kind, QString path, QString detail)
    : m_kind(kind)
    , m_path(std::move(path))
    , m_detail(std::move(detail))
{
}

VibeSourceSyncError VibeSourceSyncError::sourceUnavailable(QString path)
{
    return {Kind::sourceUnavailable, std::move(path)};
}

VibeSourceSyncError VibeSourceSyncError::unsafeFolderRelationship()
{
    return {Kind::unsafeFolderRelationship, {}};
}

VibeSourceSyncError VibeSourceSyncError::unsafeRunnerFolder(QString path)
{
    return {Kind::unsafeRunnerFolder, std::move(path)};
}

VibeSourceSyncError VibeSourceSyncError::restoreIncomplete(QString rollbackFolder, QString failure)
{
    return {Kind::restoreIncomplete, std::move(rollbackFolder), std::move(failure)};
}

QString VibeSourceSyncError::description() const
{
    switch (m_kind) {
    case Kind::sourceUnavailable:
        return u"The source folder is unavailable: " + m_path + u". Choose the folder again.";
    case Kind::unsafeFolderRelationship:
        return QStringLiteral("The source folder and Runner folder must be separate.");
    case Kind::unsafeRunnerFolder:
        return u"The Runner folder " + m_path +
               u" is a symbolic link or lies outside the data folder; nothing was copied.";
    case Kind::restoreIncomplete:
        return m_detail +
               u" Some of the Runner\u2019s former files could not be put back; they "
               u"are kept in " +
               m_path + u'.';
    }
    return {};
}

namespace {

QString text(const NativePath& path)
{
    return QFile::decodeName(path);
}

NativePath child(const NativePath& folder, const NativePath& name)
{
    if (folder.endsWith('/'))
        return NativePath(folder + name);
    return NativePath(folder + '/' + name);
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isKeptName(const NativePath& name)
{
    return name == ".tovel" || name == ".busyunzip";
}

// The path with symbolic links resolved in the part of it that exists.
QString resolveExisting(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (!resolved.isEmpty())
        return resolved;
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
        return path;
    const QString parent = resolveExisting(path.left(slash));
    return (parent.endsWith(u'/') ? parent : parent + u'/') + path.mid(slash + 1);
}

bool startsWithFolder(const QString& path, const QString& folder)
{
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

QString describe(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const core::Error*>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

// Removes the staging folder, the rollback folder (unless it must be kept) and the marker on
// every way out of the mirror, all relative to the held parent and Runner folders.
struct CleanUp {
    const HeldFolder& parent;
    const HeldFolder& runner;
    NativePath staging;
    NativePath rollback;
    NativePath journal;  // the swap's record while former entries are set aside
    NativePath movingIn; // the same record once the new entries move in
    bool stagingMade = false;
    bool rollbackMade = false;
    bool keepRollback = false;
    bool markerWritten = false; // a marker left by someone else stays until this run writes one
    ~CleanUp()
    {
        if (stagingMade)
            parent.removeEntryQuietly(staging);
        if (rollbackMade && !keepRollback)
            parent.removeEntryQuietly(rollback);
        if (markerWritten)
            runner.removeEntryQuietly(".busyunzip");
        // Last: while it exists, a start after a kill finishes or undoes the swap.
        parent.removeEntryQuietly(journal);
        parent.removeEntryQuietly(movingIn);
    }
};

// The Runner folder name a record holds, or empty when it is not a plain record of a name.
NativePath readJournal(const HeldFolder& parent, const NativePath& name)
{
    constexpr qint64 longestName = 255; // the longest entry name Linux file systems take
    const core::FileBelowRead record = parent.read(QFile::decodeName(name), longestName);
    const NativePath& runner = record.bytes;
    if (!record.found() || runner.isEmpty() || runner == "." || runner == ".." ||
        runner.contains('/') || runner.contains('\0'))
        return {};
    return runner;
}

// The folder `name` of `parent` (never through a link), or nothing when it cannot be held.
std::optional<HeldFolder> folderIfThere(const HeldFolder& parent, const NativePath& name)
{
    if (name.isEmpty())
        return std::nullopt;
    try {
        return parent.folder(name);
    } catch (const core::FileError&) {
        return std::nullopt;
    }
}

// The held folder an Operations descriptor names; the descriptor stays the caller's.
HeldFolder heldAt(int folder)
{
    return HeldFolder::duplicate(folder, QStringLiteral("."));
}

} // namespace

void VibeSourceMirror::copyTree(const NativePath& from, int to, const NativePath& name)
{
    const qsizetype slash = from.lastIndexOf('/');
    // The source's folder is this computer's own and is taken as it stands; below it nothing is
    // followed.
    const HeldFolder source(text(slash <= 0 ? NativePath("/") : from.left(slash)));
    heldAt(to).copyEntry(source, from.mid(slash + 1), name,
                         core::CopyRules{core::CopyRules::Special::refuse, true});
}

void VibeSourceMirror::moveEntry(int fromFolder, const NativePath& fromName, int toFolder,
                                 const NativePath& toName)
{
    switch (heldAt(fromFolder).moveEntry(fromName, heldAt(toFolder), toName)) {
    case core::MoveOutcome::moved:
        return;
    case core::MoveOutcome::missing:
        throw core::FileError(text(fromName),
                              QStringLiteral("Could not move the entry: it is gone"));
    case core::MoveOutcome::taken:
        throw core::FileError(text(toName),
                              QStringLiteral("Could not move the entry: the name is taken"));
    }
}

VibeSourceSyncResult VibeSourceMirror::mirror(const QString& source, const QString& runnerFolder,
                                              const Operations& operations,
                                              const std::optional<QString>& dataFolder)
{
    const auto copy = operations.copy ? operations.copy : copyTree;
    const auto move = operations.move ? operations.move : moveEntry;

    const QString sourceText = VibeSourceStore::standardized(source);
    const QString b = VibeSourceStore::standardized(runnerFolder);

    std::optional<HeldFolder> sourceFolder;
    try {
        sourceFolder.emplace(sourceText); // this computer's own folder, as it stands
    } catch (const core::FileError&) {
        throw VibeSourceSyncError::sourceUnavailable(sourceText);
    }

    const QString sa = resolveExisting(sourceText);
    const QString sb = resolveExisting(b);
    if (sa == sb || startsWithFolder(sa, sb) || startsWithFolder(sb, sa))
        throw VibeSourceSyncError::unsafeFolderRelationship();

    // The parent and the Runner folder are opened once; from here on no path through the data
    // folder is followed again.
    const QString runnerName = b.mid(b.lastIndexOf(u'/') + 1);
    if (runnerName.isEmpty() || runnerName == u"." || runnerName == u"..")
        throw VibeSourceSyncError::unsafeRunnerFolder(b);
    std::optional<HeldFolder> parentFolder;
    if (dataFolder) {
        // Everything in the Runner folder is replaced: it must be the folder it claims to be.
        const QString data = resolveExisting(VibeSourceStore::standardized(*dataFolder));
        const core::EntryBelow own = HeldFolder::entryAt(b);
        const bool isLink = own.found() && own.kind == core::EntryBelow::Kind::link;
        if (isLink || !startsWithFolder(sb, data))
            throw VibeSourceSyncError::unsafeRunnerFolder(b);
        const QString resolvedParent = parentOf(sb);
        const QString below =
            resolvedParent == data ? QString() : resolvedParent.mid(data.size() + 1);
        core::ensureFolder(data); // this computer's own folder, not the guest's
        try {
            parentFolder.emplace(data, below, true);
        } catch (const core::FileError&) {
            throw VibeSourceSyncError::unsafeRunnerFolder(b);
        }
    } else {
        parentFolder.emplace(parentOf(b), QString(), true);
    }
    const auto isFolder = [](const core::EntryBelow& entry) {
        return entry.found() && entry.kind == core::EntryBelow::Kind::folder;
    };
    const core::EntryBelow there = parentFolder->entry(runnerName);
    if (there.unreadable())
        throw core::FileError(b, u"Could not open the folder: " + there.error);
    if (there.found() && !isFolder(there))
        throw VibeSourceSyncError::unsafeRunnerFolder(b);
    std::optional<HeldFolder> heldRunner;
    try {
        heldRunner.emplace(parentFolder->folder(runnerName, there.missing()));
    } catch (const core::FileError&) {
        const core::EntryBelow now = parentFolder->entry(runnerName);
        if (now.found() && !isFolder(now)) // swapped for a link meanwhile
            throw VibeSourceSyncError::unsafeRunnerFolder(b);
        throw;
    }
    const HeldFolder& parent = *parentFolder;
    const HeldFolder& runner = *heldRunner;

    const NativePath unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    CleanUp cleanUp{parent,
                    runner,
                    QFile::encodeName(stagingPrefix) + unique,
                    QFile::encodeName(rollbackPrefix) + unique,
                    QFile::encodeName(journalPrefix) + unique,
                    QFile::encodeName(movingInPrefix) + unique};
    const auto makeFolder = [&](const NativePath& name, bool& made) {
        made = true; // a unique name: nothing else can be there
        return parent.newFolder(name);
    };

    const HeldFolder staging = makeFolder(cleanUp.staging, cleanUp.stagingMade);
    const NativePath a = QFile::encodeName(sourceText);
    QList<NativePath> copied;
    for (const NativePath& name : sourceFolder->names()) {
        if (isKeptName(name))
            continue;
        copy(child(a, name), staging.descriptor(), name);
        copied.append(name);
    }

    parent.writeInPlace(cleanUp.journal, QFile::encodeName(runnerName), true, true, 0600);
    const HeldFolder rollback = makeFolder(cleanUp.rollback, cleanUp.rollbackMade);
    // An empty file has no partial state to hide, so writing it in place is atomic. A link or
    // FIFO in its place is refused, never followed.
    runner.writeInPlace(".busyunzip", {}, false, false);
    cleanUp.markerWritten = true;

    bool movingIn = false;
    QList<NativePath> movedIn;
    try {
        for (const NativePath& name : runner.names()) {
            if (!isKeptName(name))
                move(runner.descriptor(), name, rollback.descriptor(), name);
        }
        movingIn = true;
        if (parent.moveEntry(cleanUp.journal, parent, cleanUp.movingIn) != core::MoveOutcome::moved)
            throw core::FileError(text(cleanUp.journal),
                                  QStringLiteral("Could not update the sync record"));
        for (const NativePath& name : staging.names()) {
            move(staging.descriptor(), name, runner.descriptor(), name);
            movedIn.append(name);
        }
    } catch (const std::exception& failure) {
        // Put the former entries back. Only what this run moved in is removed: anything else
        // in the Runner folder is left alone.
        if (movingIn) {
            for (const NativePath& name : movedIn)
                runner.removeEntryQuietly(name);
        }
        bool complete = true;
        try {
            for (const NativePath& name : rollback.names()) {
                try {
                    move(rollback.descriptor(), name, runner.descriptor(), name);
                } catch (const std::exception&) {
                    complete = false;
                }
            }
        } catch (const std::exception&) {
            complete = false;
        }
        if (!complete) {
            cleanUp.keepRollback = true;
            throw VibeSourceSyncError::restoreIncomplete(
                text(child(QFile::encodeName(parentOf(b)), cleanUp.rollback)), describe(failure));
        }
        throw;
    }
    return VibeSourceSyncResult{int(copied.size())};
}

QStringList VibeSourceMirror::recoverInterrupted(const QString& runnersFolder)
{
    QStringList done;
    std::optional<HeldFolder> held;
    QList<NativePath> names;
    try {
        held.emplace(HeldFolder::at(runnersFolder));
        names = held->names();
    } catch (const core::FileError&) {
        return done;
    }
    const HeldFolder& parent = *held;
    const auto has = [&names](const NativePath& name) { return names.contains(name); };
    const NativePath journal = QFile::encodeName(journalPrefix);
    const NativePath moving = QFile::encodeName(movingInPrefix);
    const NativePath staging = QFile::encodeName(stagingPrefix);
    const NativePath rollback = QFile::encodeName(rollbackPrefix);
    // Moves the entries of `from` into the Runner folder where their names are free (the kept
    // names only with `withKept`); false when one stayed behind.
    const auto moveAll = [](const HeldFolder& from, const HeldFolder& runner, bool withKept) {
        bool all = true;
        try {
            for (const NativePath& entry : from.names()) {
                if (!withKept && isKeptName(entry))
                    continue;
                try {
                    all = from.moveEntry(entry, runner, entry) == core::MoveOutcome::moved && all;
                } catch (const core::FileError&) {
                    all = false;
                }
            }
        } catch (const core::FileError&) {
            all = false;
        }
        return all;
    };
    for (const NativePath& name : names) {
        const bool isJournal = name.startsWith(journal);
        if (!isJournal && !name.startsWith(moving))
            continue;
        const NativePath unique = name.mid(isJournal ? journal.size() : moving.size());
        const NativePath runnerName = readJournal(parent, name);
        const std::optional<HeldFolder> runner = folderIfThere(parent, runnerName);
        const std::optional<HeldFolder> stage = folderIfThere(parent, staging + unique);
        const std::optional<HeldFolder> aside = folderIfThere(parent, rollback + unique);
        bool keepAside = false;
        if (runner && !isJournal) {
            // The former entries were all set aside: what is left of the new ones comes in
            // (none when the run was already clearing up), and the former ones go.
            if (stage)
                moveAll(*stage, *runner, false);
            runner->removeEntryQuietly(".busyunzip");
            done.append(text(runnerName) + QStringLiteral(": an interrupted sync was finished"));
        } else if (runner && aside) {
            // Setting aside was under way and nothing new had come in: the former entries go
            // back. One that cannot is kept in the rollback folder.
            keepAside = !moveAll(*aside, *runner, true);
            runner->removeEntryQuietly(".busyunzip");
            done.append(text(runnerName) + QStringLiteral(": an interrupted sync was undone"));
        } else if (runner) {
            runner->removeEntryQuietly(".busyunzip");
        }
        if (!runner)
            keepAside = true; // its Runner is unknown: the former entries stay where they are
        if (stage)
            parent.removeEntryQuietly(staging + unique);
        if (aside && !keepAside)
            parent.removeEntryQuietly(rollback + unique);
        parent.removeEntryQuietly(name);
    }
    // Staging folders of runs that never reached the swap.
    for (const NativePath& name : names) {
        if (!name.startsWith(staging))
            continue;
        const NativePath unique = name.mid(staging.size());
        if (!has(journal + unique) && !has(moving + unique)) {
            parent.removeEntryQuietly(name);
            done.append(text(name) + QStringLiteral(": left by an interrupted sync, removed"));
        }
    }
    return done;
}

int VibeSourceMirror::sweepTemporaries(const QString& runnersFolder)
{
    int removed = 0;
    try {
        const HeldFolder parent = HeldFolder::at(runnersFolder);
        const NativePath configuration = QFile::encodeName(configurationName);
        for (const NativePath& runnerName : parent.names()) {
            const std::optional<HeldFolder> config =
                folderIfThere(parent, runnerName + '/' + configuration);
            if (!config)
                continue;
            for (const NativePath& name : config->names()) {
                if (!name.startsWith('.') || !name.contains(".tmp-"))
                    continue;
                const core::EntryBelow entry = config->entry(name);
                if (!entry.found() || entry.kind != core::EntryBelow::Kind::file)
                    continue;
                config->removeEntry(name);
                ++removed;
            }
        }
    } catch (const core::FileError&) {
    }
    return removed;
}

QCoro::Task<VibeSourceSyncResult>
VibeSourceMirror::mirrorInBackground(QString source, QString runnerFolder,
                                     std::optional<QString> dataFolder)
{
    auto work = core::offThread([source, runnerFolder, dataFolder] {
        return mirror(source, runnerFolder, {}, dataFolder);
    });
    co_return co_await std::move(work);
}
