// Verifies the SHA-256 of a 1 GiB file the way provisioning does and reports its throughput
// next to sha256sum's on the same file. Run by hand: bench_sha256 [folder] (default: the
// temporary folder). The file is random data, written once and removed afterwards.

#include "hosting/GuestProvisioner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const QString path = folder + QStringLiteral("/velmora-bench-sha256.bin");
    constexpr qint64 size = qint64(1) << 30;

    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out << "cannot write " << path << "\n";
            return 1;
        }
        QByteArray chunk(8 << 20, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (qint64 written = 0; written < size; written += chunk.size()) {
            random.fillRange(reinterpret_cast<quint32*>(chunk.data()),
                             chunk.size() / qsizetype(sizeof(quint32)));
            file.write(chunk);
        }
    }
    const auto mibPerSecond = [](qint64 ms) {
        return double(size) / (1 << 20) / (double(ms) / 1000.0);
    };

    // Warm the page cache once so both readers see the same conditions.
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            while (!file.read(8 << 20).isEmpty()) {
            }
        }
    }

    QElapsedTimer timer;
    timer.start();
    const QString ours = hosting::GuestProvisioner::sha256Hex(path);
    const qint64 oursMs = timer.elapsed();

    timer.restart();
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), {path});
    tool.waitForFinished(-1);
    const qint64 toolMs = timer.elapsed();
    const QString theirs = QString::fromLatin1(tool.readAllStandardOutput()).section(u' ', 0, 0);

    QFile::remove(path);
    out << "file:       1 GiB in " << folder << "\n";
    out << "sha256Hex:  " << oursMs << " ms, " << qRound(mibPerSecond(oursMs)) << " MiB/s\n";
    out << "sha256sum:  " << toolMs << " ms, " << qRound(mibPerSecond(toolMs)) << " MiB/s\n";
    out << "digests " << (ours == theirs ? "agree" : "DIFFER") << ": " << ours << "\n";
    return ours == theirs ? 0 : 1;
}
