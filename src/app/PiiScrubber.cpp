/*
 * Rewrites crash-report texts by running them through an ordered table of patterns, each rule
 * working on the output of the one before. Containers are walked by mutual recursion: redactAny
 * picks the walker by the value's type, and redactMap and redactList hand their elements back to
 * it. Values under keys that look sensitive are replaced without being looked at. The crash hooks
 * at the end apply the same functions to the fields of an event and its breadcrumbs.
 */
#include "PiiScrubber.h"

#include <QHash>
#include <QMetaType>
#include <QStringList>

namespace app::PiiScrubber {

namespace {

QRegularExpression caseless(const QString& pattern)
{
    // optimize() compiles the pattern here rather than at its first match, so the cost falls into
    // the one-time building of the table.
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    expression.optimize();
    return expression;
}

QList<Rule> makeRules()
{
    return {
        {caseless(QStringLiteral(R"(eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,})")),
         QStringLiteral("[redacted-token]"), true},
        {caseless(QStringLiteral(R"(Bearer\s+[A-Za-z0-9._~+/=-]+)")),
         QStringLiteral("Bearer [redacted]"), true},
        {caseless(QStringLiteral(R"(([a-z][a-z0-9+.-]*://)[^\s:@/]+:[^\s@/]+@)")),
         QStringLiteral("$1[redacted]@"), true},
        {caseless(QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})")),
         QStringLiteral("[redacted-email]")},
        {caseless(QStringLiteral(R"(/Users/[^/\s"']+)")), QStringLiteral("~")},
        {caseless(QStringLiteral(R"(/home/[^/\s"']+)")), QStringLiteral("~")},
        {caseless(QStringLiteral(R"(\b[A-Fa-f0-9]{32,}\b)")), QStringLiteral("[redacted-hex]"),
         true},
    };
}

const QRegularExpression& sensitiveKeyPattern()
{
    // The pattern has no anchors, so a word inside a longer key counts: "X-Session-Id" matches
    // through "session".
    static const QRegularExpression pattern = caseless(QStringLiteral(
        "(password|passwd|secret|token|authorization|api[_-]?key|cookie|admin[_-]?password|"
        "session|bearer)"));
    return pattern;
}

QString applyRule(const Rule& rule, const QString& text)
{
    QRegularExpressionMatchIterator matches = rule.pattern.globalMatch(text);
    if (!matches.hasNext())
        return text;
    const bool usesGroup = rule.replacement.contains(u"$1") && rule.pattern.captureCount() >= 1;
    QString result;
    result.reserve(text.size());
    // End of the last match, up to which the input has already been carried over; the tail after
    // the loop starts here.
    qsizetype copiedUpTo = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copiedUpTo, match.capturedStart() - copiedUpTo);
        if (usesGroup) {
            QString replacement = rule.replacement;
            replacement.replace(QStringLiteral("$1"), match.captured(1));
            result += replacement;
        } else {
            result += rule.replacement;
        }
        copiedUpTo = match.capturedEnd();
    }
    result += QStringView(text).mid(copiedUpTo);
    return result;
}

QVariantList redactList(const QVariantList& list)
{
    QVariantList result;
    result.reserve(list.size());
    for (const QVariant& item : list)
        result.append(redactAny(item));
    return result;
}

} // namespace

const QList<Rule>& replacements()
{
    static const QList<Rule> rules = makeRules(); // thread-safe one-time initialisation
    return rules;
}

bool isSensitiveKey(const QString& key)
{
    return sensitiveKeyPattern().match(key).hasMatch();
}

QString redact(const QString& text)
{
    QString result = text;
    for (const Rule& rule : replacements())
        result = applyRule(rule, result);
    return result;
}

// Names, e-mail addresses and home folders stay readable here, since their rules leave `token`
// false.
QString redactTokens(const QString& text)
{
    QString result = text;
    for (const Rule& rule : replacements()) {
        if (rule.token)
            result = applyRule(rule, result);
    }
    return result;
}

QVariantMap redactMap(const QVariantMap& map)
{
    QVariantMap result;
    // The key is tested before the value is visited, so a whole nested map under "cookie"
    // collapses into one "[redacted]" text, while {"headers": {"Host": "x"}} is walked.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), isSensitiveKey(it.key()) ? QVariant(QStringLiteral("[redacted]"))
                                                         : redactAny(it.value()));
    return result;
}

QVariant redactAny(const QVariant& value)
{
    // The exact stored type decides, and each container comes back as the same type it went in.
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return redact(value.toString());
    case QMetaType::QVariantList:
        return redactList(value.toList());
    case QMetaType::QStringList: {
        QStringList result;
        const QStringList list = value.toStringList();
        for (const QString& item : list)
            result.append(redact(item));
        return result;
    }
    case QMetaType::QVariantMap:
        return redactMap(value.toMap());
    case QMetaType::QVariantHash: {
        QVariantHash result;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            result.insert(it.key(), isSensitiveKey(it.key())
                                        ? QVariant(QStringLiteral("[redacted]"))
                                        : redactAny(it.value()));
        return result;
    }
    default:
        return value;
    }
}

platform::CrashBreadcrumb scrubBreadcrumb(platform::CrashBreadcrumb breadcrumb)
{
    if (breadcrumb.message)
        breadcrumb.message = redact(*breadcrumb.message);
    // Breadcrumb data carries addresses (with their query tokens) and headers.
    breadcrumb.data = redactMap(breadcrumb.data);
    return breadcrumb;
}

std::optional<platform::CrashEvent> scrub(std::optional<platform::CrashEvent> event)
{
    if (!event)
        return std::nullopt;
    // These three are removed whole instead of being rewritten, so no pattern has to recognise
    // what they hold.
    event->user.reset();
    event->serverName.reset();
    event->request.reset();
    if (event->message)
        event->message = redact(*event->message);
    for (platform::CrashException& exception : event->exceptions) {
        exception.value = redact(exception.value);
        for (QString& frame : exception.frames) // binary paths name the home folder
            frame = redact(frame);
    }
    if (event->extra)
        event->extra = redactMap(*event->extra);
    event->tags = redactMap(event->tags);
    event->contexts = redactMap(event->contexts);
    for (platform::CrashBreadcrumb& breadcrumb : event->breadcrumbs)
        breadcrumb = scrubBreadcrumb(std::move(breadcrumb));
    return event;
}

} // namespace app::PiiScrubber
