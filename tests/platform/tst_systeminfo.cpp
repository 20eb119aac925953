/*
 * Compares the amount of memory that LinuxSystemInfo reports with the figure the running kernel
 * publishes, and skips where that figure cannot be read.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

class TestSystemInfo final : public QObject {
    Q_OBJECT
private slots:
    void physicalMemoryMatchesTheKernel();
};

// The kernel's own figure, MemTotal in /proc/meminfo, agrees with ours to within one page.
void TestSystemInfo::physicalMemoryMatchesTheKernel()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        QSKIP("/proc/meminfo is not readable here");
    // The multiline option lets ^ and $ match at each line, as the entry is one of many in the
    // text.
    const auto match = QRegularExpression(QStringLiteral("^MemTotal:\\s+(\\d+) kB$"),
                                          QRegularExpression::MultilineOption)
                           .match(QString::fromLatin1(meminfo.readAll()));
    QVERIFY(match.hasMatch());
    // The kernel's "kB" are units of 1024 bytes.
    const std::uint64_t kernelBytes = match.captured(1).toULongLong() * 1024;

    const std::uint64_t bytes = platform::LinuxSystemInfo().physicalMemoryBytes();
    QVERIFY(bytes > 0);
    // Subtracts the smaller from the larger, because an unsigned difference below zero would wrap
    // to a huge value.
    const std::uint64_t difference =
        bytes > kernelBytes ? bytes - kernelBytes : kernelBytes - bytes;
    QVERIFY2(difference < std::uint64_t(::sysconf(_SC_PAGESIZE)),
             qPrintable(QStringLiteral("%1 vs %2").arg(bytes).arg(kernelBytes)));
}

QTEST_GUILESS_MAIN(TestSystemInfo)
#include "tst_systeminfo.moc"
