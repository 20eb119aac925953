#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>

// Takes the operating-system commands that the emulator library cannot hold out of a terminal's
// byte stream: hyperlinks ("ESC ] 8 ; params ; uri") and clipboard writes ("ESC ] 52 ; …"). The
// library keeps such strings in a small fixed buffer and offers no callback for them, so they
// are cut out here, whole, and everything else passes through unchanged. A sequence may be split
// across any number of feeds; a prefix that might start one is held until the next feed decides.
class TerminalOscScanner final {
public:
    enum class Kind { hyperlink, clipboard };

    // Longest payloads taken; a longer sequence is consumed and dropped.
    static constexpr qsizetype hyperlinkLimit = 8 * 1024;
    static constexpr qsizetype clipboardLimit = 4 * 1024 * 1024;

    class Sink {
    public:
        virtual ~Sink() = default;
        // Bytes for the emulator, in order.
        virtual void passThrough(const char* data, std::size_t size) = 0;
        // A complete sequence: the payload after "8;" or "52;", without its terminator.
        virtual void command(Kind kind, const QByteArray& payload) = 0;
    };

    void feed(const char* data, std::size_t size, Sink& sink);
    // Forgets a partly seen sequence (held bytes are dropped).
    void reset();

private:
    enum class State { ground, escape, number, capture, captureEscape };

    void dispatch(Sink& sink);

    State m_state = State::ground;
    QByteArray m_held;    // "ESC ]" and the digits seen so far
    QByteArray m_payload; // the captured payload
    Kind m_kind = Kind::hyperlink;
    bool m_overflow = false;
};
