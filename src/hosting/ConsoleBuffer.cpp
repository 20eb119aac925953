#include "ConsoleBuffer.h"

#include <QTextBoundaryFinder>

namespace hosting {

namespace {

// User-perceived characters of `text`.
qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The position after the first `clusters` user-perceived characters of `text`.
qsizetype positionAfter(const QString& text, qsizetype clusters)
{
    // Look at a window near the front only: trimming happens on every append at the limit.
    for (qsizetype window = clusters * 4 + 16;; window *= 2) {
        const QString head = text.left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
        qsizetype seen = 0, position = 0;
        while (seen < clusters) {
            const qsizetype next = finder.toNextBoundary();
            if (next == -1)
                break;
            position = next;
            ++seen;
        }
        // The window's last boundary may be an artefact of the cut: accept it only when the
        // window held the whole text or the boundary lies before the cut.
        if (seen == clusters && (head.size() == text.size() || position < head.size()))
            return position;
        if (head.size() == text.size())
            return text.size();
    }
}

} // namespace

void ConsoleBuffer::append(const QString& text)
{
    if (text.isEmpty())
        return;
    // The buffer's last character may join the first of the text ("\r" + "\n" is one).
    QString tail;
    if (!m_text.isEmpty()) {
        const QString last = m_text.right(16);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, last);
        finder.toEnd();
        tail = last.mid(qMax<qsizetype>(finder.toPreviousBoundary(), 0));
    }
    m_characters += graphemeCount(tail + text) - graphemeCount(tail);
    m_text += text;
    if (m_characters > m_limit) {
        m_text.remove(0, positionAfter(m_text, m_characters - m_limit));
        m_characters = m_limit;
    }
}

QString ConsoleBuffer::take()
{
    m_characters = 0;
    return std::exchange(m_text, QString());
}

void ConsoleBuffer::clear()
{
    m_text.clear();
    m_characters = 0;
}

} // namespace hosting
