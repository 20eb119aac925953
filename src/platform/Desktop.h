#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace platform {

// What the desktop offers the application: the browser, the file manager and the Trash.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Opens the address in the user's default browser; false when that could not be started.
    virtual bool openUrl(const QUrl& url) = 0;
    // Opens the address and answers whether the opener reported success: false also when it
    // started but then failed (no browser configured, no method available). An opener still
    // busy after a short while counts as a success (a browser it started runs on).
    virtual QCoro::Task<bool> openUrlReported(QUrl url) { co_return openUrl(url); }
    // Shows the file or folder selected in the file manager.
    virtual void revealInFileManager(const QString& path) = 0;
    // Reveals as above and answers whether a file manager (or the folder's opener) took the
    // request: false when nothing answered, so the screen can show the path instead.
    virtual QCoro::Task<bool> revealInFileManagerReported(QString path)
    {
        revealInFileManager(path);
        co_return true;
    }
    // Moves the file or folder to the user's Trash; false with a reason when it could not.
    virtual bool moveToTrash(const QString& path, QString* reason) = 0;
    // Whether the path lies on a volume mounted read-only; false when that cannot be told.
    virtual bool isOnReadOnlyVolume(const QString& path) const = 0;
};

} // namespace platform
