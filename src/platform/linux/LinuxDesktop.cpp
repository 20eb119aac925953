#include "LinuxDesktop.h"

#include "core/AtomicFile.h"
#include "platform/Paths.h"

#include <QCoroProcess>
#include <QDir>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <sys/statvfs.h>

namespace platform {

bool LinuxDesktop::openUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

QCoro::Task<bool> LinuxDesktop::openUrlReported(QUrl url)
{
    if (!url.isValid())
        co_return false;
    // xdg-open reports a missing browser only by its exit status, after it started. In its
    // generic mode it may wait for a browser it started until that browser ends: after a
    // short while it is let go, and ends on its own. The process lives until it is read here:
    // deleted while awaited, it would leave this task waiting for ever.
    auto* opener = new QProcess;
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    if (!co_await qCoro(opener).waitForStarted(std::chrono::seconds(5))) {
        opener->deleteLater();
        co_return false;
    }
    if (opener->state() != QProcess::NotRunning)
        co_await qCoro(opener).waitForFinished(std::chrono::seconds(10));
    if (opener->state() != QProcess::NotRunning) {
        QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
        co_return true;
    }
    const bool opened = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
    opener->deleteLater();
    co_return opened;
}

namespace {

// The FileManager1 call that shows `path` selected. An apostrophe would end the GVariant string
// the call is written in: it goes encoded.
QStringList showItemsArguments(const QString& path)
{
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())
                            .toString(QUrl::FullyEncoded)
                            .replace(u'\'', QStringLiteral("%27"));
    return {QStringLiteral("call"),
            QStringLiteral("--session"),
            QStringLiteral("--dest"),
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("--object-path"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("--method"),
            QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
            u"['" + uri + u"']",
            QStringLiteral("")};
}

} // namespace

void LinuxDesktop::revealInFileManager(const QString& path)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // The desktop's file manager selects the item (org.freedesktop.FileManager1 on the session
    // bus); without one the call fails and the folder is opened instead.
    auto* call = new QProcess;
    QObject::connect(call, &QProcess::finished, call,
                     [this, call, folder](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0)
                             openUrl(folder);
                         call->deleteLater();
                     });
    QObject::connect(call, &QProcess::errorOccurred, call,
                     [this, call, folder](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return; // a crash also ends in finished
                         openUrl(folder);
                         call->deleteLater();
                     });
    call->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    call->setStandardOutputFile(QProcess::nullDevice());
    call->start(QStringLiteral("gdbus"), showItemsArguments(path));
}

QCoro::Task<bool> LinuxDesktop::revealInFileManagerReported(QString path)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    // As above, awaited: the file manager's answer, else the folder opener's.
    auto* call = new QProcess;
    call->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    call->setStandardOutputFile(QProcess::nullDevice());
    call->start(QStringLiteral("gdbus"), showItemsArguments(path));
    bool shown = false;
    if (co_await qCoro(call).waitForStarted(std::chrono::seconds(5))) {
        co_await qCoro(call).waitForFinished(std::chrono::seconds(10));
        shown = call->state() == QProcess::NotRunning &&
                call->exitStatus() == QProcess::NormalExit && call->exitCode() == 0;
    }
    if (call->state() != QProcess::NotRunning) {
        // Still busy: let it go, and count on the folder's opener instead.
        QObject::connect(call, &QProcess::finished, call, &QObject::deleteLater);
        call->kill();
    } else {
        call->deleteLater();
    }
    if (shown)
        co_return true;
    co_return co_await openUrlReported(folder);
}

bool LinuxDesktop::moveToTrash(const QString& path, QString* reason)
{
    // The home trash ("$XDG_DATA_HOME/Trash" with "files" and "info") may not exist yet on a
    // fresh account; without it the move fails. Made private to the user, as the desktop's
    // trash rules ask.
    const QString trash = Paths::applicationSupport() + QStringLiteral("/Trash");
    const QStringList folders{trash, trash + QStringLiteral("/files"),
                              trash + QStringLiteral("/info")};
    for (const QString& folder : folders) {
        try {
            if (!QFileInfo::exists(folder))
                core::ensureFolder(folder, core::FileAccess::Private);
        } catch (const core::FileError&) {
            // the move below then fails and says so
        }
    }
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
