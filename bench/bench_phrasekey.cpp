// Derives the recovery-phrase key (PBKDF2-HMAC-SHA256, 600,000 rounds, 32 bytes) the way a
// backup does and times it next to "openssl kdf" deriving the same key from the same phrase
// and salt. Run by hand: bench_phrasekey [phrase]. Each is run three times; the best counts.
// The target: ours within 1.2 times the tool's (the tool's time includes starting it).

#include "backups/BackupRecovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

#include <algorithm>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString phrase =
        argc > 1 ? QString::fromLocal8Bit(argv[1])
                 : QStringLiteral("amber-copper-delta-falcon-garnet-harbor-island-juniper");
    const QString normalised = BackupRecovery::normalisedPhrase(phrase);
    const QString salt = QString::fromLatin1(BackupRecovery::pbkdf2Salt());

    qint64 oursMs = std::numeric_limits<qint64>::max();
    QByteArray ours;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        ours = BackupRecovery::phraseToScalar(phrase);
        oursMs = std::min(oursMs, timer.elapsed());
    }

    qint64 toolMs = std::numeric_limits<qint64>::max();
    QByteArray theirs;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        QProcess tool;
        tool.start(QStringLiteral("openssl"),
                   {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"),
                    QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA256"),
                    QStringLiteral("-kdfopt"), u"pass:" + normalised, QStringLiteral("-kdfopt"),
                    u"salt:" + salt, QStringLiteral("-kdfopt"),
                    u"iter:" + QString::number(BackupRecovery::rounds), QStringLiteral("PBKDF2")});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
            out << "openssl kdf failed: " << tool.readAllStandardError() << "\n";
            return 1;
        }
        toolMs = std::min(toolMs, timer.elapsed());
        theirs = QByteArray::fromHex(tool.readAllStandardOutput().trimmed().replace(':', ""));
    }

    const double ratio = double(oursMs) / double(std::max<qint64>(toolMs, 1));
    out << "rounds:        " << BackupRecovery::rounds << "\n";
    out << "phraseToScalar " << oursMs << " ms\n";
    out << "openssl kdf    " << toolMs << " ms\n";
    out << "ratio          " << QString::number(ratio, 'f', 2) << " (target at most 1.20)\n";
    out << "keys " << (ours == theirs ? "agree" : "DIFFER") << ": " << ours.toHex() << "\n";
    return ours == theirs && ratio <= 1.2 ? 0 : 1;
}
