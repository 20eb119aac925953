// The restore sheet: what it passes on, its states while a restore runs and after it, and how
// it looks in each.

#include "backups/views/BackupRecoveryView.h"
#include "support/FindChild.h"
#include "support/Screenshot.h"

#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Holds a restore open until the test answers it.
class Gate final : public QObject {
    Q_OBJECT
signals:
    void answered(bool restored);
};

// Starts to listen only when it reaches the await, and a signal is not kept for later. A test must
// therefore start the restore first and emit answered() afterwards.
QCoro::Task<bool> waitOn(Gate* gate)
{
    const bool restored = co_await qCoro(gate, &Gate::answered);
    co_return restored;
}

} // namespace

// Drives the sheet through its widgets and callbacks. A click or Return starts a restore, m_gate
// ends it with the result the test picks, and the recorded phrases and counts show what the sheet
// passed on.
class TestBackupRecoveryView final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void restoreNeedsAPhrase_data();
    void restoreNeedsAPhrase();
    void passesThePhraseTrimmedOnly();
    void failedRestoreKeepsThePhrase();
    void successfulRestoreLeavesTheSheet();
    void startFresh();
    void beforeABackupANewKeyIsTheUsersWord();
    void aKeyItemThatHoldsNoKeyIsReplacedOnlyAtTheUsersWord();

private:
    QLineEdit* field() { return testsupport::child<QLineEdit>(*m_view, "backupRecoveryPhrase"); }
    QPushButton* restoreButton()
    {
        return testsupport::child<QPushButton>(*m_view, "backupRecoveryRestore");
    }
    QPushButton* startFreshButton()
    {
        return testsupport::child<QPushButton>(*m_view, "backupRecoveryStartFresh");
    }
    QLabel* errorLabel() { return testsupport::child<QLabel>(*m_view, "backupRecoveryError"); }

    // One gate serves all tests, so a restore started in a test is also answered there and does
    // not wait for a signal meant for the next one.
    Gate m_gate;
    QStringList m_phrases;
    // Counts calls of the sheet's second callback, which runs for the start-fresh button and also
    // after a successful restore.
    int m_startFresh = 0;
    // Declared last and so destroyed first, since its callbacks write to the members above.
    std::unique_ptr<BackupRecoveryView> m_view;
};

void TestBackupRecoveryView::init()
{
    m_phrases.clear();
    m_startFresh = 0;
    m_view = std::make_unique<BackupRecoveryView>(
        [this](QString phrase) {
            m_phrases.append(phrase);
            return waitOn(&m_gate);
        },
        [this] { ++m_startFresh; });
    m_view->show();
    // The tests check isVisible() on the error label, which can only be true once the window is
    // shown. If this check fails, Qt Test skips the test function.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestBackupRecoveryView::cleanup()
{
    m_view.reset();
}

void TestBackupRecoveryView::restoreNeedsAPhrase_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("nothing") << QString() << false;
    // Blanks alone trim to nothing, so this row expects the same as the empty one.
    QTest::newRow("blanks and a line end") << QStringLiteral("  \t ") << false;
    QTest::newRow("a word") << QStringLiteral("amber") << true;
}

void TestBackupRecoveryView::restoreNeedsAPhrase()
{
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    field()->setText(typed);
    QCOMPARE(restoreButton()->isEnabled(), enabled);
    // A disabled button does not stop Return in the field, so the key has to obey the rule
    // separately: no phrase recorded and not busy for the first two rows, one phrase and busy for
    // "amber".
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(m_phrases.size(), enabled ? 1 : 0);
    QCOMPARE(m_view->busy(), enabled);
    // Ends the restore that Return started in the enabled row. In the other rows nothing is
    // waiting and the signal has no effect.
    emit m_gate.answered(false);
}

void TestBackupRecoveryView::passesThePhraseTrimmedOnly()
{
    QVERIFY(testsupport::saveScreenshot(*m_view, QStringLiteral("backups/restore-sheet")));
    field()->setText(QStringLiteral("  Amber copper-delta \n"));
    QTest::mouseClick(restoreButton(), Qt::LeftButton);
    // Only the outer blanks and the line end go. The capital, the inner space and the hyphen
    // arrive as typed.
    QCOMPARE(m_phrases, QStringList{QStringLiteral("Amber copper-delta")});

    // While it runs nothing can start another.
    QCOMPARE(restoreButton()->text(), QStringLiteral("Restoring…"));
    QVERIFY(!restoreButton()->isEnabled());
    QVERIFY(!startFreshButton()->isEnabled());
    QVERIFY(!field()->isEnabled());
    // Input is sent to the disabled controls on purpose: the counts must stay at one phrase and no
    // fresh start.
    QTest::keyClick(field(), Qt::Key_Return);
    QTest::mouseClick(startFreshButton(), Qt::LeftButton);
    QCOMPARE(m_phrases.size(), 1);
    QCOMPARE(m_startFresh, 0);
    QVERIFY(
        testsupport::saveScreenshot(*m_view, QStringLiteral("backups/restore-sheet-restoring")));
    emit m_gate.answered(false);
}

void TestBackupRecoveryView::failedRestoreKeepsThePhrase()
{
    field()->setText(QStringLiteral("amber copper"));
    QTest::mouseClick(restoreButton(), Qt::LeftButton);
    emit m_gate.answered(false);
    // The coroutine may resume after emit has returned, so the event loop has to run until the
    // sheet is no longer busy.
    QTRY_VERIFY(!m_view->busy());
    // The view from init() was given no Choices, so a failure shows the view's own fixed text.
    QCOMPARE(m_view->error(), BackupRecoveryView::failureText);
    QVERIFY(errorLabel()->isVisible());
    QCOMPARE(errorLabel()->text(), BackupRecoveryView::failureText);
    // The phrase stays and all three controls work again, so another try needs no retyping.
    QCOMPARE(field()->text(), QStringLiteral("amber copper"));
    QVERIFY(field()->isEnabled() && restoreButton()->isEnabled() &&
            startFreshButton()->isEnabled());
    QCOMPARE(restoreButton()->text(), QStringLiteral("Restore"));
    QCOMPARE(m_startFresh, 0);
    QVERIFY(testsupport::saveScreenshot(*m_view, QStringLiteral("backups/restore-sheet-failed")));

    // The next attempt clears the text as it starts.
    QTest::mouseClick(restoreButton(), Qt::LeftButton);
    // Checked without waiting: the click itself must clear the error, while the gate still holds
    // this second attempt open.
    QVERIFY(!m_view->error());
    QVERIFY(!errorLabel()->isVisible());
    emit m_gate.answered(false);
}

void TestBackupRecoveryView::successfulRestoreLeavesTheSheet()
{
    field()->setText(QStringLiteral("amber-copper"));
    QTest::keyClick(field(), Qt::Key_Return);
    emit m_gate.answered(true);
    QTRY_VERIFY(!m_view->busy());
    // Success leaves through the same callback as the start-fresh button, so the count is 1
    // although that button was never pressed.
    QCOMPARE(m_startFresh, 1);
    QVERIFY(!m_view->error());
    QVERIFY(!errorLabel()->isVisible());
}

// Starting fresh needs no phrase, asks nothing first and runs no restore.
void TestBackupRecoveryView::startFresh()
{
    QTest::mouseClick(startFreshButton(), Qt::LeftButton);
    QCOMPARE(m_startFresh, 1);
    QVERIFY(m_phrases.isEmpty());
}

void TestBackupRecoveryView::beforeABackupANewKeyIsTheUsersWord()
{
    const QString why = QStringLiteral("The phrase is right, but the restore failed: busy");
    int newKeys = 0;
    BackupRecoveryView::Choices choices;
    choices.failure = [why] { return std::optional<QString>(why); };
    choices.onNewKey = [&newKeys] { ++newKeys; };
    // Replaces the view from init() with one that has Choices. The recording callbacks stay the
    // same, so m_phrases and m_startFresh still count.
    m_view = std::make_unique<BackupRecoveryView>(
        [this](QString phrase) {
            m_phrases.append(phrase);
            return waitOn(&m_gate);
        },
        [this] { ++m_startFresh; }, choices);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QVERIFY(testsupport::child<QLabel>(*m_view, "backupRecoveryExplanation")
                ->text()
                .contains(QStringLiteral("made on another computer")));
    QCOMPARE(startFreshButton()->text(), QStringLiteral("Not now"));

    // What happened is said as the account model tells it.
    field()->setText(QStringLiteral("amber-copper"));
    QTest::mouseClick(restoreButton(), Qt::LeftButton);
    emit m_gate.answered(false);
    QTRY_VERIFY(!m_view->busy());
    // The text from choices.failure takes the place of the fixed failureText.
    QCOMPARE(errorLabel()->text(), why);

    // A new key only after the warning that names what is lost.
    auto* newKey = testsupport::child<QPushButton>(*m_view, "backupRecoveryNewKey");
    QTest::mouseClick(newKey, Qt::LeftButton);
    QMessageBox* warning = nullptr;
    // The box is looked up by object name among the view's children and may appear after the click
    // returns, hence the wait. The inner parentheses keep the found pointer for the lines below.
    QTRY_VERIFY(
        (warning = m_view->findChild<QMessageBox*>(QStringLiteral("backupNewKeyConfirmation"))));
    QCOMPARE(warning->informativeText(), BackupRecoveryView::newKeyWarning);
    QVERIFY(testsupport::saveScreenshot(*m_view, QStringLiteral("backups/restore-sheet-new-key")));
    warning->button(QMessageBox::Cancel)->click();
    // Waits until the cancelled box is gone. Otherwise the next lookup could find it again instead
    // of the one opened by the second click.
    QTRY_VERIFY(!m_view->findChild<QMessageBox*>(QStringLiteral("backupNewKeyConfirmation")));
    QCOMPARE(newKeys, 0);
    QTest::mouseClick(newKey, Qt::LeftButton);
    QTRY_VERIFY(
        (warning = m_view->findChild<QMessageBox*>(QStringLiteral("backupNewKeyConfirmation"))));
    testsupport::child<QPushButton>(*warning, "backupNewKeyConfirmationConfirm")->click();
    QCOMPARE(newKeys, 1);
    // Still only the phrase from the failed attempt: making a new key starts no restore.
    QCOMPARE(m_phrases.size(), 1);
}

void TestBackupRecoveryView::aKeyItemThatHoldsNoKeyIsReplacedOnlyAtTheUsersWord()
{
    // The callback reads this by reference at the time it is called, so setting it later in the
    // test changes how the next failure is handled.
    bool damaged = false;
    int allowed = 0;
    BackupRecoveryView::Choices choices;
    choices.keyItemDamaged = [&damaged] { return damaged; };
    choices.onReplaceDamaged = [&allowed] { ++allowed; };
    m_view = std::make_unique<BackupRecoveryView>(
        [this](QString phrase) {
            m_phrases.append(phrase);
            return waitOn(&m_gate);
        },
        [this] { ++m_startFresh; }, choices);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The general sheet offers no new key.
    QVERIFY(!m_view->findChild<QPushButton*>(QStringLiteral("backupRecoveryNewKey")));

    // A failure with a sound item asks nothing.
    field()->setText(QStringLiteral("amber-copper"));
    QTest::mouseClick(restoreButton(), Qt::LeftButton);
    emit m_gate.answered(false);
    QTRY_VERIFY(!m_view->busy());
    // An ordinary failure ends with the sheet idle and no question, even though keyItemDamaged is
    // set.
    QVERIFY(!m_view->findChild<QMessageBox*>(QStringLiteral("backupReplaceConfirmation")));

    // The recovery stopped at an item that holds no key: replaced only once the user agrees,
    // then the same phrase is tried again.
    damaged = true;
    QTest::mouseClick(restoreButton(), Qt::LeftButton);
    emit m_gate.answered(false);
    QMessageBox* question = nullptr;
    QTRY_VERIFY(
        (question = m_view->findChild<QMessageBox*>(QStringLiteral("backupReplaceConfirmation"))));
    QCOMPARE(question->informativeText(), BackupRecoveryView::replaceWarning);
    QCOMPARE(allowed, 0);
    // Two attempts so far, the sound one and the damaged one. While the question is open, nothing
    // is replaced and no third attempt starts.
    QCOMPARE(m_phrases.size(), 2);
    testsupport::child<QPushButton>(*question, "backupReplaceConfirmationConfirm")->click();
    QCOMPARE(allowed, 1);
    // The third entry is the retry that the confirmation started by itself, with the phrase still
    // the same.
    QCOMPARE(m_phrases, (QStringList{QStringLiteral("amber-copper"), QStringLiteral("amber-copper"),
                                     QStringLiteral("amber-copper")}));
    // The retry waits on the gate like any other attempt, so it needs its own answer before the
    // sheet can leave.
    QVERIFY(m_view->busy());
    emit m_gate.answered(true);
    QTRY_COMPARE(m_startFresh, 1);
}

QTEST_MAIN(TestBackupRecoveryView)
#include "tst_backuprecoveryview.moc"
