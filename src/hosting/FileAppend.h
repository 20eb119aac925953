#pragma once

#include <QByteArray>
#include <QString>

namespace hosting {

// Appends `data` to the file at `path`, creating the file (not its folder) when missing, in
// as few writes as the system allows: a single write for anything but huge chunks, so that
// a reader sees either none or all of one entry. Returns false on any failure.
bool appendToFile(const QString& path, const QByteArray& data);

} // namespace hosting
