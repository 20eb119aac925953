// The activity log page against the guest simulator: failed starts, stops and restarts listed
// newest first with their badges, the empty state, Refresh, and the time stamps.
#include "../app/Screenshot.h"
#include "../guest-sim/SimFixture.h"

#include "assist/views/ActivityLogView.h"
#include "runners/AppModel.h"
#include "support/SourceFolders.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using simtest::awaitTask;

namespace {

// Must agree with the literal "local" in the request path that the second test builds by hand.
const QString kScope = QStringLiteral("local");

// Counts over the whole life of the fixture and never resets, so a caller compares against the
// running total.
int activityRequests(const simtest::SimFixture& sim)
{
    int count = 0;
    for (const auto& request : sim.sim.requests())
        count += request.path == u"/activity-log" ? 1 : 0;
    return count;
}

// Runs the call to its end and turns a core::Error into true. A call that succeeds gives false, so
// QVERIFY(fails(...)) also catches a failure that did not happen; any other exception passes
// through.
bool fails(QCoro::Task<> call)
{
    try {
        awaitTask(std::move(call));
    } catch (const core::Error&) {
        return true;
    }
    return false;
}

// The rows come in the order of the object tree, not by their place on screen, so index checks
// hold only while the view adds them newest first.
QList<ActivityLogRow*> rows(ActivityLogView& view)
{
    return view.findChildren<ActivityLogRow*>();
}

// A missing label reads as an empty string, so a comparison with the expected text fails instead
// of dereferencing null.
QString labelText(QWidget& row, const char* name)
{
    auto* label = row.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

} // namespace

// Qt Test runs the private slots in order and pairs timeText with timeText_data by name. The two
// view tests each build their own simulator, model and view, so neither depends on the other.
class TestActivityLog final : public QObject {
    Q_OBJECT
private slots:
    void unreachableGuestShowsTheEmptyState();
    void failedOperationsAreListedNewestFirst();
    void timeText_data();
    void timeText();
};

void TestActivityLog::unreachableGuestShowsTheEmptyState()
{
    // Declared first so that it is destroyed last, after the model and the view.
    simtest::SimFixture sim;
    testsupport::SourceFolders sourceFolders;
    // Never refreshed: the guest counts as unreachable.
    AppModel model(*sim.client, sourceFolders.dataFolder(), sourceFolders.folders());
    ActivityLogView view(model);
    // The spy must exist before show(), or it could miss the end of the first load.
    QSignalSpy finished(&view, &ActivityLogView::loadFinished);
    // Before the first load ends the content is the (empty) list, never the empty state.
    QCOMPARE(view.findChild<QStackedWidget*>()->currentWidget()->objectName(), u"activityList"_qs);
    view.show();
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(view.loadedOnce());
    QVERIFY(view.entries().isEmpty());
    // The load ended without asking the guest for its log.
    QCOMPARE(activityRequests(sim), 0);
    QCOMPARE(view.findChild<QStackedWidget*>()->currentWidget()->objectName(),
             u"activityEmptyState"_qs);
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("activityEmptyTitle"))->text(),
             u"No Errors Logged"_qs);
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("activity-log-empty")));
}

void TestActivityLog::failedOperationsAreListedNewestFirst()
{
    simtest::SimFixture sim;
    testsupport::SourceFolders sourceFolders;
    AppModel model(*sim.client, sourceFolders.dataFolder(), sourceFolders.folders());
    awaitTask(sim.client->provisionDocker());
    const QString id =
        awaitTask(sim.client->createBucket(kScope, QStringLiteral("Shop"), QStringLiteral("docker"),
                                           QStringLiteral("1")))
            .bucket.id;
    const QString path = u"/poc/local/buckets/" + id;
    // A docker Runner without a compose file does not start; the stop and restart fail on
    // injected faults; a successful call leaves no entry.
    QVERIFY(fails(sim.client->start(kScope, id, std::nullopt)));
    // The next stop must use this fault up: a later stop on the same path has to succeed, and
    // awaitTask would throw if it did not.
    sim.sim.addFault(
        {"POST", path + u"/stop", 500,
         R"({"error":"<h1>container</h1> is <img src='x.png'>stuck"})", {}, false, false, 1});
    QVERIFY(fails(sim.client->stop(kScope, id, std::nullopt)));
    sim.sim.addFault({"POST", path + u"/restart", 502, {}, {}, false, false, 1});
    QVERIFY(fails(sim.client->restart(kScope, id, std::nullopt)));
    awaitTask(sim.client->stop(kScope, id, std::nullopt));
    // Without this refresh the model would still count the guest as unreachable, as in the test
    // above.
    awaitTask(model.refresh());
    QVERIFY(model.serviceReachable());

    ActivityLogView view(model);
    view.resize(640, 400);
    QSignalSpy finished(&view, &ActivityLogView::loadFinished);
    view.show();
    QTRY_COMPARE(finished.size(), 1);
    // Four calls were made, start, stop, restart and stop, but the last succeeded. That leaves
    // three entries, with restart at 0, stop at 1 and start at 2.
    QCOMPARE(view.entries().size(), 3);
    QCOMPARE(view.entries().at(0).path, path + u"/restart");
    QCOMPARE(view.entries().at(1).path, path + u"/stop");
    QCOMPARE(view.entries().at(2).path, path + u"/start");
    const QList<ActivityLogRow*> shown = rows(view);
    QCOMPARE(shown.size(), 3);
    QCOMPARE(labelText(*shown.at(0), "activityStatus"), u"502"_qs);
    QCOMPARE(labelText(*shown.at(0), "activityRunner"), id);
    QCOMPARE(labelText(*shown.at(0), "activityMethod"), u"POST"_qs);
    // The guest's words are shown as written, never as markup.
    QCOMPARE(labelText(*shown.at(1), "activityMessage"),
             u"<h1>container</h1> is <img src='x.png'>stuck"_qs);
    // text() returns the raw string even when a label renders it as rich text, so the format needs
    // its own check.
    for (const char* name : {"activityStatus", "activityRunner", "activityMethod", "activityTime",
                             "activityMessage"})
        QCOMPARE(shown.at(1)->findChild<QLabel*>(QString::fromLatin1(name))->textFormat(),
                 Qt::PlainText);
    QCOMPARE(labelText(*shown.at(2), "activityStatus"), u"500"_qs);
    QCOMPARE(labelText(*shown.at(2), "activityMessage"),
             u"No compose file in the Runner folder"_qs);
    QCOMPARE(view.findChild<QStackedWidget*>()->currentWidget()->objectName(), u"activityList"_qs);
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("activity-log")));

    // Refresh: disabled with a spinner while it loads, then the new failure is there.
    sim.sim.addFault({"POST", path + u"/stop", 503, {}, {}, false, false, 1});
    QVERIFY(fails(sim.client->stop(kScope, id, std::nullopt)));
    auto* refresh = view.findChild<QPushButton*>(QStringLiteral("activityRefresh"));
    // The click is delivered synchronously, so the loading state is checked right after it, before
    // QTRY_COMPARE runs the event loop and lets the load finish.
    QTest::mouseClick(refresh, Qt::LeftButton);
    QVERIFY(view.loading());
    QVERIFY(!refresh->isEnabled());
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("activitySpinner"))->isHidden());
    // The spy already holds the signal of the first load, hence 2.
    QTRY_COMPARE(finished.size(), 2);
    QVERIFY(refresh->isEnabled());
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("activitySpinner"))->isHidden());
    // Three earlier failures and the new one. An old row still in the object tree would be counted
    // too.
    QCOMPARE(rows(view).size(), 4);
    QCOMPARE(view.entries().first().status, 503);
    // One request for each load: the first showing and Refresh.
    QCOMPARE(activityRequests(sim), 2);
}

void TestActivityLog::timeText_data()
{
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<bool>("asReceived");
    // With asReceived false the text must be reformatted; with true it must come back unchanged.
    QTest::newRow("fractional seconds") << u"2026-01-02T03:04:05.678Z"_qs << false;
    // 04:04:05.6 at +01:00 is 03:04:05.6 in UTC, so this row expects the same clock time as the
    // one above.
    QTest::newRow("with an offset") << u"2026-01-02T04:04:05.6+01:00"_qs << false;
    QTest::newRow("no fraction") << u"2026-01-02T03:04:05Z"_qs << true;
    QTest::newRow("no zone") << u"2026-01-02T03:04:05.678"_qs << true;
    QTest::newRow("not a time") << u"yesterday"_qs << true;
}

void TestActivityLog::timeText()
{
    QFETCH(QString, timestamp);
    QFETCH(bool, asReceived);
    const QString shown = ActivityLogRow::timeText(timestamp);
    if (asReceived) {
        QCOMPARE(shown, timestamp);
    } else {
        // Needed besides the next check, because a raw stamp such as 2026-01-02T03:04:05.678Z
        // already contains "3:04:05".
        QVERIFY2(shown != timestamp, qPrintable(shown));
        // Leaving out the leading zero accepts both "3:04:05" and "03:04:05".
        QVERIFY2(shown.contains(u"3:04:05"), qPrintable(shown)); // the test runs in UTC
    }
}

QTEST_MAIN(TestActivityLog)
#include "tst_activitylog.moc"
