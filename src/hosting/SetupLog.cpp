#include "SetupLog.h"

#include "FileAppend.h"
#include "core/AtomicFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace hosting {

SetupLog::SetupLog(std::optional<QString> directory)
{
    const QString folder = directory.value_or(defaultDirectory());
    try {
        core::ensureFolder(folder, core::FileAccess::Private);
    } catch (const core::FileError&) {
        // A failure shows as lost entries, by design.
    }
    m_fileURL = folder + u"/setup.log";
}

QString SetupLog::defaultDirectory()
{
    return platform::Paths::logs() + u"/Velmora";
}

QString SetupLog::directoryURL() const
{
    return QFileInfo(m_fileURL).path();
}

QString SetupLog::previousFileURL() const
{
    return m_fileURL + QStringLiteral(".1");
}

QString SetupLog::formatTimestamp(const QDateTime& timestamp)
{
    return timestamp.toUTC().toString(Qt::ISODate);
}

void SetupLog::log(const QString& message, const QDateTime& timestamp) const
{
    const QByteArray entry = (formatTimestamp(timestamp) + u' ' + message + u'\n').toUtf8();
    // The file's lock file serialises the appends of every instance and thread (the full reset
    // writes through an instance of its own), and of another process of this application.
    const ExclusiveFileLock held(m_fileURL + QStringLiteral(".lock"));
    // Past the cap, the file becomes the one previous file and a new one begins, so the log
    // keeps the newest entries within twice the cap.
    if (QFileInfo(m_fileURL).size() + entry.size() > maxBytes) {
        const QString previous = previousFileURL();
        QFile::remove(previous);
        QFile::rename(m_fileURL, previous);
    }
    appendToFile(m_fileURL, entry);
}

} // namespace hosting
