#pragma once

#include "core/ProcessRunner.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace storage {

namespace StorageProtection {

// Whether the file system holding `path` is encrypted: a gocryptfs space, or a disk file
// system that sits on dm-crypt (whole-disk encryption). None when it cannot be told (the
// tools fail, or the file system is not on a block device).
QCoro::Task<std::optional<bool>> volumeEncrypted(core::ProcessRunner& runner, QString path);

} // namespace StorageProtection

// A short size in decimal units: "999 B", "1.5 KB" … up to petabytes; negative counts as 0.
QString formatBytes(qint64 bytes);

} // namespace storage
