/*
 * Gathers what the build knows about itself, decides from that, the environment and the user's
 * switch whether crash reporting runs, and hands the client its options. startIfEnabled() drives
 * the rest: it resolves the destination, asks shouldStart(), then fills in the release name and
 * the scrubbing hooks before starting the client.
 */
#include "CrashReporter.h"

#include "PiiScrubber.h"
#include "platform/CrashReportClient.h"
#include "platform/Preferences.h"

#include <QProcessEnvironment>
#include <QUrl>

namespace app {

BuildInfo BuildInfo::current()
{
    BuildInfo info;
    info.identifier = QStringLiteral("com.velmora.app");
    info.shortVersion = QStringLiteral(VELMORA_VERSION);
#ifdef VELMORA_BUILD_NUMBER
    // Without the macro the field stays absent and releaseName() writes "0" in its place.
    info.version = QStringLiteral(VELMORA_BUILD_NUMBER);
#endif
#ifdef VELMORA_CRASH_REPORT_DSN
    info.crashReportDestination = QStringLiteral(VELMORA_CRASH_REPORT_DSN);
#endif
    return info;
}

namespace CrashReporter {

namespace {

// Absent, empty and whitespace-only text all come back as absent; other text comes back trimmed.
std::optional<QString> nonBlank(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

bool userEnabled(const platform::Preferences& preferences)
{
    return enabledSetting().read(preferences);
}

std::optional<QString> configuredDSN(const BuildInfo& bundle, const Environment& environment)
{
    const auto fromEnvironment = environment.constFind(destinationEnvKey);
    // A blank variable falls through to the build setting, so setting it to nothing does not
    // switch reporting off.
    if (fromEnvironment != environment.cend()) {
        if (auto value = nonBlank(*fromEnvironment))
            return value;
    }
    return nonBlank(bundle.crashReportDestination);
}

QString releaseName(const BuildInfo& bundle)
{
    const QString identifier = bundle.identifier.value_or(QStringLiteral("com.velmora.app"));
    return identifier + u'@' + bundle.shortVersion.value_or(QStringLiteral("0")) + u'+' +
           bundle.version.value_or(QStringLiteral("0"));
}

bool shouldStart(bool enabled, const std::optional<QString>& dsn)
{
    return enabled && nonBlank(dsn).has_value();
}

bool startIfEnabled(const platform::Preferences& preferences, platform::CrashReportClient& client,
                    const BuildInfo& bundle, const Environment& environment)
{
    const std::optional<QString> dsn = configuredDSN(bundle, environment);
    // Passing this test also proves that dsn holds a value, which the dereference below relies on.
    if (!shouldStart(userEnabled(preferences), dsn))
        return false;
    platform::CrashReportClient::Options options;
    options.destination = QUrl(*dsn);
    options.release = releaseName(bundle);
    options.sendDefaultPii = false;
    options.attachStacktrace = true;
    // Both hooks capture nothing, so the client can keep them after this call returns.
    options.beforeSend = [](platform::CrashEvent event) {
        return PiiScrubber::scrub(std::move(event));
    };
    options.beforeBreadcrumb = [](platform::CrashBreadcrumb breadcrumb) {
        return std::optional<platform::CrashBreadcrumb>(
            PiiScrubber::scrubBreadcrumb(std::move(breadcrumb)));
    };
    // The client has the last word: false can also mean that it did not start.
    return client.start(std::move(options));
}

Environment processEnvironment()
{
    Environment environment;
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    const QStringList keys = process.keys();
    for (const QString& key : keys)
        environment.insert(key, process.value(key));
    return environment;
}

} // namespace CrashReporter

} // namespace app
