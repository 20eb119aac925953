#pragma once

#include <QString>

#include <optional>

namespace app {

// The uninstaller kept outside the application, so that it still works after the app itself
// has been deleted or damaged: "Uninstall Velmora.command" in the "Velmora" folder of the
// application-support folder, a bash script made executable (0755).
namespace UninstallCommand {

inline const QString fileName = QStringLiteral("Uninstall Velmora.command");

// applicationSupport + "/Velmora/Uninstall Velmora.command"
QString destination(const QString& applicationSupport);
// The script the application carries.
const QString& script();
// Writes the script unless the file already holds exactly this text (then nothing is touched,
// not even the mode). The file's path, or nullopt when it could not be written.
std::optional<QString> install(const QString& applicationSupport);

} // namespace UninstallCommand

} // namespace app
