#pragma once

// What the hosting loop's tests share: the real Runner model over the in-process guest simulator,
// a window's side of the loop, and a log of the refreshes, port refreshes and account calls in
// the order they happened. `init` and `cleanup` run around every test.

#include "app/HostingLoop.h"

#include "account-model/ProtectionModel.h"
#include "guest-sim/SimFixture.h"
#include "support/FakeEncryptedSpace.h"
#include "support/FakeVelmoraModel.h"
#include "support/ManualSleeper.h"
#include "support/SourceFolders.h"

#include <QObject>

#include <memory>

namespace hostingloop {

using testsupport::FakeVelmoraModel;

inline BucketSummary listed(const QString& id, const QString& name, std::optional<QString> type,
                            QList<qint64> ports, const QString& state = QStringLiteral("running"))
{
    BucketSummary runner;
    runner.id = id;
    runner.name = name;
    runner.type = std::move(type);
    runner.state = state;
    runner.instances = 1;
    runner.ports = std::move(ports);
    return runner;
}

inline VelmoraLink demoLink()
{
    VelmoraLink link;
    link.projectName = QStringLiteral("demo");
    link.publicURL = QStringLiteral("https://demo.example.net");
    link.address = QStringLiteral("10.8.0.2");
    link.connectionApplied = true;
    return link;
}

// One window's side: its account, its toasts and its loop over the shared Runner model.
struct Window {
    Window(
        AppModel& model, ProtectionModel& protection, core::Sleeper& sleeper, const bool& running,
        std::function<void()> heal = [] {})
    {
        encryptedSpace.onHeal = std::move(heal);
        loop = std::make_unique<app::HostingLoop>(
            model, account, protection, [&running] { return running; },
            [this](const app::RunnerToast& toast) { toasts.append(toast); }, sleeper,
            encryptedSpace);
    }

    testsupport::FakeEncryptedSpace encryptedSpace;
    FakeVelmoraModel account;
    QList<app::RunnerToast> toasts;
    std::unique_ptr<app::HostingLoop> loop;
};

class Fixture : public QObject {
protected:
    void init();
    void cleanup();

    QString createRunner(const QString& name, const QString& type = QStringLiteral("static"));
    // Serves this Runner list in place of the guest's own, for every later list request.
    void serveList(const QList<BucketSummary>& runners);
    // Logs refreshes, port refreshes and heals (note) among the window's account calls.
    void recordLog(Window& window);
    void note(const QString& entry);
    void logAccountCalls();
    // The log since the last call, with the account calls made meanwhile put in their place.
    QStringList takeLog();
    static guestsim::GuestSimulator::Fault fault(const QString& path, QByteArray method = {});
    bool waitForSleep() const;
    int refreshes() const;

    std::unique_ptr<simtest::SimFixture> guest;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MemoryProtectionModel> protection;
    std::unique_ptr<testsupport::ManualSleeper> sleeper;
    bool running = false;
    QStringList log;
    FakeVelmoraModel* loggedAccount = nullptr;
    qsizetype accountCallsSeen = 0;
};

} // namespace hostingloop
