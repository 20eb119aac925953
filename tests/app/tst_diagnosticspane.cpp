// The Diagnostics tab of the settings window: the crash-report switch in the preferences, the
// saved report with its status and reveal, the uninstaller revealed and the reset started.
#include "Screenshot.h"

#include "app/CrashReporter.h"
#include "app/DiagnosticsReport.h"
#include "app/UninstallCommand.h"
#include "app/views/DiagnosticsSettingsView.h"
#include "app/views/SettingsWindow.h"
#include "platform/Preferences.h"
#include "support/FindChild.h"
#include "support/FakeDesktop.h"
#include "support/TestPaths.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The user's answer to a reset dialog that stays open until the test gives it.
class AnswerGate final : public QObject {
    Q_OBJECT
signals:
    // Emitting this plays the user closing the dialog: true confirms, false cancels. It must be
    // emitted while the reset flow is waiting, since a signal nobody awaits is lost.
    void answered(bool armed);
};

// The surroundings of one pane. The views made from it hold pointers to its members and lambdas
// that capture this, so a Pane has to be declared before its view and outlive it.
struct Pane {
    // The XXXXXX is replaced by random characters, so each Pane gets a folder of its own. The
    // paths below are only named here, not created: a test decides whether Desktop exists, is
    // missing or is blocked by a file.
    Pane()
        : folder(testsupport::scratchRoot() + QStringLiteral("/pane-XXXXXX"))
    {
        locations.home = folder.path();
        locations.desktop = folder.path() + QStringLiteral("/Desktop");
        locations.applicationSupport = folder.path() + QStringLiteral("/share");
        locations.logs = folder.path() + QStringLiteral("/state");
    }

    DiagnosticsSettingsView::Dependencies dependencies()
    {
        DiagnosticsSettingsView::Dependencies d;
        d.preferences = &preferences;
        d.desktop = &desktop;
        // The fixed time makes the file name predictable: 03:04:05 UTC on 2 January 2026 gives
        // Velmora-diagnostics-2026-01-02T03-04-05Z.txt.
        d.writeReport = [this] {
            return app::DiagnosticsReport::write(std::nullopt, locations, at, app::BuildInfo{},
                                                 QStringLiteral("/opt/velmora"));
        };
        d.applicationSupport = locations.applicationSupport;
        d.runDestructiveResetFlow =
            [this](const app::LaunchReset::PromptCopy& copy) -> QCoro::Task<bool> {
            // Recorded before any suspension, so the count shows how many dialogs were opened,
            // answered or not. The copy comes in by reference and is not touched after the wait
            // below, when it may be gone.
            prompts.append(copy.title);
            // Without held the flow ends without suspending, so a test can check the outcome as
            // soon as its click returns.
            if (!held)
                co_return answer;
            const bool answered = co_await qCoro(&gate, &AnswerGate::answered);
            co_return answered;
        };
        // Counts instead of restarting, which would end the test process.
        d.relaunch = [this] { ++relaunches; };
        return d;
    }

    // The pane is shown because mouse clicks need a visible target, and isVisible() on a child is
    // true only while its parents are shown too.
    std::unique_ptr<DiagnosticsSettingsView> view()
    {
        auto pane = std::make_unique<DiagnosticsSettingsView>(dependencies());
        pane->show();
        return pane;
    }

    QTemporaryDir folder;
    app::DiagnosticsReport::Locations locations;
    QDateTime at = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    platform::Preferences preferences;
    testsupport::FakeDesktop desktop;
    QStringList prompts;
    // Read at each prompt while held is false, so a test can change its mind between two clicks.
    // False is a cancel.
    bool answer = false;
    // Set: the dialog stays open until the gate answers.
    bool held = false;
    AnswerGate gate;
    int relaunches = 0;
};

using testsupport::child;

// Finds the button by object name and sends a real press and release. Directly connected slots
// have run when it returns.
void click(QWidget& pane, const char* name)
{
    QTest::mouseClick(child<QPushButton>(pane, name), Qt::LeftButton);
}

} // namespace

// Every test function builds its own Pane, so files, prompts and counters do not carry over from
// one to the next.
class TestDiagnosticsPane final : public QObject {
    Q_OBJECT
private slots:
    void toggleWritesThePreferenceOnly();
    void saveShowsTheStatusAndReveals();
    void uninstallerIsWrittenOnceAndRevealed();
    void unansweredRevealShowsThePathWithCopy_data();
    void unansweredRevealShowsThePathWithCopy();
    void textsSpeakOfThisPlatform();
    void resetRelaunchesOnlyWhenConfirmed();
    void resetOpensOneDialogAtATime();
    void settingsWindowShowsThePane();
};

void TestDiagnosticsPane::toggleWritesThePreferenceOnly()
{
    Pane f;
    auto pane = f.view();
    auto* toggle = child<QCheckBox>(*pane, "crashReportingToggle");
    // A single & in a button's text marks a shortcut key, so a literal one is written twice.
    // Folding the pair compares the text as the user reads it.
    QCOMPARE(toggle->text().replace(u"&&"_qs, u"&"_qs), u"Send crash & error reports"_qs);
    QVERIFY(toggle->isChecked()); // absent counts as on
    toggle->click();
    // Switching off stores an explicit false; leaving the key out would count as on. The next
    // check reads it back the way the crash reporter does.
    QCOMPARE(f.preferences.boolValue(app::CrashReporter::enabledSetting().key),
             std::optional(false));
    QVERIFY(!app::CrashReporter::userEnabled(f.preferences));
    toggle->click();
    QVERIFY(app::CrashReporter::userEnabled(f.preferences));

    // A new pane shows what is stored.
    f.preferences.setBool(app::CrashReporter::enabledSetting().key, false);
    auto again = f.view();
    QVERIFY(!child<QCheckBox>(*again, "crashReportingToggle")->isChecked());
}

void TestDiagnosticsPane::saveShowsTheStatusAndReveals()
{
    Pane f;
    auto pane = f.view();
    auto* status = child<QLabel>(*pane, "diagnosticsStatus");
    QVERIFY(status->isHidden());

    // A file where the Desktop folder should be: the write fails, shown in red, nothing revealed.
    QFile blocker(f.locations.desktop);
    // Opening for writing creates an empty file, which is enough to occupy the path.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    click(*pane, "saveDiagnosticsButton");
    QCOMPARE(pane->diagnosticsStatus(),
             std::optional(QString::fromUtf8(DiagnosticsSettingsView::saveFailedText)));
    QVERIFY(!status->isHidden());
    QCOMPARE(status->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    QVERIFY(f.desktop.revealed.isEmpty());
    apptest::saveScreenshot(*pane, QStringLiteral("diagnostics-pane-failed"));

    // No Desktop folder: the report lands in the home folder, is revealed, the status turns grey.
    QVERIFY(QFile::remove(f.locations.desktop));
    // The same pane is used again, so this also proves that an earlier failure does not stick to
    // the status.
    click(*pane, "saveDiagnosticsButton");
    const QString name = QStringLiteral("Velmora-diagnostics-2026-01-02T03-04-05Z.txt");
    QCOMPARE(pane->diagnosticsStatus(), std::optional(u"Saved "_qs + name));
    QCOMPARE(f.desktop.revealed, QStringList{f.folder.path() + u'/' + name});
    QVERIFY(QFile::exists(f.folder.path() + u'/' + name));
    QVERIFY(status->palette().color(QPalette::WindowText) != QColor(255, 59, 48));

    // The same second again: the same name, the file replaced, revealed again.
    click(*pane, "saveDiagnosticsButton");
    QCOMPARE(pane->diagnosticsStatus(), std::optional(u"Saved "_qs + name));
    // Two entries, one for each successful save; the failed one added none.
    QCOMPARE(f.desktop.revealed.size(), 2);
    apptest::saveScreenshot(*pane, QStringLiteral("diagnostics-pane-saved"));
}

void TestDiagnosticsPane::uninstallerIsWrittenOnceAndRevealed()
{
    Pane f;
    auto pane = f.view();
    const QString script = app::UninstallCommand::destination(f.locations.applicationSupport);
    click(*pane, "showUninstallerButton");
    QCOMPARE(f.desktop.revealed, QStringList{script});
    QVERIFY(QFile::exists(script));
    // Two traces would betray a second write: a newer modification time, or the owner's execute
    // bit coming back. Changing the mode below does not touch the modification time, so the two
    // are checked apart.
    const QDateTime written = QFileInfo(script).lastModified();
    QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner); // a changed mode stays
    click(*pane, "showUninstallerButton");
    QCOMPARE(f.desktop.revealed, (QStringList{script, script}));
    QCOMPARE(QFileInfo(script).lastModified(), written);
    QCOMPARE(QFile(script).permissions() & QFile::ExeOwner, QFile::Permissions());
    // The status line belongs to the report alone; showing the uninstaller leaves it unset.
    QVERIFY(pane->diagnosticsStatus() == std::nullopt);

    // When the script cannot be written, where it would be is revealed anyway.
    Pane blocked;
    QFile blocker(blocked.locations.applicationSupport);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto other = blocked.view();
    click(*other, "showUninstallerButton");
    QCOMPARE(blocked.desktop.revealed,
             QStringList{app::UninstallCommand::destination(blocked.locations.applicationSupport)});
}

// Each row pairs a button with the notice it controls. The expected path is given as a flag,
// because the temporary folder it lies in is only made inside the test function.
void TestDiagnosticsPane::unansweredRevealShowsThePathWithCopy_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("notice");
    QTest::addColumn<bool>("uninstaller");
    QTest::newRow("saved report") << QByteArray("saveDiagnosticsButton")
                                  << QByteArray("savedPathNotice") << false;
    QTest::newRow("uninstaller") << QByteArray("showUninstallerButton")
                                 << QByteArray("uninstallerPathNotice") << true;
}

void TestDiagnosticsPane::unansweredRevealShowsThePathWithCopy()
{
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, notice);
    QFETCH(bool, uninstaller);
    Pane f;
    auto pane = f.view();
    // Looked up once and used after every click: the notice exists from the start, and is shown
    // and hidden rather than made anew.
    auto* shown = child<QWidget>(*pane, notice.constData());
    const QString path =
        uninstaller ? app::UninstallCommand::destination(f.locations.applicationSupport)
                    : f.folder.path() + u"/Velmora-diagnostics-2026-01-02T03-04-05Z.txt"_qs;

    // A file manager that answers: nothing more to show.
    click(*pane, button.constData());
    QCOMPARE(f.desktop.revealed, QStringList{path});
    QVERIFY(shown->isHidden());

    // None answers: the path is on screen, whole, and Copy puts it on the clipboard.
    f.desktop.refuseReveal = true;
    click(*pane, button.constData());
    QVERIFY(shown->isVisible());
    auto* text = child<QLabel>(*shown, "revealedPath");
    // The label may hold zero-width spaces, at which a long path can wrap. They are removed before
    // comparing here, but not from the clipboard text below: a copied path must be free of them.
    QCOMPARE(text->text().remove(u'\u200b'),
             u"No file manager answered. The file is at "_qs + path);
    // The height that the wrapped text needs at the current width; any less would cut the path
    // off. The layout may settle on a later turn of the event loop, hence the retry.
    QTRY_VERIFY(text->height() >= text->heightForWidth(text->width()));
    // Emptied first, so that text left from before cannot pass for a copy.
    QGuiApplication::clipboard()->clear();
    // Searched inside the notice, since both notices use the same child names.
    click(*shown, "copyRevealedPathButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), path);
    apptest::saveScreenshot(*pane, u"diagnostics-pane-path-"_qs + QString::fromLatin1(notice));

    // Answered again: the notice goes.
    f.desktop.refuseReveal = false;
    click(*pane, button.constData());
    QVERIFY(shown->isHidden());
}

void TestDiagnosticsPane::textsSpeakOfThisPlatform()
{
    // A script is not opened by a double click on Linux, and its folders have other names.
    Pane f;
    auto pane = f.view();
    // Takes in every label at any depth, hidden ones too. The space after "Mac" keeps words such
    // as "machine" from matching.
    for (const QLabel* label : pane->findChildren<QLabel*>()) {
        for (const char* other :
             {"double-click", "Application Support", "Finder", "Keychain", "macOS", "Mac "})
            QVERIFY2(!label->text().contains(QLatin1String(other), Qt::CaseInsensitive),
                     qPrintable(label->text()));
    }
    QVERIFY(pane->findChild<QLabel*>(QStringLiteral("uninstallerHelp"))
                ->text()
                .contains(QStringLiteral("run it in a terminal")));
}

void TestDiagnosticsPane::resetRelaunchesOnlyWhenConfirmed()
{
    Pane f;
    auto pane = f.view();
    // The answer is still false, so this is a cancel: the prompt appears and nothing relaunches.
    click(*pane, "resetButton");
    QCOMPARE(f.prompts, QStringList{app::LaunchReset::settingsPromptCopy().title});
    QCOMPARE(f.relaunches, 0);
    f.answer = true;
    click(*pane, "resetButton");
    QCOMPARE(f.prompts.size(), 2);
    QCOMPARE(f.relaunches, 1);
    QCOMPARE(child<QPushButton>(*pane, "resetButton")->text(), u"Reset Velmora\u2026"_qs);
}

void TestDiagnosticsPane::resetOpensOneDialogAtATime()
{
    Pane f;
    f.held = true;
    auto pane = f.view();
    // Returns with the flow suspended at the gate, the prompt already counted.
    click(*pane, "resetButton");
    click(*pane, "resetButton"); // while the dialog is open
    QCOMPARE(f.prompts.size(), 1);
    // Resumes the waiting flow. The relaunch is awaited through the event loop rather than
    // expected on return.
    emit f.gate.answered(true);
    QTRY_COMPARE(f.relaunches, 1);

    // Answered, the button opens the dialog again; a cancel relaunches nothing.
    click(*pane, "resetButton");
    QCOMPARE(f.prompts.size(), 2);
    emit f.gate.answered(false);
    // A relaunch that must not happen gives nothing to wait for, so the event loop gets a moment
    // in which a wrong one would show.
    QTest::qWait(20);
    QCOMPARE(f.relaunches, 1);
}

void TestDiagnosticsPane::settingsWindowShowsThePane()
{
    Pane f;
    SettingsWindow::Pages pages;
    // Captures the Pane by reference, so it must outlive the window; it does, being declared
    // first.
    pages.diagnostics = [&f] {
        return static_cast<QWidget*>(new DiagnosticsSettingsView(f.dependencies()));
    };
    SettingsWindow window(
        f.preferences,
        []() -> QCoro::Task<QList<ReleaseHistoryItem>> { co_return QList<ReleaseHistoryItem>(); },
        pages);
    window.show();
    QTabWidget* tabs = window.tabs();
    // Index 2 is the third tab; its place is checked along with its name and symbol.
    QCOMPARE(tabs->tabText(2), u"Diagnostics"_qs);
    QCOMPARE(window.tabSymbol(2), u"ladybug"_qs);
    QVERIFY(qobject_cast<DiagnosticsSettingsView*>(tabs->widget(2)));
    tabs->setCurrentIndex(2);
    QVERIFY(apptest::saveScreenshot(window, QStringLiteral("settings-diagnostics")));
}

// Widgets need a full QApplication, which this main creates. The include after it brings in the
// meta-object code of both Q_OBJECT classes above.
QTEST_MAIN(TestDiagnosticsPane)
#include "tst_diagnosticspane.moc"
