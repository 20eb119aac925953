// "seq 1 N" (N = 2,000,000 unless given) on a pseudo-terminal, twice: read by a plain blocking
// reader that only counts the bytes, and shown by the Local Terminal's screen (its model, the
// terminal view, painted on a shown window). Prints both times, their ratio and the longest time
// the event loop went without a turn while the screen was busy (a 5 ms timer's largest gap).

#include "console/TerminalSessionModel.h"
#include "console/views/TerminalWorkspaceView.h"
#include "platform/linux/PTYProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// seconds, bytes
std::pair<double, qint64> plainReader(const QByteArray& count)
{
    QElapsedTimer clock;
    clock.start();
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execl("/usr/bin/seq", "seq", "1", count.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0)
            total += got;
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the program is gone
    }
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return {double(clock.nsecsElapsed()) / 1e9, total};
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const QByteArray count = argc > 1 ? QByteArray(argv[1]) : QByteArray("2000000");
    QTextStream out(stdout);

    const auto [plainSeconds, plainBytes] = plainReader(count);
    out << "plain reader:   " << plainSeconds << " s for " << plainBytes << " bytes\n";
    out.flush();

    // The login shell is a script that runs the program in its place.
    QTemporaryDir folder;
    const QString script = folder.path() + QStringLiteral("/seq-shell");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("#!/bin/sh\nexec /usr/bin/seq 1 " + count + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    TerminalSessionModel::Options options;
    options.environment.insert(QStringLiteral("SHELL"), script);
    options.workingDirectory = folder.path();
    options.startShell = [](const TerminalSessionModel::ShellLaunch& launch, QObject* parent) {
        return new platform::PTYProcess(launch.program, launch.arguments, launch.environment,
                                        launch.workingDirectory, launch.columns, launch.rows,
                                        parent);
    };
    QElapsedTimer clock;
    clock.start();
    auto* model = new TerminalSessionModel(QStringLiteral("Local Terminal"), QStringLiteral("box"),
                                           QStringLiteral("bench"), folder.path(), {},
                                           std::move(options));
    TerminalWorkspaceView screen(model);
    screen.resize(760, 480);
    screen.show();

    qint64 longestGap = 0;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    lastTick = clock.elapsed();
    ticker.start();
    QObject::connect(model, &TerminalSessionModel::isConnectedChanged, &application, [&] {
        if (model->hasExited())
            application.quit();
    });
    application.exec();
    const double screenSeconds = double(clock.nsecsElapsed()) / 1e9;
    out << "local terminal: " << screenSeconds << " s (" << screenSeconds / plainSeconds
        << "x the plain reader), longest event-loop gap " << longestGap << " ms\n";
    out << "last number stored: "
        << (model->lines().contains(QString::fromLatin1(count)) ? "yes" : "NO") << "\n";
    return 0;
}
