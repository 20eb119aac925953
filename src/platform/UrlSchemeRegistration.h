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
    static QString desktopEntry(const QString& executable, const QString& scheme);
    // `mimeapps` with the scheme's default handler set to the desktop entry (the
    // "[Default Applications]" group is made when missing).
    static QString withDefaultHandler(const QString& mimeapps, const QString& scheme);

    // Writes both files; false with a reason when one could not be written.
    static bool install(const QString& executable, const QString& scheme, QString* reason);
};

} // namespace platform
