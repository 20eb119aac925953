#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace hosting {

// The plain-text, append-only record of the steps that set up and repair the hosting, meant
// for a person reading it after something went wrong. One entry per `log`: the UTC time
// stamp (2025-01-31T12:34:56Z), one blank, the message unchanged, a line feed.
//
// Entries are appended, never rewritten; appends to one file are serialised across every
// instance and thread (through the lock file "setup.log.lock" beside it). The file is capped: an
// entry that would take it past maxBytes first turns it into "setup.log.1" (replacing the one
// before), so the newest entries are always kept and the two files never hold more than twice the
// cap. The folder is made when an instance is constructed: when it is deleted later, appends are
// lost until a new instance makes it again. The application makes one over the default folder and
// passes it on.
class SetupLog final {
public:
    static constexpr qint64 maxBytes = 5'242'880; // 5 MiB, as the serial log

    // `directory` defaults to the "Velmora" folder in the user's logs folder.
    explicit SetupLog(std::optional<QString> directory = std::nullopt);

    static QString defaultDirectory();

    const QString& fileURL() const { return m_fileURL; }
    QString directoryURL() const;
    // The file the log was turned into when it last reached the cap.
    QString previousFileURL() const;

    // Appends one entry; never fails and reports nothing.
    void log(const QString& message,
             const QDateTime& timestamp = QDateTime::currentDateTimeUtc()) const;

    static QString formatTimestamp(const QDateTime& timestamp);

private:
    QString m_fileURL;
};

} // namespace hosting
