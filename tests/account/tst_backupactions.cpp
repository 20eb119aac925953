// The account model's backup actions: what each asks of the account service, in which order,
// and the activity lines and errors it leaves, for every outcome of those requests.

#include "account-model/LiveVelmoraModel.h"
#include "platform/Preferences.h"
#include "support/ManualSleeper.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// Runs the model's backup coroutines against an in-memory service and compares calls, activity
// lines, errors and flags. A test sets the outcomes on BackupService, starts an action through
// waitFor and collects the new log lines with Harness::linesOf. Harness joins the service,
// temporary preferences, a manual sleeper and a recovery phrase source to a real model, signed in
// or not. Outcomes must be set before the action, since the service reads them during the call.
// The outcome tables build a new Harness per row, so no link, log or flag carries over.
const QString key = LiveVelmoraModel::defaultStorageKey;

// Answers the backup operations from memory and writes one line per call.
class BackupService final : public VelmoraService {
public:
    // Holds the calls in the order they arrived, with the argument that matters, so comparing the
    // list checks order, count and content together.
    QStringList calls;
    std::optional<QString> blueprintFailure;
    std::optional<QString> identityFailure;
    std::optional<QString> recoverFailure;
    std::optional<QString> restoreFailure;
    // False is an ordinary answer, meaning the account has no backup. It is separate from
    // recoverFailure, which makes the call throw.
    bool accountHoldsIdentity = true;
    QStringList restored{u"blog"_qs, u"shop"_qs};
    bool refuseSession = false; // every backup request answered 401

    // Not a coroutine, as the body has no co_return: the error leaves at the call itself, not when
    // a task is awaited. The other operations outside backup do the same, except connectionActive.
    QCoro::Task<QString> createAccount(QString) override { throw unused(); }
    QCoro::Task<VelmoraLink> signInWithApple(AppleAuthorization, QString) override
    {
        throw unused();
    }
    QCoro::Task<VelmoraLink> finalizeWebAppleSignIn(AppleWebSession, QString) override
    {
        throw unused();
    }
    QCoro::Task<VelmoraLink> createLink(QString) override { throw unused(); }
    QCoro::Task<VelmoraLink> renameLink(VelmoraLink, QString) override { throw unused(); }
    QCoro::Task<> applySecureConnection(VelmoraLink) override { throw unused(); }
    QCoro::Task<QString> probeConnection(VelmoraLink) override { throw unused(); }
    // Answers instead of throwing, and with nullopt it reports neither an active nor an inactive
    // connection.
    QCoro::Task<std::optional<bool>> connectionActive() override { co_return std::nullopt; }
    QCoro::Task<> disconnect() override { throw unused(); }
    QCoro::Task<> retire(VelmoraLink) override { throw unused(); }

    QCoro::Task<BackupRunResult> runBlueprintBackup(VelmoraLink link) override
    {
        // Recorded before the failure check, so a request that fails still appears in the list.
        // The other backup operations keep this order too.
        calls.append(u"runBlueprintBackup "_qs + link.projectName);
        failIf(blueprintFailure);
        // The 3 is the object count that comes back in the activity line "Blueprint backed up (3
        // object(s))".
        co_return BackupRunResult{u"snap-1"_qs, 2048, 3};
    }
    QCoro::Task<> backUpBackupIdentity(VelmoraLink, QString phrase) override
    {
        calls.append(u"backUpBackupIdentity "_qs + phrase);
        failIf(identityFailure);
        co_return;
    }
    QCoro::Task<bool> recoverBackupIdentity(VelmoraLink, QString phrase) override
    {
        calls.append(u"recoverBackupIdentity "_qs + phrase);
        failIf(recoverFailure);
        co_return accountHoldsIdentity;
    }
    QCoro::Task<QStringList> restoreBlueprint(VelmoraLink) override
    {
        calls.append(u"restoreBlueprint"_qs);
        failIf(restoreFailure);
        co_return restored;
    }

private:
    static LiveVelmoraError unused() { return LiveVelmoraError::server(u"not used here"_qs); }
    void failIf(const std::optional<QString>& failure) const
    {
        // Checked first, so a refused session wins over any failure set for one operation. It
        // throws a different kind of error, which the model answers by signing out instead of
        // logging a warning.
        if (refuseSession)
            throw LiveVelmoraError::unauthorized(u"Session expired"_qs);
        if (failure)
            throw LiveVelmoraError::server(*failure);
    }
};

// Member order matters: preferences takes its path from home, so home comes first, and the model
// is destroyed before the service, sleeper and preferences it was built with. A Harness must stay
// where it was built, because the phrase source captures its address.
struct Harness {
    QTemporaryDir home;
    platform::Preferences preferences{home.filePath(u"prefs.json"_qs)};
    std::shared_ptr<BackupService> service = std::make_shared<BackupService>();
    testsupport::ManualSleeper sleeper;
    std::unique_ptr<LiveVelmoraModel> model;
    // Read when the model asks for it, so a test can set it after construction. Empty stands for
    // no encrypted space with a phrase.
    std::optional<QString> phrase;
    int phraseReads = 0;

    explicit Harness(bool signedIn = true)
    {
        if (signedIn) {
            const VelmoraLink link{u"shop"_qs,
                                   u"https://shop-on.velmora.example"_qs,
                                   u"10.99.0.2"_qs,
                                   std::nullopt,
                                   true,
                                   u"acct"_qs};
            // Written before the model is built, under the same key the model receives, so it
            // starts out connected with project "shop" and an empty activity list. Without this
            // entry it starts without a link.
            preferences.setBytes(key, QJsonDocument(QJsonObject{{u"stage"_qs, u"connected"_qs},
                                                                {u"link"_qs, link.toJson()},
                                                                {u"activity"_qs, QJsonArray()}})
                                          .toJson(QJsonDocument::Compact));
        }
        sleeper.setAutoAdvance(true);
        model = std::make_unique<LiveVelmoraModel>(service, key, preferences, sleeper);
        model->setRecoveryPhraseSource([this] { return readPhrase(this); });
    }
    // Static, with the harness passed as a parameter: a coroutine copies its parameters into its
    // own frame, while the captures of a coroutine lambda live in the lambda object and can be
    // gone when it resumes.
    static QCoro::Task<std::optional<QString>> readPhrase(Harness* self)
    {
        // Counted even when there is no phrase, so tests can tell "asked and found none" from
        // "never asked".
        ++self->phraseReads;
        std::optional<QString> phrase = self->phrase;
        co_return phrase;
    }
    // The activity lines an act wrote, oldest first, without their time.
    QStringList linesOf(const std::function<void()>& act)
    {
        // The number of new lines is the growth of the list, so this holds as long as the act only
        // adds lines and none are dropped meanwhile.
        const qsizetype before = model->activity().size();
        act();
        QStringList lines;
        const QStringList all = model->activity();
        // The log is newest first. With 2 lines before and 5 after, the new ones are at 0 to 2,
        // and walking from 2 down to 0 gives the oldest first. mid(11) cuts a prefix such as
        // "[09:15:00] ", 11 characters. If nothing was logged, the index starts at -1 and the list
        // stays empty.
        for (qsizetype i = all.size() - before - 1; i >= 0; --i)
            lines.append(all.at(i).mid(11));
        return lines;
    }
};

} // namespace

class TestBackupActions final : public QObject {
    Q_OBJECT
private slots:
    void backupSwitch();
    void recoverAndRestore();
    void restoreFromBackup();
    void withoutALink();
};

// A backup has two steps, the blueprint and then the recovery key, which needs a phrase. The table
// shows that they fail independently, and that the account counts as protected only when both
// succeed.
void TestBackupActions::backupSwitch()
{
    struct Row {
        const char* name;
        std::optional<QString> phrase; // the encrypted space's, if any
        std::optional<QString> blueprintFailure;
        std::optional<QString> identityFailure;
        QStringList calls;
        QStringList lines;
        bool protectedAfter; // another computer given the phrase could decrypt it
    };
    const QString start = u"🔐 Backing up the fleet blueprint…"_qs;
    const QString done = u"✓ Blueprint backed up (3 object(s))"_qs;
    const QString phrase = u"alpha-bravo-charlie-delta-echo-foxtrot-golf-hotel"_qs;
    // The first and last rows both log a skipped key, but only the last reaches the service:
    // without a phrase the key upload is not attempted at all.
    const QList<Row> rows{
        {"no encrypted space: the blueprint alone",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {u"runBlueprintBackup shop"_qs},
         {start, done,
          u"⚠️ Recovery-key backup skipped: no encrypted Runner space holds a recovery phrase, "
          u"so only this computer can decrypt this backup"_qs},
         false},
        {"with the space's phrase: the recovery key too",
         phrase,
         std::nullopt,
         std::nullopt,
         {u"runBlueprintBackup shop"_qs, u"backUpBackupIdentity "_qs + phrase},
         {start, done, u"✓ Recovery key backed up (cross-computer)"_qs},
         true},
        {"a failed blueprint does not stop the key",
         phrase,
         u"Quota exceeded"_qs,
         std::nullopt,
         {u"runBlueprintBackup shop"_qs, u"backUpBackupIdentity "_qs + phrase},
         {start, u"⚠️ Blueprint backup failed: Quota exceeded"_qs,
          u"✓ Recovery key backed up (cross-computer)"_qs},
         false},
        {"a failed key backup is said",
         phrase,
         std::nullopt,
         u"No identity"_qs,
         {u"runBlueprintBackup shop"_qs, u"backUpBackupIdentity "_qs + phrase},
         {start, done, u"⚠️ Recovery-key backup skipped: No identity"_qs},
         false},
    };
    for (const Row& row : rows) {
        Harness h;
        // Attached before the backup runs, so it sees each change. Becoming protected must signal
        // once, and staying unprotected must not signal.
        QSignalSpy protectedChanges(h.model.get(), &VelmoraModel::backupProtectedChanged);
        h.phrase = row.phrase;
        h.service->blueprintFailure = row.blueprintFailure;
        h.service->identityFailure = row.identityFailure;
        const QStringList lines =
            h.linesOf([&] { testsupport::waitFor(h.model->runBackup(u"blog"_qs, true)); });
        QVERIFY2(h.service->calls == row.calls, row.name);
        QVERIFY2(lines == row.lines, qPrintable(lines.join(u" | ")));
        // One read per backup, also in the row without a phrase and in the one where the blueprint
        // failed first.
        QVERIFY2(h.phraseReads == 1, row.name);
        // Failed steps are reported in the activity list only; lastError stays empty and the busy
        // state is cleared.
        QVERIFY2(!h.model->lastError() && !h.model->busy(), row.name);
        QVERIFY2(h.model->backupProtected() == row.protectedAfter, row.name);
        QVERIFY2(protectedChanges.size() == (row.protectedAfter ? 1 : 0), row.name);
    }

    // A protected backup stops counting as one once a later backup leaves the recovery key
    // out: the blueprint in the cloud is then newer than what another computer could read.
    {
        Harness h;
        h.phrase = phrase;
        testsupport::waitFor(h.model->runBackup(u"blog"_qs, true));
        QVERIFY(h.model->backupProtected());
        h.service->identityFailure = u"upload refused"_qs;
        // Created after the first successful backup, so the single change it counts is the loss of
        // protection.
        QSignalSpy protectedChanges(h.model.get(), &VelmoraModel::backupProtectedChanged);
        const QStringList lines =
            h.linesOf([&] { testsupport::waitFor(h.model->runBackup(u"shop"_qs, true)); });
        QVERIFY(!h.model->backupProtected());
        QCOMPARE(protectedChanges.size(), 1);
        QCOMPARE(lines.last(), u"⚠️ Recovery-key backup skipped: upload refused"_qs);
        // Switching off deletes nothing in the cloud and leaves the state as it is.
        h.service->identityFailure.reset();
        testsupport::waitFor(h.model->runBackup(u"blog"_qs, true));
        QVERIFY(h.model->backupProtected());
        testsupport::waitFor(h.model->runBackup(u"blog"_qs, false));
        QVERIFY(h.model->backupProtected());
    }

    // Switching off only says so; nothing is deleted in the cloud, even without a link.
    for (const bool signedIn : {true, false}) {
        Harness h(signedIn);
        const QStringList lines =
            h.linesOf([&] { testsupport::waitFor(h.model->runBackup(u"blog"_qs, false)); });
        QCOMPARE(lines, QStringList{u"Backup off for blog"_qs});
        QVERIFY(h.service->calls.isEmpty());
    }

    // A refused sign-in signs the window out instead of logging a failed backup.
    Harness h;
    h.service->refuseSession = true;
    testsupport::waitFor(h.model->runBackup(u"blog"_qs, true));
    QCOMPARE(h.model->link(), std::nullopt);
    QCOMPARE(h.model->stage(), VelmoraStage::signedOut);
    // One call only: after the refused blueprint request the key upload is not tried, unlike after
    // an ordinary blueprint failure.
    QCOMPARE(h.service->calls.size(), 1);
}

// Recovery first installs the key and restores the fleet only if the account held one. The answer
// is true once the key is installed and the restore did not fail, even if it brought nothing back.
void TestBackupActions::recoverAndRestore()
{
    struct Row {
        const char* name;
        std::optional<QString> recoverFailure;
        bool accountHoldsIdentity;
        std::optional<QString> restoreFailure;
        QStringList restored;
        bool answer;
        QStringList lines;
    };
    const QString start = u"🔑 Recovering your backup key from the recovery phrase…"_qs;
    const QString installed = u"✓ Recovery key installed — restoring your fleet…"_qs;
    // The last two rows end in the same kind of warning, but the installed line tells them apart:
    // it appears only when the first step succeeded and the restore was the one that failed.
    const QList<Row> rows{
        {"key and fleet",
         std::nullopt,
         true,
         std::nullopt,
         {u"a"_qs, u"b"_qs},
         true,
         {start, installed, u"✓ Restored 2 config item(s)"_qs}},
        {"key but no fleet",
         std::nullopt,
         true,
         std::nullopt,
         {},
         true,
         {start, installed, u"Recovered the key, but no fleet config to restore"_qs}},
        {"no backup in the account",
         std::nullopt,
         false,
         std::nullopt,
         {},
         false,
         {start, u"No cloud backup found for this account"_qs}},
        {"wrong phrase",
         u"Wrong phrase"_qs,
         true,
         std::nullopt,
         {},
         false,
         {start, u"⚠️ Recovery failed (check the phrase): Wrong phrase"_qs}},
        {"key installed, restore failed",
         std::nullopt,
         true,
         u"Guest busy"_qs,
         {},
         false,
         {start, installed, u"⚠️ Recovery failed (check the phrase): Guest busy"_qs}},
    };
    for (const Row& row : rows) {
        Harness h;
        h.service->recoverFailure = row.recoverFailure;
        h.service->accountHoldsIdentity = row.accountHoldsIdentity;
        h.service->restoreFailure = row.restoreFailure;
        h.service->restored = row.restored;
        // Starts as the opposite of the expected answer, so the check passes only if the coroutine
        // really returned the right value.
        bool answer = !row.answer;
        const QStringList lines = h.linesOf(
            [&] { answer = testsupport::waitFor(h.model->recoverAndRestore(u"my phrase"_qs)); });
        QVERIFY2(answer == row.answer, row.name);
        QVERIFY2(lines == row.lines, qPrintable(lines.join(u" | ")));
        // Checks that recovery comes first and gets the phrase unchanged. Whether a restore
        // followed is visible from the lines.
        QVERIFY2(h.service->calls.first() == u"recoverBackupIdentity my phrase"_qs, row.name);
        QVERIFY2(!h.model->lastError(), row.name);
    }
}

// A restore logs its start and then exactly one outcome: a count, nothing found, or the error. The
// count is the number of entries the service returned, so one entry gives "Restored 1 config
// item(s)".
void TestBackupActions::restoreFromBackup()
{
    const QString start = u"♻️ Restoring the fleet blueprint from backup…"_qs;
    struct Row {
        const char* name;
        std::optional<QString> failure;
        QStringList restored;
        QString last;
    };
    const QList<Row> rows{
        {"entries", std::nullopt, {u"a"_qs}, u"✓ Restored 1 config item(s) from backup"_qs},
        {"nothing", std::nullopt, {}, u"No backup found to restore"_qs},
        {"failed", u"Download failed"_qs, {}, u"⚠️ Restore failed: Download failed"_qs},
    };
    for (const Row& row : rows) {
        Harness h;
        h.service->restoreFailure = row.failure;
        h.service->restored = row.restored;
        const QStringList lines =
            h.linesOf([&] { testsupport::waitFor(h.model->restoreFromBackup()); });
        QVERIFY2(lines == (QStringList{start, row.last}), qPrintable(lines.join(u" | ")));
    }

    // After sign-in: only with a link and an empty fleet.
    Harness h;
    // The argument says whether the fleet is empty. With false the service must not be contacted,
    // so existing Runners are not restored over; the call with true then makes exactly one
    // request.
    testsupport::waitFor(h.model->restoreOnSignInIfFleetEmpty(false));
    QVERIFY(h.service->calls.isEmpty());
    testsupport::waitFor(h.model->restoreOnSignInIfFleetEmpty(true));
    QCOMPARE(h.service->calls, QStringList{u"restoreBlueprint"_qs});
}

void TestBackupActions::withoutALink()
{
    Harness h(false);
    // Has to run before the rows below, which set lastError. The automatic restore gives up
    // silently without a link, while actions the user starts report an error.
    testsupport::waitFor(h.model->restoreOnSignInIfFleetEmpty(true));
    QCOMPARE(h.model->lastError(), std::nullopt);
    // These acts share one harness, so each must replace the previous error with its own text. A
    // QVERIFY inside a lambda returns only from that lambda: a failure is recorded, but the loop
    // goes on.
    const QList<std::pair<std::function<void()>, QString>> rows{
        {[&] { testsupport::waitFor(h.model->runBackup(u"blog"_qs, true)); },
         u"Backup needs a Velmora connection — sign in first."_qs},
        {[&] { QVERIFY(!testsupport::waitFor(h.model->recoverAndRestore(u"p"_qs))); },
         u"Recovery needs a Velmora connection — sign in first."_qs},
        {[&] { testsupport::waitFor(h.model->restoreFromBackup()); },
         u"Restore needs a Velmora connection — sign in first."_qs},
    };
    for (const auto& [act, error] : rows) {
        // Without a link nothing is logged, not even a start line; the refusal shows only in
        // lastError.
        QVERIFY(h.linesOf(act).isEmpty());
        QCOMPARE(h.model->lastError(), std::optional(error));
    }
    QVERIFY(h.service->calls.isEmpty());
    // The link is checked before the phrase source is asked, so a refused backup does not read the
    // phrase.
    QCOMPARE(h.phraseReads, 0);
}

// No widgets are involved, so a core application is enough to run the tests.
QTEST_GUILESS_MAIN(TestBackupActions)
#include "tst_backupactions.moc"
