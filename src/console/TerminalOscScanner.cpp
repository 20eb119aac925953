/*
 * Cuts hyperlink and clipboard commands out of a byte stream with a state machine that carries
 * over from one feed to the next. An ESC at the very end of a feed waits in escape, the digits
 * after ESC ] gather in m_held, and the payload gathers in m_payload until dispatch hands it to
 * the sink. A branch that leaves i unchanged gives the same byte to the next state. Between
 * unrelated streams call reset, or the second continues the first one's sequence.
 */
#include "TerminalOscScanner.h"

#include <cstring>

namespace {

constexpr char esc = '\x1b';
constexpr char bel = '\x07';
constexpr char can = '\x18';
constexpr char sub = '\x1a';
// Counts the two prefix bytes, so at most four digits are held; a fifth sends the prefix and its
// digits on to the emulator.
constexpr qsizetype maxNumberLength = 6; // "ESC ]" and a few digits

} // namespace

void TerminalOscScanner::reset()
{
    m_state = State::ground;
    m_held.clear();
    m_payload.clear();
    m_overflow = false;
}

// The sink receives m_payload itself, which is emptied right after the call, so a sink that keeps
// the payload needs its own copy.
void TerminalOscScanner::dispatch(Sink& sink)
{
    if (!m_overflow)
        sink.command(m_kind, m_payload);
    m_payload.clear();
    if (m_payload.capacity() > 64 * 1024)
        m_payload.squeeze();
    m_overflow = false;
    m_state = State::ground;
}

void TerminalOscScanner::feed(const char* data, std::size_t size, Sink& sink)
{
    std::size_t i = 0;
    while (i < size) {
        switch (m_state) {
        case State::ground: {
            // Plain runs and every other escape sequence go through in one piece; only the
            // start of an operating-system command splits the run.
            const std::size_t start = i;
            for (;;) {
                const void* found = std::memchr(data + i, esc, size - i);
                if (!found) {
                    sink.passThrough(data + start, size - start);
                    return;
                }
                const std::size_t at = static_cast<const char*>(found) - data;
                if (at + 1 == size) {
                    if (at > start)
                        sink.passThrough(data + start, at - start);
                    m_state = State::escape; // decided by the next feed
                    return;
                }
                if (data[at + 1] == ']') {
                    if (at > start)
                        sink.passThrough(data + start, at - start);
                    m_held = QByteArrayLiteral("\x1b]");
                    m_state = State::number;
                    i = at + 2;
                    break;
                }
                // This ESC stays in the run. The search resumes at the very next byte, so in ESC
                // ESC ] the second ESC is still found.
                i = at + 1;
            }
            break;
        }
        case State::escape:
            // An escape held from the previous feed.
            if (data[i] == ']') {
                m_held = QByteArrayLiteral("\x1b]");
                m_state = State::number;
                ++i;
            } else {
                sink.passThrough(&esc, 1);
                m_state = State::ground; // the byte is looked at again there
            }
            break;
        case State::number: {
            const char c = data[i];
            if (c >= '0' && c <= '9' && m_held.size() < maxNumberLength) {
                m_held.append(c);
                ++i;
            } else if (c == ';' && (m_held == "\x1b]8" || m_held == "\x1b]52")) {
                m_kind = m_held == "\x1b]8" ? Kind::hyperlink : Kind::clipboard;
                m_held.clear();
                m_payload.clear();
                m_overflow = false;
                m_state = State::capture;
                ++i;
            } else {
                // Another command: the emulator handles it from its first byte.
                sink.passThrough(m_held.constData(), m_held.size());
                // For ESC ]0;title the held ESC ]0 has just gone out, and the semicolon, not yet
                // consumed, follows from ground.
                m_held.clear();
                m_state = State::ground;
            }
            break;
        }
        case State::capture: {
            std::size_t j = i;
            while (j < size) {
                const char c = data[j];
                if (c == bel || c == esc || c == can || c == sub)
                    break;
                ++j;
            }
            if (!m_overflow) {
                const qsizetype limit = m_kind == Kind::hyperlink ? hyperlinkLimit : clipboardLimit;
                // A hyperlink payload of exactly 8,192 bytes is kept; one byte more drops it
                // whole. After that, bytes are only skipped up to the terminator, so the payload
                // stops growing and none of it reaches the emulator.
                if (m_payload.size() + qsizetype(j - i) > limit) {
                    m_overflow = true;
                    m_payload.clear();
                } else {
                    m_payload.append(data + i, qsizetype(j - i));
                }
            }
            if (j == size)
                return;
            const char terminator = data[j];
            i = j + 1;
            if (terminator == bel) {
                dispatch(sink);
            } else if (terminator == esc) {
                m_state = State::captureEscape;
            } else {
                // Cancelled: the command is dropped.
                m_payload.clear();
                m_overflow = false;
                m_state = State::ground;
            }
            break;
        }
        case State::captureEscape:
            if (data[i] == '\\') {
                ++i;
                dispatch(sink);
            } else {
                // Any other escape ends the command unfinished and starts a sequence of its own.
                m_payload.clear();
                m_overflow = false;
                // The byte after the ESC is not consumed, so escape judges it: ] opens a new
                // command, while for [ the ESC is passed on first and [ follows from ground.
                m_state = State::escape;
            }
            break;
        }
    }
}
