#pragma once

#include <QString>
#include <QStringList>

namespace core {

// The one reading of a recovery phrase, for the encrypted space and the backup key alike,
// however the phrase was typed, pasted or stored: its words, lower-cased, split at blanks of
// any kind, line ends and the hyphen family. "Acorn-bolt" and " acorn  bolt\n" are one phrase.
QStringList phraseWords(const QString& phrase);

// The words joined by single blanks: the phrase as the application shows, copies, saves and
// prints it, and the passphrase the encrypted space opens with.
QString phraseSpaceForm(const QString& phrase);

// The words joined by "-": what the backup key is derived from (since the first backups, so
// that every wrapped key still opens), and the passphrase of spaces made by earlier versions.
QString phraseKeyForm(const QString& phrase);

} // namespace core
