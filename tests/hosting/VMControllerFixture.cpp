// The controller tests' shared fixture.

#include "VMControllerFixture.h"

#include "hosting/DiskImageLease.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

using hosting::DiskImageLease;
using hosting::VMState;
using testsupport::FakeMachineScript;
using namespace std::chrono_literals;

namespace vmtest {

// Sets up a new guest folder with disk and seed images for each test, and builds controllers over
// a scripted machine. init has to run before makeController, which uses its paths, script and
// recorder; startRunning and attachShell then act on the controller returned. The environment
// refers to the fixture's clock and to the fixture itself, so a controller must not outlive it.
void ControllerFixture::init()
{
    m_shellStallLimit = 100ms;
    static int run = 0;
    m_root = testsupport::scratchRoot() + u"/controller" + QString::number(++run);
    QDir(m_root).removeRecursively();
    m_guest = m_root + u"/Tarnwick/guest-build";
    QVERIFY(QDir().mkpath(m_guest));
    QVERIFY(QDir().mkpath(m_root + u"/data"));
    QVERIFY(QDir().mkpath(m_root + u"/source"));
    m_disk = m_guest + u"/ubuntu.img";
    for (const QString& name : {QStringLiteral("ubuntu.img"), QStringLiteral("seed.img")}) {
        QFile file(m_guest + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\0'));
    }
    m_script = std::make_shared<FakeMachineScript>();
    m_recorderOwner = std::make_unique<vmtest::Recorder>();
    m_recorder = m_recorderOwner.get();
    m_sleeper = nullptr;
    m_clock.setWallNow(QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC));
}

void ControllerFixture::cleanup()
{
    m_script.reset();
}

std::unique_ptr<VMController> ControllerFixture::makeController(bool seed, quint64 memory, int cpus)
{
    VMController::GuestImage image;
    image.boot.diskImageURL = m_disk;
    if (seed)
        image.boot.cloudInitSeedURL = m_guest + u"/seed.img";
    image.boot.variableStoreURL = m_guest + u"/efi-vars.fd";
    image.sharedDirectories = {{QStringLiteral("tarnwick"), m_root + u"/source"},
                               {QStringLiteral("bucketdata"), m_root + u"/data"}};
    VMController::Environment environment;
    environment.backend = std::make_shared<testsupport::FakeVirtualMachineBackend>(m_script);
    environment.makeSleeper = [this] {
        auto sleeper = std::make_unique<testsupport::ManualSleeper>();
        // A borrowed pointer: ownership leaves with the return, and a later call of the lambda
        // replaces what is remembered here.
        m_sleeper = sleeper.get();
        return sleeper;
    };
    environment.clock = &m_clock;
    environment.shellWriteStallLimit = m_shellStallLimit;
    auto controller = std::make_unique<VMController>(image, memory, cpus, environment);
    m_recorder->install(*controller);
    return controller;
}

void ControllerFixture::startRunning(VMController& controller)
{
    controller.start();
    QTRY_COMPARE(m_recorder->lastState(), VMState::running());
}

bool ControllerFixture::leaseIsFree() const
{
    try {
        // Finds out by trying: LeaseError means the lease is held, while another kind of exception
        // passes on to the caller.
        DiskImageLease lease(m_disk);
        return true;
    } catch (const DiskImageLease::LeaseError&) {
        return false;
    }
}

int ControllerFixture::attachShell(VMController& controller)
{
    controller.connectShell(VMController::consoleShellPort, 150);
    // On failure QTRY_COMPARE does a plain return, which a function returning int cannot contain,
    // hence the lambda. The list must hold exactly one true.
    [&] { QTRY_COMPARE(m_recorder->ready(), QList<bool>{true}); }();
    return m_script->takeGuestEnd(VMController::consoleShellPort);
}

} // namespace vmtest
