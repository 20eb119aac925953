// velmora-cloud-sim: the stand-in of the Velmora account service as a program, for running the
// application on one machine. See README.md.

#include "CloudSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// Turns the command line into simulator options, starts listening and then runs the Qt event loop
// until the program ends. Unusable option values end it with exit code 2, a failed listen with 1.
// The addresses are printed only after listening has succeeded, so a script can wait for that
// output before it connects.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cloud-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local stand-in of the Velmora account service, from memory."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("TCP address to listen on, host:port."),
                                    QStringLiteral("host:port"), QStringLiteral("127.0.0.1:5180"));
    const QCommandLineOption state(QStringLiteral("state"),
                                   QStringLiteral("Folder that keeps the state between runs."),
                                   QStringLiteral("folder"));
    const QCommandLineOption jobPolls(
        QStringLiteral("live-app-job-polls"),
        QStringLiteral("How often a Live App job answers \"running\" before it ends."),
        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption domain(QStringLiteral("public-domain"),
                                    QStringLiteral("Domain of the public addresses handed out."),
                                    QStringLiteral("domain"),
                                    QStringLiteral(VELMORA_PUBLIC_DOMAIN));
    const QCommandLineOption noTerminal(QStringLiteral("no-terminal-access"),
                                        QStringLiteral("The account does not grant terminal "
                                                       "access."));
    parser.addOptions({listen, state, jobPolls, domain, noTerminal});
    // process() ends the program itself for --help and for unknown options, so the code below sees
    // only options defined above.
    parser.process(app);

    QTextStream err(stderr);
    cloudsim::Options options;
    options.stateFolder = parser.value(state);
    options.publicDomain = parser.value(domain);
    options.terminalAccess = !parser.isSet(noTerminal);
    bool pollsOk = false;
    options.liveAppJobPolls = parser.value(jobPolls).toInt(&pollsOk);
    // "abc" fails the conversion and -1 the range test; 0 is allowed and makes a job finish at its
    // first poll.
    if (!pollsOk || options.liveAppJobPolls < 0) {
        err << "velmora-cloud-sim: --live-app-job-polls takes a number\n";
        return 2;
    }
    const QString value = parser.value(listen);
    // The last colon separates the port, so an IPv6 address keeps its own: "::1:5180" splits into
    // "::1" and 5180.
    const qsizetype colon = value.lastIndexOf(u':');
    bool portOk = false;
    const uint port = value.mid(colon + 1).toUInt(&portOk);
    const QHostAddress address(value.left(colon));
    // Without a colon the index is -1, and with nothing before it 0; both are refused.
    // QHostAddress does not resolve names, so "localhost:5180" is refused as well.
    if (colon <= 0 || !portOk || port > 65535 || address.isNull()) {
        err << "velmora-cloud-sim: --listen takes host:port, e.g. 127.0.0.1:5180\n";
        return 2;
    }

    cloudsim::CloudSimulator simulator(options);
    if (!simulator.listen(address, static_cast<quint16>(port))) {
        err << "velmora-cloud-sim: cannot listen on " << value << '\n';
        return 1;
    }
    QTextStream out(stdout);
    // The ports are asked from the simulator after listening instead of being repeated from the
    // option.
    out << "listening on http://" << address.toString() << ':' << simulator.port() << "/\n"
        << "sidecar on " << address.toString() << ':' << simulator.sidecarPort() << '\n';
    // The stream's own buffer has to reach stdout first; only then can the C library's buffer be
    // flushed.
    out.flush();
    std::fflush(stdout); // a pipe does not flush by line
    return QCoreApplication::exec();
}
