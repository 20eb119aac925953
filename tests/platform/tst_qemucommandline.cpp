/*
 * Checks how a machine description becomes a list of QEMU arguments, and which firmware and
 * variable store go with it. The argument test compares against lists written out in full, so the
 * order counts as well as the content. Most firmware tests put small dummy files into m_fw, a
 * folder that init names anew for each run, and search only there. The sizes of those files
 * matter: a store belongs to the firmware whose variables template is equally long.
 */
#include "platform/vm/QemuCommandLine.h"
#include "platform/vm/QemuVirtualMachine.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace platform;
using Config = VirtualMachineConfiguration;

// Both types are columns of the argument table, which needs them known to Qt's type system.
Q_DECLARE_METATYPE(platform::VirtualMachineConfiguration)
Q_DECLARE_METATYPE(platform::QemuLaunchPlan)

class TestQemuCommandLine final : public QObject {
    Q_OBJECT
private slots:
    void init();

    void arguments_data();
    void arguments();
    void findsFirmwarePairs();
    void choosesTheFirmwareThatFitsTheStore_data();
    void choosesTheFirmwareThatFitsTheStore();
    void findsTheInstalledOvmfPackage();
    void variableStoreIsAPrivateCopyOfTheTemplate();

private:
    void writeFile(const QString& name, qsizetype size);
    // The current test's firmware folder, set by init. It has no trailing slash, so users add one.
    QString m_fw;
};

// Qt Test calls this before each test function and again before each row of a table. The static
// counter outlives the single call and gives fw1, fw2 and so on, so files written for one row are
// not found by the next.
void TestQemuCommandLine::init()
{
    static int run = 0;
    m_fw = testsupport::scratchRoot() + u"/fw" + QString::number(++run);
    QDir().mkpath(m_fw);
}

// Fills the file with bytes whose value is the length of its name, which lets a later check
// recognise a copy: OVMF_VARS_4M.fd has 15 characters, so each of its bytes is 15.
void TestQemuCommandLine::writeFile(const QString& name, qsizetype size)
{
    QFile file(m_fw + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, char(name.size())));
}

void TestQemuCommandLine::arguments_data()
{
    QTest::addColumn<Config>("config");
    QTest::addColumn<QemuLaunchPlan>("plan");
    QTest::addColumn<QStringList>("expected");

    // The list ends with -machine on purpose: its value depends on the architecture and is the
    // first element each row adds.
    const QStringList common = {
        QStringLiteral("-nodefaults"), QStringLiteral("-no-user-config"),
        QStringLiteral("-display"),    QStringLiteral("none"),
        QStringLiteral("-machine"),
    };
    // The last arguments of each row. -mon finds its socket through the id qmp, and mode=control
    // selects the machine-readable protocol instead of the human monitor.
    const QStringList qmp = {QStringLiteral("-chardev"),
                             QStringLiteral("socket,id=qmp,path=/run/v/qmp.sock"),
                             QStringLiteral("-mon"), QStringLiteral("chardev=qmp,mode=control")};

    Config minimal;
    minimal.cpuCount = 2;
    // 4 shifted by 30 bits is 4 GiB, which must appear as 4096M. The ull suffix keeps the shift
    // out of int, where it would overflow.
    minimal.memorySize = 4ull << 30;
    minimal.efiVariableStorePath = QStringLiteral("/g/efi-vars.fd");
    // Architecture and acceleration are left at their defaults, and the first row thereby pins
    // them: q35 and tcg are what a plan gives when nothing else is set.
    QemuLaunchPlan plan;
    plan.firmwareCodePath = QStringLiteral("/fw/OVMF_CODE_4M.fd");
    plan.qmpSocketPath = QStringLiteral("/run/v/qmp.sock");
    // Without KVM the CPU model has to be max, since host is only available with hardware
    // acceleration.
    QTest::newRow("minimal x86_64 without KVM")
        << minimal << plan
        << common +
               QStringList{QStringLiteral("q35"),
                           QStringLiteral("-accel"),
                           QStringLiteral("tcg"),
                           QStringLiteral("-cpu"),
                           QStringLiteral("max"),
                           QStringLiteral("-smp"),
                           QStringLiteral("2"),
                           QStringLiteral("-m"),
                           QStringLiteral("4096M"),
                           QStringLiteral("-drive"),
                           QStringLiteral(
                               "if=pflash,format=raw,unit=0,readonly=on,file=/fw/OVMF_CODE_4M.fd"),
                           QStringLiteral("-drive"),
                           QStringLiteral("if=pflash,format=raw,unit=1,file=/g/efi-vars.fd")} +
               qmp;

    // What the controller builds: root, seed and docker disks, NAT, the shares in order, the
    // socket device, the console and entropy.
    Config full = minimal;
    // The position in this list gives the ids disk0, disk1 and disk2. The seed disk leaves its
    // cache fields out, and its expected arguments equal those of Cached and Full. The comma in
    // the third path must come out doubled, as QEMU would otherwise start a new option there.
    full.storageDevices = {
        {QStringLiteral("/g/ubuntu.img"), false, Config::CachingMode::Cached,
         Config::SynchronizationMode::Full},
        {QStringLiteral("/g/seed.img"), true},
        {QStringLiteral("/sys,tem/docker.img"), false, Config::CachingMode::Cached,
         Config::SynchronizationMode::Full},
    };
    full.natNetwork = true;
    // Shares are numbered in the same way, from share0 on. The third one is read-only and has a
    // comma in its path, so it covers readonly=on and the doubling of commas for -fsdev.
    full.directoryShares = {
        {QStringLiteral("tarnwick"), QStringLiteral("/src")},
        {QStringLiteral("bucketdata"), QStringLiteral("/data")},
        {QStringLiteral("velmoravolumes"), QStringLiteral("/Velmora, Volumes"), true}};
    full.socketDevice = true;
    // Neither number turns up in the expected arguments: the console is attached to the standard
    // input and output of the QEMU process.
    full.consoleSerialPort = Config::SerialPort{5, 6};
    full.entropyDevice = true;
    QemuLaunchPlan kvmPlan = plan;
    kvmPlan.kvm = true;
    // Each port becomes a socket and a serial port named after it, such as port1024. They share
    // the bus vser0 with the console, so the virtio-serial-pci device has to come before all of
    // them on the command line.
    kvmPlan.forwardedPorts = {{1024u, QStringLiteral("/run/v/port-1024.sock")},
                              {5175u, QStringLiteral("/run/v/port-5175.sock")}};
    QTest::newRow("the controller's machine with KVM")
        << full << kvmPlan
        << common +
               QStringList{
                   QStringLiteral("q35"),
                   QStringLiteral("-accel"),
                   QStringLiteral("kvm"),
                   QStringLiteral("-cpu"),
                   QStringLiteral("host"),
                   QStringLiteral("-smp"),
                   QStringLiteral("2"),
                   QStringLiteral("-m"),
                   QStringLiteral("4096M"),
                   QStringLiteral("-drive"),
                   QStringLiteral(
                       "if=pflash,format=raw,unit=0,readonly=on,file=/fw/OVMF_CODE_4M.fd"),
                   QStringLiteral("-drive"),
                   QStringLiteral("if=pflash,format=raw,unit=1,file=/g/efi-vars.fd"),
                   QStringLiteral("-drive"),
                   QStringLiteral("if=none,id=disk0,format=raw,file=/g/ubuntu.img,readonly=off,"
                                  "cache.direct=off,cache.no-flush=off"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-blk-pci,drive=disk0"),
                   QStringLiteral("-drive"),
                   QStringLiteral("if=none,id=disk1,format=raw,file=/g/seed.img,readonly=on,"
                                  "cache.direct=off,cache.no-flush=off"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-blk-pci,drive=disk1"),
                   QStringLiteral("-drive"),
                   QStringLiteral(
                       "if=none,id=disk2,format=raw,file=/sys,,tem/docker.img,readonly=off,"
                       "cache.direct=off,cache.no-flush=off"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-blk-pci,drive=disk2"),
                   QStringLiteral("-netdev"),
                   QStringLiteral("user,id=net0"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-net-pci,netdev=net0"),
                   QStringLiteral("-fsdev"),
                   QStringLiteral("local,id=share0,path=/src,security_model=none"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-9p-pci,fsdev=share0,mount_tag=tarnwick"),
                   QStringLiteral("-fsdev"),
                   QStringLiteral("local,id=share1,path=/data,security_model=none"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-9p-pci,fsdev=share1,mount_tag=bucketdata"),
                   QStringLiteral("-fsdev"),
                   QStringLiteral("local,id=share2,path=/Velmora,, Volumes,security_model=none,"
                                  "readonly=on"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-9p-pci,fsdev=share2,mount_tag=velmoravolumes"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-serial-pci,id=vser0"),
                   QStringLiteral("-chardev"),
                   QStringLiteral("stdio,id=console0,signal=off"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtconsole,bus=vser0.0,chardev=console0"),
                   QStringLiteral("-chardev"),
                   QStringLiteral(
                       "socket,id=port1024,path=/run/v/port-1024.sock,server=on,wait=off"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtserialport,bus=vser0.0,chardev=port1024,"
                                  "name=io.velmora.port.1024"),
                   QStringLiteral("-chardev"),
                   QStringLiteral(
                       "socket,id=port5175,path=/run/v/port-5175.sock,server=on,wait=off"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtserialport,bus=vser0.0,chardev=port5175,"
                                  "name=io.velmora.port.5175"),
                   QStringLiteral("-object"),
                   QStringLiteral("rng-random,id=rng0,filename=/dev/urandom"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-rng-pci,rng=rng0")} +
               qmp;

    // Starts from minimal again, not from full, so only the differences set here can add
    // arguments.
    Config arm = minimal;
    arm.cpuCount = 4;
    // 1536 MiB is one and a half GiB, so a size rounded to whole GiB would show up here.
    arm.memorySize = 1536ull << 20;
    // The opposite of the earlier disks: Uncached turns cache.direct on, and None turns
    // cache.no-flush on.
    arm.storageDevices = {{QStringLiteral("/g/scratch.img"), false, Config::CachingMode::Uncached,
                           Config::SynchronizationMode::None}};
    arm.socketDevice = true; // no ports forwarded: no virtio-serial either
    QemuLaunchPlan armPlan = plan;
    // The architecture changes the machine type from q35 to virt, while the CPU model depends on
    // KVM in both cases.
    armPlan.architecture = QemuArchitecture::Aarch64;
    armPlan.kvm = true;
    armPlan.firmwareCodePath = QStringLiteral("/fw/AAVMF_CODE.fd");
    QTest::newRow("aarch64, uncached disk without flushes")
        << arm << armPlan
        << common +
               QStringList{
                   QStringLiteral("virt"),
                   QStringLiteral("-accel"),
                   QStringLiteral("kvm"),
                   QStringLiteral("-cpu"),
                   QStringLiteral("host"),
                   QStringLiteral("-smp"),
                   QStringLiteral("4"),
                   QStringLiteral("-m"),
                   QStringLiteral("1536M"),
                   QStringLiteral("-drive"),
                   QStringLiteral("if=pflash,format=raw,unit=0,readonly=on,file=/fw/AAVMF_CODE.fd"),
                   QStringLiteral("-drive"),
                   QStringLiteral("if=pflash,format=raw,unit=1,file=/g/efi-vars.fd"),
                   QStringLiteral("-drive"),
                   QStringLiteral("if=none,id=disk0,format=raw,file=/g/scratch.img,readonly=off,"
                                  "cache.direct=on,cache.no-flush=on"),
                   QStringLiteral("-device"),
                   QStringLiteral("virtio-blk-pci,drive=disk0")} +
               qmp;
}

void TestQemuCommandLine::arguments()
{
    QFETCH(Config, config);
    QFETCH(QemuLaunchPlan, plan);
    QFETCH(QStringList, expected);
    const QStringList actual = qemuArguments(config, plan);
    // Comparing element by element before the sizes makes a failure show the first argument that
    // differs. The smaller of the two sizes keeps both accesses in range.
    for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i)
        QCOMPARE(actual.at(i), expected.at(i));
    // Catches arguments missing or left over at the end, which the loop does not reach.
    QCOMPARE(actual.size(), expected.size());
}

// A pair is a code file together with the variables template of the same build. The files are
// written with the older build first, so the expected order cannot come from the order of
// creation.
void TestQemuCommandLine::findsFirmwarePairs()
{
    writeFile(QStringLiteral("OVMF_CODE.fd"), 20);
    writeFile(QStringLiteral("OVMF_VARS.fd"), 2);
    writeFile(QStringLiteral("OVMF_CODE_4M.fd"), 40);
    writeFile(QStringLiteral("OVMF_VARS_4M.fd"), 4);
    // This code file and the template after it are variants with other endings. They must neither
    // form a pair nor be mixed into the plain ones.
    writeFile(QStringLiteral("OVMF_CODE_4M.secboot.fd"), 40);
    writeFile(QStringLiteral("OVMF_VARS_4M.ms.fd"), 4);
    // The order is part of the result: the 4M build comes first, and the choice without an
    // existing store falls on the first pair.
    const QList<QemuFirmware> expected = {{m_fw + u"/OVMF_CODE_4M.fd", m_fw + u"/OVMF_VARS_4M.fd"},
                                          {m_fw + u"/OVMF_CODE.fd", m_fw + u"/OVMF_VARS.fd"}};
    QCOMPARE(findQemuFirmware(QemuArchitecture::X86_64, {m_fw}), expected);
    // The names searched for depend on the architecture, so a folder full of x86_64 firmware
    // yields nothing for aarch64.
    QCOMPARE(findQemuFirmware(QemuArchitecture::Aarch64, {m_fw}), QList<QemuFirmware>());

    // Code without its variables template is no pair.
    QVERIFY(QFile::remove(m_fw + u"/OVMF_VARS_4M.fd"));
    // Only the 4M pair drops out, although its code file is still there; the older pair moves up
    // to first place.
    QCOMPARE(findQemuFirmware(QemuArchitecture::X86_64, {m_fw}), expected.mid(1));
}

// The templates written by the test are 4 bytes long for the first pair and 2 for the second. A
// store of 2 bytes therefore selects index 1, and one of 3 bytes fits neither.
void TestQemuCommandLine::choosesTheFirmwareThatFitsTheStore_data()
{
    QTest::addColumn<qsizetype>("storeSize"); // -1: no store yet
    QTest::addColumn<int>("chosen");          // -1: refused
    QTest::newRow("no store: the best pair") << qsizetype(-1) << 0;
    QTest::newRow("store of the first build") << qsizetype(4) << 0;
    QTest::newRow("store of the older build") << qsizetype(2) << 1;
    QTest::newRow("store of unknown firmware") << qsizetype(3) << -1;
}

void TestQemuCommandLine::choosesTheFirmwareThatFitsTheStore()
{
    QFETCH(qsizetype, storeSize);
    QFETCH(int, chosen);
    writeFile(QStringLiteral("OVMF_CODE_4M.fd"), 40);
    writeFile(QStringLiteral("OVMF_VARS_4M.fd"), 4);
    writeFile(QStringLiteral("OVMF_CODE.fd"), 20);
    writeFile(QStringLiteral("OVMF_VARS.fd"), 2);
    // The store has a folder of its own, apart from the one that is searched for firmware.
    const QString store = m_fw + u"/store/efi-vars.fd";
    QDir().mkpath(m_fw + u"/store");
    // With -1 no file is created, which stands for a machine that has not been started before.
    if (storeSize >= 0) {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(storeSize, 'v'));
    }
    const auto candidates = findQemuFirmware(QemuArchitecture::X86_64, {m_fw});
    // A store that fits no firmware has to be refused. Falling back to the first pair would start
    // the machine with variables laid out for another build.
    if (chosen < 0) {
        QVERIFY_THROWS_EXCEPTION(VirtualMachineError, chooseQemuFirmware(candidates, store));
        return;
    }
    QCOMPARE(chooseQemuFirmware(candidates, store), candidates.at(chosen));
}

// Searches the default folders of the real system, so the result depends on the installed package;
// without its folder the test is skipped.
void TestQemuCommandLine::findsTheInstalledOvmfPackage()
{
    if (!QFile::exists(QStringLiteral("/usr/share/OVMF")))
        QSKIP("the ovmf package is not installed (scripts/setup.sh installs it)");
    const auto found = findQemuFirmware(QemuArchitecture::X86_64);
    QVERIFY(!found.isEmpty());
    QCOMPARE(found.first(), (QemuFirmware{QStringLiteral("/usr/share/OVMF/OVMF_CODE_4M.fd"),
                                          QStringLiteral("/usr/share/OVMF/OVMF_VARS_4M.fd")}));
    try {
        // With no candidates at all the choice must throw, and the message has to tell the user
        // which package to install.
        chooseQemuFirmware({}, QStringLiteral("/nowhere"));
        QFAIL("no firmware was accepted");
    } catch (const VirtualMachineError& error) {
        QVERIFY(error.description().contains(u"install the ovmf package"));
    }
}

void TestQemuCommandLine::variableStoreIsAPrivateCopyOfTheTemplate()
{
    writeFile(QStringLiteral("OVMF_CODE_4M.fd"), 40);
    writeFile(QStringLiteral("OVMF_VARS_4M.fd"), 4);
    QemuMachineOptions options;
    // Limits the backend to the dummy files, so firmware installed on the system cannot influence
    // the result.
    options.firmwareFolders = {m_fw};
    const QemuMachineBackend backend(options);
    const QString store = m_fw + u"/efi-vars.fd";
    backend.createEfiVariableStore(store);

    QFile copy(store);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    // Four bytes of value 15 are expected. The code file's name is just as long and gives the same
    // byte, so it is the size, 4 and not 40, that shows the template was copied.
    QCOMPARE(copy.readAll(), QByteArray(4, char(QStringLiteral("OVMF_VARS_4M.fd").size())));
    // Clears the owner's read and write bits and requires that nothing is left: no access for
    // group or others, and no execute bit.
    QCOMPARE(copy.permissions() &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    // An existing store is never replaced.
    QVERIFY_THROWS_EXCEPTION(VirtualMachineError, backend.createEfiVariableStore(store));
}

// Uses a core application without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestQemuCommandLine)
#include "tst_qemucommandline.moc"
