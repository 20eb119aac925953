// A Runner's log page against the guest simulator: the first fetch, the service chips and the
// search, following and pausing on a manual clock, the line count, a failed fetch, wrapping,
// scrolling and copying what is shown.
#include "../app/Screenshot.h"
#include "../guest-sim/SimFixture.h"

#include "assist/views/BucketLogsDetail.h"
#include "runners/AppModel.h"
#include "support/ManualSleeper.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using simtest::awaitTask;

namespace {

const QString kScope = QStringLiteral("local");

struct LogsFixture {
    LogsFixture()
        : model(*sim.client)
    {
        const CreateBucketResponse created = awaitTask(sim.client->createBucket(
            kScope, QStringLiteral("Shop"), QStringLiteral("docker"), QStringLiteral("1")));
        id = created.bucket.id;
        awaitTask(model.refresh());
    }

    BucketSummary bucket() const
    {
        for (const BucketSummary& b : model.buckets()) {
            if (b.id == id)
                return b;
        }
        qFatal("no such Runner");
    }

    std::unique_ptr<BucketLogsDetail> page()
    {
        BucketLogsDetail::Dependencies dependencies;
        dependencies.sleeper = &sleeper;
        auto view = std::make_unique<BucketLogsDetail>(
            model, bucket(), [this] { ++openConfigCalls; }, dependencies);
        view->resize(760, 420);
        view->show();
        return view;
    }

    // The log requests, in order, by the line count they asked for.
    QStringList logRequests() const
    {
        QStringList found;
        for (const auto& request : sim.sim.requests()) {
            if (request.path.endsWith(u"/buckets/" + id + u"/logs"))
                found.append(QString::fromLatin1(request.rawQuery));
        }
        return found;
    }

    // Lets the follow loop reach its sleep, then moves the clock.
    void advance(std::chrono::seconds by)
    {
        QTRY_COMPARE(sleeper.pendingCount(), 1);
        sleeper.advance(by);
    }

    void append(const QStringList& lines) { QVERIFY(sim.sim.appendRunnerLog(id, lines)); }

    simtest::SimFixture sim;
    AppModel model;
    testsupport::ManualSleeper sleeper;
    QString id;
    int openConfigCalls = 0;
};

template <typename T> T* child(QWidget& page, const QString& name)
{
    return page.findChild<T*>(name);
}

QString shownText(BucketLogsDetail& page)
{
    return child<QPlainTextEdit>(page, QStringLiteral("logsText"))->toPlainText();
}

QStringList chipNames(BucketLogsDetail& page)
{
    QStringList names;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->objectName().startsWith(u"logsChip:") && !button->isHidden())
            names.append(button->text());
    }
    return names;
}

} // namespace

class TestBucketLogs final : public QObject {
    Q_OBJECT
private slots:
    void newPageFollowsWithTwoHundredLines();
    void chipsAndSearchNarrowWhatIsShown();
    void pausedPageFetchesOnlyForANewCount();
    void failedFetchKeepsTheOldLines();
    void wrapAndScroll();
    void copyTakesExactlyTheShownLines();
};

void TestBucketLogs::newPageFollowsWithTwoHundredLines()
{
    LogsFixture f;
    auto page = f.page();
    QCOMPARE(page->live(), true);
    QCOMPARE(page->wrap(), true);
    QCOMPARE(page->tail(), 200);
    QCOMPARE(page->query(), QString());
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsFollowButton"))->text(), u"Live"_qs);
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsFollowButton"))->property("tint"),
             u"green"_qs);
    QCOMPARE(child<QComboBox>(*page, QStringLiteral("logsTailPicker"))->currentText(),
             u"Last 200"_qs);
    QCOMPARE(child<QLineEdit>(*page, QStringLiteral("logsSearchField"))->placeholderText(),
             u"Search\u2026"_qs);
    QTRY_COMPARE(f.logRequests(), QStringList{u"lines=200"_qs});
    QTRY_VERIFY(page->rawOutput().contains(u"created docker Runner"));
    QVERIFY(shownText(*page).contains(u"created docker Runner"));

    // Live: the next fetch follows the 3-second sleep, and sees new lines.
    f.append({u"web-1 | listening on 8080"_qs});
    f.advance(std::chrono::seconds(3));
    QTRY_COMPARE(f.logRequests().size(), 2);
    QTRY_VERIFY(shownText(*page).endsWith(u"web-1 | listening on 8080"));
    QVERIFY(apptest::saveScreenshot(*page, QStringLiteral("bucket-logs")));
}

void TestBucketLogs::chipsAndSearchNarrowWhatIsShown()
{
    LogsFixture f;
    f.append({u"web-1  | GET / 200"_qs, u"db-1 | ready"_qs, u"web-2 | ERROR boom"_qs,
              u"webapp | error elsewhere"_qs});
    auto page = f.page();
    QTRY_VERIFY(page->rawOutput().contains(u"ERROR boom"));
    QCOMPARE(chipNames(*page), (QStringList{u"all"_qs, u"db"_qs, u"web"_qs, u"webapp"_qs}));
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsChip:all"))->property("tint"),
             u"accent"_qs);

    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsChip:web")), Qt::LeftButton);
    QCOMPARE(page->service(), std::optional(u"web"_qs));
    QCOMPARE(shownText(*page), u"web-1  | GET / 200\nweb-2 | ERROR boom"_qs);
    QTRY_COMPARE(child<QPushButton>(*page, QStringLiteral("logsChip:web"))->property("tint"),
                 u"accent"_qs);

    QTest::keyClicks(child<QLineEdit>(*page, QStringLiteral("logsSearchField")), u"  error "_qs);
    QCOMPARE(shownText(*page), u"web-2 | ERROR boom"_qs);

    // The same chip again shows every service.
    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsChip:web")), Qt::LeftButton);
    QCOMPARE(page->service(), std::nullopt);
    QCOMPARE(shownText(*page), u"web-2 | ERROR boom\nwebapp | error elsewhere"_qs);

    page->setQuery(u"no such text"_qs);
    QVERIFY(child<QPlainTextEdit>(*page, QStringLiteral("logsText"))->isHidden());
    QCOMPARE(child<QLabel>(*page, QStringLiteral("logsEmptyText"))->text(),
             QString::fromUtf8(BucketLogsDetail::noMatchText));
}

void TestBucketLogs::pausedPageFetchesOnlyForANewCount()
{
    LogsFixture f;
    auto page = f.page();
    QTRY_COMPARE(f.logRequests().size(), 1);
    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsFollowButton")),
                      Qt::LeftButton);
    QCOMPARE(page->live(), false);
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsFollowButton"))->text(), u"Paused"_qs);
    f.advance(std::chrono::seconds(9));
    QTest::qWait(0);
    QCOMPARE(f.logRequests().size(), 1);

    // A new count fetches at once, paused or not.
    auto* picker = child<QComboBox>(*page, QStringLiteral("logsTailPicker"));
    picker->setCurrentIndex(picker->findData(500));
    emit picker->activated(picker->currentIndex());
    QTRY_COMPARE(f.logRequests(), (QStringList{u"lines=200"_qs, u"lines=500"_qs}));

    // Back to Live: the next wake-up fetches.
    page->setLive(true);
    f.advance(std::chrono::seconds(3));
    QTRY_COMPARE(f.logRequests().size(), 3);
    QCOMPARE(f.logRequests().last(), u"lines=500"_qs);

    // Leaving the screen ends the follow.
    page->hide();
    f.sleeper.advance(std::chrono::seconds(9));
    QTest::qWait(0);
    QCOMPARE(f.logRequests().size(), 3);
}

void TestBucketLogs::failedFetchKeepsTheOldLines()
{
    LogsFixture f;
    f.append({u"good line"_qs});
    auto page = f.page();
    QTRY_VERIFY(shownText(*page).endsWith(u"good line"));
    f.sim.sim.addFault({"GET",
                        u"/poc/local/buckets/" + f.id + u"/logs",
                        500,
                        R"({"error":"logs unavailable"})",
                        {},
                        false,
                        false,
                        1});
    f.advance(std::chrono::seconds(3));
    QTRY_VERIFY(page->fetchError().has_value());
    QVERIFY(page->fetchError()->contains(u"logs unavailable"));
    QVERIFY(!child<QWidget>(*page, QStringLiteral("logsFetchError"))->isHidden());
    QVERIFY(shownText(*page).endsWith(u"good line"));

    f.advance(std::chrono::seconds(3));
    QTRY_VERIFY(!page->fetchError().has_value());
    QVERIFY(child<QWidget>(*page, QStringLiteral("logsFetchError"))->isHidden());
}

void TestBucketLogs::wrapAndScroll()
{
    LogsFixture f;
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many.append(u"line "_qs + QString::number(i) + u' ' + QString(300, u'x'));
    f.append(many);
    auto page = f.page();
    auto* text = child<QPlainTextEdit>(*page, QStringLiteral("logsText"));
    QTRY_VERIFY(shownText(*page).contains(u"line 149"));
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QTRY_VERIFY(text->verticalScrollBar()->maximum() > 0);
    QCOMPARE(text->verticalScrollBar()->value(), text->verticalScrollBar()->maximum());

    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsWrapButton")), Qt::LeftButton);
    QCOMPARE(page->wrap(), false);
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsWrapButton"))->toolTip(),
             u"Raw formatting \u2014 click to wrap long lines."_qs);
    QTRY_VERIFY(text->horizontalScrollBar()->maximum() > 0);

    // Paused, new output leaves the position alone.
    page->setLive(false);
    text->verticalScrollBar()->setValue(0);
    f.append({u"late line"_qs});
    page->setTail(500);
    QTRY_VERIFY(shownText(*page).endsWith(u"late line"));
    QCOMPARE(text->verticalScrollBar()->value(), 0);
}

void TestBucketLogs::copyTakesExactlyTheShownLines()
{
    LogsFixture f;
    f.append({u"web-1 | one"_qs, u"db-1 | two"_qs, u"web-1 | three"_qs});
    auto page = f.page();
    QTRY_VERIFY(page->rawOutput().contains(u"three"));
    page->setService(u"web"_qs);
    page->setQuery(u"THREE"_qs);
    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsCopyButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"web-1 | three"_qs);
    page->setQuery(u"nothing matches"_qs);
    page->copyShown();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

QTEST_MAIN(TestBucketLogs)
#include "tst_bucketlogs.moc"
