#pragma once

#include <QString>

namespace platform {

// Makes this user's desktop hand addresses of a scheme ("velmora:…") to the application: a
// desktop entry in $XDG_DATA_HOME/applications that runs the executable with the address, and
// the scheme's default handler in $XDG_CONFIG_HOME/mimeapps.list. Both files are rewritten
// atomically; other handlers in mimeapps.list are kept. Nothing needs root.
class UrlSchemeRegistration final {
public:
    UrlSchemeRegistration() = delete;

    static inline const QString desktopFileName = QStringLiteral("velmora-url-handler.desktop");

    // The desktop entry for `executable`: its Exec line passes the address as one argument.
    // A path of plain characters is written bare, as xdg-open's generic mode reads only the
    // first blank-separated word of the line and takes quotes as part of the program's name;
    // any other path is quoted as the desktop entry rules say.
    static QString desktopEntry(const QString& executable, const QString& scheme);
    // Whether a path can stand bare on an Exec line.
    static bool isPlainPath(const QString& path);
    // `mimeapps` with the scheme's default handler set to the desktop entry (the
    // "[Default Applications]" group is made when missing).
    static QString withDefaultHandler(const QString& mimeapps, const QString& scheme);

    // Writes both files; false with a reason when one could not be written. An executable
    // whose path is not plain is reached through a link of a plain path in the user's data
    // folder ("velmora/bin/velmora"), so that every opener can run it.
    static bool install(const QString& executable, const QString& scheme, QString* reason);
};

} // namespace platform
