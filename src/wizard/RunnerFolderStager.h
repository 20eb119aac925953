#pragma once

#include <QSet>
#include <QString>

// Copying an app folder into a new Runner's folder in the data folder shared with the guest.
//
// The guest can plant symbolic links, FIFOs or odd entries in its share at any time, so the
// destination is reached one component at a time from the data folder without following a link
// ("buckets", then the Runner id, which must be one safe path component), and everything below
// it is removed and created relative to held folders (core::HeldFolder). The user's folder is read
// the same way: a symbolic link in it is copied as a link, never followed; entries that are neither
// files, folders nor links (FIFOs, sockets, devices) are left out.
namespace RunnerFolderStager {

// Creates dataDir + "/buckets/" + runnerId (with missing parents) and copies every top-level
// entry of `source` whose name is not in `excluded` into it, replacing an entry of the same name.
// Entries copied before a failure stay. Throws core::FileError on the first failure, also
// before anything is touched when the id is not one safe path component.
void stage(const QString& source, const QString& dataDir, const QString& runnerId,
           const QSet<QString>& excluded);

// Whether `folder` is the data folder, lies inside it or holds it, as written and with links
// resolved. Copying such a folder would copy the Runner folder into itself.
bool overlapsDataFolder(const QString& folder, const QString& dataDir);

} // namespace RunnerFolderStager
