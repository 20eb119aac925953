#pragma once

#include "AtomicFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace core {

// Files inside a folder that someone else may change at the same time (the Runners' data
// folder is shared read-write with the guest). `base` is this computer's own folder and is
// opened as it stands; every component of `relative` ("a/b/file", "/"-separated, no "." or
// "..") is opened relative to the one before it, never following a symbolic link. Whatever
// is swapped in meanwhile, the host never reads or writes outside `base`. These are the
// one-call forms of HeldFolder (HeldFolder.h), through which they all go.

// The contents of the regular file `relative` below `base`, or nullopt when it is missing, is
// a link, a FIFO or anything but a regular file, cannot be read or is larger than `maxBytes`.
// Never blocks on a FIFO.
std::optional<QByteArray> readRegularFileBelow(const QString& base, const QString& relative,
                                               qint64 maxBytes);

// The entry names of the folder `relative` below `base` (hidden ones included, without "." and
// ".."), in no particular order; nothing when the folder cannot be opened or read.
std::optional<QStringList> listFolderBelow(const QString& base, const QString& relative);

// Writes `data` into the file `relative` below `base` as writeFileAtomically does (a temporary
// file in the same folder, flushed, renamed over the target), making missing folders (`base`
// and its parents included). Throws
// FileError naming `base` + "/" + `relative`. A Private file is 0600 from the moment it exists.
void writeFileAtomicallyBelow(const QString& base, const QString& relative, const QByteArray& data,
                              FileAccess access = FileAccess::Shared);

} // namespace core
