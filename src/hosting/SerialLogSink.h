#pragma once

#include <QMutex>
#include <QString>

#include <cstdint>

namespace hosting {

// Writes the machine's serial console output (boot and kernel messages) to one file, up to
// a fixed number of bytes per sink. The runtime model makes a new sink at every start of the
// machine, which empties the file. Writes append to the file; it is not kept open between
// writes, so a deleted file is made again by the next write.
class SerialLogSink final {
public:
    static constexpr std::int64_t maxBytes = 5'242'880; // 5 MiB

    // Creates an empty file at `path`, replacing whatever was there; a failure is ignored.
    explicit SerialLogSink(QString path);
    SerialLogSink(const SerialLogSink&) = delete;
    SerialLogSink& operator=(const SerialLogSink&) = delete;

    const QString& path() const { return m_path; }

    // Appends the UTF-8 bytes of `text` up to the cap (cut by bytes, so a character at the
    // cut may be split); later text is dropped. A failed write still counts toward the cap.
    void write(const QString& text);

    // Waits for a write in progress; called before the sink is dropped or replaced.
    void close();

    std::int64_t bytesWritten() const;

private:
    mutable QMutex m_mutex;
    QString m_path;
    std::int64_t m_bytesWritten = 0;
};

} // namespace hosting
