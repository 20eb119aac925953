#pragma once

#include "platform/CrashReportClient.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <optional>

namespace app {

// Removes personal data from the texts and values of crash reports before they are written
// or sent. Stateless apart from the rule table, which is compiled once on first use and is
// safe to share between threads.
namespace PiiScrubber {

struct Rule {
    QRegularExpression pattern; // always case-insensitive
    QString replacement;        // "$1" stands for the pattern's first group
    bool token = false;         // a credential rather than a name, address or path
};

// The rules, in the order they are applied: web tokens, bearer credentials, user and password
// in an address, e-mail addresses, home folders (macOS "/Users/<name>" and Linux
// "/home/<name>"), long hexadecimal runs.
const QList<Rule>& replacements();

// Whether a map key names a secret ("password", "token", "api-key", "cookie" … anywhere in it).
bool isSensitiveKey(const QString& key);

QString redact(const QString& text);
// Only the credential rules: web tokens, bearer credentials, passwords in addresses and long
// hexadecimal runs (the local API secret among them).
QString redactTokens(const QString& text);
// Texts are redacted; lists and maps (QVariantList, QStringList, QVariantMap, QVariantHash)
// are walked to any depth; the value of a sensitive key becomes "[redacted]" whatever it was;
// anything else is returned unchanged.
QVariant redactAny(const QVariant& value);
QVariantMap redactMap(const QVariantMap& map);

// The crash client's hooks. They never drop anything.
std::optional<platform::CrashEvent> scrub(std::optional<platform::CrashEvent> event);
platform::CrashBreadcrumb scrubBreadcrumb(platform::CrashBreadcrumb breadcrumb);

} // namespace PiiScrubber

} // namespace app
