// The overview page of every Runner type, running, stopped and failed, drawn offscreen into
// <build>/screenshots/bucketdetail-<type>-<state>.png.

#include "../app/Screenshot.h"
#include "DetailFixture.h"

#include "runner-detail/views/OverviewTab.h"

#include <QLabel>

using namespace std::chrono_literals;
using detailtest::Fixture;

// Pairs seven Runner types with three states in a data table and, for each pair, prepares a
// simulated guest, opens the Runner's page against it and saves one picture. What a state needs,
// such as the link, the reserved port or the failed start, is set up before the controller and the
// page are made. Every row has its own fixture, so no fault or link reaches the next one.
class TestBucketDetailScreens final : public QObject {
    Q_OBJECT
private slots:
    void everyTypeAndState_data();
    void everyTypeAndState();
};

void TestBucketDetailScreens::everyTypeAndState_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("state");
    for (const char* type :
         {"static", "nodejs", "python", "php", "wasm", "docker", "docker-compose"})
        for (const char* state : {"running", "stopped", "failed"})
            QTest::addRow("%s-%s", type, state)
                << QString::fromLatin1(type) << QString::fromLatin1(state);
}

void TestBucketDetailScreens::everyTypeAndState()
{
    QFETCH(QString, type);
    QFETCH(QString, state);
    Fixture f;
    QVERIFY(f.listening);
    // Dereferenced unchecked, so the table may hold only state names that this function knows.
    const RollupState rollup = *rollupStateFromRawValue(state);
    BucketSummary bucket = f.create(u"My " + type + u" app", type, rollup);
    QVERIFY(!bucket.id.isEmpty());

    if (state == u"running") {
        // Connected, with a public address and a reserved port.
        VelmoraLink link;
        link.projectName = QStringLiteral("demo");
        link.publicURL = QStringLiteral("https://demo.example.net");
        link.address = QStringLiteral("10.8.0.2");
        link.connectionApplied = true;
        f.account.setLink(link);
        f.account.setGreen(true);
        // value(0) gives a default value instead of failing when the Runner has no port.
        f.model->setReservedPorts({{25565, QStringLiteral("tcp"), bucket.ports.value(0),
                                    QStringLiteral("203.0.113.7"), QStringLiteral("Minecraft")}},
                                  bucket.id);
    } else if (state == u"failed") {
        // The last start failed; the guest's words stay on the page.
        guestsim::GuestSimulator::Fault fault;
        fault.method = "POST";
        fault.path = Fixture::runnerPath(bucket.id, QStringLiteral("start"));
        fault.status = 500;
        fault.body = R"({"error":"Port 8080 is already in use"})";
        f.sim.addFault(fault);
        testsupport::waitFor(f.model->start(bucket));
        // The start was only refused, so the simulator is given the state directly; the summary is
        // then read again because the copy from create is older.
        f.sim.forceRunnerState(bucket.id, rollup);
        bucket = f.refreshed(bucket.id);
    }

    auto controller = f.controller(bucket);
    auto page = f.page(controller);
    // The status arrives later, and the checks below read widgets that depend on it.
    QTRY_VERIFY(controller->status().has_value());
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("stateText"))->text(), state);
    QCOMPARE(page->findChild<QLabel*>(QStringLiteral("startError"))->isVisible(),
             state == u"failed");
    QCOMPARE(page->overview()->instanceRows().size(), 1);
    QVERIFY(apptest::saveScreenshot(*page, u"bucketdetail-" + type + u'-' + state));
}

QTEST_MAIN(TestBucketDetailScreens)
#include "tst_bucketdetailscreens.moc"
