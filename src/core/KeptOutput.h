#pragma once

#include <QByteArray>

#include <optional>

namespace core {

// What a program printed, kept within a limit when one is given: its beginning and its end,
// with the bytes between them counted instead of held, so a program that prints without end
// cannot fill the application's memory. Cuts fall between UTF-8 characters; bytes() puts a
// line saying how many bytes were left out where the cut is.
class KeptOutput final {
public:
    explicit KeptOutput(std::optional<qsizetype> limit = std::nullopt)
        : m_limit(limit)
    {
    }

    void append(const char* data, qsizetype size)
    {
        m_bytes.append(data, size);
        // Trimmed in steps, not at every read.
        if (!m_limit || m_bytes.size() <= *m_limit + trimStep)
            return;
        const qsizetype from = characterStart(*m_limit / 2);
        const qsizetype to = characterStart(m_bytes.size() - *m_limit / 2);
        m_left += to - from;
        m_bytes.remove(from, to - from);
        m_cut = from;
    }
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    QByteArray bytes() const
    {
        if (m_left == 0)
            return m_bytes;
        QByteArray out = m_bytes;
        const QByteArray note = QByteArray("\n\u2026 ") + QByteArray::number(m_left) +
                                QByteArray(" bytes of output left out \u2026\n");
        out.insert(m_cut, note);
        return out;
    }

    // `bytes` as kept within `limit`.
    static QByteArray kept(const QByteArray& bytes, std::optional<qsizetype> limit)
    {
        KeptOutput output(limit);
        output.append(bytes);
        return output.bytes();
    }

private:
    static constexpr qsizetype trimStep = 64 * 1024;

    // The first character boundary at or after `at`.
    qsizetype characterStart(qsizetype at) const
    {
        while (at < m_bytes.size() && (uchar(m_bytes[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    }

    std::optional<qsizetype> m_limit;
    QByteArray m_bytes;
    qint64 m_left = 0;
    qsizetype m_cut = 0;
};

} // namespace core
