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
        if (m_limit && m_bytes.size() > *m_limit + trimStep)
            trim(m_bytes, m_left, m_cut);
    }
    void append(const QByteArray& bytes) { append(bytes.constData(), bytes.size()); }

    // What is kept, at most the limit and the line about the bytes left out.
    QByteArray bytes() const
    {
        QByteArray out = m_bytes;
        qint64 left = m_left;
        qsizetype cut = m_cut;
        if (m_limit && out.size() > *m_limit)
            trim(out, left, cut);
        if (left == 0)
            return out;
        const QByteArray note = QByteArray("\n\u2026 ") + QByteArray::number(left) +
                                QByteArray(" bytes of output left out \u2026\n");
        out.insert(cut, note);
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

    // Keeps the first and the last half of the limit of `bytes`, counting what goes in `left`
    // and noting in `cut` where it went.
    void trim(QByteArray& bytes, qint64& left, qsizetype& cut) const
    {
        const qsizetype from = characterStart(bytes, *m_limit / 2);
        const qsizetype to = characterStart(bytes, bytes.size() - *m_limit / 2);
        if (to <= from)
            return;
        left += to - from;
        bytes.remove(from, to - from);
        cut = from;
    }

    // The first character boundary at or after `at`.
    static qsizetype characterStart(const QByteArray& bytes, qsizetype at)
    {
        while (at < bytes.size() && (uchar(bytes[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    }

    std::optional<qsizetype> m_limit;
    QByteArray m_bytes;
    qint64 m_left = 0;
    qsizetype m_cut = 0;
};

} // namespace core
