// The "Where Runners live" panel and its sheets: the location line and what a move shows,
// the destination sheet's rows and folder rules, the question about data already at a
// destination, the archived copies with their confirmation, and the encrypted space's recovery
// phrase shown again after the owner authenticates; each screenshot passes the screen check.

#include "../storage/EncryptedSpaceTools.h"
#include "platform/Preferences.h"
#include "storage-ui/StoreMove.h"
#include "storage-ui/views/StorageDestinationSheet.h"
#include "storage-ui/views/StorageMoveView.h"
#include "storage/EncryptedVolume.h"
#include "storage/RunnerDataFolder.h"
#include "support/FakeOwnerAuthentication.h"
#include "support/FakeProcessRunner.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/ScreenCheck.h"
#include "support/Screenshot.h"
#include "support/WaitFor.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

using storage::EncryptedVolume;
using storage::StoreMove;
using testsupport::FakeOwnerAuthentication;
using testsupport::FakeProcessRunner;
using Outcome = platform::OwnerAuthentication::Outcome;

// QTest can only carry Outcome as a data column, as revealPhrase_data() does, once it is a known
// metatype. The macro specialises a Qt template, so it has to stand at global scope, outside the
// anonymous namespace below.
Q_DECLARE_METATYPE(Outcome)

namespace {

// QVERIFY in a helper returns from the helper only. If the file cannot be opened, the failure is
// recorded but the calling test runs on without its file.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing label gives a null string, which fails a comparison with real text instead of
// crashing. Null equals empty in QString, so an empty result does not prove that the label exists.
QString text(QWidget& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// A store holding one file in a temporary folder, with each external tool answered by the fake.
// The panels it hands out refer to its StoreMove, so a test must declare the fixture before its
// panels.
struct PanelFixture {
    PanelFixture()
        : store(root.path() + u"/Tarnwick")
        , dataFolder(store)
    {
        writeFile(store + u"/buckets/web-1/index.html", "<h1>shop</h1>");
        // No disks are listed and the mount table cannot be read: protection is unknown.
        fake.setHandler([](const core::ToolRun&) { return FakeProcessRunner::exited(1); });
        move = std::make_unique<StoreMove>(
            StoreMove::Dependencies{&fake, &dataFolder, [] { return false; }, {}});
    }
    // Each call builds a fresh panel over the same StoreMove. A finished or refused move and the
    // archive list therefore carry over from one panel to the next within a test.
    std::unique_ptr<StorageMoveView> panel(bool hostingRunning = false)
    {
        StorageMoveView::Options options;
        options.hostingRunning = hostingRunning;
        // The volumes root is a folder below the test's own. A test makes an "external disk" just
        // by creating a folder under media, with nothing mounted. Without preferences or a mount
        // point, no encrypted space can be recognised.
        options.protection = {&fake, nullptr, root.path() + u"/media", {}};
        auto view = std::make_unique<StorageMoveView>(*move, options);
        view->resize(760, 420);
        return view;
    }

    // The order of these fields matters: store is built from root and dataFolder from store. move
    // comes last, so it is destroyed before the fake and the data folder it points to.
    QTemporaryDir root;
    QString store;
    storage::RunnerDataFolder dataFolder;
    FakeProcessRunner fake;
    std::unique_ptr<StoreMove> move;
};

const QString spaceUuid = QStringLiteral("0b6e5f7a-93d2-4d0c-8a51-3c1f2e9d4b21");
// Stored with hyphens here, while the panel shows the same words with spaces. The reveal tests
// rely on that conversion.
const QString passphrase = QStringLiteral("acorn-bolt-cedar-dune-ember-fox-grove-zinnia");

// A store inside the encrypted space (its mount point holds the store, and the preference
// names the space), the space's passphrase in the keyring, and the owner's authentication as
// scripted. The mount table cannot be read, so no mounted space is found.
struct RevealFixture : PanelFixture {
    RevealFixture()
    {
        EncryptedVolume::Dependencies dependencies;
        dependencies.processes = &fake;
        dependencies.secrets = &secrets;
        dependencies.defaults = &defaults;
        dependencies.sleeper = &sleeper;
        // The whole test folder acts as the space's mount point. The store at root/Tarnwick then
        // lies inside it, and with the preference set it counts as encrypted though nothing is
        // mounted.
        dependencies.mountPoint = root.path();
        volume = std::make_unique<EncryptedVolume>(std::move(dependencies));
    }
    std::unique_ptr<StorageMoveView> revealPanel()
    {
        StorageMoveView::Options options;
        // The mount point must be the one given to the volume above, or the panel's protection
        // state and the volume would speak of different places.
        options.protection = {&fake, &defaults, root.path() + u"/media", root.path()};
        options.volume = volume.get();
        options.authentication = &authentication;
        auto view = std::make_unique<StorageMoveView>(*move, options);
        view->resize(760, 420);
        return view;
    }
    // The two switches are independent, so a test can also have a space whose key is lost (true,
    // false) or a key whose space the preference does not name (false, true).
    void configure(bool preference, bool keyring)
    {
        if (preference)
            defaults.setText(EncryptedVolume::configKey, spaceUuid);
        if (keyring)
            QVERIFY(
                secrets.write(EncryptedVolume::keychainService, spaceUuid, passphrase.toUtf8()).ok);
    }

    // volume keeps pointers to the secrets, preferences and sleeper. It is declared after them so
    // that it is destroyed first.
    testsupport::MemorySecretStore secrets;
    platform::Preferences defaults;
    testsupport::ManualSleeper sleeper;
    FakeOwnerAuthentication authentication;
    std::unique_ptr<EncryptedVolume> volume;
};

// Returns null while the button is absent, which lets QTRY_VERIFY wait for it to appear. Callers
// look it up again for each use, as a panel may rebuild its rows in between.
QPushButton* button(QWidget& root, const char* name)
{
    return root.findChild<QPushButton*>(QString::fromLatin1(name));
}

} // namespace

// The class has no fields. Each test builds its own fixture or fakes, so no test depends on what
// an earlier one left behind. A slot ending in _data supplies the rows for the slot of the same
// name.
class TestStorageMoveView final : public QObject {
    Q_OBJECT
private slots:
    void panelShowsWhereRunnersLive();
    void destinationSheetRules();
    void existingDataAsksFirst();
    void archivedCopiesAndTheirConfirmation();
    void revealPhrase_data();
    void revealPhrase();
    void revealedPhraseRowShowsAndHides();
    void typedPhraseOpensTheSpace_data();
    void typedPhraseOpensTheSpace();
    void closedPanelIsNotTouchedByALateAnswer_data();
    void closedPanelIsNotTouchedByALateAnswer();
    void sheetCountsTheMeasuredStore();
    void doneMessageGoesWhenHostingStarts();
    void reclaimShowsProgressAndNewerWork();
    void replaceNamesTheDiskTheStoreIsOn();
};

// One store is taken through four situations in turn: at home, refused a move, on another disk,
// and on a disk that is gone. The real folder is renamed aside and put back between them, so the
// order of the steps matters.
void TestStorageMoveView::panelShowsWhereRunnersLive()
{
    PanelFixture f;
    auto panel = f.panel();
    panel->show();
    // Protection is worked out asynchronously and stays unset until the tools have answered, so it
    // has to be waited for before it is read.
    QTRY_VERIFY(panel->protection().has_value());
    QCOMPARE(text(*panel, "locationLine"), u"This computer (default)"_qs);
    QVERIFY(!panel->protection()->isProtected());
    QVERIFY(panel->findChild<QPushButton*>(u"moveButton"_qs)->isEnabled());
    QVERIFY(testsupport::saveScreenshot(*panel, u"storage/where-runners-live"_qs));

    // While hosting runs, Move waits and says why.
    auto running = f.panel(true);
    running->show();
    QVERIFY(!running->findChild<QPushButton*>(u"moveButton"_qs)->isEnabled());
    QCOMPARE(text(*running, "stopToMove"), u"Stop Ostrel to move Runner storage."_qs);

    // A refused move shows its reason.
    testsupport::waitFor(
        f.move->move(f.store + u"/buckets", storage::RunnerStorage::DestinationChoice::replace));
    QTRY_VERIFY(panel->findChild<QWidget*>(u"moveError"_qs));
    // The search starts at the moveError row, so a rowText label elsewhere in the panel cannot
    // satisfy it. The refusal comes from choosing a folder inside the store itself, which would be
    // copied into itself.
    QCOMPARE(text(*panel->findChild<QWidget*>(u"moveError"_qs), "rowText"),
             StoreMove::insideStoreMessage);
    QVERIFY(testsupport::saveScreenshot(*panel, u"storage/move-refused"_qs));

    // A store on another disk without encryption offers to encrypt it.
    const QString disk = f.root.path() + u"/media/Fast/Velmora";
    QDir().mkpath(disk);
    // The link takes the store's own path, and QFile::link does not replace what is already there.
    // The real folder has to leave that name first.
    QVERIFY(QDir().rename(f.store, f.root.path() + u"/Tarnwick.moved-0101-0000"));
    QVERIFY(QFile::link(disk, f.store));
    auto external = f.panel();
    external->show();
    QTRY_VERIFY(external->protection().has_value());
    // The tools fail, so the disk's encryption is unknown. An external disk in that state is
    // reported as not protected, while a store at home is left undetermined.
    QCOMPARE(external->protection()->kind(),
             storage::StorageProtection::Kind::notProtectedExternal);
    QVERIFY(external->findChild<QPushButton*>(u"encryptNowButton"_qs));
    // Being unprotected is not enough for the offer: the first panel's store is not protected
    // either, but it lies on this computer.
    QVERIFY(!panel->findChild<QPushButton*>(u"encryptNowButton"_qs));
    QVERIFY(testsupport::saveScreenshot(*external, u"storage/where-runners-live-external"_qs));
    // This removes only the link, not the folder it leads to. It has to go before the rename below
    // can give the store its name back.
    QVERIFY(QFile::remove(f.store));
    QVERIFY(QDir().rename(f.root.path() + u"/Tarnwick.moved-0101-0000", f.store));

    // A store moved to a disk that is not connected now.
    QTemporaryDir other;
    QVERIFY(QDir().rename(f.store, f.root.path() + u"/Tarnwick.moved-0101-0101"));
    // The folder "gone" is never created, so the link dangles from the start, as it would with the
    // disk unplugged.
    QVERIFY(QFile::link(other.path() + u"/gone/Velmora", f.store));
    auto moved = f.panel();
    moved->show();
    // Checked without waiting: the panel must know that the store is out of reach by the time
    // show() returns, before any tool has answered.
    QVERIFY(moved->findChild<QWidget*>(u"disconnectedWarning"_qs));
    QCOMPARE(text(*moved, "locationLine").contains(u"gone/Velmora"_qs), true);
}

void TestStorageMoveView::destinationSheetRules()
{
    FakeProcessRunner fake;
    fake.setHandler([](const core::ToolRun&) { return FakeProcessRunner::exited(1); });
    // The limit is exclusive. With 0 as the second argument, 2'147'483'648 bytes (2 GiB) is
    // refused and one byte more is accepted.
    QVERIFY(StorageDestinationSheet::homeHasRoom(2'147'483'649, 0));
    QVERIFY(!StorageDestinationSheet::homeHasRoom(2'147'483'648, 0));
    QCOMPARE(StorageDestinationSheet::completed(u"/media/me/Fast/Velmora"_qs),
             u"/media/me/Fast/Velmora"_qs);
    // The Velmora folder is added only when the path does not already end in it, so choosing an
    // existing store does not nest a second one. The root folder must give "/Velmora", without a
    // doubled slash.
    QCOMPARE(StorageDestinationSheet::completed(u"/media/me/Fast/Data"_qs),
             u"/media/me/Fast/Data/Velmora"_qs);
    QCOMPARE(StorageDestinationSheet::completed(u"/"_qs), u"/Velmora"_qs);

    // The volumes root does not exist and every tool fails. The sheet must still finish loading
    // and offer the way back home.
    StorageDestinationSheet sheet(fake, u"/nonexistent-volumes"_qs, 0, u"/home/me/Tarnwick"_qs);
    // The spy has to be connected before the first pickFolder(), since it counts only the signals
    // sent after it exists.
    QSignalSpy picked(&sheet, &StorageDestinationSheet::picked);
    sheet.show();
    QTRY_VERIFY(sheet.volumesLoaded());
    QVERIFY(sheet.findChild<QWidget*>(u"backHomeRow"_qs));
    QVERIFY(testsupport::saveScreenshot(sheet, u"storage/destination-sheet"_qs));
    // A folder a sync client uploads is refused with its reason, and nothing is picked.
    sheet.pickFolder(u"/home/me/Dropbox/Runners"_qs);
    QVERIFY(sheet.customProblem());
    QCOMPARE(picked.size(), 0);
    QVERIFY(testsupport::saveScreenshot(sheet, u"storage/destination-sheet-refused"_qs));
    // An acceptable folder clears the warning and is completed.
    sheet.pickFolder(u"/srv/runners"_qs);
    QVERIFY(!sheet.customProblem());
    // The count covers both calls: one signal in total means that the refused folder sent none and
    // the accepted one sent exactly one, carrying the completed path.
    QCOMPARE(picked.size(), 1);
    QCOMPARE(picked.at(0).at(0).toString(), u"/srv/runners/Velmora"_qs);
}

void TestStorageMoveView::existingDataAsksFirst()
{
    PanelFixture f;
    auto panel = f.panel();
    panel->show();
    const QString destination = f.root.path() + u"/disk/Velmora";
    // Only a hidden file: it still counts as data.
    writeFile(destination + u"/.hidden", "x");
    // The destination is handed over directly, without opening the sheet. The call finishes while
    // the question is still open, so asking does not hold up the task and the box can be examined
    // afterwards.
    testsupport::waitFor(panel->handlePicked(destination));
    QMessageBox* choice = panel->existingDataChoice();
    QVERIFY(choice);
    QCOMPARE(choice->text(), u"Reintegrate or replace the existing data?"_qs);
    QVERIFY(choice->informativeText().startsWith(destination + u" already has "));
    QVERIFY(testsupport::saveScreenshot(*choice, u"storage/existing-data-choice"_qs));
    choice->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
    QTRY_VERIFY(!panel->existingDataChoice());
    QVERIFY(f.fake.requests().size() == 0 || !f.move->isMoving());
    // Cancelling is neither a success nor a failure, so it must leave no message of either kind in
    // the panel.
    QVERIFY(!f.move->moveDone());
    QVERIFY(!f.move->moveError());
}

void TestStorageMoveView::archivedCopiesAndTheirConfirmation()
{
    PanelFixture f;
    // Archived copies are recognised as siblings of the store, named after it with ".moved-" and a
    // stamp. Making such folders before the panel opens is enough to have them listed.
    writeFile(f.store + u".moved-0101-0101/buckets/a/big", QByteArray(64 * 1024, 'a'));
    writeFile(f.store + u".moved-0101-0202/buckets/b/small", "b");
    auto panel = f.panel();
    panel->show();
    QTRY_COMPARE(panel->findChildren<QCheckBox*>(u"archiveCheck"_qs).size(), 2);
    auto* reclaim = panel->findChild<QPushButton*>(u"reclaimButton"_qs);
    QCOMPARE(reclaim->text(), u"Reclaim space\u2026"_qs);
    QVERIFY(!reclaim->isEnabled());
    // The checkboxes are looked up anew for each click, and the button again after both. A click
    // may rebuild the rows, and a pointer kept from before could then dangle.
    panel->findChildren<QCheckBox*>(u"archiveCheck"_qs).at(0)->click();
    panel->findChildren<QCheckBox*>(u"archiveCheck"_qs).at(1)->click();
    reclaim = panel->findChild<QPushButton*>(u"reclaimButton"_qs);
    QVERIFY(reclaim->isEnabled());
    // The button and the confirmation below are both compared with selectedBytes(), so the user
    // confirms the same amount that the button announced.
    QCOMPARE(reclaim->text(),
             u"Reclaim " + storage::formatBytes(f.move->selectedBytes()) + u"\u2026");
    QVERIFY(testsupport::saveScreenshot(*panel, u"storage/archived-copies"_qs));
    reclaim->click();
    QMessageBox* confirm = panel->reclaimConfirmation();
    QVERIFY(confirm);
    QCOMPARE(confirm->text(), u"Permanently remove 2 archived copies (" +
                                  storage::formatBytes(f.move->selectedBytes()) + u")?");
    QVERIFY(testsupport::saveScreenshot(*confirm, u"storage/reclaim-confirmation"_qs));
    confirm->findChild<QAbstractButton*>(u"removeButton"_qs)->click();
    // Removal runs in the background: first the model's list empties, then the section leaves the
    // panel. Each is waited for separately.
    QTRY_VERIFY(f.move->archives().isEmpty());
    QTRY_VERIFY(!panel->findChild<QWidget*>(u"archivedCopies"_qs));
    QVERIFY(!QFileInfo::exists(f.store + u".moved-0101-0101"));
    // The archives' names begin with the store's own path, so this makes sure that the live store
    // outlasts their removal.
    QVERIFY(QFileInfo::exists(f.store + u"/buckets/web-1/index.html"));
}

void TestStorageMoveView::revealPhrase_data()
{
    QTest::addColumn<bool>("preference");
    QTest::addColumn<bool>("keyring");
    QTest::addColumn<bool>("available");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("error");
    // True when the owner was really prompted, which is not the same as checking whether a prompt
    // is possible. "cannot evaluate" stops at that check, while "nothing could ask" gets as far as
    // the prompt. Both end in the same message.
    QTest::addColumn<bool>("asked");
    const QString words = u"acorn bolt cedar dune ember fox grove zinnia"_qs;
    QTest::newRow("authenticated")
        << true << true << true << Outcome::success << words << QString() << true;
    // The keyring's item names the space; the preference is written from it.
    QTest::newRow("found in the keyring")
        << false << true << true << Outcome::success << words << QString() << true;
    QTest::newRow("no space configured") << false << false << true << Outcome::success << QString()
                                         << StorageMoveView::noSpaceMessage << false;
    // The owner is asked before the key is read, so a missing key is only reported to someone who
    // has been authenticated.
    QTest::newRow("key missing") << true << false << true << Outcome::success << QString()
                                 << StorageMoveView::keyMissingMessage << true;
    QTest::newRow("cannot evaluate") << true << true << false << Outcome::success << QString()
                                     << StorageMoveView::cannotAuthenticateMessage << false;
    QTest::newRow("nothing could ask") << true << true << true << Outcome::unavailable << QString()
                                       << StorageMoveView::cannotAuthenticateMessage << true;
    // A cancelled prompt and a refused one give the same message, and neither shows any part of
    // the phrase.
    QTest::newRow("cancelled") << true << true << true << Outcome::cancelled << QString()
                               << StorageMoveView::notVerifiedMessage << true;
    QTest::newRow("refused") << true << true << true << Outcome::failed << QString()
                             << StorageMoveView::notVerifiedMessage << true;
}

void TestStorageMoveView::revealPhrase()
{
    QFETCH(bool, preference);
    QFETCH(bool, keyring);
    QFETCH(bool, available);
    QFETCH(Outcome, outcome);
    QFETCH(QString, shown);
    QFETCH(QString, error);
    QFETCH(bool, asked);
    RevealFixture f;
    f.configure(preference, keyring);
    f.authentication.available = available;
    f.authentication.outcome = outcome;
    auto panel = f.revealPanel();
    // The panel is never shown here: revealing works on its state alone, and the answer is
    // complete when the task ends.
    testsupport::waitFor(panel->revealPhrase());

    QCOMPARE(panel->revealedPhrase().value_or(QString()), shown);
    QCOMPARE(panel->revealError().value_or(QString()), error);
    // The fake keeps one reason per prompt, so this checks the wording and also that the owner was
    // prompted once at most.
    QCOMPARE(f.authentication.reasons(),
             asked ? QStringList{u"show your Runner storage recovery phrase"_qs} : QStringList());
    // Without a space nothing is asked at all.
    QCOMPARE(f.authentication.checks(), preference || keyring ? 1 : 0);
    // In the "found in the keyring" row the preference starts out empty, so this proves that it
    // was filled in. With neither source it must stay unset. The "key missing" row takes neither
    // branch.
    if (keyring)
        QCOMPARE(f.defaults.text(EncryptedVolume::configKey), std::optional(spaceUuid));
    else if (!preference)
        QCOMPARE(f.defaults.text(EncryptedVolume::configKey), std::nullopt);
}

void TestStorageMoveView::revealedPhraseRowShowsAndHides()
{
    RevealFixture f;
    f.configure(true, true);
    auto panel = f.revealPanel();
    panel->show();
    // The phrase row depends on the store counting as encrypted, so the protection state must be
    // there before the row is looked for.
    QTRY_VERIFY(panel->protection().has_value());
    QCOMPARE(panel->protection()->kind(), storage::StorageProtection::Kind::encrypted);
    QCOMPARE(text(*panel, "recoveryPhraseText"), u"Recovery phrase in your keyring \u00B7"_qs);
    QVERIFY(!panel->findChild<QWidget*>(u"revealedPhraseRow"_qs));

    button(*panel, "showPhraseButton")->click();
    QTRY_VERIFY(panel->findChild<QWidget*>(u"revealedPhraseRow"_qs));
    QCOMPARE(text(*panel, "revealedPhrase"), u"acorn bolt cedar dune ember fox grove zinnia"_qs);
    QVERIFY(testsupport::saveScreenshot(*panel, u"storage/recovery-phrase-shown"_qs));

    // Asked again and cancelled: the phrase already shown stays, with the reason beside it.
    f.authentication.outcome = Outcome::cancelled;
    button(*panel, "showPhraseButton")->click();
    // The phrase was visible before this second press, so its presence alone proves nothing.
    // Waiting for the error shows that the second answer has arrived before the phrase is checked
    // again.
    QTRY_COMPARE(text(*panel, "revealError"), StorageMoveView::notVerifiedMessage);
    QCOMPARE(text(*panel, "revealedPhrase"), u"acorn bolt cedar dune ember fox grove zinnia"_qs);
    QVERIFY(testsupport::saveScreenshot(*panel, u"storage/recovery-phrase-not-verified"_qs));

    button(*panel, "hidePhraseButton")->click();
    QTRY_VERIFY(!panel->findChild<QWidget*>(u"revealedPhraseRow"_qs));
    // Hiding must also drop the phrase from the panel's state, not just take its row off the
    // screen.
    QVERIFY(!panel->revealedPhrase());

    // A store that is not in the encrypted space has no phrase row.
    PanelFixture plain;
    auto other = plain.panel();
    other->show();
    QTRY_VERIFY(other->protection().has_value());
    QVERIFY(!other->findChild<QWidget*>(u"recoveryPhraseRow"_qs));
}

void TestStorageMoveView::typedPhraseOpensTheSpace_data()
{
    QTest::addColumn<QByteArray>("opensWith"); // the space's passphrase
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("tries"); // gocryptfs runs
    const QByteArray saved = "acorn bolt cedar dune ember fox grove zinnia";
    QTest::newRow("as saved") << saved << u"acorn bolt cedar dune ember fox grove zinnia"_qs
                              << StorageMoveView::phraseOpenedMessage << 1;
    // Capitals, doubled spaces, a hyphen, a line break and blanks at the ends are all evened out
    // before the first try. The result equals the saved line, so one run is enough.
    QTest::newRow("typed loosely")
        << saved << u" Acorn  bolt-cedar dune\nember fox grove ZINNIA "_qs
        << StorageMoveView::phraseOpenedMessage << 1;
    QTest::newRow("a space of an earlier version")
        << QByteArray("acorn-bolt-cedar-dune-ember-fox-grove-zinnia")
        << u"acorn bolt cedar dune ember fox grove zinnia"_qs
        << StorageMoveView::phraseOpenedMessage << 3; // refused, opened, given the saved line
    // Two runs, because the phrase is tried with spaces and then with hyphens before it is called
    // wrong.
    QTest::newRow("another phrase") << saved << u"acorn bolt cedar dune ember fox grove zebra"_qs
                                    << EncryptedVolume::wrongPhraseMessage << 2;
    // The number of words is checked before gocryptfs is started, hence no runs.
    QTest::newRow("seven words") << saved << u"acorn bolt cedar dune ember fox grove"_qs
                                 << EncryptedVolume::phraseLengthMessage << 0;
}

// The keyring lost the space's key ("enter the recovery phrase in Storage"): the phrase typed
// in the panel opens the space and puts the key back, as the user saved it.
void TestStorageMoveView::typedPhraseOpensTheSpace()
{
    QFETCH(QByteArray, opensWith);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    QFETCH(int, tries);
    RevealFixture f;
    f.configure(true, false);
    testsupport::EncryptedSpaceTools tools;
    // The disk lies under the volumes root given to the panel and holds the encrypted folder. Its
    // entry in the tools' list carries spaceUuid, which ties it to the space named in the
    // preference.
    const QString disk = f.root.path() + u"/media/T7";
    QDir().mkpath(disk + u"/Velmora.gocryptfs");
    tools.mountPoint = f.root.path();
    tools.disks.append({disk, u"/dev/sdb1"_qs, u"ext4"_qs, spaceUuid});
    tools.passphrase = opensWith;
    // This replaces the fixture's handler, under which every tool fails, so it has to happen
    // before the panel starts asking.
    tools.install(f.fake);
    auto panel = f.revealPanel();
    panel->show();
    QTRY_VERIFY(button(*panel, "enterPhraseButton"));
    button(*panel, "enterPhraseButton")->click();
    auto* field = panel->findChild<QLineEdit*>(u"phraseField"_qs);
    QVERIFY(field);
    field->setText(typed);
    button(*panel, "unlockWithPhraseButton")->click();
    QTRY_VERIFY(panel->phraseEntryResult().has_value());

    QCOMPARE(*panel->phraseEntryResult(), result);
    QCOMPARE(text(*panel, "phraseEntryResult"), result);
    int runs = 0;
    // The fake records every tool that was run, including those that look for disks, so only the
    // gocryptfs requests are counted.
    for (const core::ToolRun& request : f.fake.requests())
        runs += request.program == EncryptedVolume::gocryptfsProgram;
    QCOMPARE(runs, tries);
    const bool opened = result == StorageMoveView::phraseOpenedMessage;
    // The keyring receives the tidy line with single spaces, whatever way the phrase was typed.
    // After a failure nothing may be written, and reading the absent item gives empty data.
    QCOMPARE(f.secrets.read(EncryptedVolume::keychainService, spaceUuid).data,
             opened ? QByteArray("acorn bolt cedar dune ember fox grove zinnia") : QByteArray());
    // For a space that opened with hyphens, the fake's passphrase has changed by now: the third
    // run gave the space the saved line, so that the keyring and the space agree.
    if (opened)
        QCOMPARE(tools.passphrase,
                 std::optional(QByteArray("acorn bolt cedar dune ember fox grove zinnia")));
    QVERIFY(testsupport::saveScreenshot(*panel, u"storage/recovery-phrase-entered"_qs));
}

void TestStorageMoveView::closedPanelIsNotTouchedByALateAnswer_data()
{
    QTest::addColumn<Outcome>("outcome");
    // Both outcomes are needed, since a success goes on to read the key and a cancellation goes on
    // to set an error. Either could touch the closed panel.
    QTest::newRow("authenticated") << Outcome::success;
    QTest::newRow("cancelled") << Outcome::cancelled;
}

void TestStorageMoveView::closedPanelIsNotTouchedByALateAnswer()
{
    QFETCH(Outcome, outcome);
    RevealFixture f;
    f.configure(true, true);
    // The prompt stays open until this sleeper is advanced, so the test decides exactly when the
    // answer comes.
    testsupport::ManualSleeper prompt;
    f.authentication.holdOn = &prompt;
    f.authentication.outcome = outcome;
    auto panel = f.revealPanel();
    panel->show();
    QTRY_VERIFY(button(*panel, "showPhraseButton"));
    button(*panel, "showPhraseButton")->click();
    QTRY_COMPARE(prompt.pendingCount(), 1);
    // While the prompt is open a second press asks nothing more.
    QVERIFY(!button(*panel, "showPhraseButton")->isEnabled());
    // That this returns at all is part of the check: a second request ends at once instead of
    // waiting behind the open prompt.
    testsupport::waitFor(panel->revealPhrase());
    QCOMPARE(f.authentication.reasons().size(), 1);

    // The page goes away; the answer that comes later finds no panel to fill.
    panel.reset();
    // The held answer is delivered now, with the panel already destroyed. Code that still used the
    // panel would run at this point. The pending count of 0 confirms that the prompt really was
    // released.
    prompt.advance(std::chrono::seconds(1));
    QCOMPARE(prompt.pendingCount(), 0);
    QCOMPARE(f.authentication.reasons().size(), 1);
}

void TestStorageMoveView::sheetCountsTheMeasuredStore()
{
    PanelFixture f;
    // 3 << 20 is 3,145,728 bytes (3 MiB), well above what the small page in the fixture takes up.
    writeFile(f.store + u"/buckets/web-1/disk.img", QByteArray(3 << 20, 'd'));
    auto panel = f.panel();
    panel->show();
    // Pressed straight after show(), possibly before the store has been measured. The sheet may
    // only open once the size is known.
    button(*panel, "moveButton")->click();
    QTRY_VERIFY(panel->sheet());
    // What the store occupies, not 0: the free-space rules count it.
    QCOMPARE(panel->sheet()->storeBytes(), storage::RunnerStorage::directorySize(f.store));
    // The comparison above would also hold if both sides were 0. This lower bound rules that out.
    QVERIFY(panel->sheet()->storeBytes() >= 3 << 20);
    QVERIFY(!panel->findChild<QWidget*>(u"measuringStore"_qs));
}

void TestStorageMoveView::doneMessageGoesWhenHostingStarts()
{
    PanelFixture f;
    // Every step "succeeds" without running: the move is reported done.
    f.fake.setHandler([](const core::ToolRun&) { return FakeProcessRunner::succeeded(); });
    testsupport::waitFor(f.move->move(f.root.path() + u"/disk/Velmora",
                                      storage::RunnerStorage::DestinationChoice::replace));
    QVERIFY(f.move->moveDone());
    auto stopped = f.panel();
    // The result is kept in StoreMove, so a panel built after the move still shows it.
    QVERIFY(stopped->findChild<QWidget*>(u"moveDone"_qs));
    // The hosting page builds its panel anew when hosting starts.
    auto running = f.panel(true);
    QVERIFY(!running->findChild<QWidget*>(u"moveDone"_qs));
    // Building the panel with hosting running clears the result in the shared StoreMove, so the
    // message does not come back when hosting stops.
    QVERIFY(!f.move->moveDone());
}

void TestStorageMoveView::reclaimShowsProgressAndNewerWork()
{
    PanelFixture f;
    writeFile(f.store + u".moved-0101-0101/buckets/a/newer", "work written later");
    struct utimbuf later {};
    // An hour ahead leaves no doubt that this file is newer than the live store. Both are written
    // moments apart, and their real times could be too close to tell.
    later.actime = later.modtime = time_t(QDateTime::currentSecsSinceEpoch() + 3600);
    QCOMPARE(::utime(QFile::encodeName(f.store + u".moved-0101-0101/buckets/a/newer").constData(),
                     &later),
             0);
    auto panel = f.panel();
    panel->show();
    QTRY_COMPARE(panel->findChildren<QCheckBox*>(u"archiveCheck"_qs).size(), 1);
    panel->findChildren<QCheckBox*>(u"archiveCheck"_qs).at(0)->click();
    button(*panel, "reclaimButton")->click();
    QMessageBox* confirm = panel->reclaimConfirmation();
    QVERIFY(confirm);
    // Not called a backup: it holds changes the live store does not have.
    QVERIFY(!confirm->informativeText().contains(u"backup copies"_qs));
    QVERIFY(confirm->informativeText().contains(u"may hold work that is nowhere else"_qs));
    QVERIFY(testsupport::saveScreenshot(*confirm, u"storage/reclaim-newer-work"_qs));
    confirm->findChild<QAbstractButton*>(u"removeButton"_qs)->click();
    // While the copy goes: a spinner, and no second reclaim.
    QVERIFY(panel->findChild<QWidget*>(u"reclaimProgress"_qs));
    QVERIFY(!button(*panel, "reclaimButton")->isEnabled());
    QTRY_VERIFY(f.move->archives().isEmpty());
    QVERIFY(!panel->findChild<QWidget*>(u"reclaimProgress"_qs));
}

void TestStorageMoveView::replaceNamesTheDiskTheStoreIsOn()
{
    PanelFixture f;
    struct stat here {}, shm {};
    // Folders on the same file system share a device number. If the two match, or either cannot be
    // read, there is no second disk to name and the test is skipped.
    if (::stat(QFile::encodeName(f.root.path()).constData(), &here) != 0 ||
        ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        QSKIP("no second file system at /dev/shm");
    // The store lives on another disk; the destination is a third place with data on it.
    QTemporaryDir other(u"/dev/shm/velmora-store-XXXXXX"_qs);
    QVERIFY(QDir().rename(f.store, f.root.path() + u"/Tarnwick.moved-0101-0000"));
    QDir().mkpath(other.path() + u"/Velmora/buckets");
    QVERIFY(QFile::link(other.path() + u"/Velmora", f.store));
    const QString destination = f.root.path() + u"/disk/Velmora";
    writeFile(destination + u"/.hidden", "x");
    auto panel = f.panel();
    panel->show();
    testsupport::waitFor(panel->handlePicked(destination));
    QMessageBox* choice = panel->existingDataChoice();
    QVERIFY(choice);
    // The store's path is still in the test folder, so the name has to come from following the
    // link. It leads to /dev/shm, whose last part gives "shm".
    QCOMPARE(choice->findChild<QAbstractButton*>(u"replaceButton"_qs)->text(),
             u"Replace \u2014 archive it, copy from \u201Cshm\u201D"_qs);
    QVERIFY(!choice->informativeText().contains(u"this computer"_qs));
    // Answering the question keeps the box from outliving the test's interest in it, and
    // cancelling means that no copy is started.
    choice->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
}

// Widgets need a QApplication, which this macro creates; QTEST_GUILESS_MAIN would not do here.
QTEST_MAIN(TestStorageMoveView)
#include "tst_storagemoveview.moc"
