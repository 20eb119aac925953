/*
 * Supplies the current secret and compares an offered one with it. current() prefers the text
 * given through fixed(); otherwise it opens the file anew on each call and passes the content to
 * parse(). An empty secret counts as none, both there and in matches().
 */
#include "SecretSource.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace guestsim {

SecretSource SecretSource::fixed(QString secret)
{
    SecretSource source;
    source.m_fixed = std::move(secret);
    return source;
}

SecretSource SecretSource::file(QString path)
{
    SecretSource source;
    source.m_path = std::move(path);
    return source;
}

std::optional<QString> SecretSource::current() const
{
    if (m_fixed)
        return m_fixed->isEmpty() ? std::nullopt : m_fixed;
    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

std::optional<QString> SecretSource::parse(const QByteArray& content)
{
    // The first match in the text wins. The capture includes the quotes, which the JSON step below
    // needs; an escaped quote does not end it, so "a\"b" is taken whole and decodes to a"b.
    static const QRegularExpression pattern(QLatin1String(kSecretVariable) +
                                            QStringLiteral(R"(\s*[:=]\s*("(?:[^"\\\r\n]|\\.)*"))"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(content));
    if (!match.hasMatch())
        return std::nullopt;
    // The quoted text is a JSON string as well: read it as the only element of an array.
    const QByteArray array = '[' + match.captured(1).toUtf8() + ']';
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(array, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QString secret = document.array().at(0).toString();
    if (secret.isEmpty())
        return std::nullopt;
    return secret;
}

bool SecretSource::matches(const QByteArray& offered, const QByteArray& expected)
{
    // Every byte of the longer text is looked at whatever the contents; only the lengths leak.
    const qsizetype length = std::max(offered.size(), expected.size());
    // Unequal lengths are noted up front, because the loop pads the shorter text with 0 and could
    // not tell a missing byte from a real zero byte.
    unsigned difference = offered.size() == expected.size() ? 0U : 1U;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < offered.size() ? offered[i] : 0);
        const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
        // OR keeps any difference once found: 0x41 ^ 0x43 sets bit 2, and later equal bytes cannot
        // clear it.
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0 && !expected.isEmpty();
}

} // namespace guestsim
