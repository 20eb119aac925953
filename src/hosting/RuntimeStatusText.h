#pragma once

#include <QString>

// The status lines the runtime model sets itself. Between them the machine's controller reports
// its own states ("starting", "running", "stopping", "stopped", "error(…)"), which the model
// passes on as they are.
namespace hosting::RuntimeStatusText {

inline const QString stopped = QStringLiteral("Stopped");
inline const QString starting = QStringLiteral("Starting…");
inline const QString stopping = QStringLiteral("Stopping…");
// A start was refused because the previous machine still holds the disk.
inline const QString shutdownNotConfirmed = QStringLiteral("Shutdown not confirmed");
// The folders or the secret file could not be prepared.
inline const QString storageError = QStringLiteral("Storage error");
// The guest image or the service's code is missing.
inline const QString needsSetup = QStringLiteral("Needs setup");

} // namespace hosting::RuntimeStatusText
