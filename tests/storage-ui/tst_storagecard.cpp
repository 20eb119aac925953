// The hosting page's storage card over the guest simulator: the report's figures, Runner rows
// and warnings, a failed reload, the Docker clean-up (success and failure), deleting a Runner
// the Runner list does not know, the cap menu, and the protection badge of an unknown disk.

#include "../guest-sim/SimFixture.h"

#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "storage-ui/views/ProtectionBadge.h"
#include "storage-ui/views/StorageCard.h"
#include "storage/StorageCardFigures.h"
#include "storage/StorageStoredItems.h"
#include "support/ScreenCheck.h"
#include "support/Screenshot.h"
#include "support/SourceFolders.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using storage::StorageCardFigures;

namespace {

guestsim::GuestSimulator::Fault reply(const char* method, const QString& path, int status,
                                      const QJsonObject& body = {}, int times = -1)
{
    guestsim::GuestSimulator::Fault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    fault.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    fault.times = times;
    return fault;
}

StorageInfo sampleReport()
{
    StorageInfo info;
    info.disk = DiskUsage{64'000'000'000, 6'000'000'000, 58'000'000'000};
    // Less than 1.5 GiB left on the guest's system disk.
    info.rootDisk = DiskUsage{8'000'000'000, 7'000'000'000, 1'610'612'735};
    info.runners = {{u"web-1"_qs, u"Shop"_qs, u"docker"_qs, 1'500'000'000},
                    {u"notes"_qs, u"Notes"_qs, std::nullopt, 250'000}};
    info.dockerBytes = 2'000'000'000;
    return info;
}

QString text(QWidget& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

int requestsTo(const simtest::SimFixture& sim, const QByteArray& method, const QString& path)
{
    int count = 0;
    for (const auto& request : sim.sim.requests())
        count += request.method == method && request.path == path;
    return count;
}

struct CardFixture {
    CardFixture()
    {
        model = std::make_unique<AppModel>(*sim.client, folders.dataFolder(), folders.folders());
        StorageCard::Dependencies dependencies;
        dependencies.preferences = &folders.preferences;
        // No tools: whether this disk is encrypted cannot be told.
        card = std::make_unique<StorageCard>(*model, std::move(dependencies));
        card->resize(720, 640);
    }
    // Shows the card and waits for its first report and protection state.
    void show()
    {
        card->show();
        QTRY_VERIFY(card->protection().has_value());
    }

    simtest::SimFixture sim;
    testsupport::SourceFolders folders;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<StorageCard> card;
};

} // namespace

class TestStorageCard final : public QObject {
    Q_OBJECT
private slots:
    void showsTheReport();
    void failedReloadFallsBackToZero();
    void dockerCleanUp();
    void deletesARunnerTheListDoesNotKnow();
    void capMenuChangesTheCap();
    void textsMadeWhileTheWindowIsLockedStayReadable();
    void followsAMoveOfTheStore();
    void spaceThatGoesAwayIsShownAtOnce();
    void spaceWarningKeepsTheBarsApart();
};

void TestStorageCard::showsTheReport()
{
    CardFixture f;
    QVERIFY(f.sim.listening);
    f.sim.sim.addFault(reply("GET", u"/storage"_qs, 200, sampleReport().toJson()));
    f.show();
    QCOMPARE(f.card->info(), std::optional(sampleReport()));
    StorageCard& card = *f.card;
    // 3.5 GB of the default 20 GB cap.
    QCOMPARE(text(card, "storageSummary"), u"3.5 GB of 20 GB used \u00B7 16.5 GB free"_qs);
    QStringList legend;
    for (QLabel* label : card.findChildren<QLabel*>(u"legendText"_qs))
        legend.append(label->text());
    QCOMPARE(legend, (QStringList{u"Docker \u00B7 2.0 GB"_qs, u"Runner files \u00B7 1.5 GB"_qs,
                                  u"Free in cap \u00B7 16.5 GB"_qs}));
    // One row per Runner, in the report's order; a Runner without a type shows a dash.
    QWidget* shop = card.findChild<QWidget*>(u"storageRunner-web-1"_qs);
    QWidget* notes = card.findChild<QWidget*>(u"storageRunner-notes"_qs);
    QVERIFY(shop && notes);
    QCOMPARE(text(*shop, "runnerType"), u"docker"_qs);
    QCOMPARE(text(*notes, "runnerType"), u"\u2014"_qs);
    QCOMPARE(text(*notes, "runnerBytes"), u"250.0 KB"_qs);
    QVERIFY(card.findChild<QWidget*>(u"dockerRow"_qs));
    // The guest's system disk is nearly full; this computer has room for the cap.
    QWidget* rootWarning = card.findChild<QWidget*>(u"rootDiskWarning"_qs);
    QVERIFY(rootWarning);
    QCOMPARE(text(*rootWarning, "warningText"),
             u"System disk nearly full \u2014 1535 MB left for app images. Delete unused Runners "
             u"to free space."_qs);
    QVERIFY(!card.findChild<QWidget*>(u"hostSpaceWarning"_qs));
    // The nested bars: this computer, the Runner volume, the Docker area.
    QVERIFY(card.findChild<QWidget*>(u"capacityLevel-mac"_qs));
    QVERIFY(card.findChild<QWidget*>(u"capacityLevel-volume"_qs));
    QVERIFY(card.findChild<QWidget*>(u"capacityLevel-docker"_qs));
    // A disk whose encryption cannot be told is shown as unknown, never as protected.
    auto* badge = card.findChild<ProtectionBadge*>();
    QVERIFY(badge);
    QCOMPARE(badge->badgeText(), u"UNKNOWN"_qs);
    QVERIFY(!badge->protection().isProtected());
    QVERIFY(testsupport::saveScreenshot(card, u"storage/storage-card"_qs));
}

void TestStorageCard::failedReloadFallsBackToZero()
{
    CardFixture f;
    f.sim.sim.addFault(reply("GET", u"/storage"_qs, 200, sampleReport().toJson(), 1));
    f.show();
    QVERIFY(f.card->findChild<QWidget*>(u"storageRunner-web-1"_qs));
    f.sim.sim.addFault(reply("GET", u"/storage"_qs, 500, {}));
    f.card->findChild<QToolButton*>(u"storageRefresh"_qs)->click();
    QTRY_VERIFY(!f.card->isLoading());
    QVERIFY(!f.card->info());
    QVERIFY(!f.card->findChild<QWidget*>(u"storageRunner-web-1"_qs));
    QVERIFY(!f.card->findChild<QWidget*>(u"dockerRow"_qs));
    QVERIFY(!f.card->findChild<QWidget*>(u"nestedCapacityCard"_qs));
    QCOMPARE(text(*f.card, "storageSummary"), u"0 B of 20 GB used \u00B7 20.0 GB free"_qs);
    // No message about it.
    QVERIFY(!f.card->message());
}

void TestStorageCard::dockerCleanUp()
{
    CardFixture f;
    f.sim.sim.addFault(reply("GET", u"/storage"_qs, 200, sampleReport().toJson()));
    f.show();
    const int loads = requestsTo(f.sim, "GET", u"/storage"_qs);
    // A reply without a figure frees "0 B".
    f.sim.sim.addFault(reply("POST", u"/runtime/docker/prune"_qs, 200, {}, 1));
    f.card->findChild<QPushButton*>(u"dockerCleanUp"_qs)->click();
    QVERIFY(f.card->isPruning());
    QCOMPARE(f.card->findChild<QPushButton*>(u"dockerCleanUp"_qs)->text(), u"Cleaning\u2026"_qs);
    QVERIFY(!f.card->findChild<QPushButton*>(u"dockerCleanUp"_qs)->isEnabled());
    QTRY_COMPARE(f.card->message(), std::optional(u"Freed 0 B of docker space."_qs));
    // Then the report is loaded again.
    QTRY_COMPARE(requestsTo(f.sim, "GET", u"/storage"_qs), loads + 1);

    // A failed clean-up: the Runner model's last error holds the friendly text, and so does
    // the card's message line.
    f.sim.sim.addFault(reply("POST", u"/runtime/docker/prune"_qs, 500,
                             {{u"error"_qs, u"docker daemon is not running"_qs}}, 1));
    f.card->findChild<QPushButton*>(u"dockerCleanUp"_qs)->click();
    QVERIFY(!f.card->message());
    QTRY_VERIFY(!f.card->isPruning());
    QVERIFY(f.model->lastError());
    QVERIFY(f.model->lastError()->contains(u"docker daemon is not running"_qs));
    QCOMPARE(f.card->message(), f.model->lastError());
    QCOMPARE(text(*f.card, "storageMessage"), *f.model->lastError());
}

void TestStorageCard::deletesARunnerTheListDoesNotKnow()
{
    CardFixture f;
    f.sim.sim.addFault(reply("GET", u"/storage"_qs, 200, sampleReport().toJson()));
    f.show();
    QVERIFY(f.model->buckets().isEmpty());
    const int loads = requestsTo(f.sim, "GET", u"/storage"_qs);
    QWidget* shop = f.card->findChild<QWidget*>(u"storageRunner-web-1"_qs);
    shop->findChild<QToolButton*>(u"deleteRunner"_qs)->click();
    QMessageBox* confirmation = f.card->deleteConfirmation();
    QVERIFY(confirmation);
    QCOMPARE(confirmation->text(), u"Delete \u201CShop\u201D?"_qs);
    QCOMPARE(confirmation->informativeText(),
             u"Frees 1.5 GB of files. Its containers and named volumes (data) are removed too. "
             u"This can\u2019t be undone."_qs);
    QVERIFY(testsupport::saveScreenshot(*confirmation, u"storage/delete-runner"_qs));
    // Cancel deletes nothing.
    confirmation->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
    QTRY_VERIFY(!f.card->deleteConfirmation());
    QCOMPARE(requestsTo(f.sim, "DELETE", u"/poc/local/buckets/web-1"_qs), 0);

    f.card->findChild<QWidget*>(u"storageRunner-web-1"_qs)
        ->findChild<QToolButton*>(u"deleteRunner"_qs)
        ->click();
    f.card->deleteConfirmation()->findChild<QAbstractButton*>(u"deleteRunnerButton"_qs)->click();
    // Unknown to the Runner list: the guest is asked with the scope "local" and the report's id,
    // then the report is loaded again.
    QTRY_COMPARE(requestsTo(f.sim, "DELETE", u"/poc/local/buckets/web-1"_qs), 1);
    QTRY_COMPARE(requestsTo(f.sim, "GET", u"/storage"_qs), loads + 1);
}

void TestStorageCard::capMenuChangesTheCap()
{
    CardFixture f;
    f.sim.sim.addFault(reply("GET", u"/storage"_qs, 200, sampleReport().toJson()));
    f.show();
    auto* cap = f.card->findChild<QToolButton*>(u"storageCapMenu"_qs);
    QCOMPARE(cap->text(), u"Cap: 20 GB"_qs);
    QStringList choices;
    for (QAction* action : cap->menu()->actions())
        choices.append(action->text());
    QCOMPARE(choices, (QStringList{u"5 GB"_qs, u"10 GB"_qs, u"20 GB"_qs, u"50 GB"_qs, u"100 GB"_qs,
                                   u"200 GB"_qs}));
    const int loads = requestsTo(f.sim, "GET", u"/storage"_qs);
    cap->menu()->actions().at(0)->trigger();
    QCOMPARE(f.folders.preferences.integer(StorageCardFigures::capKey), std::optional<qint64>(5));
    QCoreApplication::processEvents();
    // 3.5 GB used against a 5 GB cap; no load started for it.
    QCOMPARE(text(*f.card, "storageSummary"), u"3.5 GB of 5 GB used \u00B7 1.5 GB free"_qs);
    QCOMPARE(f.card->findChild<QToolButton*>(u"storageCapMenu"_qs)->text(), u"Cap: 5 GB"_qs);
    QCOMPARE(requestsTo(f.sim, "GET", u"/storage"_qs), loads);
}

// The main window is disabled while the sign-in sheet holds it, and the hosting page is built
// then. Secondary texts made in that state must not keep the disabled grey once it unlocks.
void TestStorageCard::textsMadeWhileTheWindowIsLockedStayReadable()
{
    const auto summaryColor = [](bool locked, QColor& color) {
        CardFixture f;
        f.sim.sim.addFault(reply("GET", u"/storage"_qs, 200, sampleReport().toJson()));
        QWidget window;
        window.setEnabled(!locked);
        f.card->setParent(&window);
        window.show();
        QTRY_VERIFY(f.card->protection().has_value());
        QTRY_VERIFY(f.card->findChild<QLabel*>(u"storageSummary"_qs));
        window.setEnabled(true);
        color =
            f.card->findChild<QLabel*>(u"storageSummary"_qs)->palette().color(QPalette::WindowText);
        f.card->setParent(nullptr);
    };
    QColor unlocked;
    QColor locked;
    summaryColor(false, unlocked);
    summaryColor(true, locked);
    QVERIFY(unlocked.alphaF() > 0.4);
    QCOMPARE(locked, unlocked);
}

// The card reads where the store is when it checks, and checks again when a move ends: a store
// moved onto another disk is shown as on that disk, not where it was when the card was made.
void TestStorageCard::followsAMoveOfTheStore()
{
    CardFixture f;
    QVERIFY(f.sim.listening);
    const QTemporaryDir volumes;
    const QString volumesRoot = QFileInfo(volumes.path()).canonicalFilePath();
    StorageCard::Dependencies dependencies;
    dependencies.preferences = &f.folders.preferences;
    dependencies.protection.volumesRoot = volumesRoot;
    f.card = std::make_unique<StorageCard>(*f.model, std::move(dependencies));
    f.card->resize(720, 640);
    f.show();
    using Kind = storage::StorageProtection::Kind;
    QCOMPARE(f.card->protection()->kind(), Kind::undetermined);

    const QString moved = volumesRoot + u"/Backup Disk/Velmora";
    QVERIFY(QDir().mkpath(moved));
    f.folders.data->setPath(moved);
    QTRY_COMPARE(f.card->protection()->kind(), Kind::notProtectedExternal);
    QCOMPARE(f.card->protection()->name(), u"Backup Disk"_qs);
}

// The store lives in the encrypted space; the space goes away while hosting runs and the Runner
// model is told: the badge says disconnected at once, without waiting for the card to appear
// again.
void TestStorageCard::spaceThatGoesAwayIsShownAtOnce()
{
    CardFixture f;
    const QTemporaryDir run;
    const QString mountPoint = QFileInfo(run.path()).canonicalFilePath() + u"/Velmora";
    const QString store = mountPoint + u"/Velmora";
    QVERIFY(QDir().mkpath(store));
    const QString link = QFileInfo(run.path()).canonicalFilePath() + u"/Tarnwick-data";
    QVERIFY(QFile::link(store, link));
    storage::encryptedVolumeSetting().write(f.folders.preferences, u"5e1f3c2a"_qs);
    StorageCard::Dependencies dependencies;
    dependencies.preferences = &f.folders.preferences;
    dependencies.protection.preferences = &f.folders.preferences;
    dependencies.protection.encryptedMountPath = mountPoint;
    f.folders.data->setPath(link);
    f.card = std::make_unique<StorageCard>(*f.model, std::move(dependencies));
    f.card->resize(720, 640);
    f.show();
    using Kind = storage::StorageProtection::Kind;
    QCOMPARE(f.card->protection()->kind(), Kind::encrypted);

    QVERIFY(QDir(store).removeRecursively()); // the mount went: its folder is empty
    f.model->setStorageProblem(u"Runner storage is not reachable."_qs);
    QTRY_COMPARE(f.card->protection()->kind(), Kind::disconnected);
    QCOMPARE(f.card->protection()->name(), u"Velmora"_qs);
    QVERIFY(testsupport::saveScreenshot(*f.card, u"storage/card-disconnected"_qs));
}

// With the space warning above them the nested bars still each get the height they need, one
// under the other, as the hosting page shows them (scrolling).
void TestStorageCard::spaceWarningKeepsTheBarsApart()
{
    CardFixture f;
    storage::storageCapSetting().write(f.folders.preferences, 200);
    f.sim.sim.addFault(reply("GET", u"/storage"_qs, 200, sampleReport().toJson()));
    QScrollArea page;
    page.setWidgetResizable(true);
    page.resize(720, 480);
    StorageCard* card = f.card.release();
    page.setWidget(card);
    page.show();
    QTRY_VERIFY(card->protection().has_value());
    QTRY_VERIFY(card->findChild<QWidget*>(u"hostSpaceWarning"_qs));
    QCoreApplication::processEvents();
    QVERIFY(testsupport::saveScreenshot(page, u"storage/storage-card-space-warning"_qs));
    QList<QWidget*> rows{card->findChild<QWidget*>(u"hostSpaceWarning"_qs)};
    for (const QString& level : {u"mac"_qs, u"volume"_qs, u"docker"_qs})
        rows.append(card->findChild<QWidget*>(u"capacityLevel-"_qs + level));
    int bottom = -1;
    for (QWidget* row : rows) {
        QVERIFY(row);
        const QRect place(row->mapTo(card, QPoint(0, 0)), row->size());
        QVERIFY2(place.top() > bottom, qPrintable(row->objectName()));
        const int needed = row->hasHeightForWidth() ? row->heightForWidth(row->width())
                                                    : row->minimumSizeHint().height();
        QVERIFY2(place.height() >= needed, qPrintable(row->objectName()));
        bottom = place.bottom();
    }
}

QTEST_MAIN(TestStorageCard)
#include "tst_storagecard.moc"
