/*
 * Words the outcome of a file read for people, naming the size limit in its largest exact unit.
 */
#include "FileBelowRead.h"

namespace core {

// FileBelowRead::read lives with the held folder (HeldFolder.cpp), which every read below a
// folder goes through.

QString FileBelowRead::reason(qint64 maxBytes) const
{
    switch (outcome) {
    case Outcome::found:
    case Outcome::missing:
        return {};
    case Outcome::link:
        return QStringLiteral("it is a symbolic link.");
    case Outcome::notRegular:
        return QStringLiteral("it is not a regular file.");
    case Outcome::tooLarge:
        return u"it is larger than " + byteLimitText(maxBytes) + u'.';
    case Outcome::notReadable:
        return u"it could not be read (" + error + u").";
    }
    // Reached only by a value outside the enumeration; every named outcome returns above.
    return {};
}

QString byteLimitText(qint64 bytes)
{
    // Only whole multiples move up a unit: 1572864 is no whole number of megabytes and gives "1536
    // KB", while 1500 stays "1500 bytes".
    constexpr qint64 mega = 1024 * 1024;
    if (bytes >= mega && bytes % mega == 0)
        return QString::number(bytes / mega) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

} // namespace core
