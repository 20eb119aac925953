// Starts the crash-reporting client over a spool folder, then crashes the way it is told:
// "signal" raises SIGSEGV, "throw" lets an exception escape. Used by tst_crashreporter.
#include "platform/linux/SpoolCrashReportClient.h"

#include <QCoreApplication>

#include <csignal>
#include <stdexcept>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    platform::SpoolCrashReportClient client({QString::fromLocal8Bit(argv[1])});
    platform::CrashReportClient::Options options;
    options.destination = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    options.release = QStringLiteral("helper@1+2");
    if (!client.start(options))
        return 3;
    if (qstrcmp(argv[2], "signal") == 0)
        std::raise(SIGSEGV);
    if (qstrcmp(argv[2], "throw") == 0)
        throw std::runtime_error("helper failed in /home/jane/work");
    return 0;
}
