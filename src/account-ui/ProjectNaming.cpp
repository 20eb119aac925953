/*
 * Everything here derives from slug(): the validity check, the preview address and the hint each
 * recompute it from the raw input, so they agree on one rule.
 */
#include "ProjectNaming.h"

#include "account-client/AppleSignIn.h"

#include <QRegularExpression>

namespace ProjectNaming {

QString slug(const QString& name)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString text = name.trimmed().toLower();
    text.replace(others, QStringLiteral("-"));
    // The replacement leaves at most one "-" at each end: " My App! " becomes "my-app-" and then
    // "my-app". For a lone "-" the two indexes meet and the result is empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == u'-')
        ++start;
    while (end > start && text.at(end - 1) == u'-')
        --end;
    return text.mid(start, end - start);
}

bool isValid(const QString& name)
{
    const qsizetype length = slug(name).size();
    return length >= minLength && length <= maxLength;
}

bool wasCleaned(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    // "MyApp" gives false, "My App" gives true because "my app" differs from "my-app".
    return trimmed.toLower() != slug(name);
}

QString previewURL(const QString& name, const QString& emptyPlaceholder)
{
    const QString made = slug(name);
    return u"https://" + (made.isEmpty() ? emptyPlaceholder : made) + u"-on." +
           AppleWebSignIn::publicDomain();
}

std::optional<QString> hint(const QString& name)
{
    if (name.trimmed().isEmpty())
        return std::nullopt;
    // Length comes before cleaning, so an address is previewed only for a slug within the limits;
    // "!!!" gets the "longer" hint.
    const qsizetype length = slug(name).size();
    if (length < minLength)
        return u"A little longer — at least " + QString::number(minLength) + u" characters.";
    if (length > maxLength)
        return u"A little shorter — " + QString::number(maxLength) + u" characters max.";
    if (wasCleaned(name))
        return u"Becomes " + previewURL(name, QStringLiteral("your-project"));
    return std::nullopt;
}

} // namespace ProjectNaming
