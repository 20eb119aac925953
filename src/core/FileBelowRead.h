#pragma once

#include <QByteArray>
#include <QString>

namespace core {

// Reading one file below a held folder (as readRegularFileBelow does: never following a link,
// never blocking on a FIFO), telling apart why nothing was read, so that a screen can say why it
// does not show a file and never takes an unreadable file for a missing one.
struct FileBelowRead {
    enum class Outcome {
        found,      // `bytes` holds the file
        missing,    // neither the file nor a folder on its way exists
        link,       // the file, or a folder on its way, is a symbolic link
        notRegular, // a FIFO, a folder, a device…
        tooLarge,   // more than the limit the reader was given
        notReadable // the system refused (`error` says why)
    };

    Outcome outcome = Outcome::missing;
    QByteArray bytes;
    QString error;

    bool found() const { return outcome == Outcome::found; }
    bool missing() const { return outcome == Outcome::missing; }

    // Why the file is not shown, as the end of a sentence ("it is a symbolic link."); empty
    // when it was found or is missing. `maxBytes` is the limit the reader was given.
    QString reason(qint64 maxBytes) const;

    // The file `relative` ("a/b/file", "/"-separated) below `base`, read when it is a regular
    // file of at most `maxBytes`.
    static FileBelowRead read(const QString& base, const QString& relative, qint64 maxBytes);
};

// "1 MB", "4 MB", "512 KB": a limit as a reason names it.
QString byteLimitText(qint64 bytes);

} // namespace core
