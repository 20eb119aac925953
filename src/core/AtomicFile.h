#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

namespace core {

class FileError final : public Error {
public:
    FileError(QString path, QString reason) : m_path(std::move(path)), m_reason(std::move(reason)) {}
    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    QString description() const override { return m_reason + u" (" + m_path + u')'; }

private:
    QString m_path;
    QString m_reason;
};

enum class FileAccess {
    Shared,   // 0644, narrowed by the umask
    Private,  // 0600 from the moment the file exists
};

// Writes `data` to `path` so that readers see either the old or the new content, never a
// mix: a temporary file in the same folder is written, flushed to disk and renamed over
// the target. Throws FileError; on failure the target is untouched. Temporary files of the
// same target that a killed process left behind (older than a minute) are removed after a
// successful write.
void writeFileAtomically(const QString& path, const QByteArray& data,
                         FileAccess access = FileAccess::Shared);

// The system's text for the error number `error` (an errno value).
QString errnoText(int error);

// Writes all of `data` to the descriptor, going on after interruptions; false on an error,
// with errno telling which.
bool writeAll(int fd, const QByteArray& data);

// Creates the folder and any missing parents. With Private access the folder itself is
// made readable by the user only (0700), and so is every parent it creates.
void ensureFolder(const QString& path, FileAccess access = FileAccess::Shared);

} // namespace core
