#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

// The simulated guest's console shell on socket port 1024: it prints a prompt, echoes what it
// is sent as a terminal in echo mode would, and on the line "sudo -n systemctl poweroff" asks
// the machine to power off. "exit" or "logout" (or end of input) ends a session.
//
// It stands for a program inside the guest, so it runs on a thread of its own: a host that
// blocks writing to it never stops it from reading. Output it cannot write at once is kept
// and written when the socket takes more, so it never blocks either.
class SimulatedConsoleShell final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* prompt = "ostrel:~$ ";
    static constexpr const char* powerOffCommand = "sudo -n systemctl poweroff";

    explicit SimulatedConsoleShell(QObject* parent = nullptr);
    ~SimulatedConsoleShell() override;

    // Both take effect on the shell's own thread; call them through the event loop.
    // Serves one connection; the shell owns `fd` from now on.
    void addSession(int fd);
    // Closes every session, as a machine that goes away would.
    void closeAll();

signals:
    void powerOffRequested();

private:
    class Session;
    void removeSession(Session* session);

    std::vector<std::unique_ptr<Session>> m_sessions;
};

} // namespace platform
