// A stand-in for qemu-system-*, for the QEMU backend's tests. It records its arguments (one a
// line) in $FAKE_QEMU_ARGS, writes a boot line on its standard output (the console), connects
// to the QMP client socket named by "-chardev socket,id=qmp,path=…", and speaks enough QMP:
// the greeting, qmp_capabilities, system_powerdown (then SHUTDOWN from the guest and exit),
// quit (then SHUTDOWN from the host and exit). Each "-chardev socket,…,server=on" becomes a
// listening Unix socket that echoes each connection and answers "bye\n" at end of input.
// With $FAKE_QEMU_PID it writes its process id there.
// $FAKE_QEMU_MODE changes the behaviour: "fail" (an error on standard error, exit 1),
// "ignore-quit", "pause" (a disk error and STOP after negotiation), "host-shutdown".
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMap>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Splits a QEMU option string at single commas into key and value. A doubled comma is a literal
// comma, so "socket,path=/a,,b,server=on" gives type "socket", path "/a,b" and server "on". A key
// given twice keeps its last value.
QMap<QString, QString> options(const QString& text)
{
    QMap<QString, QString> out;
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u',') {
            // Skips the second comma of the pair. Of three in a row, the first two become one
            // literal comma and the third ends the part.
            if (i + 1 < text.size() && text.at(i + 1) == u',') {
                current += u',';
                ++i;
                continue;
            }
            parts.append(current);
            current.clear();
            continue;
        }
        current += text.at(i);
    }
    // No comma follows the last part, so it is added here; without this the final option would be
    // lost.
    parts.append(current);
    for (const QString& part : parts) {
        // Only the first '=' separates, so a value may contain more of them. A part with none,
        // like the leading "socket", is filed under "type", which main() looks up.
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0)
            out.insert(QStringLiteral("type"), part);
        else
            out.insert(part.left(eq), part.mid(eq + 1));
    }
    return out;
}

// Binds and listens before returning, but accepts only once main() runs the event loop. A host
// that connects in between waits in the backlog instead of being refused.
void echoServer(const QString& path)
{
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 1) != 0) {
        std::fprintf(stderr, "fake-qemu: cannot listen on %s\n", encoded.constData());
        ::_exit(1);
    }
    auto* acceptor = new QSocketNotifier(server, QSocketNotifier::Read, qApp);
    QObject::connect(acceptor, &QSocketNotifier::activated, qApp, [server] {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0)
            return;
        // Each connection gets its own notifier, so several can be echoed in turn on the one
        // thread.
        auto* reader = new QSocketNotifier(client, QSocketNotifier::Read, qApp);
        QObject::connect(reader, &QSocketNotifier::activated, qApp, [client, reader] {
            char buffer[16384];
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            // A positive count is echoed and the connection stays open. Zero (the host shut down
            // its sending side) or an error falls through to the farewell, which a half-closed
            // host can still read.
            if (n > 0) {
                (void)!::write(client, buffer, size_t(n));
                return;
            }
            (void)!::write(client, "bye\n", 4);
            // Disabled before the descriptor is closed, so the event loop stops watching a number
            // the system may reuse. Deletion is deferred because this code runs inside the
            // notifier's own signal.
            reader->setEnabled(false);
            reader->deleteLater();
            ::close(client);
        });
    });
}

// The QEMU side of one QMP connection. It connects as the client, greets first, then answers
// commands one line at a time; the mode only changes what follows negotiation and "quit".
class Qmp final : public QObject {
public:
    Qmp(const QString& path, QString mode)
        : m_mode(std::move(mode))
    {
        // The event loop is not running yet, so the connection is waited for here, at most five
        // seconds.
        m_socket.connectToServer(path);
        if (!m_socket.waitForConnected(5000)) {
            std::fprintf(stderr, "fake-qemu: cannot connect to %s\n", qPrintable(path));
            ::_exit(1);
        }
        connect(&m_socket, &QLocalSocket::readyRead, this, &Qmp::read);
        send(
            {{QStringLiteral("QMP"), QJsonObject{{QStringLiteral("version"), QJsonObject{}},
                                                 {QStringLiteral("capabilities"), QJsonArray{}}}}});
    }

private:
    // Compact JSON has no line breaks of its own, so the "\r\n" marks the end of exactly one
    // message.
    void send(const QJsonObject& message)
    {
        m_socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + "\r\n");
        m_socket.flush();
    }
    void sendEvent(const QString& name, const QJsonObject& data)
    {
        send({{QStringLiteral("event"), name},
              {QStringLiteral("data"), data},
              {QStringLiteral("timestamp"),
               QJsonObject{{QStringLiteral("seconds"), 1}, {QStringLiteral("microseconds"), 0}}}});
    }
    // Does not return, so commands still in the buffer after a shutdown are never answered.
    // "guest" tells the host who caused the end: true for a powerdown, false for "quit" and the
    // host signal.
    [[noreturn]] void exitNow(const QString& reason, bool guest)
    {
        sendEvent(QStringLiteral("SHUTDOWN"),
              {{QStringLiteral("guest"), guest}, {QStringLiteral("reason"), reason}});
        // _exit() runs no destructors and no event loop, so bytes still queued in the socket would
        // be lost without this wait.
        m_socket.waitForBytesWritten(2000);
        ::_exit(0);
    }
    // One readyRead may bring half a command or several. Complete lines are handled in order and
    // the rest stays in m_buffer: after {"execute":"quit"}, a newline and {"ex, only {"ex is kept.
    void read()
    {
        m_buffer += m_socket.readAll();
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
            // Text that is not a JSON object gives an empty object, hence an empty name, and is
            // answered with an error.
            const QJsonObject command = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            const QString name = command.value(QStringLiteral("execute")).toString();
            // Echoed in each reply, so the host can match it to its command. If the command had no
            // id, the value is undefined and QJsonObject leaves the key out.
            const QJsonValue id = command.value(QStringLiteral("id"));
            const QJsonObject ok{{QStringLiteral("return"), QJsonObject{}},
                                 {QStringLiteral("id"), id}};
            if (!m_negotiated && name != u"qmp_capabilities") {
                send({{QStringLiteral("error"),
                       QJsonObject{{QStringLiteral("class"), QStringLiteral("CommandNotFound")},
                                   {QStringLiteral("desc"),
                                    QStringLiteral("Expecting capabilities negotiation with "
                                                   "'qmp_capabilities'")}}},
                      {QStringLiteral("id"), id}});
            } else if (name == u"qmp_capabilities") {
                m_negotiated = true;
                send(ok);
                // The reply to the negotiation goes out before these events, so the host sees its
                // command succeed first.
                if (m_mode == u"pause") {
                    // Sent ahead of STOP, so the host already knows the disk error when it hears
                    // of the pause.
                    sendEvent(QStringLiteral("BLOCK_IO_ERROR"),
                          {{QStringLiteral("device"), QStringLiteral("disk0")},
                           {QStringLiteral("operation"), QStringLiteral("write")},
                           {QStringLiteral("action"), QStringLiteral("stop")},
                           {QStringLiteral("reason"), QStringLiteral("No space left on device")}});
                    sendEvent(QStringLiteral("STOP"), {});
                } else if (m_mode == u"host-shutdown") {
                    exitNow(QStringLiteral("host-signal"), false);
                }
            } else if (name == u"system_powerdown") {
                send(ok);
                std::printf("reached target power off\n");
                // _exit() does not flush stdio, so without this the console line would be lost
                // when standard output is a pipe.
                std::fflush(stdout);
                exitNow(QStringLiteral("guest-shutdown"), true);
            } else if (name == u"quit") {
                send(ok);
                // In "ignore-quit" mode the command is acknowledged but the process lives on, so
                // the host must end it another way.
                if (m_mode != u"ignore-quit")
                    exitNow(QStringLiteral("host-qmp-quit"), false);
            } else {
                send(
                    {{QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("class"), QStringLiteral("CommandNotFound")},
                                  {QStringLiteral("desc"),
                                   QStringLiteral("The command %1 has not been found").arg(name)}}},
                     {QStringLiteral("id"), id}});
            }
        }
    }

    QLocalSocket m_socket;
    QString m_mode;
    // Received bytes that do not yet form a whole line.
    QByteArray m_buffer;
    bool m_negotiated = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = qEnvironmentVariable("FAKE_QEMU_MODE");

    const QString record = qEnvironmentVariable("FAKE_QEMU_ARGS");
    if (!record.isEmpty()) {
        // The file is closed at the end of this block, before the boot line is printed, so a test
        // that has seen that line can read the arguments. Mode "fail" records them too.
        QFile file(record);
        if (file.open(QIODevice::WriteOnly))
            file.write(arguments.join(u'\n').toUtf8() + '\n');
    }
    const QString pidFile = qEnvironmentVariable("FAKE_QEMU_PID");
    if (!pidFile.isEmpty()) {
        QFile file(pidFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(QCoreApplication::applicationPid()));
    }
    std::printf("fake firmware boot\n");
    std::fflush(stdout);
    if (mode == u"fail") {
        std::fprintf(stderr, "qemu-system-x86_64: -drive if=none: Could not open "
                             "'ubuntu.img': Permission denied\n");
        return 1;
    }

    QString qmpPath;
    // Stops one short of the end, since the option's value is the next argument; a trailing
    // "-chardev" is ignored.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) != u"-chardev")
            continue;
        const auto chardev = options(arguments.at(i + 1));
        if (chardev.value(QStringLiteral("type")) != u"socket")
            continue;
        // Tested before the id, so a listening socket is never taken for the QMP one.
        if (chardev.value(QStringLiteral("server")) == u"on")
            echoServer(chardev.value(QStringLiteral("path")));
        else if (chardev.value(QStringLiteral("id")) == u"qmp")
            qmpPath = chardev.value(QStringLiteral("path"));
    }
    if (qmpPath.isEmpty()) {
        std::fprintf(stderr, "fake-qemu: no QMP socket\n");
        return 1;
    }
    // Created after the loop, when every echo socket is listening, so the host can connect to them
    // as soon as it reads the greeting.
    Qmp qmp(qmpPath, mode);
    return app.exec();
}
