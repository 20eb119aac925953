// The source-folder sync panel on its own (it only reports), and on a Runner's overview page,
// which connects a folder, syncs it and restarts the Runner against an in-process guest
// simulator.

#include "../app/Screenshot.h"
#include "DetailFixture.h"

#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"
#include "runner-detail/views/VibeSourceSyncPanel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>

using app::LineLimitedLabel;
using detailtest::Fixture;

namespace {

template <typename T> T* child(QWidget& view, const char* name)
{
    return view.findChild<T*>(QString::fromLatin1(name));
}

bool shown(QWidget& view, const char* name)
{
    QWidget* found = child<QWidget>(view, name);
    return found && found->isVisible();
}

struct Recorder {
    int choose = 0;
    int sync = 0;
    QList<bool> toggles;
    QStringList paths;
    bool confirmationClosedAtSync = false;
};

VibeSourceSyncPanel::Callbacks recording(Recorder& r, VibeSourceSyncPanel*& panel)
{
    VibeSourceSyncPanel::Callbacks callbacks;
    callbacks.onChooseSource = [&r] { ++r.choose; };
    callbacks.onSync = [&r, &panel] {
        ++r.sync;
        r.confirmationClosedAtSync = !panel->confirmsSync();
    };
    callbacks.onToggleAutoSync = [&r](bool on) { r.toggles.append(on); };
    callbacks.onSubmitPath = [&r](const QString& path) { r.paths.append(path); };
    return callbacks;
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestVibeSourceSyncPanel final : public QObject {
    Q_OBJECT
private slots:
    void pathUsable_data();
    void pathUsable();
    void phases();
    void confirmation();
    void pathRow();
    void longFolderPathKeepsItsName();
    void statusLine_data();
    void statusLine();
    void overviewPageSyncsAndRestarts();
};

void TestVibeSourceSyncPanel::pathUsable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("usable");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("spaces and tabs") << QStringLiteral(" \t  ") << false;
    QTest::newRow("no-break space") << QStringLiteral("\u00a0\u2003") << false;
    QTest::newRow("line break") << QStringLiteral("\n") << true; // line breaks stay
    QTest::newRow("padded path") << QStringLiteral("  /tmp/site ") << true;
}

void TestVibeSourceSyncPanel::pathUsable()
{
    QFETCH(QString, path);
    QFETCH(bool, usable);
    QCOMPARE(VibeSourceSyncPanel::pathUsable(path), usable);
}

void TestVibeSourceSyncPanel::phases()
{
    Recorder r;
    VibeSourceSyncPanel* panel = nullptr;
    VibeSourceSyncPanel view(recording(r, panel));
    panel = &view;
    view.resize(520, 320);
    view.show();

    // No folder: the invitation and the path row; no sync-on-save block, no sync button.
    QVERIFY(shown(view, "vibe-source-invitation"));
    QCOMPARE(child<QPushButton>(view, "vibe-source-choose")->text(),
             QStringLiteral("Connect source folder…"));
    QVERIFY(shown(view, "vibe-source-path"));
    QVERIFY(!shown(view, "vibe-source-auto-sync"));
    QVERIFY(!shown(view, "vibe-source-sync"));
    child<QPushButton>(view, "vibe-source-choose")->click();
    QCOMPARE(r.choose, 1);

    // A folder whose flag is not read yet: the sync button without the sync-on-save block.
    VibeSourceSyncPanel::Inputs inputs;
    inputs.sourceURL = QStringLiteral("/home/ann/site");
    view.setInputs(inputs);
    QCOMPARE(child<LineLimitedLabel>(view, "vibe-source-folder")->fullText(),
             QStringLiteral("/home/ann/site"));
    QCOMPARE(child<QPushButton>(view, "vibe-source-choose")->text(),
             QStringLiteral("Change source folder…"));
    QVERIFY(shown(view, "vibe-source-sync"));
    QVERIFY(!shown(view, "vibe-source-auto-sync"));

    // The flag known: a click reports the wish; the box follows the host's value only.
    inputs.autoSyncEnabled = false;
    view.setInputs(inputs);
    QCheckBox* autoSync = child<QCheckBox>(view, "vibe-source-auto-sync");
    QVERIFY(autoSync->isVisible() && !autoSync->isChecked());
    QCOMPARE(child<QLabel>(view, "vibe-source-auto-sync-text")->text(),
             VibeSourceSyncPanel::autoSyncOffText);
    autoSync->click();
    QCOMPARE(r.toggles, QList<bool>{true});
    QVERIFY(!autoSync->isChecked()); // the host did not change the flag
    inputs.autoSyncEnabled = true;
    view.setInputs(inputs);
    QVERIFY(autoSync->isChecked());
    QCOMPARE(child<QLabel>(view, "vibe-source-auto-sync-text")->text(),
             VibeSourceSyncPanel::autoSyncOnText);

    // Syncing: the actions are off and the progress row reads the default text or the host's.
    inputs.isSyncing = true;
    view.setInputs(inputs);
    for (const char* name : {"vibe-source-choose", "vibe-source-use-path", "vibe-source-sync"})
        QVERIFY2(!child<QPushButton>(view, name)->isEnabled(), name);
    QVERIFY(!autoSync->isEnabled());
    QVERIFY(shown(view, "vibe-source-progress"));
    QCOMPARE(child<QLabel>(view, "vibe-source-progress")->text(), VibeSourceSyncPanel::copyingText);
    inputs.statusMessage = QStringLiteral("Copying 3 items");
    view.setInputs(inputs);
    QCOMPARE(child<QLabel>(view, "vibe-source-progress")->text(),
             QStringLiteral("Copying 3 items"));
    QVERIFY(!shown(view, "vibe-source-status"));
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("vibesource-syncing")));
}

void TestVibeSourceSyncPanel::confirmation()
{
    Recorder r;
    VibeSourceSyncPanel* panel = nullptr;
    VibeSourceSyncPanel view(recording(r, panel));
    panel = &view;
    view.resize(520, 320);
    view.show();
    VibeSourceSyncPanel::Inputs inputs;
    inputs.sourceURL = QStringLiteral("/home/ann/site");
    view.setInputs(inputs);

    // The sync button only opens the box; Cancel closes it and calls nothing.
    child<QPushButton>(view, "vibe-source-sync")->click();
    QVERIFY(view.confirmsSync() && shown(view, "vibe-source-confirmation"));
    QVERIFY(!shown(view, "vibe-source-sync"));
    QCOMPARE(r.sync, 0);
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("vibesource-confirming")));
    child<QPushButton>(view, "vibe-source-cancel")->click();
    QVERIFY(!view.confirmsSync() && shown(view, "vibe-source-sync"));
    QCOMPARE(r.sync, 0);

    // While syncing, the open box's buttons stay usable.
    child<QPushButton>(view, "vibe-source-sync")->click();
    inputs.isSyncing = true;
    view.setInputs(inputs);
    QVERIFY(child<QPushButton>(view, "vibe-source-confirm")->isEnabled());
    QVERIFY(child<QPushButton>(view, "vibe-source-cancel")->isEnabled());

    // A redraw without a folder hides the box but keeps it open for the next folder.
    inputs = {};
    view.setInputs(inputs);
    QVERIFY(!shown(view, "vibe-source-confirmation"));
    inputs.sourceURL = QStringLiteral("/home/ann/other");
    view.setInputs(inputs);
    QVERIFY(shown(view, "vibe-source-confirmation"));

    // Confirming closes the box first, then reports once.
    child<QPushButton>(view, "vibe-source-confirm")->click();
    QCOMPARE(r.sync, 1);
    QVERIFY(r.confirmationClosedAtSync);
    QVERIFY(shown(view, "vibe-source-sync"));
}

void TestVibeSourceSyncPanel::pathRow()
{
    Recorder r;
    VibeSourceSyncPanel* panel = nullptr;
    VibeSourceSyncPanel view(recording(r, panel));
    panel = &view;
    view.resize(520, 320);
    view.show();
    QLineEdit* field = child<QLineEdit>(view, "vibe-source-path");
    QPushButton* use = child<QPushButton>(view, "vibe-source-use-path");

    QVERIFY(!use->isEnabled());
    QTest::keyClicks(field, QStringLiteral("   "));
    QVERIFY(!use->isEnabled());
    QTest::keyClick(field, Qt::Key_Return); // Return submits even a blank path, as typed
    QCOMPARE(r.paths, QStringList{QStringLiteral("   ")});

    field->clear();
    QTest::keyClicks(field, QStringLiteral(" /srv/site "));
    QCOMPARE(view.pastedPath(), QStringLiteral(" /srv/site "));
    QVERIFY(use->isEnabled());
    use->click();
    QCOMPARE(r.paths.last(), QStringLiteral(" /srv/site ")); // untrimmed

    // The host's verdict stands under the row; redraws leave the typed text alone.
    VibeSourceSyncPanel::Inputs inputs;
    inputs.pathError = QStringLiteral("That folder does not exist.");
    field->setCursorPosition(3);
    view.setInputs(inputs);
    QVERIFY(shown(view, "vibe-source-path-error"));
    QCOMPARE(child<QLabel>(view, "vibe-source-path-error")->text(), *inputs.pathError);
    QCOMPARE(field->cursorPosition(), 3);
    QCOMPARE(field->text(), QStringLiteral(" /srv/site "));

    // A host without pasted paths gets no path row.
    VibeSourceSyncPanel::Callbacks none;
    VibeSourceSyncPanel bare(none);
    bare.show();
    QVERIFY(!shown(bare, "vibe-source-path"));
    QVERIFY(!shown(bare, "vibe-source-use-path"));
}

void TestVibeSourceSyncPanel::longFolderPathKeepsItsName()
{
    // A deep folder at the width the configuration page gives the panel: two lines, cut in the
    // middle, the folder's own name still in view; the whole path in the tooltip.
    const QString path = QStringLiteral(
        "/home/ann/projects/clients/a-very-long-client-name-for-testing/websites/"
        "marketing-site-2026-redesign/build/output/public-html-final");
    Recorder r;
    VibeSourceSyncPanel* panel = nullptr;
    VibeSourceSyncPanel view(recording(r, panel));
    panel = &view;
    view.resize(480, 420);
    view.show();
    VibeSourceSyncPanel::Inputs inputs;
    inputs.sourceURL = path;
    inputs.autoSyncEnabled = false;
    view.setInputs(inputs);
    auto* label = child<LineLimitedLabel>(view, "vibe-source-folder");
    QCOMPARE(label->fullText(), path);
    QCOMPARE(label->lineCount(), 2);
    QVERIFY2(label->text().endsWith(u"public-html-final"), qPrintable(label->text()));
    QVERIFY(label->text().contains(u'\u2026'));
    QVERIFY(label->toolTip().contains(path));
    QVERIFY(apptest::saveScreenshot(view, QStringLiteral("vibesource-long-path")));
}

void TestVibeSourceSyncPanel::statusLine_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("neutral") << false << false << QStringLiteral("info.circle.fill");
    QTest::newRow("success") << false << true << QStringLiteral("checkmark.circle.fill");
    QTest::newRow("failure") << true << false << QStringLiteral("xmark.circle.fill");
    QTest::newRow("both: failure wins") << true << true << QStringLiteral("xmark.circle.fill");
}

void TestVibeSourceSyncPanel::statusLine()
{
    QFETCH(bool, error);
    QFETCH(bool, success);
    QFETCH(QString, symbol);
    VibeSourceSyncPanel view({});
    view.show();
    QVERIFY(!shown(view, "vibe-source-status"));
    VibeSourceSyncPanel::Inputs inputs;
    inputs.sourceURL = QStringLiteral("/home/ann/site");
    inputs.statusMessage = QStringLiteral("message");
    inputs.statusIsError = error;
    inputs.statusIsSuccess = success;
    view.setInputs(inputs);
    QVERIFY(shown(view, "vibe-source-status"));
    QCOMPARE(child<QLabel>(view, "vibe-source-status")->text(), QStringLiteral("message"));
    QCOMPARE(child<SymbolView>(view, "vibe-source-status-symbol")->symbol(), symbol);
}

void TestVibeSourceSyncPanel::overviewPageSyncsAndRestarts()
{
    Fixture f;
    QVERIFY(f.listening);
    const BucketSummary blog =
        f.create(QStringLiteral("Blog"), QStringLiteral("static"), RollupState::running);
    const QString runnerFolder = f.data.path() + u"/buckets/" + blog.id;
    write(runnerFolder + u"/old.html", "old");
    write(runnerFolder + u"/.tovel/config.json", R"({"type":"static","version":"1.0.0"})");
    QTemporaryDir source;
    write(source.path() + u"/index.html", "<h1>synced</h1>");
    write(source.path() + u"/css/site.css", "body{}");

    auto page = f.page(f.controller(blog));
    auto* panel = page->findChild<VibeSourceSyncPanel*>();
    QVERIFY(panel && panel->isVisible());
    QVERIFY(!shown(*panel, "vibe-source-path")); // this page takes no pasted paths
    QVERIFY(apptest::saveScreenshot(*page, QStringLiteral("vibesource-overview-empty")));

    // The folder chooser connects the folder and remembers it for the Runner.
    child<QPushButton>(*panel, "vibe-source-choose")->click();
    auto* chooser = page->findChild<QFileDialog*>(QStringLiteral("vibe-source-chooser"));
    QVERIFY(chooser && chooser->isVisible());
    QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
    emit chooser->fileSelected(source.path()); // what the dialog answers for a chosen folder
    chooser->close();
    QCOMPARE(child<LineLimitedLabel>(*panel, "vibe-source-folder")->fullText(), source.path());
    QCOMPARE(f.model->vibeSourceURL(blog.id), std::optional(source.path()));
    QCOMPARE(child<QLabel>(*panel, "vibe-source-status")->text(),
             BucketDetailController::sourceConnectedText);
    QTRY_VERIFY(shown(*panel, "vibe-source-auto-sync")); // the flag read from the guest

    // Confirmed, the folder is copied in (settings kept, stale files gone) and the Runner
    // restarted; its site serves the new page.
    child<QPushButton>(*panel, "vibe-source-sync")->click();
    QCOMPARE(f.requests("POST", Fixture::runnerPath(blog.id, QStringLiteral("restart"))), 0);
    child<QPushButton>(*panel, "vibe-source-confirm")->click();
    QVERIFY(panel->inputs().isSyncing);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->inputs().isSyncing, 10000);
    QCOMPARE(child<QLabel>(*panel, "vibe-source-status")->text(),
             QStringLiteral("Synced 2 top-level items and restarted."));
    QCOMPARE(child<SymbolView>(*panel, "vibe-source-status-symbol")->symbol(),
             QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(f.requests("POST", Fixture::runnerPath(blog.id, QStringLiteral("restart"))), 1);
    QVERIFY(QFile::exists(runnerFolder + u"/css/site.css"));
    QVERIFY(!QFile::exists(runnerFolder + u"/old.html"));
    QVERIFY(QFile::exists(runnerFolder + u"/.tovel/config.json"));

    const BucketSummary restarted = f.refreshed(blog.id);
    QVERIFY(!restarted.ports.isEmpty());
    QNetworkReply* reply = f.session.get(QNetworkRequest(
        QUrl(u"http://127.0.0.1:" + QString::number(restarted.ports.first()) + u"/index.html")));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->readAll(), QByteArray("<h1>synced</h1>"));
    reply->deleteLater();

    // Switching sync on save goes to the guest; the box follows once it accepted.
    child<QCheckBox>(*panel, "vibe-source-auto-sync")->click();
    QTRY_VERIFY(f.model->vibeSyncEnabled(blog.id) == std::optional(true));
    QTRY_VERIFY(child<QCheckBox>(*panel, "vibe-source-auto-sync")->isChecked());
    QVERIFY(apptest::saveScreenshot(*page, QStringLiteral("vibesource-overview-synced")));
}

QTEST_MAIN(TestVibeSourceSyncPanel)
#include "tst_vibesourcesyncpanel.moc"
