#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace hosting {

// The plain-text, append-only record of the steps that set up and repair the hosting, meant
// for a person reading it after something went wrong. One entry per `log`: the UTC time
// stamp (2025-01-31T12:34:56Z), one blank, the message unchanged, a line feed.
//
// Entries are appended, never rewritten, so nothing already logged is lost; appends to one
// file are serialised across every instance of the process. The folder is made when an
// instance is constructed: when it is deleted later, appends are lost until a new instance
// makes it again.
class SetupLog final {
public:
    // `directory` defaults to the "Velmora" folder in the user's logs folder.
    explicit SetupLog(std::optional<QString> directory = std::nullopt);

    // The process-wide instance over the default folder, made on first use.
    static SetupLog& shared();
    static QString defaultDirectory();

    const QString& fileURL() const { return m_fileURL; }
    QString directoryURL() const;

    // Appends one entry; never fails and reports nothing.
    void log(const QString& message,
             const QDateTime& timestamp = QDateTime::currentDateTimeUtc()) const;

    static QString formatTimestamp(const QDateTime& timestamp);

private:
    QString m_fileURL;
};

} // namespace hosting
