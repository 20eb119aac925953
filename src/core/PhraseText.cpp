#include "PhraseText.h"

#include <QRegularExpression>

namespace core {

QStringList phraseWords(const QString& phrase)
{
    // Blanks of any kind, line ends and the hyphen family all separate words.
    static const QRegularExpression separators(QStringLiteral("[\\s\\-\u2010-\u2015\u2212]+"));
    return phrase.toLower().split(separators, Qt::SkipEmptyParts);
}

QString phraseSpaceForm(const QString& phrase)
{
    return phraseWords(phrase).join(u' ');
}

QString phraseKeyForm(const QString& phrase)
{
    return phraseWords(phrase).join(u'-');
}

} // namespace core
