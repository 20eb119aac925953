// The configuration page drawn offscreen into <build>/screenshots/: every panel of a Node.js
// Runner and of a docker one (configtab-<type>-<panel>.png), and the left column in each
// Runner state (configtab-leftcolumn-<state>.png).

#include "../app/Screenshot.h"
#include "ConfigFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

using configtest::ConfigFixture;

class TestConfigTabScreens final : public QObject {
    Q_OBJECT
private slots:
    void everyPanel_data();
    void everyPanel();
    void leftColumnInEachState_data();
    void leftColumnInEachState();
};

// Gives one row for each picture. The row name only labels the test output, while the file name is
// built later from the type and panel columns.
void TestConfigTabScreens::everyPanel_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("panel");
    for (const char* panel : {"Config", "Source (Git)", "Backup", "Live App", "Email"})
        QTest::addRow("nodejs-%s", panel) << "nodejs" << QString::fromLatin1(panel);
    for (const char* panel : {"Compose", "Config", "Reserved Ports"})
        QTest::addRow("docker-%s", panel) << "docker" << QString::fromLatin1(panel);
}

void TestConfigTabScreens::everyPanel()
{
    QFETCH(QString, type);
    QFETCH(QString, panel);
    ConfigFixture f;
    QVERIFY(f.listening);
    BucketSummary bucket = f.create(QStringLiteral("My app"), type, RollupState::stopped);
    f.writeConfig(bucket.id, R"({"type":")" + type.toUtf8() +
                                 R"(","version":"1.2.0","runtime":{"entryPoint":"server.js",
                                 "mail":{"enabled":true}},"testCommands":[{"label":"home",
                                 "command":"curl -s {{PUBLIC_URL}}"}]})");
    auto page = f.page(bucket);
    // Panels are opened as a user would, by clicking the button whose tool tip equals the title.
    // If no tool tip matches, nothing is clicked, so the comparison after the loop catches a
    // renamed panel unless it was already the open one.
    for (QToolButton* button : page->tab()->panelButtons()) {
        if (button->toolTip() == panel)
            button->click();
    }
    QCOMPARE(editorPanelTitle(page->editor().activePanel()), panel);
    if (panel == u"Config") {
        page->editor().setValidationMsg(QStringLiteral("✓ valid"));
    }
    // Makes the title usable in a file name: "Source (Git)" becomes "sourcegit" and "Reserved
    // Ports" becomes "reservedports".
    QString name = panel.toLower();
    name.remove(u' ').remove(u'(').remove(u')');
    QVERIFY(apptest::saveScreenshot(*page, u"configtab-" + type + u'-' + name));
}

void TestConfigTabScreens::leftColumnInEachState_data()
{
    QTest::addColumn<QString>("state");
    for (const char* state :
         {"running", "starting", "degraded", "stopped", "failed", "unknown", "busy"})
        QTest::newRow(state) << QString::fromLatin1(state);
}

void TestConfigTabScreens::leftColumnInEachState()
{
    QFETCH(QString, state);
    ConfigFixture f;
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.name = QStringLiteral("Shop");
    bucket.type = QStringLiteral("python");
    // "busy" is a row of this test rather than a state in the summary. It is drawn as a stopped
    // Runner with the editor's busy flag and a progress status set on top.
    bucket.state = state == u"busy" ? QStringLiteral("stopped") : state;
    auto page = f.page(bucket);
    if (state == u"busy") {
        page->editor().setComposeBusy(true);
        page->editor().setStatus(app::StatusKind::progress(QStringLiteral("Starting…")));
    }
    const bool active = state == u"running" || state == u"starting" || state == u"degraded";
    auto* run = page->findChild<QPushButton*>(QStringLiteral("runButton"));
    // The Run button is expected to be enabled for stopped, failed and unknown. The busy row needs
    // its own condition, because its summary says stopped and would otherwise count as startable.
    QCOMPARE(run->isEnabled(), !active && state != u"busy");
    QVERIFY(apptest::saveScreenshot(*page->tab()->leftColumn(), u"configtab-leftcolumn-" + state));
    if (state == u"busy")
        QVERIFY(apptest::saveScreenshot(*page, QStringLiteral("configtab-busy")));
}

QTEST_MAIN(TestConfigTabScreens)
#include "tst_configtabscreens.moc"
