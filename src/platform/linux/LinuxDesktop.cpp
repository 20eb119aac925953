#include "LinuxDesktop.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/statvfs.h>

namespace platform {

bool LinuxDesktop::openUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void LinuxDesktop::revealInFileManager(const QString& path)
{
    const QString uri =
        QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    const bool started = QProcess::startDetached(
        QStringLiteral("gdbus"),
        {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
         QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("--object-path"),
         QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("--method"),
         QStringLiteral("org.freedesktop.FileManager1.ShowItems"), u"['" + uri + u"']",
         QStringLiteral("")});
    if (!started)
        openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool LinuxDesktop::moveToTrash(const QString& path, QString* reason)
{
    if (QFile::moveToTrash(path))
        return true;
    if (reason)
        *reason = u"\u201c" + path + u"\u201d could not be moved to the Trash.";
    return false;
}

bool LinuxDesktop::isOnReadOnlyVolume(const QString& path) const
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

} // namespace platform
