/*
 * Reads and writes the mailbox record and derives texts from it, putting the strings together by
 * hand. jsonString() serves the credentials document; escaped(), member() and the value helpers
 * serve the mail profile, where free text has to pass through escaped() before it goes into an
 * element. slugTag() feeds both the tagged addresses and the profile's identifiers, and
 * stableUUID() supplies its UUIDs, so a change to either gives the same mailbox a profile with
 * other identifiers.
 */
#include "ProjectEmail.h"

#include "CanonicalText.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace {

using core::json::Object;

constexpr qint64 defaultImapPort = 993;
constexpr qint64 defaultSmtpPort = 587;

// A text as a JSON string: quotation mark, backslash, "/" and control characters escaped,
// everything else (letters outside ASCII included) as it is.
QString jsonString(const QString& text)
{
    // The loop goes over UTF-16 units. Both halves of a surrogate pair lie far above the escaped
    // values, so characters outside the basic plane pass through whole.
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'/':
            out += QStringLiteral("\\/");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out + u'"';
}

QString jsonBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Text for the profile's XML: "&" first, then "<" and ">"; quotes stay.
QString escaped(const QString& text)
{
    QString out = text;
    // With "&" replaced last, the other two results would be escaped again: "<" would become
    // "&lt;" and then "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    return out;
}

// Nothing is escaped here: the keys are fixed names and the value is a finished element whose tags
// must survive.
QString member(const QString& key, const QString& valueElement)
{
    return QStringLiteral("<key>") + key + QStringLiteral("</key>") + valueElement;
}

QString stringValue(const QString& text)
{
    return QStringLiteral("<string>") + text + QStringLiteral("</string>");
}

QString integerValue(qint64 number)
{
    return QStringLiteral("<integer>") + QString::number(number) + QStringLiteral("</integer>");
}

QString boolValue(bool value)
{
    return value ? QStringLiteral("<true/>") : QStringLiteral("<false/>");
}

// Letters and numbers of every script: a character counts by its first code point, so a
// letter with combining accents counts as a letter.
bool isLetterOrNumber(char32_t codePoint)
{
    return QChar::isLetterOrNumber(codePoint);
}

constexpr quint64 fnvPrime = 0x100000001B3ULL;

quint64 fnvStep(quint64 hash, unsigned char byte)
{
    // FNV-1a mixes the byte in first and multiplies afterwards. The product wraps modulo 2^64,
    // which unsigned arithmetic defines and the hash relies on.
    return (hash ^ byte) * fnvPrime;
}

} // namespace

// The key names have to match those in toJson(), or a written record would not read back the same.
// Only the two flags get a default here; the other fields stay empty when absent, and
// credentialsJSON() and mobileconfig() fill in the default ports when they need them.
ProjectEmail ProjectEmail::fromJson(const Object& object)
{
    ProjectEmail email;
    email.enabled = object.optBool(QStringLiteral("enabled")).value_or(false);
    email.provisioned = object.optBool(QStringLiteral("provisioned")).value_or(false);
    email.address = object.optString(QStringLiteral("address"));
    email.imapHost = object.optString(QStringLiteral("imap_host"));
    email.imapPort = object.optInt(QStringLiteral("imap_port"));
    email.imapSSL = object.optBool(QStringLiteral("imap_ssl"));
    email.smtpHost = object.optString(QStringLiteral("smtp_host"));
    email.smtpPort = object.optInt(QStringLiteral("smtp_port"));
    email.smtpStartTLS = object.optBool(QStringLiteral("smtp_starttls"));
    email.password = object.optString(QStringLiteral("password"));
    return email;
}

QJsonObject ProjectEmail::toJson() const
{
    QJsonObject object{{QStringLiteral("enabled"), enabled},
                       {QStringLiteral("provisioned"), provisioned}};
    core::json::putOptional(object, QStringLiteral("address"), address);
    core::json::putOptional(object, QStringLiteral("imap_host"), imapHost);
    core::json::putOptional(object, QStringLiteral("imap_port"), imapPort);
    core::json::putOptional(object, QStringLiteral("imap_ssl"), imapSSL);
    core::json::putOptional(object, QStringLiteral("smtp_host"), smtpHost);
    core::json::putOptional(object, QStringLiteral("smtp_port"), smtpPort);
    core::json::putOptional(object, QStringLiteral("smtp_starttls"), smtpStartTLS);
    core::json::putOptional(object, QStringLiteral("password"), password);
    return object;
}

// An "é" stored as one code point equals an "e" followed by a combining accent. Ports and the SSL
// and STARTTLS flags compare as optionals, so an absent port differs from an explicit 993.
bool ProjectEmail::operator==(const ProjectEmail& other) const
{
    using CanonicalText::same;
    return enabled == other.enabled && provisioned == other.provisioned &&
           same(address, other.address) && same(imapHost, other.imapHost) &&
           imapPort == other.imapPort && imapSSL == other.imapSSL &&
           same(smtpHost, other.smtpHost) && smtpPort == other.smtpPort &&
           smtpStartTLS == other.smtpStartTLS && same(password, other.password);
}

ProjectEmail::Phase ProjectEmail::phase() const
{
    // A mailbox that is provisioned but switched off still counts as off.
    if (!enabled)
        return Phase::off;
    return provisioned ? Phase::ready : Phase::provisioning;
}

// " A--b! " is lowered first; the leading blank writes nothing because the output is still empty,
// "a" is kept, the first "-" writes a dash and the second does not, "b" is kept, "!" writes a dash
// and the last blank does not. That leaves "a-b-", and the final trim gives "a-b".
QString ProjectEmail::slugTag(const QString& text)
{
    const QString lower = text.toLower();
    QString out;
    bool lastWasDash = false;
    // User-perceived characters: a letter with its combining accents stays whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        // The view points into the lowered text, which must stay unchanged while the loop runs.
        const QStringView character = QStringView(lower).mid(start, end - start);
        start = end;
        // first() below needs at least one code point.
        if (character.isEmpty())
            continue;
        // toUcs4() joins surrogate pairs, so a letter outside the basic plane is judged by its
        // whole code point and not by half of it.
        if (isLetterOrNumber(character.toUcs4().first())) {
            out += character;
            lastWasDash = false;
        } else {
            if (!out.isEmpty() && !lastWasDash)
                out += u'-';
            lastWasDash = true;
        }
    }
    // At most one dash can be left here, since the loop does not write two in a row.
    while (out.endsWith(u'-'))
        out.chop(1);
    return out;
}

std::optional<QString> ProjectEmail::addressTaggedFor(const QString& tag) const
{
    if (!address)
        return std::nullopt;
    const qsizetype at = address->indexOf(u'@');
    if (at < 0)
        return std::nullopt;
    const QString slug = slugTag(tag);
    // A tag such as "!!!" has an empty slug; without this exit "me@x" would become "me+@x".
    if (slug.isEmpty())
        return address;
    // mid(at) starts with the "@" itself: "me@x" with the tag "Shop Front" splits at 2 into "me"
    // and "@x" and gives "me+shop-front@x".
    return address->left(at) + u'+' + slug + address->mid(at);
}

QString ProjectEmail::credentialsJSON() const
{
    // Keys in sorted order, in the pretty form: two blanks of indent, " : " between key and
    // value. Written by hand, since Qt's own pretty form differs.
    const QString addressText = address.value_or(QString());
    // Nothing sorts these entries later, so a new key has to be put in its alphabetical place by
    // hand. An unknown host or address is written as an empty text, not left out.
    QStringList members{
        QStringLiteral("\"address\" : ") + jsonString(addressText),
        QStringLiteral("\"imap_host\" : ") + jsonString(imapHost.value_or(QString())),
        QStringLiteral("\"imap_port\" : ") + QString::number(imapPort.value_or(defaultImapPort)),
        QStringLiteral("\"imap_ssl\" : ") + jsonBool(imapSSL.value_or(true)),
    };
    // "password" sorts between the "imap_" and "smtp_" keys, which is why the list is built in two
    // parts around it.
    if (password)
        members << QStringLiteral("\"password\" : ") + jsonString(*password);
    members << QStringLiteral("\"smtp_host\" : ") + jsonString(smtpHost.value_or(QString()))
            << QStringLiteral("\"smtp_port\" : ") +
                   QString::number(smtpPort.value_or(defaultSmtpPort))
            << QStringLiteral("\"smtp_starttls\" : ") + jsonBool(smtpStartTLS.value_or(true))
            << QStringLiteral("\"username\" : ") + jsonString(addressText);
    // The opening brace brings the first entry's indent and the separator brings the others; no
    // line break follows the closing brace.
    return QStringLiteral("{\n  ") + members.join(QStringLiteral(",\n  ")) + QStringLiteral("\n}");
}

std::optional<QString> ProjectEmail::mobileconfig(const QString& displayName) const
{
    if (!address || !password || !imapHost || !smtpHost)
        return std::nullopt;
    // Each free text is escaped once, here or where a host is used below, because stringValue()
    // inserts its argument as it stands.
    const QString slug = escaped(slugTag(*address));
    const QString mailAddress = escaped(*address);
    const QString name = escaped(displayName);
    const QString secret = escaped(*password);

    const QString payload = QString(6, u' ');
    // The UUID is hashed from the raw address, not the escaped one, plus a suffix. The suffix
    // differs from the profile's ".config", so that payload and profile get separate UUIDs for the
    // same mailbox; their identifiers differ by the ".account" ending in the same way.
    const QStringList payloadMembers{
        member(QStringLiteral("PayloadType"),
               stringValue(QStringLiteral("com.apple.mail.managed"))),
        member(QStringLiteral("PayloadVersion"), integerValue(1)),
        member(
            QStringLiteral("PayloadIdentifier"),
            stringValue(QStringLiteral("com.velmora.mail.") + slug + QStringLiteral(".account"))),
        member(QStringLiteral("PayloadUUID"),
               stringValue(stableUUID(*address + QStringLiteral(".account")))),
        member(QStringLiteral("PayloadDisplayName"),
               stringValue(QStringLiteral("Velmora — ") + mailAddress)),
        member(QStringLiteral("EmailAccountType"), stringValue(QStringLiteral("EmailTypeIMAP"))),
        member(QStringLiteral("EmailAccountDescription"), stringValue(name)),
        member(QStringLiteral("EmailAccountName"), stringValue(name)),
        member(QStringLiteral("EmailAddress"), stringValue(mailAddress)),
        member(QStringLiteral("IncomingMailServerHostName"), stringValue(escaped(*imapHost))),
        member(QStringLiteral("IncomingMailServerPortNumber"),
               integerValue(imapPort.value_or(defaultImapPort))),
        member(QStringLiteral("IncomingMailServerUseSSL"), boolValue(true)),
        member(QStringLiteral("IncomingMailServerUsername"), stringValue(mailAddress)),
        member(QStringLiteral("IncomingMailServerAuthentication"),
               stringValue(QStringLiteral("EmailAuthPassword"))),
        member(QStringLiteral("IncomingPassword"), stringValue(secret)),
        member(QStringLiteral("OutgoingMailServerHostName"), stringValue(escaped(*smtpHost))),
        member(QStringLiteral("OutgoingMailServerPortNumber"),
               integerValue(smtpPort.value_or(defaultSmtpPort))),
        member(QStringLiteral("OutgoingMailServerUseSSL"), boolValue(true)),
        member(QStringLiteral("OutgoingMailServerUsername"), stringValue(mailAddress)),
        member(QStringLiteral("OutgoingMailServerAuthentication"),
               stringValue(QStringLiteral("EmailAuthPassword"))),
        member(QStringLiteral("OutgoingPassword"), stringValue(secret)),
        member(QStringLiteral("SMTPEnablePerMessageSignature"), boolValue(false)),
    };
    const QStringList profileMembers{
        member(QStringLiteral("PayloadType"), stringValue(QStringLiteral("Configuration"))),
        member(QStringLiteral("PayloadVersion"), integerValue(1)),
        member(QStringLiteral("PayloadIdentifier"),
               stringValue(QStringLiteral("com.velmora.mail.") + slug)),
        member(QStringLiteral("PayloadUUID"),
               stringValue(stableUUID(*address + QStringLiteral(".config")))),
        member(QStringLiteral("PayloadDisplayName"),
               stringValue(QStringLiteral("Velmora Mail — ") + mailAddress)),
        member(QStringLiteral("PayloadOrganization"), stringValue(QStringLiteral("Velmora"))),
    };

    // The last dictionary opened here is the mail payload's. It is closed together with the array
    // after the payload lines, and the profile's own members then follow in the outer dictionary.
    QStringList lines{
        QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>)"),
        QStringLiteral(R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
                       R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"),
        QStringLiteral(R"(<plist version="1.0">)"),
        QStringLiteral("<dict>"),
        QStringLiteral("  <key>PayloadContent</key>"),
        QStringLiteral("  <array>"),
        QStringLiteral("    <dict>"),
    };
    for (const QString& line : payloadMembers)
        lines << payload + line;
    lines << QStringLiteral("    </dict>") << QStringLiteral("  </array>");
    for (const QString& line : profileMembers)
        lines << QStringLiteral("  ") + line;
    lines << QStringLiteral("</dict>") << QStringLiteral("</plist>");
    return lines.join(u'\n');
}

// The bytes are hashed without normalising, so the two encodings of "é" give different results
// although operator== treats them as equal. Changing a constant, the byte order or the UTF-8 step
// changes the UUIDs in the profiles.
QString ProjectEmail::stableUUID(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    quint64 h1 = 0x14650FB0739D0383ULL;
    for (const char byte : bytes)
        h1 = fnvStep(h1, static_cast<unsigned char>(byte));
    // The second hash starts from the first one's result, so it depends on the forward pass as
    // well as on the backward one.
    quint64 h2 = h1 ^ 0x9E3779B97F4A7C15ULL;
    for (auto it = bytes.crbegin(); it != bytes.crend(); ++it)
        h2 = fnvStep(h2, static_cast<unsigned char>(*it));
    // Padding each half to 16 digits guarantees 32 in total; a hash with leading zeros would
    // otherwise shift the groups cut out below, at 0, 8, 12, 16 and 20.
    const QString digits = QStringLiteral("%1%2")
                               .arg(h1, 16, 16, QLatin1Char('0'))
                               .arg(h2, 16, 16, QLatin1Char('0'))
                               .toUpper();
    return digits.left(8) + u'-' + digits.mid(8, 4) + u'-' + digits.mid(12, 4) + u'-' +
           digits.mid(16, 4) + u'-' + digits.mid(20);
}
