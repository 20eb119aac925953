/*
 * Builds a plain-text diagnostics report and saves it where the user will find it. write()
 * collects titled sections from small helpers that look at files, disk and build, render() joins
 * them, and redactSecrets() masks the joined text before anything reaches the disk. Masking runs
 * in a fixed order: known secret values first, then two sets of patterns with the crash scrubber's
 * token pass between them. writeNow() supplies the real folders, time and build, while the other
 * functions take theirs as arguments. storedItemSections() prepares extra sections that a caller
 * can pass in.
 */
#include "DiagnosticsReport.h"

#include "MoveToApplications.h"
#include "PiiScrubber.h"

#include "core/AtomicFile.h"
#include "core/Error.h"
#include "hosting/GuestStorage.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "platform/Setting.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>

namespace app::DiagnosticsReport {

namespace {

// One masking rule: what to find, and the text put in its place, where "$n" brings back the parts
// of the match worth keeping.
struct Redaction {
    QRegularExpression pattern;
    QString templateText;
};

QList<Redaction> makeRedactions()
{
    // The groups capture what surrounds a secret, so the log stays readable: a quoted variable
    // keeps its name and both quotes and loses only the digits. The first rule needs at least 32
    // hexadecimal digits; a shorter value passes it by.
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

// Secret shapes beyond the local secret's and the crash scrubber's, applied after them: a value
// one of those already masked is left as it is.
QList<Redaction> makeLogRedactions()
{
    // The possessive "\s*+" in the header rule matters. For "Cookie: <redacted>" it keeps the
    // space, the lookahead meets the marker and the line is left alone; a plain "\s*" would give
    // the space back, slip past the lookahead and match again. The assignment rule stops at
    // separators, so "password=hunter2&x=1" becomes "password=<redacted>&x=1" and the rest of a
    // query survives.
    return {
        // Whole header lines that carry credentials.
        {QRegularExpression(QStringLiteral(R"(\b((?:set-)?cookie|authorization|)"
                                           R"(proxy-authorization)(\s*:\s*+))"
                                           R"((?!Bearer\s|<redacted>|\[redacted)[^\r\n]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("$1$2<redacted>")},
        // Assignments of passwords, secrets and tokens, in settings, URLs' queries and JSON (the
        // local API secret's own variable has its rules above).
        {QRegularExpression(
             QStringLiteral(R"(((?:password|passwd|pwd|passphrase|(?<!TARNWICK_API_)secret|)"
                            R"(client[_-]?secret|token|access[_-]?token|refresh[_-]?token|)"
                            R"(auth[_-]?token|api[_-]?key|session[_-]?id|sessionid))"
                            R"(["']?\s*[:=]\s*+["']?+)(?!<redacted>|\[redacted))"
                            R"([^\s"',;&}]+)"),
             QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("$1<redacted>")},
        // Access tokens by their shape: GitHub, GitLab, Slack, AWS access keys.
        {QRegularExpression(
             QStringLiteral(R"(\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|)"
                            R"(glpat-[A-Za-z0-9_-]{20,}|xox[abposr]-[A-Za-z0-9-]{10,}|)"
                            R"(A[KS]IA[0-9A-Z]{16}))")),
         QStringLiteral("<redacted>")},
        // E-mail addresses.
        {QRegularExpression(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})")),
         QStringLiteral("<redacted-email>")},
    };
}

// Masks each value wherever it occurs, in any case; the longest first, so a secret that holds
// another is masked whole.
QString maskValues(QString text, QStringList values)
{
    // Length is measured after trimming, so empty and blank values go too. An empty one must not
    // reach replace(), which would put the marker around every character.
    values.removeIf([](const QString& value) { return value.trimmed().size() < 8; });
    // With "abcdefgh" and "abcdefghijkl" both secret, masking the shorter first would turn the
    // longer into "<redacted>ijkl" and leave its end readable.
    std::sort(values.begin(), values.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& value : std::as_const(values))
        text.replace(value, marker, Qt::CaseInsensitive);
    return text;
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
    // Counting down from the highest group keeps "$1" from being replaced inside a "$12".
    const int groups = redaction.pattern.captureCount();
    QString result;
    qsizetype copiedUpTo = 0;
    // Each round copies the untouched text since the last match, then the filled-in template. With
    // the key header rule, "x api-key: abc y" matches from 2 to 14: "x " is copied, "api-key:
    // <redacted>" follows, and copiedUpTo becomes 14.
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
    // What follows the last match, " y" in that example, is still to be copied.
    result += QStringView(text).mid(copiedUpTo);
    return result;
}

// The path is what gets checked and the label is what gets printed, so a line can show a short
// name. Only existence and size are looked at, never content. A link whose target is gone counts
// as absent, and a folder's size is that of its own entry, not of the files in it.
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
    const QString applicationSupport = platform::Paths::applicationSupport();
    const hosting::GuestStorage::Environment environment =
        hosting::GuestStorage::processEnvironment();
    // The values follow the declaration order of Locations. All six are strings, so a swapped pair
    // would still compile.
    return {platform::Paths::home(),
            platform::Paths::desktop(),
            applicationSupport,
            platform::Paths::logs(),
            hosting::GuestStorage::workingDir(environment, applicationSupport),
            hosting::GuestStorage::sourceDir(environment, applicationSupport)};
}

QString stamp(const QDateTime& generatedAt)
{
    // The "Z" is literal text in the format, so the conversion to UTC has to come first: 04:04:05
    // at UTC+1 is written as 03:04:05Z.
    return generatedAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

std::optional<QString> write(const std::optional<QString>& resetReport, const Locations& locations,
                             const QDateTime& generatedAt, const BuildInfo& bundle,
                             const QString& bundlePath, const QStringList& secrets,
                             const QList<Section>& moreSections)
{
    // The two log tails arrive already masked; the pass over the whole text below covers the other
    // sections.
    QList<Section> sections{
        {QStringLiteral("App"), appInfo(bundle, bundlePath)},
        {QStringLiteral("Disk"), diskFree(locations.home)},
        {QStringLiteral("Install state"), installState(locations)},
        {QStringLiteral("Setup log (tail)"), tail(locations.setupLog(), tailLines, secrets)},
        {QStringLiteral("Guest serial console (tail)"),
         tail(locations.serialConsoleLog(), tailLines, secrets)},
    };
    sections += moreSections;
    // Prepended after the extra sections are added, so the reset's outcome opens the report
    // whatever else is in it.
    if (resetReport)
        sections.prepend({QStringLiteral("Reset"), *resetReport});
    const QString generated = stamp(generatedAt);
    // Masked as a whole: a secret may stand in any section (a reset's report, a path).
    const QString text = redactSecrets(render(title, generated, sections), secrets);
    // An empty desktop path does not exist either, so it also leads to the home folder.
    const QString folder =
        QFileInfo::exists(locations.desktop) ? locations.desktop : locations.home;
    // Colons are swapped for hyphens in the file name only; the heading keeps the usual form. A
    // name ends in "2026-01-02T03-04-05Z.txt", so two reports made within one second get the same
    // path.
    QString name = generated;
    name.replace(u':', u'-');
    const QString path = folder + u'/' + fileNamePrefix + name + QStringLiteral(".txt");
    // Only core::Error turns into an empty result; another exception passes through to the caller.
    try {
        core::writeFileAtomically(path, text.toUtf8(), core::FileAccess::Private);
    } catch (const core::Error&) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> writeNow(const std::optional<QString>& resetReport,
                                const QStringList& secrets, const QList<Section>& moreSections)
{
    // Without a bundle path the executable's own path is reported. That fallback is evaluated in
    // either case, so the application object has to exist before this call.
    return write(
        resetReport, Locations::current(), QDateTime::currentDateTimeUtc(), BuildInfo::current(),
        MoveToApplications::runningBundlePath().value_or(QCoreApplication::applicationFilePath()),
        secrets, moreSections);
}

QList<Section> storedItemSections(const core::StoredItems& items,
                                  const platform::Preferences& preferences,
                                  const platform::SecretStore& keyring)
{
    QStringList settings;
    for (const core::SettingItem& setting : items.settings)
        settings.append(u"  " + setting.key + u": " +
                        platform::describeStored(setting, preferences));
    QStringList keyringLines;
    for (const core::KeyringItem& item : items.keyringItems) {
        QString state;
        // An empty account means that an item under any account will do. This branch knows only
        // present and absent; "unreadable" comes from a look-up with a named account.
        if (item.account.isEmpty()) {
            state = keyring.firstAccount(item.service) ? QStringLiteral("present")
                                                       : QStringLiteral("absent");
        } else {
            // Only the status of the result is used, so whatever else it carries stays out of the
            // text. There is no default case, which lets a compiler with switch warnings point
            // here when a status is added.
            switch (keyring.read(item.service, item.account).status) {
            case platform::SecretStore::Status::Ok:
                state = QStringLiteral("present");
                break;
            case platform::SecretStore::Status::NotFound:
                state = QStringLiteral("absent");
                break;
            case platform::SecretStore::Status::Failed:
                state = QStringLiteral("unreadable");
                break;
            }
        }
        const QString account =
            item.account.isEmpty() ? QStringLiteral("any account") : item.account;
        keyringLines.append(u"  " + item.service + u" (" + account + u"): " + state);
    }
    // With no declared items a body is empty, and render() shows it as "(none)".
    return {{QStringLiteral("Settings"), settings.join(u'\n')},
            {QStringLiteral("Keyring items"), keyringLines.join(u'\n')}};
}

QString render(const QString& reportTitle, const QString& generatedAt,
               const QList<Section>& sections)
{
    // The empty strings become blank lines: one after the heading lines and one after each
    // section, the last included.
    QStringList lines{u"# " + reportTitle, u"generated: " + generatedAt, QString()};
    for (const Section& section : sections) {
        lines.append(u"## " + section.title);
        lines.append(section.body.isEmpty() ? QStringLiteral("(none)") : section.body);
        lines.append(QString());
    }
    return lines.join(u'\n') + u'\n';
}

QString tail(const QString& path, qsizetype lines, const QStringList& secrets)
{
    // An absent, unopenable or empty file all give this text. The path in it is not masked here;
    // in a report, write() does that with its pass over the whole text.
    const QString missing = u"(missing: " + path + u')';
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return missing;
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return missing;
    // Bytes that are not UTF-8 show as U+FFFD: a log is never reported missing for them.
    const QStringList pieces = QString::fromUtf8(data).split(u'\n');
    // A file that ends in a line feed has an empty last piece, which counts: "a\nb\n" with a limit
    // of 2 gives "b\n". The max() keeps the start at 0 when the file has fewer pieces than asked
    // for. Cutting comes before masking, so the patterns run over the tail and not over the whole
    // log.
    return redactSecrets(pieces.mid(std::max<qsizetype>(0, pieces.size() - lines)).join(u'\n'),
                         secrets);
}

QString redactSecrets(const QString& text, const QStringList& secrets)
{
    // The patterns are built once, on the first call, and shared by later ones; the language makes
    // that first initialisation thread-safe.
    static const QList<Redaction> redactions = makeRedactions();
    static const QList<Redaction> logRedactions = makeLogRedactions();
    // Exact values go first, while the text is intact: a pattern that replaced part of a known
    // secret would leave a remainder this step could no longer recognise.
    QString result = maskValues(text, secrets);
    for (const Redaction& redaction : redactions)
        result = applyTemplate(redaction, result);
    result = PiiScrubber::redactTokens(result);
    for (const Redaction& redaction : logRedactions)
        result = applyTemplate(redaction, result);
    return result;
}

QString installState(const Locations& locations)
{
    const QString root = locations.dataRoot();
    const QString build = locations.guestBuild();
    const QString source = locations.serviceSource();
    // Folders the environment moved are named in full.
    const QString inBuild = locations.guestDir.isEmpty() || build == root + u"/guest-build"
                                ? QStringLiteral("guest-build/")
                                : build + u'/';
    const QString inSource = locations.sourceDir.isEmpty() || source == root + u"/service-source"
                                 ? QStringLiteral("service-source/")
                                 : source + u'/';
    return QStringList{
        mark(root, root), // where this platform keeps it, named in full
        mark(build + QStringLiteral("/ubuntu.img"), inBuild + QStringLiteral("ubuntu.img")),
        mark(build + QStringLiteral("/seed.img"), inBuild + QStringLiteral("seed.img")),
        mark(build + QStringLiteral("/ubuntu.img.vm-lock"),
             inBuild + QStringLiteral("ubuntu.img.vm-lock  (present \u21d2 a VM may be running)")),
        mark(source + QStringLiteral("/server.js"), inSource + QStringLiteral("server.js")),
        mark(source + QStringLiteral("/guest-env-overrides.js"),
             inSource + QStringLiteral("guest-env-overrides.js  (per-install secret file)")),
        mark(source + QStringLiteral("/node_modules"), inSource + QStringLiteral("node_modules")),
        mark(source + QStringLiteral("/.synced-app-version"),
             inSource + QStringLiteral(".synced-app-version")),
    }
        .join(u'\n');
}

QString diskFree(const QString& path)
{
    const QStorageInfo storage(path);
    // A negative count means that the size could not be found out, so it is reported as unknown
    // and not as a number.
    if (!storage.isValid() || !storage.isReady() || storage.bytesFree() < 0)
        return QStringLiteral("unknown");
    // Decimal gigabytes: 12345678901 bytes print as "12.3 GB free".
    return QString::asprintf("%.1f GB free", double(storage.bytesFree()) / 1e9);
}

QString appInfo(const BuildInfo& bundle, const QString& bundlePath)
{
    // Missing values keep their place: version 1.4.0 with no build number and no path reads
    // "Velmora 1.4.0 (?)", then "  bundle: ?".
    return u"Velmora " + bundle.shortVersion.value_or(QStringLiteral("?")) + u" (" +
           bundle.version.value_or(QStringLiteral("?")) + u")\n  bundle: " +
           (bundlePath.isEmpty() ? QStringLiteral("?") : bundlePath);
}

} // namespace app::DiagnosticsReport
