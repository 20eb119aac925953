#pragma once

#include "platform/Desktop.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

namespace testsupport {

// A desktop that records what it was asked. Trashing renames into `trashDir` (when set) so
// tests can see what went there; `refuseTrash` makes every trash request fail.
class FakeDesktop final : public platform::Desktop {
public:
    bool openUrl(const QUrl& url) override
    {
        openedUrls.append(url);
        return !refuseOpen;
    }
    // With `failAfterStart`, the opener starts and then reports its failure a moment later, as
    // xdg-open does when no browser is configured.
    QCoro::Task<bool> openUrlReported(QUrl url) override
    {
        const bool started = openUrl(url);
        if (!started || !failAfterStart)
            co_return started;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return false;
    }
    void revealInFileManager(const QString& path) override { revealed.append(path); }
    // With `refuseReveal` no file manager answers.
    QCoro::Task<bool> revealInFileManagerReported(QString path) override
    {
        revealed.append(path);
        co_return !refuseReveal;
    }
    bool moveToTrash(const QString& path, QString* reason) override
    {
        trashRequests.append(path);
        if (refuseTrash || trashDir.isEmpty()) {
            if (reason)
                *reason = QStringLiteral("The item could not be moved to the Trash.");
            return false;
        }
        QDir().mkpath(trashDir);
        const QString target = trashDir + u'/' + QFileInfo(path).fileName() + u'.' +
                               QString::number(trashRequests.size());
        return QDir().rename(path, target);
    }
    bool isOnReadOnlyVolume(const QString& path) const override
    {
        return readOnlyPaths.contains(path);
    }

    QList<QUrl> openedUrls;
    QStringList revealed;
    QStringList trashRequests;
    QString trashDir;
    QSet<QString> readOnlyPaths;
    bool refuseTrash = false;
    bool refuseOpen = false;
    bool refuseReveal = false;
    bool failAfterStart = false;
};

} // namespace testsupport
