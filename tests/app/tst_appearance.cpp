/*
 * Follows two values from their source to the screen. The appearance goes from stored text through
 * AppAppearance to the General tab's picker and, by way of AppearanceApplier, to the application's
 * palette. The version label goes from an information dictionary through AboutInfo to the About
 * panel. Tables of rows check the conversions, and single tests check the widgets. Tests build
 * their own Preferences and expect it to start without a stored appearance, but the palette
 * belongs to the one QApplication, so the test that changes it must put it back.
 */
#include "Screenshot.h"

#include "app/AboutInfo.h"
#include "app/AppAppearance.h"
#include "app/views/AboutPanel.h"
#include "app/views/AppearanceApplier.h"
#include "app/views/GeneralSettingsView.h"
#include "platform/BundleInfo.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>

// QTest's data columns need their types known to the meta-object system. The macro specialises a
// global template, so these lines have to stay outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<ColorScheme>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<QVariantMap>)

namespace {

// Lightness runs from 0 (black) to 255 (white), so 128 splits the range in half: a window grey of
// 32 counts as dark, one of 240 does not.
bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

// The appearance preference, the General tab and the About panel's version label.
class TestAppearance final : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs the slots in the order declared here, and calls a slot ending in _data first to
    // fill the table for the test of the same name.
    void storedTextsMapExactly_data();
    void storedTextsMapExactly();
    void casesInOrder();

    void generalTabShowsAndStoresTheChoice();
    void applierFollowsThePreference();

    void channelOfInformation_data();
    void channelOfInformation();
    void versionLabel_data();
    void versionLabel();
    void labelOfBundle_data();
    void labelOfBundle();
    void aboutPanelShowsTheLabel();
};

// The two ways of reading a text differ on unknown input: fromStoredValue falls back to system,
// while fromRawValue gives no case. "Dark" therefore expects "system" in the second column and
// false in the third. An empty scheme means that no colour scheme is forced, which is also what
// the fallback gives.
void TestAppearance::storedTextsMapExactly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");   // fromStoredValue's raw value
    QTest::addColumn<bool>("isRawValue"); // fromRawValue gives a case
    QTest::addColumn<std::optional<ColorScheme>>("scheme");

    QTest::newRow("system") << QStringLiteral("system") << QStringLiteral("system") << true
                            << std::optional<ColorScheme>();
    QTest::newRow("dark") << QStringLiteral("dark") << QStringLiteral("dark") << true
                          << std::optional<ColorScheme>(ColorScheme::dark);
    QTest::newRow("light") << QStringLiteral("light") << QStringLiteral("light") << true
                           << std::optional<ColorScheme>(ColorScheme::light);
    // Matching is exact: neither letter case nor surrounding blanks are forgiven, unlike the
    // release channel further down.
    QTest::newRow("other letter case") << QStringLiteral("Dark") << QStringLiteral("system")
                                       << false << std::optional<ColorScheme>();
    QTest::newRow("blank around") << QStringLiteral(" dark") << QStringLiteral("system") << false
                                  << std::optional<ColorScheme>();
    QTest::newRow("other word") << QStringLiteral("sepia") << QStringLiteral("system") << false
                                << std::optional<ColorScheme>();
    QTest::newRow("empty") << QString() << QStringLiteral("system") << false
                           << std::optional<ColorScheme>();
}

void TestAppearance::storedTextsMapExactly()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(bool, isRawValue);
    QFETCH(std::optional<ColorScheme>, scheme);
    const AppAppearance appearance = AppAppearance::fromStoredValue(stored);
    QCOMPARE(appearance.rawValue(), shown);
    QCOMPARE(appearance.id(), shown);
    QCOMPARE(appearance.colorScheme(), scheme);
    QCOMPARE(AppAppearance::fromRawValue(stored).has_value(), isRawValue);

    // The same text must give the same case when it passes through the preferences, so reading
    // them may not add a leniency of its own.
    platform::Preferences preferences;
    preferences.setText(AppAppearance::setting().key, stored);
    QCOMPARE(AppAppearance::stored(preferences).rawValue(), shown);
}

// The order matters beyond this test: the picker test below expects System at index 0 and reaches
// Dark with one press of the Down key.
void TestAppearance::casesInOrder()
{
    QStringList labels;
    for (AppAppearance appearance : AppAppearance::allCases())
        labels.append(appearance.label());
    QCOMPARE(labels, (QStringList{QStringLiteral("System"), QStringLiteral("Dark"),
                                  QStringLiteral("Light")}));
    // Equal values must hash alike however they were made, here once from the enumerator and once
    // from the text.
    QCOMPARE(qHash(AppAppearance(AppAppearance::dark)),
             qHash(*AppAppearance::fromRawValue(QStringLiteral("dark"))));

    // Absent, or stored as something other than text: System.
    platform::Preferences preferences;
    QCOMPARE(AppAppearance::stored(preferences), AppAppearance(AppAppearance::system));
    preferences.setBool(AppAppearance::setting().key, true);
    QCOMPARE(AppAppearance::stored(preferences), AppAppearance(AppAppearance::system));
}

// Starts from the unreadable text "Dark" to tell showing apart from storing: the picker falls back
// to System, yet the preference may change only through a choice.
void TestAppearance::generalTabShowsAndStoresTheChoice()
{
    platform::Preferences preferences;
    preferences.setText(AppAppearance::setting().key, QStringLiteral("Dark"));
    GeneralSettingsView tab(preferences);
    tab.show();
    // The tab has to be on screen before it is captured and given the keyboard focus.
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    auto* picker = tab.findChild<QComboBox*>(QStringLiteral("appearancePicker"));
    QVERIFY(picker);
    QCOMPARE(picker->count(), 3);
    QCOMPARE(picker->itemText(0), QStringLiteral("System"));

    // An unreadable stored text shows System and stays as it was until the user picks.
    QCOMPARE(picker->currentText(), QStringLiteral("System"));
    QCOMPARE(preferences.text(AppAppearance::setting().key),
             std::optional<QString>(QStringLiteral("Dark")));
    QCOMPARE(tab.findChild<QLabel*>(QStringLiteral("appearanceCaption"))->text(),
             QStringLiteral("System follows your computer's Light/Dark setting."));
    QVERIFY(apptest::saveScreenshot(tab, QStringLiteral("general-settings")));

    picker->setFocus();
    // A key press takes the path of real input, which setCurrentIndex() would not. The picker
    // moves from index 0 to 1, and the stored text changes from "Dark" to the exact raw value
    // "dark".
    QTest::keyClick(picker, Qt::Key_Down); // a user's choice: Dark
    QCOMPARE(preferences.text(AppAppearance::setting().key),
             std::optional<QString>(QStringLiteral("dark")));

    // A choice made elsewhere (the menu-bar panel) shows here at once.
    preferences.setText(AppAppearance::setting().key, QStringLiteral("light"));
    QCOMPARE(picker->currentText(), QStringLiteral("Light"));
    // Following an outside change must leave the stored value as it was set.
    QCOMPARE(preferences.text(AppAppearance::setting().key),
             std::optional<QString>(QStringLiteral("light")));
}

// Walks one applier through dark, unreadable, light and removed. Both the unreadable and the
// removed value must bring back the desktop's own window colour, not merely drop the reported
// scheme.
void TestAppearance::applierFollowsThePreference()
{
    // Taken before any applier exists, as the reference for the comparisons below and for the
    // restore at the end.
    const QPalette desktop = QApplication::palette();
    platform::Preferences preferences;
    preferences.setText(AppAppearance::setting().key, QStringLiteral("dark"));
    {
        // The stored choice must take effect on construction, without waiting for a change. The
        // inner block ends the applier's life before the palette is restored.
        AppearanceApplier applier(preferences);
        QCOMPARE(applier.appliedScheme(), std::optional<ColorScheme>(ColorScheme::dark));
        QVERIFY(isDark(QApplication::palette()));
        // A widget created now, without a palette of its own, must pick up the application's dark
        // one.
        QWidget window;
        QVERIFY(isDark(window.palette()));

        preferences.setText(AppAppearance::setting().key, QStringLiteral("Dark"));
        QCOMPARE(applier.appliedScheme(), std::optional<ColorScheme>());
        QCOMPARE(QApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));

        preferences.setText(AppAppearance::setting().key, QStringLiteral("light"));
        QCOMPARE(applier.appliedScheme(), std::optional<ColorScheme>(ColorScheme::light));
        QVERIFY(!isDark(QApplication::palette()));

        preferences.remove(AppAppearance::setting().key);
        QCOMPARE(applier.appliedScheme(), std::optional<ColorScheme>());
        QCOMPARE(QApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
    }
    // The palette is shared by the whole process, so later tests such as the About panel's
    // screenshot would otherwise inherit what is left here.
    QApplication::setPalette(desktop);
}

// A channel counts only when it is a text with something left after trimming. The number 2 is not
// converted to "2", and blanks alone give no channel.
void TestAppearance::channelOfInformation_data()
{
    QTest::addColumn<std::optional<QVariantMap>>("info");
    QTest::addColumn<std::optional<QString>>("channel");
    const QString key = AboutInfo::channelKey;
    QTest::newRow("no dictionary") << std::optional<QVariantMap>() << std::optional<QString>();
    QTest::newRow("empty dictionary")
        << std::optional<QVariantMap>(QVariantMap()) << std::optional<QString>();
    QTest::newRow("a number") << std::optional<QVariantMap>(QVariantMap{{key, 2}})
                              << std::optional<QString>();
    QTest::newRow("blank") << std::optional<QVariantMap>(
                                  QVariantMap{{key, QStringLiteral(" \n\t")}})
                           << std::optional<QString>();
    // Only the blanks go at this stage; "BETA" becomes "Beta" later, in versionLabel().
    QTest::newRow("trimmed, case kept")
        << std::optional<QVariantMap>(QVariantMap{{key, QStringLiteral("  BETA\n")}})
        << std::optional<QString>(QStringLiteral("BETA"));
}

void TestAppearance::channelOfInformation()
{
    QFETCH(std::optional<QVariantMap>, info);
    QFETCH(std::optional<QString>, channel);
    QCOMPARE(AboutInfo::channel(info), channel);
    QCOMPARE(AboutInfo::currentChannel(info), channel);
}

// The channel is trimmed and compared without regard to case, then shown with a capital first
// letter and the rest in lower case: " nIGHTly \n" ends as "Nightly" after the dash. Blank and
// "stable" channels add nothing to the label.
void TestAppearance::versionLabel_data()
{
    QTest::addColumn<std::optional<QString>>("channel");
    QTest::addColumn<QString>("label");
    QTest::newRow("no channel") << std::optional<QString>() << QStringLiteral("2.1 (300)");
    QTest::newRow("BETA") << std::optional<QString>(QStringLiteral("BETA"))
                          << QStringLiteral("2.1 (300) \u2014 Beta");
    QTest::newRow("mixed case, blanks") << std::optional<QString>(QStringLiteral(" nIGHTly \n"))
                                        << QStringLiteral("2.1 (300) \u2014 Nightly");
    QTest::newRow("blanks only") << std::optional<QString>(QStringLiteral("   "))
                                 << QStringLiteral("2.1 (300)");
    QTest::newRow("stable any case")
        << std::optional<QString>(QStringLiteral("  StAbLe ")) << QStringLiteral("2.1 (300)");
}

void TestAppearance::versionLabel()
{
    QFETCH(std::optional<QString>, channel);
    QFETCH(QString, label);
    QCOMPARE(AboutInfo::versionLabel(QStringLiteral("2.1"), QStringLiteral("300"), channel), label);
}

// The whole path from dictionary to label. Each version that is missing or not a text becomes a
// question mark, so the numbers 2 and 300 give "? (?)" rather than "2 (300)", and a numeric
// channel is ignored.
void TestAppearance::labelOfBundle_data()
{
    QTest::addColumn<std::optional<QVariantMap>>("info");
    QTest::addColumn<QString>("label");
    const QString shortKey = QStringLiteral("CFBundleShortVersionString");
    const QString buildKey = QStringLiteral("CFBundleVersion");
    QTest::newRow("full") << std::optional<QVariantMap>(
                                 QVariantMap{{shortKey, QStringLiteral("2.1")},
                                             {buildKey, QStringLiteral("300")},
                                             {AboutInfo::channelKey, QStringLiteral("beta")}})
                          << QStringLiteral("2.1 (300) \u2014 Beta");
    QTest::newRow("no versions") << std::optional<QVariantMap>(QVariantMap())
                                 << QStringLiteral("? (?)");
    QTest::newRow("no dictionary") << std::optional<QVariantMap>() << QStringLiteral("? (?)");
    QTest::newRow("numbers are not texts")
        << std::optional<QVariantMap>(
               QVariantMap{{shortKey, 2}, {buildKey, 300}, {AboutInfo::channelKey, 1}})
        << QStringLiteral("? (?)");
}

void TestAppearance::labelOfBundle()
{
    QFETCH(std::optional<QVariantMap>, info);
    QFETCH(QString, label);
    QCOMPARE(AboutInfo::currentVersionLabel(info), label);
}

// Uses the running program's own information instead of made-up dictionaries, so it also checks
// that the build put a version and a build number there.
void TestAppearance::aboutPanelShowsTheLabel()
{
    // The running build: the project version, the build number, no channel by default.
    const QVariantMap info = platform::BundleInfo::mainInfo();
    QCOMPARE(info.value(platform::BundleInfo::shortVersionKey).toString(),
             QStringLiteral(VELMORA_VERSION));

    AboutPanel* panel = AboutPanel::showForMainBundle();
    QVERIFY(panel->isVisible());
    const QString label = AboutInfo::currentVersionLabel(info);
    QCOMPARE(panel->versionLabel(), label);
    // The macro must expand to a string literal, since it is joined here with the opening bracket
    // of the build number.
    QVERIFY(label.startsWith(QStringLiteral(VELMORA_VERSION " (")));
    // The build is numbered, and the window has room for its title beside the title bar's
    // buttons (a message box shrinks to its short texts).
    QVERIFY2(!label.contains(QStringLiteral("(?)")), qPrintable(label));
    // The width may settle only after the panel is shown, hence the retry. The 160 pixels are the
    // room for the buttons: a title 120 pixels wide needs a panel of at least 280.
    QTRY_VERIFY(panel->width() >=
                panel->fontMetrics().horizontalAdvance(panel->windowTitle()) + 160);
    QVERIFY2(panel->informativeText().contains(label), qPrintable(panel->informativeText()));
    QCOMPARE(panel->windowTitle(), QStringLiteral("About Velmora"));
    QVERIFY(apptest::saveScreenshot(*panel, QStringLiteral("about")));
    // The panel must delete itself once closed. The guarded pointer turns null when that happens,
    // possibly not until the event loop runs, so the raw pointer must not be used after close().
    QPointer<AboutPanel> watch(panel);
    panel->close();
    QTRY_VERIFY(!watch);
}

// Creates the application object before the tests run; palettes and widgets depend on it.
QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
