#pragma once

// What the controller's tests share: a scripted machine, a guest build folder with its disk and
// seed images, a manual clock and sleeper, and a controller built over them whose state changes
// are recorded. `init` and `cleanup` run around every test.

#include "ControllerTestSupport.h"
#include "support/FakeVirtualMachine.h"

#include "hosting/VMController.h"
#include "support/ManualClock.h"

#include <QObject>
#include <QTest>

#include <chrono>
#include <memory>

namespace vmtest {

using hosting::VMController;
using testsupport::FakeMachineScript;
using testsupport::FakeVirtualMachine;

class ControllerFixture : public QObject {
protected:
    void init();
    void cleanup();

    std::unique_ptr<VMController> makeController(bool seed = true, quint64 memory = 1ULL << 30,
                                                 int cpus = 2);
    void startRunning(VMController& controller);
    FakeVirtualMachine* machine() { return m_script->currentMachine(); }
    template <typename F> void onMachine(F f)
    {
        FakeVirtualMachine* m = machine();
        QVERIFY(m);
        QMetaObject::invokeMethod(
            m, [m, f] { f(*m); }, Qt::BlockingQueuedConnection);
    }
    bool leaseIsFree() const;
    // Attaches the console shell and returns the guest's end of it.
    int attachShell(VMController& controller);

    QString m_root;
    QString m_guest;
    QString m_disk;
    std::shared_ptr<FakeMachineScript> m_script;
    testsupport::ManualClock m_clock;
    // How long a write to the shell waits for room before the rest is dropped.
    std::chrono::milliseconds m_shellStallLimit{100};
    testsupport::ManualSleeper* m_sleeper = nullptr;
    vmtest::Recorder* m_recorder = nullptr;
    std::unique_ptr<vmtest::Recorder> m_recorderOwner;
};

} // namespace vmtest
