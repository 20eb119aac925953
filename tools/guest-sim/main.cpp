// tarnwick-guest-sim: the guest simulator as a program, for running the application without a
// virtual machine. See README.md.

#include "GuestSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// Reads the command line, sets up the simulator, opens the requested listeners and runs the event
// loop. The data folder, the secret file and at least one of the two listeners are required; TCP
// and the Unix socket may be used together. Bad usage ends with status 2, a listener that cannot
// be opened with 1. Each opened listener is announced on stdout, while errors go to stderr.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-guest-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulates the Tarnwick service of the guest, from memory."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("TCP address to listen on, host:port."),
                                    QStringLiteral("host:port"));
    const QCommandLineOption socket(QStringLiteral("socket"),
                                    QStringLiteral("Unix socket path to listen on."),
                                    QStringLiteral("path"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Data folder; Runners live in <data>/buckets."),
                                  QStringLiteral("folder"));
    const QCommandLineOption secretFile(
        QStringLiteral("secret-file"),
        QStringLiteral("The secret file (guest-env-overrides.js), read for every request."),
        QStringLiteral("file"));
    const QCommandLineOption stepDelay(
        QStringLiteral("step-delay-ms"),
        QStringLiteral("Delay between steps of runtime installs and container starts."),
        QStringLiteral("ms"), QStringLiteral("500"));
    const QCommandLineOption dockerInstalled(QStringLiteral("docker-installed"),
                                             QStringLiteral("Start with Docker installed."));
    const QCommandLineOption wasmReady(QStringLiteral("wasm-ready"),
                                       QStringLiteral("Start with WebAssembly ready."));
    const QCommandLineOption codeVersion(QStringLiteral("code-version"),
                                         QStringLiteral("The code version /version reports."),
                                         QStringLiteral("text"), QStringLiteral("sim"));
    parser.addOptions(
        {listen, socket, data, secretFile, stepDelay, dockerInstalled, wasmReady, codeVersion});
    // Ends the program by itself for --help or an unknown option, so the code below sees only
    // options that parsed.
    parser.process(app);

    QTextStream err(stderr);
    if (!parser.isSet(data) || !parser.isSet(secretFile) ||
        (!parser.isSet(listen) && !parser.isSet(socket))) {
        err << "tarnwick-guest-sim: --data, --secret-file and --listen or --socket are needed\n";
        return 2;
    }
    guestsim::Options options;
    options.dataFolder = parser.value(data);
    bool delayOk = false;
    // Text that is no number gives 0 and clears delayOk, so the value counts only after the check
    // below. Without the option, the default "500" takes the same way.
    options.stepDelay = std::chrono::milliseconds(parser.value(stepDelay).toLongLong(&delayOk));
    options.dockerInstalled = parser.isSet(dockerInstalled);
    options.wasmReady = parser.isSet(wasmReady);
    options.codeVersion = parser.value(codeVersion);
    if (!delayOk || options.stepDelay.count() < 0) {
        err << "tarnwick-guest-sim: --step-delay-ms takes a number of milliseconds\n";
        return 2;
    }

    guestsim::GuestSimulator simulator(options);
    // Set before any listener opens, so the path is in place when the first request can arrive.
    simulator.setSecretFile(parser.value(secretFile));
    QTextStream out(stdout);
    if (parser.isSet(listen)) {
        const QString value = parser.value(listen);
        // The last colon, because an IPv6 address has its own: "[::1]:5175" splits at 5 into
        // "[::1]" and "5175", and the brackets are then removed for QHostAddress.
        const qsizetype colon = value.lastIndexOf(u':');
        bool portOk = false;
        const uint port = value.mid(colon + 1).toUInt(&portOk);
        QString host = value.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        const QHostAddress address(host);
        // A value without a colon gives -1 and is refused here. QHostAddress resolves no names, so
        // "localhost" is null and refused too. The range check must precede the cast to quint16,
        // which would turn 70000 into 4464.
        if (colon <= 0 || !portOk || port > 65535 || address.isNull()) {
            err << "tarnwick-guest-sim: --listen takes host:port, e.g. 127.0.0.1:5175\n";
            return 2;
        }
        if (!simulator.listen(address, static_cast<quint16>(port))) {
            err << "tarnwick-guest-sim: cannot listen on " << value << '\n';
            return 1;
        }
        // The port is asked of the simulator, not repeated from the option, which may have been 0.
        out << "listening on " << address.toString() << ':' << simulator.port() << '\n';
    }
    if (parser.isSet(socket)) {
        if (!simulator.listenLocal(parser.value(socket))) {
            err << "tarnwick-guest-sim: cannot listen on " << parser.value(socket) << '\n';
            return 1;
        }
        out << "listening on " << simulator.localSocketPath() << '\n';
    }
    // The stream has a buffer of its own, so it is emptied before stdout is. Both must happen
    // before exec(), which blocks: a program waiting on a pipe for the "listening on" line might
    // otherwise not get it.
    out.flush();
    std::fflush(stdout); // a pipe does not flush by line
    return QCoreApplication::exec();
}
