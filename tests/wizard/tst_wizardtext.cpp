// The wizard's pure rules: default names, failure texts, pasted paths, the folder scan and the
// sheet's sizes.

#include "wizard/WizardText.h"

#include <QTest>

using namespace wizard;

// Qt Test finds the tests through the meta-object: it runs each private slot as a test, and a slot
// with the `_data` suffix runs first to fill the table for its namesake. The test body then runs
// once per row. `stalledText` has no table and runs once. A test that is not declared under
// `private slots` compiles but is silently skipped, and a misspelt `_data` name leaves its test
// without rows.
class TestWizardText final : public QObject {
    Q_OBJECT
private slots:
    void defaultName_data();
    void defaultName();
    void installError_data();
    void installError();
    void stalledText();
    void pastedPath_data();
    void pastedPath();
    void folderScan_data();
    void folderScan();
    void names_data();
    void names();
    void sizes_data();
    void sizes();
};

// The rows fix how a name is derived from a folder: take the last path component, lower-case it,
// turn each run of characters that are neither letters nor digits into one dash, and drop dashes
// at the ends. "My App (2)" gives "my-app-2": the space and bracket before the 2 merge into one
// dash, and the closing bracket leaves nothing behind.
void TestWizardText::defaultName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces and brackets") << "/home/a/My App (2)"
                                         << "my-app-2";
    QTest::newRow("dot") << "/x/hello.world"
                         << "hello-world";
    QTest::newRow("accented letters stay")
        << QString::fromUtf8("/x/Caf\u00e9_Site") << QString::fromUtf8("caf\u00e9-site");
    // Nothing usable is left, so the result is an empty string and not a lone dash. Callers must
    // cope with an empty default.
    QTest::newRow("only punctuation") << "/x/!!!"
                                      << "";
    QTest::newRow("dashes collapse and trim") << "/x/--a--b--"
                                              << "a-b";
    QTest::newRow("trailing slash") << "/x/Site/"
                                    << "site";
    QTest::newRow("other numerals")
        << QString::fromUtf8("/x/app\u0663") << QString::fromUtf8("app\u0663");
}

void TestWizardText::defaultName()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QCOMPARE(defaultRunnerName(folder), expected);
}

// Each row pairs a raw failure text with what the user reads. Two kinds of failure replace the
// whole text, one phrase is swapped in place, and anything else passes through unchanged.
void TestWizardText::installError_data()
{
    const QString lost =
        QString::fromUtf8("Lost the connection to Ostrel mid-install \u2014 it may "
                          "have been restarting. Try again in a few seconds.");
    const QString key = QString::fromUtf8("Ostrel's local access key doesn't match \u2014 quit "
                                          "and reopen Velmora, then try again.");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("not running, capitals") << "Client NOTRUNNING" << lost;
    QTest::newRow("client status 403") << "badStatus(403, body: \"{}\")" << key;
    QTest::newRow("http status line") << "HTTP/1.1 403 Forbidden" << key;
    QTest::newRow("status word") << "request failed with status 403" << key;
    QTest::newRow("forbidden any case") << "FoRbIdDeN" << key;
    // This text matches both rules, so it pins their order: the lost connection has to be tested
    // before the refused key.
    QTest::newRow("both: lost wins") << "notRunning after badStatus(403" << lost;
    // User-chosen names appear inside error texts, so a bare search for "403" would misreport a
    // name clash as a key problem. The number counts only in a status context, as in the rows
    // above.
    QTest::newRow("403 inside a name is no refusal")
        << QString::fromUtf8(
               "A Runner named \u201capp403\u201d already exists \u2014 pick another name.")
        << QString::fromUtf8(
               "A Runner named \u201capp403\u201d already exists \u2014 pick another name.");
    QTest::newRow("a name of 403 is no refusal")
        << QString::fromUtf8("A Runner named \u201c403\u201d already exists")
        << QString::fromUtf8("A Runner named \u201c403\u201d already exists");
    // The status number must end after 403; a plain prefix match on "badStatus(403" would wrongly
    // catch this one.
    QTest::newRow("status 4030 is not 403") << "badStatus(4030, body: \"\")"
                                            << "badStatus(4030, body: \"\")";
    QTest::newRow("ready phrase replaced, rest kept")
        << "Runner launched but did not become ready after 90s"
        << "It started but never finished booting after 90s";
    // Unlike the "notRunning" and "forbidden" matches, which ignore case, the phrase replacement
    // is case-sensitive.
    QTest::newRow("ready phrase other case unchanged")
        << "runner launched but did not become ready"
        << "runner launched but did not become ready";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("other text") << "Disk full"
                                << "Disk full";
}

void TestWizardText::installError()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(friendlyInstallError(text), expected);
}

// The suffix is appended to the current progress text only when the flag is set; otherwise the
// text comes back untouched.
void TestWizardText::stalledText()
{
    QCOMPARE(stalledInstallProgressText(QStringLiteral("Pulling"), false),
             QStringLiteral("Pulling"));
    QCOMPARE(stalledInstallProgressText(QStringLiteral("Pulling"), true),
             QString::fromUtf8("Pulling \u2014 taking longer than usual, still working"));
}

// Order matters here: outer white space goes first, so that the quotes become the end characters,
// then one matching pair is removed, then the inside is trimmed again. The tilde is kept, not
// expanded.
void TestWizardText::pastedPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("straight double") << "  \"~/Sites/my app\"\n"
                                     << "~/Sites/my app";
    QTest::newRow("typographic double")
        << QString::fromUtf8("\u201c~/Sites/my app\u201d") << "~/Sites/my app";
    QTest::newRow("typographic single")
        << QString::fromUtf8("\u2018~/Sites/my app\u2019") << "~/Sites/my app";
    QTest::newRow("straight single") << "'/a b'"
                                     << "/a b";
    QTest::newRow("mismatched straight") << "\"/a b'"
                                         << "\"/a b'";
    QTest::newRow("reversed typographic")
        << QString::fromUtf8("\u201d/a\u201c") << QString::fromUtf8("\u201d/a\u201c");
    // One character is both first and last, so a check of the ends alone would take it for a pair.
    // At least two characters are needed before stripping.
    QTest::newRow("lone quote") << "\""
                                << "\"";
    QTest::newRow("two layers lose one") << "\"\"/a\"\""
                                         << "\"/a\"";
    QTest::newRow("spaces inside quotes") << "\"  /a  \""
                                          << "/a";
    QTest::newRow("white space only") << " \t\n"
                                      << "";
}

void TestWizardText::pastedPath()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(normalizePastedPath(text), expected);
}

void TestWizardText::folderScan_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("landing");
    QTest::newRow("index and another page")
        << QStringList{QStringLiteral("index.html"), QStringLiteral("about.html")} << "static"
        << "";
    // The extension is matched without regard to case, but the name is returned as it was given,
    // which matters on case-sensitive file systems.
    QTest::newRow("one page keeps its case")
        << QStringList{QStringLiteral("Home.HTML"), QStringLiteral("app.js")} << "static"
        << "Home.HTML";
    // With two candidates and no index page there is no single choice, so no landing page is
    // reported.
    QTest::newRow("two pages") << QStringList{QStringLiteral("a.html"), QStringLiteral("b.html")}
                               << "static"
                               << "";
    QTest::newRow("htm does not count") << QStringList{QStringLiteral("page.htm")} << "static"
                                        << "";
    QTest::newRow("node project") << QStringList{QStringLiteral("package.json"),
                                                 QStringLiteral("index.html")}
                                  << "nodejs"
                                  << "";
    QTest::newRow("package name is case-sensitive")
        << QStringList{QStringLiteral("Package.json")} << "static"
        << "";
    QTest::newRow("empty folder") << QStringList{} << "static"
                                  << "";
}

void TestWizardText::folderScan()
{
    QFETCH(QStringList, names);
    QFETCH(QString, type);
    QFETCH(QString, landing);
    QCOMPARE(detectVibeRunnerType(names), type);
    // `value_or` folds "no landing page" into an empty string, so an empty expected value stands
    // for no result.
    QCOMPARE(detectLandingPage(names).value_or(QString()), landing);
}

void TestWizardText::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("problem"); // what the name row says; empty: nothing
    const QString dot = QStringLiteral("A Runner name can't contain a dot (.).");
    const QString blank = QStringLiteral("A Runner name needs more than spaces.");
    QTest::newRow("plain") << "site" << true << "";
    QTest::newRow("spaces around") << " site " << true << "";
    QTest::newRow("spaces only") << "   \t" << false << blank;
    QTest::newRow("dot") << "my.app" << false << dot;
    // The dot is reported even when the rest is only spaces.
    QTest::newRow("dot among spaces") << " . " << false << dot;
    // An empty name is invalid yet has no message, so validity can't be inferred from a missing
    // problem text.
    QTest::newRow("empty, before any typing") << "" << false << "";
    // Trimming covers spaces and tabs but not line breaks, so this name counts as non-blank.
    QTest::newRow("line break is not trimmed") << "\n" << true << "";
}

void TestWizardText::names()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QFETCH(QString, problem);
    QCOMPARE(nameValid(name), valid);
    QCOMPARE(nameProblem(name).value_or(QString()), problem);
}

// Pick, vibe and advanced have fixed sizes; pick ignores even a 2000 x 2000 host. The template
// step takes 94% of the width and 90% of the height of its host: 1000 x 700 gives 940 x 630. It
// never goes below 760 x 560, so 800 x 600, which would give 752 x 540, is raised to that.
void TestWizardText::sizes_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QSizeF>("host");
    QTest::addColumn<QSizeF>("screen"); // empty: no screen
    QTest::addColumn<QSizeF>("expected");
    const int templ = int(Step::templateStep);
    QTest::newRow("pick") << int(Step::pick) << QSizeF(2000, 2000) << QSizeF() << QSizeF(900, 620);
    QTest::newRow("vibe") << int(Step::vibe) << QSizeF() << QSizeF() << QSizeF(760, 560);
    QTest::newRow("advanced") << int(Step::advanced) << QSizeF() << QSizeF() << QSizeF(760, 560);
    QTest::newRow("template from window")
        << templ << QSizeF(1000, 700) << QSizeF(1512, 944) << QSizeF(940, 630);
    QTest::newRow("template minimums") << templ << QSizeF(800, 600) << QSizeF() << QSizeF(760, 560);
    // A zero-sized host falls back to the screen: 1512 * 0.94 = 1421.28 and 944 * 0.9 = 849.6.
    QTest::newRow("template from screen")
        << templ << QSizeF(0, 0) << QSizeF(1512, 944) << QSizeF(1421.28, 849.6);
    // With neither host nor screen the expected size corresponds to a base of 1440 x 900.
    QTest::newRow("template without screen")
        << templ << QSizeF(0, 0) << QSizeF() << QSizeF(1353.6, 810);
}

void TestWizardText::sizes()
{
    QFETCH(int, step);
    QFETCH(QSizeF, host);
    QFETCH(QSizeF, screen);
    QFETCH(QSizeF, expected);
    // A default `QSizeF` is -1 x -1, which `isEmpty()` reports as empty, so such rows reach
    // `sheetSize` as `nullopt`.
    const std::optional<QSizeF> screenSize =
        screen.isEmpty() ? std::nullopt : std::optional<QSizeF>(screen);
    const QSizeF size = sheetSize(Step(step), host, screenSize);
    // The sizes are products of fractions, so they are compared with a relative tolerance.
    // `qFuzzyCompare` is unreliable against zero, so expected sizes must stay non-zero. The
    // message shows the actual size.
    QVERIFY2(qFuzzyCompare(size.width(), expected.width()) &&
                 qFuzzyCompare(size.height(), expected.height()),
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
}

// The guiless main creates a `QCoreApplication`, so the tests run without a display. The moc
// include below is needed because the `Q_OBJECT` class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWizardText)
#include "tst_wizardtext.moc"
