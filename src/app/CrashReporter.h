#pragma once

#include "platform/Setting.h"

#include <QMap>
#include <QString>

#include <optional>

namespace platform {
class CrashReportClient;
class Preferences;
} // namespace platform

namespace app {

// What the build says about itself: the counterpart of an application bundle's information
// file. Unset values are absent.
struct BuildInfo {
    std::optional<QString> identifier;
    std::optional<QString> shortVersion;
    std::optional<QString> version;
    std::optional<QString> crashReportDestination; // a build setting

    // This build's values (identifier "com.velmora.app", the project version, and the build
    // number and crash-report destination when the build set them).
    static BuildInfo current();
};

// Decides whether crash reporting starts and starts the client with the scrubbing hooks.
namespace CrashReporter {

using Environment = QMap<QString, QString>;

// Whether the user lets crash reports go ("crashReportingEnabled"): on unless a false is stored.
inline platform::Setting<bool> enabledSetting()
{
    return {QStringLiteral("crashReportingEnabled"), true};
}
// The environment variable that names the destination; it wins over the build setting.
inline const QString destinationEnvKey = QStringLiteral("VELMORA_CRASH_REPORT_DSN");

// The stored switch; absent or not a truth value counts as on.
bool userEnabled(const platform::Preferences& preferences);
std::optional<QString> configuredDSN(const BuildInfo& bundle, const Environment& environment);
// identifier "@" shortVersion "+" version, with "com.velmora.app" and "0" for missing values.
QString releaseName(const BuildInfo& bundle);
bool shouldStart(bool enabled, const std::optional<QString>& dsn);

// Starts `client` when the user allows it and a destination is configured; true when started.
bool startIfEnabled(const platform::Preferences& preferences, platform::CrashReportClient& client,
                    const BuildInfo& bundle, const Environment& environment);

Environment processEnvironment();

} // namespace CrashReporter

} // namespace app
