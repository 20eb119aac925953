/*
 * Checks which configurations VirtualMachineConfiguration::validate() accepts, the exact message
 * for each one it refuses, and how a backend is picked by name. initTestCase() makes the files,
 * the folder and the pipe; valid() builds from them a configuration that passes. Each row of
 * validation_data() holds a change to that configuration and the expected error text, and
 * validation() applies the one and compares the other. The backend test changes an environment
 * variable of the whole process, so its steps depend on their order.
 */
#include "platform/vm/SocketConnection.h"
#include "platform/vm/VirtualMachine.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <unistd.h>

using platform::UniqueFd;
using platform::VirtualMachineConfiguration;
using platform::VirtualMachineError;
using Change = std::function<void(VirtualMachineConfiguration&)>;
// The rows carry functions as test data, and QTest stores each column's value through Qt's
// meta-type system, which has to know the type.
Q_DECLARE_METATYPE(Change)

class TestVirtualMachineConfiguration final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void limitsAreSane();
    void validation_data();
    void validation();
    void backendIsChosenByName();

private:
    // Needs initTestCase() to have run, because the paths and descriptors come from the members it
    // fills.
    VirtualMachineConfiguration valid() const;
    QString m_root;
    // These two own the pipe for the whole run. The configurations hold only the raw numbers from
    // get(), which stay valid as long as these members do.
    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
};

void TestVirtualMachineConfiguration::initTestCase()
{
    m_root = testsupport::scratchRoot() + u"/config";
    QDir().mkpath(m_root + u"/share");
    // The files are left empty. The "valid" row still expects no error, so validate() must not
    // demand any content in them.
    for (const char* name : {"disk.img", "efi-vars.fd"}) {
        QFile file(m_root + u'/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A pipe has one direction: fds[0] can only be read and fds[1] only written. The "serial ends
    // swapped" row depends on that.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    m_readEnd.reset(fds[0]);
    m_writeEnd.reset(fds[1]);
}

VirtualMachineConfiguration TestVirtualMachineConfiguration::valid() const
{
    VirtualMachineConfiguration config;
    config.cpuCount = 1;
    config.memorySize = VirtualMachineConfiguration::minimumAllowedMemorySize();
    config.efiVariableStorePath = m_root + u"/efi-vars.fd";
    // The same image is listed twice, the second time with the entry's second field set, so the
    // "valid" row also shows that a repeated path is accepted.
    config.storageDevices = {{m_root + u"/disk.img"}, {m_root + u"/disk.img", true}};
    config.natNetwork = true;
    config.directoryShares = {{QStringLiteral("bucketdata"), m_root + u"/share"}};
    config.socketDevice = true;
    config.consoleSerialPort =
        VirtualMachineConfiguration::SerialPort{m_readEnd.get(), m_writeEnd.get()};
    config.entropyDevice = true;
    return config;
}

void TestVirtualMachineConfiguration::limitsAreSane()
{
    QCOMPARE(VirtualMachineConfiguration::minimumAllowedCPUCount(), 1);
    QVERIFY(VirtualMachineConfiguration::maximumAllowedCPUCount() >= 1);
    QVERIFY(VirtualMachineConfiguration::maximumAllowedMemorySize() >=
            VirtualMachineConfiguration::minimumAllowedMemorySize());
    // Memory must be a whole number of mebibytes, so a maximum that is not a multiple of 1048576
    // could not itself be configured.
    QCOMPARE(VirtualMachineConfiguration::maximumAllowedMemorySize() % (1 << 20), 0u);
}

void TestVirtualMachineConfiguration::validation_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("error"); // empty: valid
    using C = VirtualMachineConfiguration;
    // The limits are asked for at run time and put into the expected messages. With a maximum of
    // 8, for example, the rows expect "0 is outside the allowed range 1 to 8" and "9 is outside".
    const int maxCpu = C::maximumAllowedCPUCount();
    const quint64 minMemory = C::minimumAllowedMemorySize();

    QTest::newRow("valid") << Change([](C&) {}) << QString();
    // Empty lists and an unset serial port must pass. The network, socket and entropy flags keep
    // the values from valid().
    QTest::newRow("no devices at all") << Change([](C& c) {
        c.storageDevices.clear();
        c.directoryShares.clear();
        c.consoleSerialPort.reset();
    }) << QString();
    QTest::newRow("no processor") << Change([](C& c) { c.cpuCount = 0; })
                                  << QStringLiteral("The processor count 0 is outside the allowed "
                                                    "range 1 to %1.")
                                         .arg(maxCpu);
    QTest::newRow("too many processors")
        << Change([maxCpu](C& c) { c.cpuCount = maxCpu + 1; })
        << QStringLiteral("The processor count %1 is outside the allowed range 1 to %2.")
               .arg(maxCpu + 1)
               .arg(maxCpu);
    // One whole mebibyte is taken off, so the size still obeys the mebibyte rule and only the
    // range is broken.
    QTest::newRow("too little memory")
        << Change([minMemory](C& c) { c.memorySize = minMemory - (1 << 20); })
        << QStringLiteral("The memory size of %1 bytes is outside the allowed range %2 to %3.")
               .arg(minMemory - (1 << 20))
               .arg(minMemory)
               .arg(C::maximumAllowedMemorySize());
    QTest::newRow("too much memory")
        << Change([](C& c) { c.memorySize = C::maximumAllowedMemorySize() + (1 << 20); })
        << QStringLiteral("The memory size of %1 bytes is outside the allowed range %2 to %3.")
               .arg(C::maximumAllowedMemorySize() + (1 << 20))
               .arg(minMemory)
               .arg(C::maximumAllowedMemorySize());
    QTest::newRow("memory not in whole MiB")
        << Change([minMemory](C& c) { c.memorySize = minMemory + 1; })
        << QStringLiteral("The memory size must be a whole number of mebibytes.");
    QTest::newRow("no variable store")
        << Change([](C& c) { c.efiVariableStorePath.clear(); })
        << QStringLiteral("The EFI boot loader has no variable store.");
    QTest::newRow("variable store missing")
        << Change([](C& c) { c.efiVariableStorePath += u".gone"; })
        << QStringLiteral("The EFI variable store cannot be read and written: %1/efi-vars.fd.gone")
               .arg(m_root);
    // The two good entries stay in front, so the error shows that the check goes on past the first
    // devices.
    QTest::newRow("disk missing") << Change([](C& c) {
        c.storageDevices.append({c.storageDevices.first().imagePath + u"x"});
    }) << QStringLiteral("The disk image does not exist: %1/disk.imgx").arg(m_root);
    // The path exists but is a folder, and it gets the same message as a path that does not exist.
    QTest::newRow("disk is a folder")
        << Change([this](C& c) { c.storageDevices = {{m_root + u"/share"}}; })
        << QStringLiteral("The disk image does not exist: %1/share").arg(m_root);
    QTest::newRow("empty tag") << Change([](C& c) { c.directoryShares.first().tag.clear(); })
                               << QStringLiteral("The share tag \"\" must be 1 to 31 bytes long.");
    // Each "t" is one byte, so 32 is the first length refused and the next row's 31 the last one
    // allowed.
    QTest::newRow("tag of 32 bytes") << Change([](C& c) {
        c.directoryShares.first().tag = QString(32, u't');
    }) << QStringLiteral("The share tag \"%1\" must be 1 to 31 bytes long.").arg(QString(32, u't'));
    QTest::newRow("tag of 31 bytes")
        << Change([](C& c) { c.directoryShares.first().tag = QString(31, u't'); }) << QString();
    // The tag holds a real line break, while the message must show it as a backslash and an "n",
    // which keeps the message on one line.
    QTest::newRow("tag with a line break")
        << Change([](C& c) { c.directoryShares.first().tag = QStringLiteral("a\nb"); })
        << QStringLiteral("The share tag \"a\\nb\" contains a control character.");
    QTest::newRow("tag twice") << Change([](C& c) {
        c.directoryShares.append(c.directoryShares.first());
    }) << QStringLiteral("The share tag \"bucketdata\" is used twice.");
    QTest::newRow("shared folder missing")
        << Change([](C& c) { c.directoryShares.first().hostPath += u"/gone"; })
        << QStringLiteral("The shared folder does not exist: %1/share/gone").arg(m_root);
    // Relies on the test process having no descriptor with the number 1000.
    QTest::newRow("serial input closed")
        << Change([](C& c) { c.consoleSerialPort->inputFd = 1000; })
        << QStringLiteral("The console serial port's input descriptor is not open.");
    // After the swap the input is the pipe's write end: open, but not readable. That is why the
    // message differs from the one in the row above.
    QTest::newRow("serial ends swapped") << Change([](C& c) {
        std::swap(c.consoleSerialPort->inputFd, c.consoleSerialPort->outputFd);
    }) << QStringLiteral("The console serial port's input descriptor cannot be read.");
}

void TestVirtualMachineConfiguration::validation()
{
    QFETCH(Change, change);
    QFETCH(QString, error);
    VirtualMachineConfiguration config = valid();
    change(config);
    try {
        config.validate();
        // Reached only if validate() did not throw. If a valid row throws, the comparison below
        // fails instead and prints the unexpected message next to the empty one.
        QVERIFY2(error.isEmpty(), "an invalid configuration was accepted");
    } catch (const VirtualMachineError& failure) {
        QCOMPARE(failure.description(), error);
    }
}

void TestVirtualMachineConfiguration::backendIsChosenByName()
{
    // Cleared first, so that the default does not depend on the environment the test was started
    // in.
    qunsetenv("VELMORA_VM_BACKEND");
    QCOMPARE(platform::makeVirtualMachineBackend()->name(), QStringLiteral("simulated"));
    QCOMPARE(platform::makeVirtualMachineBackend(QStringLiteral("qemu"))->name(),
             QStringLiteral("qemu"));
    // The variable replaces the default, but a name passed as an argument still wins over the
    // variable.
    qputenv("VELMORA_VM_BACKEND", "qemu");
    QCOMPARE(platform::makeVirtualMachineBackend()->name(), QStringLiteral("qemu"));
    QCOMPARE(platform::makeVirtualMachineBackend(QStringLiteral("simulated"))->name(),
             QStringLiteral("simulated"));
    // An unknown name must throw and not fall back to the default. The variable keeps this value
    // afterwards, so a test added after this one has to set its own.
    qputenv("VELMORA_VM_BACKEND", "vz");
    try {
        platform::makeVirtualMachineBackend();
        QFAIL("an unknown backend was made");
    } catch (const VirtualMachineError& error) {
        QCOMPARE(error.description(), QStringLiteral("Unknown virtual machine backend \"vz\"."));
    }
}

QTEST_GUILESS_MAIN(TestVirtualMachineConfiguration)
#include "tst_virtualmachineconfiguration.moc"
