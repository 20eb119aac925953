/*
 * Keeps a small JSON record of a store move beside the default path and uses it to finish or undo
 * a move that was interrupted. write stores the record before the move starts. recover reads it
 * back, picks the routine for its kind, and removes the record once that routine has succeeded.
 * The routines judge progress by which entries exist and whether each is a folder or a link, so a
 * recovery that is itself cut short can be run again. A file error leaves the record in place for
 * a later attempt.
 */
#include "StoreMoveJournal.h"

#include "RunnerStorage.h"

#include "core/AtomicFile.h" // core::FileError
#include "core/HeldFolder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace storage::StoreMoveJournal {

namespace {

using core::EntryBelow;
using core::HeldFolder;

// The size limit passed when the record is read; a record is one small JSON object.
constexpr qint64 largestRecord = 64 * 1024;

// Stops at one character so that "/" survives. Without the trimming, "/data/store/" would have an
// empty last component and nameOf would return nothing.
QString trimmed(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString nameOf(const QString& path)
{
    return trimmed(path).section(u'/', -1);
}

// A slash at position 0, as in "/store", or no slash at all gives "/".
QString parentOf(const QString& path)
{
    const QString clean = trimmed(path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

// These words are what the record holds on disk. If one changes, a record written with the old
// word no longer reads back, and recover then discards it without finishing or undoing its move.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::away:
        return QStringLiteral("away");
    case Kind::adopt:
        return QStringLiteral("adopt");
    case Kind::back:
        return QStringLiteral("back");
    }
    return {};
}

// Searches through kindName, so both directions share one spelling. A new kind must also be added
// to this list, or its records are rejected.
std::optional<Kind> kindNamed(const QString& name)
{
    for (const Kind kind : {Kind::away, Kind::adopt, Kind::back}) {
        if (kindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

bool isKind(const EntryBelow& entry, EntryBelow::Kind kind)
{
    return entry.found() && entry.kind == kind;
}

// Renames `from` to `to` inside one held folder; false when `from` is gone or `to` is taken.
bool rename(const HeldFolder& folder, const QString& from, const QString& to)
{
    return folder.moveEntry(QFile::encodeName(from), folder, QFile::encodeName(to)) ==
           core::MoveOutcome::moved;
}

// The default path and the names the move makes beside it, held through their folder.
struct Beside {
    // For the source "/data/store" and the stamp "7" the names are "store.link-7", "store.moved-7"
    // and "store.incoming-7". Members are initialised in the order they are declared, so name must
    // stay declared before the three built from it.
    explicit Beside(const Record& record)
        : folder(parentOf(record.source))
        , name(nameOf(record.source))
        , link(name + u".link-" + record.stamp)
        , moved(name + u".moved-" + record.stamp)
        , incoming(name + u".incoming-" + record.stamp)
    {
    }
    EntryBelow at(const QString& entry) const { return folder.entry(entry); }

    HeldFolder folder;
    QString name;
    QString link;
    QString moved;
    QString incoming;
};

// The prepared link to the new home, when it is still beside the default path.
void removePreparedLink(const Beside& beside, QStringList& lines)
{
    // The kind is checked too, so a file or folder that happens to bear this name is left alone.
    if (isKind(beside.at(beside.link), EntryBelow::Kind::link)) {
        beside.folder.removeEntry(beside.link);
        lines.append(u"removed the prepared link " + beside.link);
    }
}

// Takes the copy out of the destination and puts back what the move set aside there.
void undoDestination(const Record& record, QStringList& lines)
{
    // Works in the destination's parent folder, because both the copy and the set-aside data are
    // entries there.
    const HeldFolder folder(parentOf(record.destination));
    const QString name = nameOf(record.destination);
    const QString superseded = name + u".superseded-" + record.stamp;
    // The set-aside entry proves that the original data was moved out of the way, so whatever now
    // bears the plain name is the copy. It must go first, since the rename refuses a taken name.
    // Once the data is back this entry is gone, and a repeated run stops at the setAside check
    // below instead of deleting the restored data.
    if (folder.entry(superseded).found()) {
        folder.removeEntry(name);
        if (!rename(folder, superseded, name))
            throw core::FileError(record.destination,
                                  QStringLiteral("Could not put the set-aside data back"));
        lines.append(u"removed the copy and put back the data set aside at " +
                     record.destination);
        return;
    }
    // Set aside was planned but never happened: what is there is not the move's.
    if (record.setAside)
        return;
    // Only a real folder is cleared; a link or a missing entry is left as it is.
    const EntryBelow destination = folder.entry(name);
    if (!isKind(destination, EntryBelow::Kind::folder))
        return;
    // A folder the move made is removed whole.
    if (record.madeDestination) {
        folder.removeEntry(name);
    } else {
        // A folder that was there (empty) before the move stays, emptied.
        const HeldFolder copy = folder.folder(QFile::encodeName(name));
        for (const core::NativeName& entry : copy.names())
            copy.removeEntry(entry);
    }
    lines.append(u"removed the unfinished copy at " + record.destination);
}

// Three states are told apart: the default path already links to the destination, it is missing
// because the switch was cut short, or it is still in place. The first is finished, the second is
// finished if the prepared link can be renamed and otherwise rolled back, and the third is undone.
Outcome recoverAwayOrAdopt(const Record& record, QStringList& lines)
{
    const Beside beside(record);
    const EntryBelow source = beside.at(beside.name);
    // Being a link is not enough: it must resolve to the same place as the destination, so a link
    // leading elsewhere does not pass for a finished move.
    const bool switched = isKind(source, EntryBelow::Kind::link) &&
                          RunnerStorage::resolved(record.source) ==
                              RunnerStorage::resolved(record.destination);
    if (switched) {
        removePreparedLink(beside, lines);
        lines.append(u"the move to " + record.destination + u" had finished");
        return Outcome::finished;
    }
    if (source.missing()) {
        // Killed inside the switch: the original is set aside, the link not yet in its place.
        if (isKind(beside.at(beside.link), EntryBelow::Kind::link) &&
            rename(beside.folder, beside.link, beside.name)) {
            lines.append(u"finished the move to " + record.destination);
            return Outcome::finished;
        }
        // Without a usable link the original goes back under its name. If that fails too, the
        // store has no entry at the default path, and the error makes recover report pending and
        // keep the record.
        if (!rename(beside.folder, beside.moved, beside.name))
            throw core::FileError(record.source, QStringLiteral("The store is missing"));
        lines.append(u"put the original store back at " + record.source);
    }
    removePreparedLink(beside, lines);
    // An adopted destination held its data before the move, so only a move that copied may clear
    // anything there.
    if (record.kind == Kind::away)
        undoDestination(record, lines);
    lines.append(u"undid the move to " + record.destination);
    return Outcome::undone;
}

// Here the default path starts as a link and ends as a folder. The switch sets the link aside
// under the moved name and then renames the incoming copy into place.
Outcome recoverBack(const Record& record, QStringList& lines)
{
    const Beside beside(record);
    const EntryBelow source = beside.at(beside.name);
    // Both signs are required: the folder at the default path and the old link set aside beside
    // it.
    if (isKind(source, EntryBelow::Kind::folder) &&
        isKind(beside.at(beside.moved), EntryBelow::Kind::link)) {
        lines.append(QStringLiteral("the move back to the default place had finished"));
        return Outcome::finished;
    }
    if (source.missing()) {
        // The link is set aside only when the switch begins, so an incoming copy found now is
        // taken as complete and moved into place. If it cannot be, the link goes back.
        if (rename(beside.folder, beside.incoming, beside.name)) {
            lines.append(QStringLiteral("finished the move back to the default place"));
            return Outcome::finished;
        }
        if (!rename(beside.folder, beside.moved, beside.name))
            throw core::FileError(record.source, QStringLiteral("The store's link is missing"));
        lines.append(u"put the link to " + record.destination + u" back");
    }
    // Reached only with an entry at the default path again, so the store is still served from
    // there and the incoming copy is surplus.
    if (beside.at(beside.incoming).found()) {
        beside.folder.removeEntry(beside.incoming);
        lines.append(u"removed the unfinished copy " + beside.incoming);
    }
    lines.append(QStringLiteral("undid the move back to the default place"));
    return Outcome::undone;
}

// Links a move prepared beside the default path and never put in its place ("<name>.link-"
// and a stamp): only ever links, so removing them loses nothing.
void sweepPreparedLinks(const QString& defaultBase, QStringList& lines)
{
    try {
        const HeldFolder folder(parentOf(defaultBase));
        const QString prefix = nameOf(defaultBase) + u".link-";
        for (const core::NativeName& entry : folder.names()) {
            const QString name = QFile::decodeName(entry);
            // Matches any stamp, not just that of the last record. For "store", a link called
            // "store.link-7" goes, while a folder of that name stays.
            if (!name.startsWith(prefix) || !isKind(folder.entry(entry), EntryBelow::Kind::link))
                continue;
            folder.removeEntry(entry);
            lines.append(u"removed the stale link " + name);
        }
    } catch (const core::FileError&) {
        // The folder cannot be read: nothing of this kind can be in the way either.
    }
}

} // namespace

// Trimming makes "/data/store/" and "/data/store" share the one record "/data/store.move-journal".
QString pathFor(const QString& defaultBase)
{
    return trimmed(defaultBase) + u".move-journal";
}

// The file's place comes from the record's source, so that must be the default path later given to
// read and recover; otherwise the record is not found.
void write(const Record& record)
{
    const QJsonObject object{
        {QStringLiteral("kind"), kindName(record.kind)},
        {QStringLiteral("source"), record.source},
        {QStringLiteral("destination"), record.destination},
        {QStringLiteral("stamp"), record.stamp},
        {QStringLiteral("setAside"), record.setAside},
        {QStringLiteral("madeDestination"), record.madeDestination},
    };
    const QString path = pathFor(record.source);
    HeldFolder(parentOf(path)).writeAtomically(nameOf(path), QJsonDocument(object).toJson());
}

// A missing, unreadable or invalid record all give the same empty result, so the caller cannot
// tell them apart.
std::optional<Record> read(const QString& defaultBase)
{
    const QString path = pathFor(defaultBase);
    try {
        const core::FileBelowRead file = HeldFolder(parentOf(path)).read(nameOf(path), largestRecord);
        if (!file.found())
            return std::nullopt;
        // Bytes that are not valid JSON yield an empty object, which has no kind and is rejected
        // below.
        const QJsonObject object = QJsonDocument::fromJson(file.bytes).object();
        const std::optional<Kind> kind = kindNamed(object.value(u"kind").toString());
        // The fields are checked before use because recovery renames and deletes by them. The
        // stamp becomes part of entry names, so it may be neither empty nor contain a slash. A
        // flag that is absent reads as false.
        Record record;
        record.source = object.value(u"source").toString();
        record.destination = object.value(u"destination").toString();
        record.stamp = object.value(u"stamp").toString();
        record.setAside = object.value(u"setAside").toBool();
        record.madeDestination = object.value(u"madeDestination").toBool();
        // Only a record of this very store, naming places the move could have made.
        if (!kind || trimmed(record.source) != trimmed(defaultBase) ||
            !record.destination.startsWith(u'/') || record.stamp.isEmpty() ||
            record.stamp.contains(u'/'))
            return std::nullopt;
        record.kind = *kind;
        return record;
    } catch (const core::FileError&) {
        return std::nullopt;
    }
}

// Errors are swallowed, so calling it without a record is harmless.
void remove(const QString& defaultBase)
{
    const QString path = pathFor(defaultBase);
    try {
        HeldFolder(parentOf(path)).removeEntry(nameOf(path));
    } catch (const core::FileError&) {
        // Nothing to remove, or its folder is gone with it.
    }
}

// With no record the outcome stays nothing, yet stale links are still swept.
Recovery recover(const QString& defaultBase)
{
    Recovery recovery;
    const std::optional<Record> record = read(defaultBase);
    if (!record) {
        // An unreadable record says nothing a later start could use.
        remove(defaultBase);
        sweepPreparedLinks(defaultBase, recovery.lines);
        return recovery;
    }
    try {
        recovery.outcome = record->kind == Kind::back ? recoverBack(*record, recovery.lines)
                                                      : recoverAwayOrAdopt(*record, recovery.lines);
    } catch (const core::FileError& error) {
        // Returning here skips both the removal and the sweep, so the record and the prepared link
        // are still there for the next attempt.
        recovery.outcome = Outcome::pending;
        recovery.lines.append(u"an interrupted move of the Runner store could not be finished "
                              u"or undone yet: " +
                              error.description());
        return recovery;
    }
    // The record goes only after the recovery succeeded. If the process dies before this line, the
    // next call finds the record and judges the folders afresh.
    remove(defaultBase);
    sweepPreparedLinks(defaultBase, recovery.lines);
    return recovery;
}

} // namespace storage::StoreMoveJournal
