// Decodes a Runner-list reply of 1,000 Runners repeatedly and prints the time per decode.
// Usage: bench_guestdecode [iterations]

#include "BucketAPIClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

namespace {

// Entries are serialised by BucketSummary::toJson, so the payload uses that type's own field
// names, not a hand-written copy.
QByteArray runnerListReply(int runners)
{
    QJsonArray buckets;
    for (int i = 0; i < runners; ++i) {
        BucketSummary summary;
        summary.id = QStringLiteral("runner-%1").arg(i);
        summary.name = QStringLiteral("Runner %1").arg(i);
        summary.pocId = QStringLiteral("local");
        summary.type = i % 3 == 0 ? QStringLiteral("docker") : QStringLiteral("static");
        summary.state = i % 7 == 0 ? QStringLiteral("stopped") : QStringLiteral("running");
        summary.instances = 1 + i % 3;
        // Instances cycle through 1, 2 and 3, while the port list below holds three entries for
        // each Runner. The stride of 3 keeps ports distinct: Runner 1 gets 8003 to 8005.
        summary.ports = {8000 + 3 * i, 8001 + 3 * i, 8002 + 3 * i};
        summary.autoStart = i % 2 == 0;
        buckets.append(summary.toJson());
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("buckets"), buckets}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number parses as 0 and is raised to 1, so the divisions by iterations
    // below never divide by zero.
    const int iterations = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 200;
    const QByteArray reply = runnerListReply(1000);

    // One untimed decode to warm up, and to check the reply is what we think it is.
    if (BucketAPIClient::decode<BucketList>(reply).buckets.size() != 1000)
        return 1;

    QElapsedTimer timer;
    timer.start();
    // Summing the sizes makes the printed output depend on each decode's result.
    qsizetype total = 0;
    for (int i = 0; i < iterations; ++i)
        total += BucketAPIClient::decode<BucketList>(reply).buckets.size();
    // Read before any printing, so output costs nothing here. For example, 500,000,000 ns over 200
    // iterations gives 2.5 ms.
    const double perDecodeMs = double(timer.nsecsElapsed()) / 1e6 / iterations;

    QTextStream out(stdout);
    out << "Runner list of 1000 Runners (" << reply.size() << " bytes): " << iterations
        << " decodes, " << QString::number(perDecodeMs, 'f', 3) << " ms per decode ("
        << total / iterations << " Runners each)\n";
    return 0;
}
