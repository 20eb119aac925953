#pragma once

#include <QString>

namespace hosting {

// Console text kept while no terminal view is attached: at most `limit` user-perceived
// characters (so "\r\n" counts as one), the oldest dropped first.
class ConsoleBuffer final {
public:
    explicit ConsoleBuffer(qsizetype limit)
        : m_limit(limit)
    {
    }

    void append(const QString& text);
    // The whole text; the buffer is empty afterwards.
    QString take();
    void clear();

    const QString& text() const { return m_text; }
    qsizetype characters() const { return m_characters; }
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    qsizetype m_limit;
    QString m_text;
    qsizetype m_characters = 0;
};

} // namespace hosting
