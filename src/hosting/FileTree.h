#pragma once

#include <QString>
#include <QStringList>

namespace hosting::FileTree {

// Small blocking file operations shared by provisioning and the service-source sync. Paths
// are taken as they are; symbolic links are copied and removed as links, never followed.

// Whether anything (a file, a folder or a link, even a dangling one) exists at `path`.
bool exists(const QString& path);
// Copies a file, a link or a whole folder to `to`, which must not exist. Throws
// core::FileError naming the entry that failed.
void copyEntry(const QString& from, const QString& to);
// Removes a file, a link or a whole folder; false when something stayed.
bool removeEntry(const QString& path);
// The names of every entry of `folder`, hidden ones included, sorted by name. Throws
// core::FileError when the folder cannot be listed.
QStringList list(const QString& folder);
// Moves `from` to `to`, replacing what is there (a file or a whole folder) in one step.
// Throws core::FileError; on failure both entries are as they were.
void replaceEntry(const QString& from, const QString& to);
// Moves a file to `to` (which must not exist), copying across volumes. Throws core::FileError.
void moveFile(const QString& from, const QString& to);

} // namespace hosting::FileTree
