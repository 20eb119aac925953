#pragma once

#include "CrashReporter.h"

#include "core/StoredItems.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QString>

#include <optional>

namespace platform {
class Preferences;
class SecretStore;
} // namespace platform

namespace app {

// The plain-text report a user hands over when setup or a reinstall fails: the application's
// version, free disk space, which install files exist and the last 200 lines of the setup log
// and of the guest's serial console, with secrets masked in the whole text: the actual values
// of the secrets the app holds, and the shapes secrets take in logs. It makes no guest call, so
// it works whether or not the machine runs. The file is readable by the user only.
namespace DiagnosticsReport {

inline const QString title = QStringLiteral("Velmora diagnostics");
inline const QString fileNamePrefix = QStringLiteral("Velmora-diagnostics-");
inline const QString marker = QStringLiteral("<redacted>");
constexpr qsizetype tailLines = 200;

// Where the report looks and writes. On Linux "Library/Application Support" and "Library/Logs"
// are the XDG data and state folders, and the Desktop the XDG desktop folder.
struct Locations {
    QString home;
    QString desktop;
    QString applicationSupport;
    QString logs;
    // The guest's working folder and the service's source folder as the app uses them (the
    // environment can move both); empty: their places below the data root.
    QString guestDir;
    QString sourceDir;

    QString dataRoot() const { return applicationSupport + QStringLiteral("/Tarnwick"); }
    QString guestBuild() const
    {
        return guestDir.isEmpty() ? dataRoot() + QStringLiteral("/guest-build") : guestDir;
    }
    QString serviceSource() const
    {
        return sourceDir.isEmpty() ? dataRoot() + QStringLiteral("/service-source") : sourceDir;
    }
    QString setupLog() const { return logs + QStringLiteral("/Velmora/setup.log"); }
    QString serialConsoleLog() const
    {
        return guestBuild() + QStringLiteral("/serial-console.log");
    }
    // This user's folders now, with the environment's choice of guest and source folders.
    static Locations current();
};

struct Section {
    QString title;
    QString body;
    bool operator==(const Section&) const = default;
};

// Writes the report (with a first section "Reset" when `resetReport` is given, and
// `moreSections` after the logs) into the Desktop folder when one exists, else the home folder,
// as "Velmora-diagnostics-<UTC time with "-" for ":">.txt", atomically and with mode 0600.
// `secrets` are values the app holds (the local API secret, the session token, AI keys): none
// of them appears in the file in any case. The file's path, or nothing when it could not be
// written.
std::optional<QString> write(const std::optional<QString>& resetReport, const Locations& locations,
                             const QDateTime& generatedAt, const BuildInfo& bundle,
                             const QString& bundlePath, const QStringList& secrets = {},
                             const QList<Section>& moreSections = {});

// write() with this user's folders, the current time and this build, from its own location.
std::optional<QString> writeNow(const std::optional<QString>& resetReport,
                                const QStringList& secrets = {},
                                const QList<Section>& moreSections = {});

// The sections "Settings" and "Keyring items" over the declared stored items: one line per
// setting, "  <key>: <value>" (text in double quotes, the size of bytes and dictionaries, "not
// set"), and one per keyring item, "  <service> (<account>): present", "absent" or
// "unreadable" — what an item holds is never read into the report. Each keyring look-up is a
// keyring call that may wait.
QList<Section> storedItemSections(const core::StoredItems& items,
                                  const platform::Preferences& preferences,
                                  const platform::SecretStore& keyring);

QString render(const QString& title, const QString& generatedAt, const QList<Section>& sections);
// The last `lines` pieces of the file split at line feeds, redacted; "(missing: <path>)" when
// the file is missing, unreadable or empty. Bytes that are not UTF-8 become U+FFFD.
QString tail(const QString& path, qsizetype lines, const QStringList& secrets = {});
// Masks `secrets` wherever they occur, in any case and inside other words (values shorter than
// 8 characters are not secrets worth the name and are left alone), then the shapes of secrets:
// the local API secret's variable and header, AI keys, passwords, cookies, bearer and access
// tokens, addresses with credentials, e-mail addresses, long hexadecimal runs.
QString redactSecrets(const QString& text, const QStringList& secrets = {});
// One line per install path below the data root.
QString installState(const Locations& locations);
// "<n.n> GB free" of the volume holding `path`, or "unknown".
QString diskFree(const QString& path);
// "Velmora <short version> (<version>)", then "  bundle: <path>"; "?" for a missing value.
QString appInfo(const BuildInfo& bundle, const QString& bundlePath);
// 2026-01-02T03:04:05Z
QString stamp(const QDateTime& generatedAt);

} // namespace DiagnosticsReport

} // namespace app
