#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace core {

// Cuts a byte stream into lines, ended by LF, CR or CR LF, as its pieces arrive. What waits for
// its line end is bounded: a line longer than the limit is dropped whole, up to its end, rather
// than held, so a peer that never sends a line end cannot make the reader grow without bound.
class LineSplitter final {
public:
    static constexpr qsizetype defaultLimit = 1024 * 1024;

    explicit LineSplitter(qsizetype limit = defaultLimit) : m_limit(limit) {}

    // The lines completed by `bytes`, without their ends. With `atEnd` the stream is over and
    // what is left (unless dropped) is the last line.
    QList<QByteArray> take(QByteArrayView bytes, bool atEnd = false);

    // Bytes held for an unfinished line.
    qsizetype buffered() const { return m_buffer.size(); }
    // Lines dropped for their length.
    int droppedLines() const { return m_dropped; }

private:
    qsizetype m_limit;
    QByteArray m_buffer;
    bool m_skipping = false; // inside a line that was dropped
    int m_dropped = 0;
};

} // namespace core
