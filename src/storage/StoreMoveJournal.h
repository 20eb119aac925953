#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace storage {

// The record of a move of the Runner store, kept beside the store's default path while the move
// runs, so that a move the application did not see to its end (killed, crashed, a step that
// failed) is finished or undone: afterwards the store is whole in exactly one place and nothing
// the move made is left behind.
//
// What happened is read from the folders themselves; the record only says which move it was.
// Before the default path was switched to the new home the move is undone: the prepared link
// goes, the copy the move made goes, and data it set aside at the destination comes back. Once
// the switch began (it sets the original aside and renames the link into its place) it is
// finished. Nothing is ever followed through a link, and nothing is removed that the move did
// not make.
namespace StoreMoveJournal {

enum class Kind {
    away,  // copied to the destination, then the default path points there
    adopt, // the data at the destination is adopted; nothing is copied
    back,  // copied back beside the default path, then put in its place
};

struct Record {
    Kind kind = Kind::away;
    QString source;      // the store's default path
    QString destination; // away, adopt: the new home; back: where the data lives now
    QString stamp;       // the names the move's steps make end with it
    bool setAside = false;        // away: the destination's data is set aside first
    bool madeDestination = false; // away: the move made the destination folder

    bool operator==(const Record&) const = default;
};

enum class Outcome {
    nothing,  // no record
    finished, // the store now lives at the move's destination
    undone,   // the store is where it was before the move
    pending,  // something could not be reached (a disk that is gone): the record stays
};

struct Recovery {
    Outcome outcome = Outcome::nothing;
    QStringList lines; // what was done, for the log
};

// The record's place: beside the default path, under its name and ".move-journal".
QString pathFor(const QString& defaultBase);
// Writes the record durably before the move's first step. Throws core::FileError.
void write(const Record& record);
// The record beside the default path, when there is a readable one.
std::optional<Record> read(const QString& defaultBase);
void remove(const QString& defaultBase);

// Finishes or undoes the move recorded beside the default path, then removes the record
// (except when pending). Blocking file work; may run on any thread.
Recovery recover(const QString& defaultBase);

} // namespace StoreMoveJournal

} // namespace storage
