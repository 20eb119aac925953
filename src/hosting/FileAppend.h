#pragma once

#include <QByteArray>
#include <QString>

namespace hosting {

// Appends `data` to the file at `path`, creating the file (not its folder) when missing, in
// as few writes as the system allows: a single write for anything but huge chunks, so that
// a reader sees either none or all of one entry. Returns false on any failure.
bool appendToFile(const QString& path, const QByteArray& data);

// An exclusive advisory lock on the file at `path` (created when missing, never through a
// link), held for the object's life: every holder, in this process or another, waits for the
// one before. A lock that cannot be taken (the folder is missing…) holds nothing.
class ExclusiveFileLock final {
public:
    explicit ExclusiveFileLock(const QString& path);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace hosting
