#pragma once

#include "platform/Desktop.h"

namespace platform {

// xdg-open for addresses, the freedesktop FileManager1 interface (else the folder opened with
// xdg-open) for revealing, the freedesktop Trash through Qt, statvfs for read-only volumes.
// Every outside program gets its input as an argument, never through a shell.
class LinuxDesktop final : public Desktop {
public:
    bool openUrl(const QUrl& url) override;
    QCoro::Task<bool> openUrlReported(QUrl url) override;
    void revealInFileManager(const QString& path) override;
    QCoro::Task<bool> revealInFileManagerReported(QString path) override;
    bool moveToTrash(const QString& path, QString* reason) override;
    bool isOnReadOnlyVolume(const QString& path) const override;
};

} // namespace platform
