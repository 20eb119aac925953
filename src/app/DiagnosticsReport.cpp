#include "DiagnosticsReport.h"

#include "MoveToApplications.h"
#include "PiiScrubber.h"

#include "core/AtomicFile.h"
#include "core/Error.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

namespace app::DiagnosticsReport {

namespace {

struct Redaction {
    QRegularExpression pattern;
    QString templateText;
};

QList<Redaction> makeRedactions()
{
    return {
        // The local API secret as the guest's set-up writes it: a variable with its value …
        {QRegularExpression(
             QStringLiteral(R"((TARNWICK_API_SECRET\s*[:=]\s*["']?)[0-9a-fA-F]{32,}(["']?))")),
         QStringLiteral("$1<redacted>$2")},
        // … and an option on a command line.
        {QRegularExpression(QStringLiteral(R"((--env\s+TARNWICK_API_SECRET=)[^\s]+)")),
         QStringLiteral("$1<redacted>")},
        // The header that carries it, whatever form the value has.
        {QRegularExpression(QStringLiteral(R"((X-Tarnwick-Secret["']?\s*[:=]\s*["']?)[^\s"',}]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("$1<redacted>")},
        // AI vendors' key headers and key shapes.
        {QRegularExpression(
             QStringLiteral(
                 R"(((?:x-api-key|x-goog-api-key|api-key)["']?\s*[:=]\s*["']?)[^\s"',}]+)"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("$1<redacted>")},
        {QRegularExpression(QStringLiteral(R"(\b(?:sk|gsk|xai)[-_][A-Za-z0-9_-]{16,})")),
         QStringLiteral("<redacted>")},
        {QRegularExpression(QStringLiteral(R"(\bAIza[0-9A-Za-z_-]{30,})")),
         QStringLiteral("<redacted>")},
    };
}

// Replaces every match with the template, "$n" standing for group n (from the highest group
// down); a group that took no part leaves its "$n" as it stands.
QString applyTemplate(const Redaction& redaction, const QString& text)
{
    if (!redaction.pattern.isValid())
        return text;
    QRegularExpressionMatchIterator matches = redaction.pattern.globalMatch(text);
    if (!matches.hasNext())
        return text;
    const int groups = redaction.pattern.captureCount();
    QString result;
    qsizetype copiedUpTo = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        QString replacement = redaction.templateText;
        for (int n = groups; n >= 1; --n) {
            if (match.capturedStart(n) >= 0)
                replacement.replace(u'$' + QString::number(n), match.captured(n));
        }
        result += replacement;
        copiedUpTo = match.capturedEnd();
    }
    result += QStringView(text).mid(copiedUpTo);
    return result;
}

QString mark(const QString& path, const QString& label)
{
    const QFileInfo info(path);
    if (!info.exists())
        return u"  \u00b7 absent   " + label;
    return u"  \u2713 present  " + label + u" (" + QString::number(info.size()) + u" bytes)";
}

} // namespace

Locations Locations::current()
{
    return {platform::Paths::home(), platform::Paths::desktop(),
            platform::Paths::applicationSupport(), platform::Paths::logs()};
}

QString stamp(const QDateTime& generatedAt)
{
    return generatedAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

std::optional<QString> write(const std::optional<QString>& resetReport, const Locations& locations,
                             const QDateTime& generatedAt, const BuildInfo& bundle,
                             const QString& bundlePath)
{
    QList<Section> sections{
        {QStringLiteral("App"), appInfo(bundle, bundlePath)},
        {QStringLiteral("Disk"), diskFree(locations.home)},
        {QStringLiteral("Install state"), installState(locations)},
        {QStringLiteral("Setup log (tail)"), tail(locations.setupLog(), tailLines)},
        {QStringLiteral("Guest serial console (tail)"),
         tail(locations.serialConsoleLog(), tailLines)},
    };
    if (resetReport)
        sections.prepend({QStringLiteral("Reset"), *resetReport});
    const QString generated = stamp(generatedAt);
    const QString text = render(title, generated, sections);
    const QString folder =
        QFileInfo::exists(locations.desktop) ? locations.desktop : locations.home;
    QString name = generated;
    name.replace(u':', u'-');
    const QString path = folder + u'/' + fileNamePrefix + name + QStringLiteral(".txt");
    try {
        core::writeFileAtomically(path, text.toUtf8());
    } catch (const core::Error&) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> writeNow(const std::optional<QString>& resetReport)
{
    return write(
        resetReport, Locations::current(), QDateTime::currentDateTimeUtc(), BuildInfo::current(),
        MoveToApplications::runningBundlePath().value_or(QCoreApplication::applicationFilePath()));
}

QString render(const QString& reportTitle, const QString& generatedAt,
               const QList<Section>& sections)
{
    QStringList lines{u"# " + reportTitle, u"generated: " + generatedAt, QString()};
    for (const Section& section : sections) {
        lines.append(u"## " + section.title);
        lines.append(section.body.isEmpty() ? QStringLiteral("(none)") : section.body);
        lines.append(QString());
    }
    return lines.join(u'\n') + u'\n';
}

QString tail(const QString& path, qsizetype lines)
{
    const QString missing = u"(missing: " + path + u')';
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return missing;
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return missing;
    // Bytes that are not UTF-8 show as U+FFFD: a log is never reported missing for them.
    const QStringList pieces = QString::fromUtf8(data).split(u'\n');
    return redactSecrets(pieces.mid(std::max<qsizetype>(0, pieces.size() - lines)).join(u'\n'));
}

QString redactSecrets(const QString& text)
{
    static const QList<Redaction> redactions = makeRedactions();
    QString result = text;
    for (const Redaction& redaction : redactions)
        result = applyTemplate(redaction, result);
    return PiiScrubber::redactTokens(result);
}

QString installState(const Locations& locations)
{
    const QString root = locations.dataRoot();
    const QString build = root + QStringLiteral("/guest-build");
    const QString source = root + QStringLiteral("/service-source");
    return QStringList{
        mark(root, QStringLiteral("Application Support/Tarnwick")),
        mark(build + QStringLiteral("/ubuntu.img"), QStringLiteral("guest-build/ubuntu.img")),
        mark(build + QStringLiteral("/seed.img"), QStringLiteral("guest-build/seed.img")),
        mark(
            build + QStringLiteral("/ubuntu.img.vm-lock"),
            QStringLiteral("guest-build/ubuntu.img.vm-lock  (present \u21d2 a VM may be running)")),
        mark(source + QStringLiteral("/server.js"), QStringLiteral("service-source/server.js")),
        mark(source + QStringLiteral("/guest-env-overrides.js"),
             QStringLiteral("service-source/guest-env-overrides.js  (per-install secret file)")),
        mark(source + QStringLiteral("/node_modules"),
             QStringLiteral("service-source/node_modules")),
        mark(source + QStringLiteral("/.synced-app-version"),
             QStringLiteral("service-source/.synced-app-version")),
    }
        .join(u'\n');
}

QString diskFree(const QString& path)
{
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady() || storage.bytesFree() < 0)
        return QStringLiteral("unknown");
    return QString::asprintf("%.1f GB free", double(storage.bytesFree()) / 1e9);
}

QString appInfo(const BuildInfo& bundle, const QString& bundlePath)
{
    return u"Velmora " + bundle.shortVersion.value_or(QStringLiteral("?")) + u" (" +
           bundle.version.value_or(QStringLiteral("?")) + u")\n  bundle: " +
           (bundlePath.isEmpty() ? QStringLiteral("?") : bundlePath);
}

} // namespace app::DiagnosticsReport
