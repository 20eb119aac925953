/*
 * Acts as a small line-based terminal on each descriptor given to addSession. Notifiers wake a
 * session when bytes can be read or written; readInput passes input byte by byte to take, which
 * hands each finished line to run. Output goes through send into m_pending, and flush writes as
 * much as the socket accepts. A session that ends calls removeSession, which deletes it later from
 * the event loop. Nothing here is locked, so sessions and their list must be used on the shell's
 * thread only.
 */
#include "SimulatedConsoleShell.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

class SimulatedConsoleShell::Session final {
public:
    Session(SimulatedConsoleShell* shell, int fd)
        : m_shell(shell)
        , m_fd(fd)
    {
        // readInput and flush both loop until the call would block, so a blocking descriptor would
        // hang the thread that serves all sessions.
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        m_reader = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        m_writer = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        // Stays off until flush leaves bytes behind; a socket with room would otherwise fire it on
        // every turn of the event loop.
        m_writer->setEnabled(false);
        QObject::connect(m_reader.get(), &QSocketNotifier::activated, shell,
                         [this] { readInput(); });
        QObject::connect(m_writer.get(), &QSocketNotifier::activated, shell, [this] { flush(); });
        send(QByteArrayLiteral("Velmora simulated guest console\r\n") + prompt);
    }

    ~Session()
    {
        // The notifiers go before the descriptor, so that none watches a closed or reused number.
        m_reader.reset();
        m_writer.reset();
        ::close(m_fd);
    }

    // Stops reading and writing; the session is deleted soon after.
    void retire()
    {
        m_reader->setEnabled(false);
        m_writer->setEnabled(false);
    }

private:
    void readInput()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    // False means removeSession has run: the rest of the buffer is dropped and the
                    // descriptor is not read again.
                    if (!take(buffer[i]))
                        return; // the session ended
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            m_shell->removeSession(this); // end of input or a broken connection
            return;
        }
    }

    // Handles one input byte; false when the session ended.
    bool take(char c)
    {
        // For "a\r\n" the '\r' ends the line and the '\n' is swallowed, while "\n\n" still counts
        // as two line ends.
        const bool afterReturn = m_lastWasReturn;
        m_lastWasReturn = c == '\r';
        if (c == '\n' && afterReturn)
            return true; // "\r\n" is one line end
        if (c == '\r' || c == '\n') {
            send(QByteArrayLiteral("\r\n"));
            const QByteArray line = m_line.trimmed();
            m_line.clear();
            return run(line);
        }
        if (c == 0x7f || c == 0x08) {
            if (!m_line.isEmpty()) {
                // Drop the last character with all its UTF-8 continuation bytes.
                qsizetype cut = m_line.size() - 1;
                // With "a\xc3\xa9" in the line, cut starts at 2, steps back over the continuation
                // byte to 1, and leaves "a".
                while (cut > 0 && (uchar(m_line.at(cut)) & 0xc0) == 0x80)
                    --cut;
                m_line.truncate(cut);
                send(QByteArrayLiteral("\b \b"));
            }
            return true;
        }
        if (c == 0x03) {
            m_line.clear();
            send(QByteArrayLiteral("^C\r\n") + prompt);
            return true;
        }
        // Ends the session on an empty line only; after other input the byte is kept and echoed
        // like an ordinary one.
        if (c == 0x04 && m_line.isEmpty()) {
            m_shell->removeSession(this);
            return false;
        }
        m_line.append(c);
        send(QByteArray(1, c));
        return true;
    }

    // Gets the trimmed line and returns what take returns. A power-off keeps the session open
    // without a new prompt; an unknown or empty line just gets the prompt.
    bool run(const QByteArray& line)
    {
        if (line == powerOffCommand) {
            send(QByteArrayLiteral("Powering off.\r\n"));
            emit m_shell->powerOffRequested();
            return true;
        }
        if (line == "exit" || line == "logout") {
            m_shell->removeSession(this);
            return false;
        }
        send(prompt);
        return true;
    }

    void send(const QByteArray& bytes)
    {
        m_pending += bytes;
        flush();
    }

    void flush()
    {
        while (!m_pending.isEmpty()) {
            const ssize_t n = ::write(m_fd, m_pending.constData(), size_t(m_pending.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n <= 0) {
                m_pending.clear(); // the host went away; its reader notices the end
                break;
            }
            m_pending.remove(0, n);
        }
        // Bytes left over turn the write notifier on, which calls flush again once there is room;
        // an empty buffer turns it off.
        m_writer->setEnabled(!m_pending.isEmpty());
    }

    SimulatedConsoleShell* m_shell;
    int m_fd;
    std::unique_ptr<QSocketNotifier> m_reader;
    std::unique_ptr<QSocketNotifier> m_writer;
    QByteArray m_line;
    QByteArray m_pending;
    bool m_lastWasReturn = false;
};

SimulatedConsoleShell::SimulatedConsoleShell(QObject* parent)
    : QObject(parent)
{
}

SimulatedConsoleShell::~SimulatedConsoleShell() = default;

void SimulatedConsoleShell::addSession(int fd)
{
    m_sessions.push_back(std::make_unique<Session>(this, fd));
}

void SimulatedConsoleShell::closeAll()
{
    m_sessions.clear();
}

void SimulatedConsoleShell::removeSession(Session* session)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->get() == session) {
            // Destroyed after the notifier's signal returns, not inside it.
            session->retire();
            // Ownership leaves the list before the erase, which would otherwise delete a session
            // whose readInput is still on the stack.
            it->release();
            m_sessions.erase(it);
            QMetaObject::invokeMethod(
                this, [session] { delete session; }, Qt::QueuedConnection);
            return;
        }
    }
}

} // namespace platform
