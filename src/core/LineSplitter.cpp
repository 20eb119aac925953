#include "LineSplitter.h"

#include <algorithm>

namespace core {

namespace {

qsizetype lineEnd(QByteArrayView bytes, qsizetype from)
{
    for (qsizetype at = from; at < bytes.size(); ++at)
        if (bytes[at] == '\n' || bytes[at] == '\r')
            return at;
    return -1;
}

} // namespace

QList<QByteArray> LineSplitter::take(QByteArrayView bytes, bool atEnd)
{
    QList<QByteArray> lines;
    if (m_skipping) {
        // The rest of a dropped line goes, up to its end.
        const qsizetype end = lineEnd(bytes, 0);
        if (end < 0) {
            if (atEnd)
                m_skipping = false;
            return lines;
        }
        m_skipping = false;
        qsizetype next = end + 1;
        if (bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n')
            ++next;
        bytes = bytes.sliced(next);
    }
    m_buffer.append(bytes.data(), bytes.size());
    qsizetype start = 0;
    while (start < m_buffer.size()) {
        qsizetype end = lineEnd(m_buffer, start);
        if (end < 0) {
            if (!atEnd)
                break;
            end = m_buffer.size();
        }
        qsizetype next = end + 1;
        if (end < m_buffer.size() && m_buffer[end] == '\r') {
            if (end + 1 == m_buffer.size() && !atEnd)
                break; // its LF may still come
            if (end + 1 < m_buffer.size() && m_buffer[end + 1] == '\n')
                next = end + 2;
        }
        if (end - start > m_limit)
            ++m_dropped;
        else
            lines.append(m_buffer.mid(start, end - start));
        start = std::min(next, m_buffer.size());
    }
    m_buffer.remove(0, start);
    if (m_buffer.size() > m_limit) {
        // No end in sight: the line is dropped now, and what follows of it as it comes.
        ++m_dropped;
        m_skipping = m_buffer.back() != '\r';
        m_buffer.clear();
    }
    if (atEnd) {
        m_buffer.clear();
        m_skipping = false;
    }
    return lines;
}

} // namespace core
