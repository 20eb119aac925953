// The MCP Server page: the token's masking, reveal and copies, the setup texts it copies (none
// with the secret), the secret's file beside the script, the regeneration (which reaches the
// guest and the file), the cards that depend on hosting and the account, the script's install
// on every showing, how its texts wrap and its links draw, and a screenshot.
#include "integrations/views/MCPServerView.h"

#include "integrations/views/IntegrationCard.h"

#include "GuestSimulator.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/OstrelSecret.h"
#include "hosting/RuntimeModel.h"
#include "integrations/MCPServer.h"
#include "support/ManualSleeper.h"
#include "support/Screenshot.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

// Stands in for lasting storage: an empty value reports Missing, anything else Found, and saving
// always succeeds. The value is public so that init() can plant a secret directly.
class MemoryStore final : public hosting::OstrelSecret::Store {
public:
    hosting::OstrelSecret::Loaded load() override
    {
        if (value.isEmpty())
            return {hosting::OstrelSecret::Loaded::Status::Missing, {}};
        return {hosting::OstrelSecret::Loaded::Status::Found, value};
    }
    bool save(const QString& secret) override
    {
        value = secret;
        return true;
    }
    QString value;
};

// The clipboard belongs to the whole application and keeps its text from one test to the next, so
// a test has to copy something itself before it trusts what it reads here.
QString clipboard()
{
    return QGuiApplication::clipboard()->text();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines `label` breaks its text into at `width`, laid out as a word-wrapping label lays
// it out.
QStringList linesOf(const QLabel& label, int width)
{
    // Laying the text out directly gives the break positions for any width without resizing or
    // painting the label. It uses the label's raw text, including any joiners in it.
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // createLine() returns an invalid line once the text is used up. A line has to be given its
    // width before its start and length mean anything.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(label.text().mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

// Whether a pixel of `image` has about the colour `color` (a glyph's solid middle).
bool draws(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - color.red()) < 40 &&
                std::abs(pixel.green() - color.green()) < 40 &&
                std::abs(pixel.blue() - color.blue()) < 40)
                return true;
        }
    return false;
}

} // namespace

// Every test starts from the state that init() sets up, builds the page and then drives it through
// widgets looked up by object name. Time moves only when a test advances the manual sleeper, so
// labels that revert after a delay can be checked to the millisecond. The page calls back into
// this object for the secret and its rotation, so it has to be deleted before the resolver and
// sleeper are replaced.
class TestMCPServerView final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startCardFollowsHosting();
    void tokenIsMaskedUntilRevealed();
    void copiesCarryTheRealSecret_data();
    void copiesCarryTheRealSecret();
    void aSecondCopyDoesNotExtendTheMark();
    void cancellingTheConfirmationChangesNothing();
    void regenerationReachesTheGuest();
    void address_data();
    void address();
    void installsTheScriptEachTimeItIsShown();
    void listsTheTools();
    void theSecretsFileFollowsTheToken();
    void aSecretThatCannotBeWrittenIsSaid();
    void pathsBreakOnlyBetweenWords_data();
    void pathsBreakOnlyBetweenWords();
    void linksLookLikeLinksAndKeepTheirPlace();
    void screenshot();

private:
    MCPServerView* makeView(bool hostingReady = true, std::optional<QString> publicURL = {});
    // Looks through the whole page for a widget of type T, by default a push button. A missing one
    // is logged by name before null is returned, so a test that then fails on the null pointer has
    // the reason in its output.
    template <typename T = QPushButton> T* find(const QString& name)
    {
        T* widget = m_view->findChild<T*>(name);
        if (!widget)
            qWarning("no %s", qPrintable(name));
        return widget;
    }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<testsupport::ManualSleeper> m_sleeper;
    MemoryStore m_store;
    std::unique_ptr<hosting::OstrelSecret::Resolver> m_resolver;
    // Counts calls of the page's rotateSecret callback, so a test can tell "not rotated" from
    // "rotated to the same secret".
    int m_rotations = 0;
    QString m_guestFolder; // where a rotation writes the guest's secret file; empty: nowhere
    // Owned by this object without a smart pointer: makeView() and cleanup() delete it.
    MCPServerView* m_view = nullptr;
};

void TestMCPServerView::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_sleeper = std::make_unique<testsupport::ManualSleeper>();
    // Sixty-four times the letter a: a fixed starting secret that is easy to tell from a
    // regenerated one.
    m_store.value = QString(64, u'a');
    // Made anew for each test and data row, so a secret regenerated by one does not carry over
    // into the next.
    m_resolver = std::make_unique<hosting::OstrelSecret::Resolver>(m_store);
    m_rotations = 0;
    m_guestFolder.clear();
    QDir().mkpath(m_root->filePath(QStringLiteral("resources")));
    // The real script, not a dummy: a later test looks for a phrase from it in the installed copy.
    QFile::copy(testsupport::sourceDir() + u"/resources/mcp-server.js",
                m_root->filePath(QStringLiteral("resources/mcp-server.js")));
}

// Runs after every test and data row, while the sleeper and resolver that the page was given still
// exist. The pointer must be cleared, because makeView() deletes whatever it holds.
void TestMCPServerView::cleanup()
{
    delete m_view;
    m_view = nullptr;
}

// Builds a page on the temporary folders and shows it. Showing is part of the setup: that is when
// the script is installed and the secret's file written, so anything meant to get in the way of
// either must be in place before this call.
MCPServerView* TestMCPServerView::makeView(bool hostingReady, std::optional<QString> publicURL)
{
    MCPServerView::Dependencies dependencies;
    dependencies.hostingReady = hostingReady;
    dependencies.publicURL = std::move(publicURL);
    // The resolver is asked on each call, so the page gets the regenerated secret after a
    // rotation.
    dependencies.currentSecret = [this] { return m_resolver->current(); };
    // What the main window's rotation does for the guest: a new secret, then every start
    // writes it into the guest's secret file.
    dependencies.rotateSecret = [this] {
        ++m_rotations;
        const QString secret = m_resolver->regenerate();
        // Tests without a simulated guest leave the folder empty, and a rotation then touches no
        // guest file.
        if (!m_guestFolder.isEmpty())
            hosting::RuntimeModel::writeGuestEnvOverrides(m_guestFolder, secret);
        return secret;
    };
    dependencies.resourceFolder = m_root->filePath(QStringLiteral("resources"));
    dependencies.applicationSupport = m_root->filePath(QStringLiteral("share"));
    // Lent, not given: the test keeps ownership and uses the same object to move time forward.
    dependencies.sleeper = m_sleeper.get();
    delete m_view;
    m_view = new MCPServerView(std::move(dependencies));
    m_view->resize(1000, 800);
    m_view->show();
    return m_view;
}

void TestMCPServerView::startCardFollowsHosting()
{
    makeView(false);
    QVERIFY(find<QWidget>(QStringLiteral("mcpStartOstrelCard"))->isVisible());
    // Read before the change and compared after it: the setup command must not depend on whether
    // hosting is ready.
    const QString command = find<QLabel>(QStringLiteral("mcpClaudeCommand"))->text();
    m_view->setHostingReady(true);
    QVERIFY(!find<QWidget>(QStringLiteral("mcpStartOstrelCard"))->isVisible());
    QCOMPARE(find<QLabel>(QStringLiteral("mcpClaudeCommand"))->text(), command);
    QVERIFY(find(QStringLiteral("mcpClaudeCopyButton"))->isEnabled());
}

void TestMCPServerView::tokenIsMaskedUntilRevealed()
{
    makeView();
    const QString secret = m_resolver->current();
    auto* field = find<QLineEdit>(QStringLiteral("mcpTokenField"));
    // Twenty-eight bullets stand for a secret of 64 characters, so the mask does not give its
    // length away.
    QCOMPARE(field->text(), QString(28, QChar(0x2022)));
    // The commands carry no secret, so they have nothing to mask.
    for (const QString& name : {u"mcpClaudeCommand"_qs, u"mcpCodexCommand"_qs,
                                u"mcpOpenCodeCommand"_qs}) {
        const QString shown = find<CommandBox>(name)->command();
        QVERIFY(!shown.isEmpty());
        QVERIFY(!shown.contains(secret));
    }
    find(QStringLiteral("mcpRevealButton"))->click();
    QCOMPARE(field->text(), secret);
    QCOMPARE(find(QStringLiteral("mcpRevealButton"))->text(), QStringLiteral("Hide"));
    find(QStringLiteral("mcpRevealButton"))->click();
    QCOMPARE(field->text(), QString(28, QChar(0x2022)));
}

void TestMCPServerView::copiesCarryTheRealSecret_data()
{
    QTest::addColumn<QString>("button");
    // An index into the list of texts that copiesCarryTheRealSecret() builds; the two must keep
    // the same order.
    QTest::addColumn<int>("text"); // 0 secret, 1 Claude Code, 2 Codex, 3 OpenCode, 4 address
    QTest::addColumn<QString>("copiedLabel");
    QTest::addColumn<QString>("label");
    QTest::newRow("token") << "mcpCopyTokenButton" << 0 << "Copied!" << "Copy";
    QTest::newRow("Claude Code") << "mcpClaudeCopyButton" << 1 << "Copied!" << "Copy";
    QTest::newRow("Codex") << "mcpCodexCopyButton" << 2 << "Copied!" << "Copy";
    QTest::newRow("OpenCode") << "mcpOpenCodeCopyButton" << 3 << "Copied!" << "Copy";
    QTest::newRow("extension's address") << "mcpCopyURLButton" << 4 << "URL copied!" << "Copy URL";
    QTest::newRow("extension's secret") << "mcpCopySecretButton" << 0 << "Secret copied!"
                                        << "Copy secret";
}

void TestMCPServerView::copiesCarryTheRealSecret()
{
    QFETCH(QString, button);
    QFETCH(int, text);
    QFETCH(QString, copiedLabel);
    QFETCH(QString, label);
    makeView();
    const QString secret = m_resolver->current();
    const QString script = m_root->filePath(QStringLiteral("share/Tarnwick/mcp-server.cjs"));
    // With no public address the page falls back to this machine's own, so every expected text is
    // built from it.
    const QString base = QStringLiteral("http://127.0.0.1:5175");
    // Built with the same functions the page should use. Their exact wording is checked in
    // MCPServer's own tests; here it matters that each button copies the right one.
    const QStringList texts{secret, MCPServer::setupCommand(script, base),
                            MCPServer::codexSetupCommand(script, base),
                            MCPServer::openCodeConfigSnippet(script, base), base};
    // Known text goes in first, so a button that copies nothing cannot pass on what an earlier row
    // left behind.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QPushButton* pressed = find(button);
    QCOMPARE(pressed->text(), label);
    pressed->click();
    QCOMPARE(clipboard(), texts.at(text));
    // Only the token's own copies carry the secret.
    QCOMPARE(clipboard().contains(secret), text == 0);
    QCOMPARE(pressed->text(), copiedLabel);
    // The mark lasts exactly 1500 ms: still there after 1499, gone one millisecond later.
    m_sleeper->advance(1499ms);
    QCOMPARE(pressed->text(), copiedLabel);
    m_sleeper->advance(1ms);
    QCOMPARE(pressed->text(), label);
}

void TestMCPServerView::aSecondCopyDoesNotExtendTheMark()
{
    makeView();
    QPushButton* copy = find(QStringLiteral("mcpCodexCopyButton"));
    copy->click();
    m_sleeper->advance(1000ms);
    copy->click();
    // 1000 + 500 ms after the first click the mark is gone. Had the second click restarted the
    // wait, it would have stayed until 2500 ms.
    m_sleeper->advance(500ms);
    QCOMPARE(copy->text(), QStringLiteral("Copy"));
}

void TestMCPServerView::cancellingTheConfirmationChangesNothing()
{
    makeView();
    const QString secret = m_resolver->current();
    find(QStringLiteral("mcpRegenerateButton"))->click();
    // click() has already returned with the box still open, so the page opens it without blocking.
    // That is what lets the test find the box as a child of the page and press its buttons.
    auto* confirmation = m_view->findChild<QMessageBox*>(QStringLiteral("mcpRegenerateConfirmation"));
    QVERIFY(confirmation && confirmation->isVisible());
    QCOMPARE(confirmation->text(), QStringLiteral("Regenerate this computer's API token?"));
    confirmation->button(QMessageBox::Cancel)->click();
    QVERIFY(!confirmation->isVisible());
    // Both sides are checked: the rotation callback was not called, and the page still holds the
    // secret it had.
    QCOMPARE(m_rotations, 0);
    QCOMPARE(m_view->secret(), secret);
    QCOMPARE(find(QStringLiteral("mcpRegenerateButton"))->text(),
             QStringLiteral("Regenerate token"));
}

void TestMCPServerView::regenerationReachesTheGuest()
{
    // The guest reads its secret from the file every start writes, as the real one does.
    m_guestFolder = m_root->filePath(QStringLiteral("guest"));
    QDir().mkpath(m_guestFolder);
    // The old secret is written first, so the guest starts out with it and the refusal at the end
    // is the result of the rotation.
    QVERIFY(hosting::RuntimeModel::writeGuestEnvOverrides(m_guestFolder, m_resolver->current()));
    guestsim::Options options;
    options.dataFolder = m_root->filePath(QStringLiteral("guest-data"));
    guestsim::GuestSimulator sim(options);
    sim.setSecretFile(m_guestFolder + u'/' + hosting::RuntimeModel::guestEnvOverridesFileName);
    QVERIFY(sim.listen());

    makeView();
    const QString old = m_resolver->current();
    // Revealed on purpose: otherwise the later check for bullets would pass even if regenerating
    // did not hide the token.
    find(QStringLiteral("mcpRevealButton"))->click();
    find(QStringLiteral("mcpRegenerateButton"))->click();
    auto* confirmation = m_view->findChild<QMessageBox*>(QStringLiteral("mcpRegenerateConfirmation"));
    confirmation->findChild<QPushButton*>(QStringLiteral("mcpConfirmRegenerate"))->click();
    QCOMPARE(m_rotations, 1);
    const QString fresh = m_view->secret();
    QVERIFY(fresh != old);
    QVERIFY(hosting::OstrelSecret::isWellFormed(fresh));
    // Hidden again, and the button waits 1.4 s.
    QCOMPARE(find<QLineEdit>(QStringLiteral("mcpTokenField"))->text(), QString(28, QChar(0x2022)));
    QPushButton* regenerate = find(QStringLiteral("mcpRegenerateButton"));
    QCOMPARE(regenerate->text(), QStringLiteral("Regenerating…"));
    QVERIFY(!regenerate->isEnabled());
    // The rotation itself is finished by now, as the checks above show; the 1400 ms only hold back
    // the button's label and its enabling.
    m_sleeper->advance(1400ms);
    QCOMPARE(regenerate->text(), QStringLiteral("Regenerate token"));
    QVERIFY(regenerate->isEnabled());

    // The script's file holds the new secret, which the guest takes; the old one it refuses.
    QCOMPARE(readFile(MCPServer::installedSecretPath(m_root->filePath(QStringLiteral("share")))),
             fresh.toUtf8() + '\n');
    QNetworkAccessManager session;
    // Each client captures its own copy of a secret, so the two stay fixed whatever the resolver
    // returns later.
    BucketAPIClient withNew(sim.baseUrl(), [fresh] { return fresh; }, &session);
    // The guest has a new, empty data folder, so an accepted request lists zero buckets.
    QCOMPARE(testsupport::waitFor(withNew.listBuckets()).size(), 0);
    BucketAPIClient withOld(sim.baseUrl(), [old] { return old; }, &session);
    QVERIFY(!testsupport::failureOf(withOld.listBuckets()).isEmpty());
    // The status shows that the guest answered and refused. A failure alone could also mean that
    // it was never reached.
    QCOMPARE(sim.requests().last().status, 403);
}

void TestMCPServerView::address_data()
{
    QTest::addColumn<QString>("publicURL"); // "<none>": no link
    QTest::addColumn<QString>("apiBase");
    QTest::addColumn<bool>("hint");
    QTest::newRow("no account address") << "<none>" << "http://127.0.0.1:5175" << true;
    QTest::newRow("the public form") << "https://blog-on.velmora.app"
                                     << "https://5175-blog-mac-on.velmora.app" << false;
    QTest::newRow("an address without the marker") << "https://blog.example.com"
                                                   << "http://127.0.0.1:5175" << false;
}

void TestMCPServerView::address()
{
    QFETCH(QString, publicURL);
    QFETCH(QString, apiBase);
    QFETCH(bool, hint);
    makeView(true, publicURL == u"<none>" ? std::nullopt : std::optional<QString>(publicURL));
    QCOMPARE(m_view->apiBase(), apiBase);
    // The blank after the address makes the match end there: a longer address that merely starts
    // with the expected one would not pass.
    QVERIFY(find<CommandBox>(QStringLiteral("mcpClaudeCommand"))->command().contains(
        u"TARNWICK_URL=" + apiBase + u' '));
    QCOMPARE(find<QWidget>(QStringLiteral("mcpSignInHint"))->isVisible(), hint);
    find(QStringLiteral("mcpCopyURLButton"))->click();
    QCOMPARE(clipboard(), apiBase);
    // The account's address arrives later.
    m_view->setPublicURL(QStringLiteral("https://late-on.velmora.app"));
    // Applies to every row, so it covers both a first address arriving and an earlier one being
    // replaced.
    QCOMPARE(m_view->apiBase(), QStringLiteral("https://5175-late-mac-on.velmora.app"));
    QVERIFY(!find<QWidget>(QStringLiteral("mcpSignInHint"))->isVisible());
}

void TestMCPServerView::installsTheScriptEachTimeItIsShown()
{
    makeView();
    const QString installed = m_root->filePath(QStringLiteral("share/Tarnwick/mcp-server.cjs"));
    QVERIFY(m_view->scriptInstalled());
    QCOMPARE(m_view->scriptPath(), installed);
    QVERIFY(!find<QWidget>(QStringLiteral("mcpScriptWarning"))->isVisible());
    QVERIFY(find<CommandBox>(QStringLiteral("mcpClaudeCommand"))->command().contains(installed));

    // Shown again: installed again, whatever was there.
    QFile stale(installed);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    // Hiding and showing brings a second show event to the same page, which must overwrite the
    // stale text.
    m_view->hide();
    m_view->show();
    QFile again(installed);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QVERIFY(again.readAll().contains("Velmora's MCP server"));

    // Without the resource and without an earlier copy: the warning.
    QVERIFY(QFile::remove(m_root->filePath(QStringLiteral("resources/mcp-server.js"))));
    QVERIFY(QFile::remove(installed));
    m_view->hide();
    m_view->show();
    QVERIFY(!m_view->scriptInstalled());
    QVERIFY(find<QWidget>(QStringLiteral("mcpScriptWarning"))->isVisible());
}

void TestMCPServerView::listsTheTools()
{
    makeView();
    const QList<QWidget*> rows = m_view->findChildren<QWidget*>(QStringLiteral("mcpToolRow"));
    // Eight tools and seven dividers: one between each pair of neighbours, none before the first
    // or after the last.
    QCOMPARE(rows.size(), 8);
    QCOMPARE(m_view->findChildren<QFrame*>(QStringLiteral("mcpToolDivider")).size(), 7);
    QCOMPARE(rows.first()->findChild<QLabel*>(QStringLiteral("name"))->text(),
             QStringLiteral("list_runners"));
    QCOMPARE(rows.last()->findChild<QLabel*>(QStringLiteral("description"))->text(),
             QStringLiteral("See stored versions / deploy history"));
    // What rollback_runner does: it finds the version, it does not switch to it.
    QCOMPARE(rows.at(6)->findChild<QLabel*>(QStringLiteral("name"))->text(),
             QStringLiteral("rollback_runner"));
    QCOMPARE(rows.at(6)->findChild<QLabel*>(QStringLiteral("description"))->text(),
             QStringLiteral("Find the version to roll back to"));
}

void TestMCPServerView::theSecretsFileFollowsTheToken()
{
    const QString share = m_root->filePath(QStringLiteral("share"));
    const QString file = MCPServer::installedSecretPath(share);
    makeView();
    // Written when the page shows, for the user's eyes only; the page says where.
    QCOMPARE(readFile(file), m_resolver->current().toUtf8() + '\n');
    // The owner's bits are masked away, so an empty result means that neither the group nor others
    // can read the file.
    QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    // The label's text carries joiners that keep paths from breaking at hyphens. They have to be
    // taken out before a path such as .../mcp-api-secret can be found in it.
    QVERIFY(IntegrationStyle::withoutJoiners(find<QLabel>(QStringLiteral("mcpSecretFileNote"))->text())
                .contains(file));
    QVERIFY(!find<QWidget>(QStringLiteral("mcpSecretFileWarning"))->isVisible());
    // Gone, it comes back the next time the page shows.
    QVERIFY(QFile::remove(file));
    m_view->hide();
    m_view->show();
    QCOMPARE(readFile(file), m_resolver->current().toUtf8() + '\n');
}

// Making `<secret path>/x` turns the secret's own path into a folder that is not empty, so no file
// can be written or renamed over it. It has to exist before makeView(), because the page writes
// the secret when it is shown.
void TestMCPServerView::aSecretThatCannotBeWrittenIsSaid()
{
    // A folder where the file goes.
    QVERIFY(QDir().mkpath(
        MCPServer::installedSecretPath(m_root->filePath(QStringLiteral("share"))) + u"/x"));
    makeView();
    auto* warning = find<QWidget>(QStringLiteral("mcpSecretFileWarning"));
    QVERIFY(warning->isVisible());
    // Only the fixed beginning is compared; what follows the colon depends on the failure.
    QVERIFY(warning->findChild<QLabel*>(QStringLiteral("text"))->text().startsWith(
        u"The token could not be written for the MCP script: "));
}

void TestMCPServerView::pathsBreakOnlyBetweenWords_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("Claude Code's command") << "mcpClaudeCommand";
    QTest::newRow("OpenCode's block") << "mcpOpenCodeCommand";
    QTest::newRow("where the secret lives") << "mcpSecretFileNote";
}

// Builds its page by hand because makeView() always uses the folder `share`, while this test needs
// hyphens in the path itself. Nothing has to be deleted first, since cleanup() left m_view null.
void TestMCPServerView::pathsBreakOnlyBetweenWords()
{
    QFETCH(QString, label);
    // A home folder whose name has hyphens, as the file names do.
    const QString support = m_root->filePath(QStringLiteral("home-of-ann/.local/share"));
    MCPServerView::Dependencies dependencies;
    dependencies.hostingReady = true;
    dependencies.currentSecret = [this] { return m_resolver->current(); };
    dependencies.resourceFolder = m_root->filePath(QStringLiteral("resources"));
    dependencies.applicationSupport = support;
    dependencies.sleeper = m_sleeper.get();
    m_view = new MCPServerView(std::move(dependencies));
    m_view->resize(1000, 800);
    m_view->show();
    auto* box = find<QLabel>(label);
    QVERIFY(box);
    // At every width, no line ends just after a hyphen ("mcp-" over "server.cjs").
    for (int width = 120; width <= 900; width += 3) {
        const QStringList lines = linesOf(*box, width);
        // The last line is left out, because it ends with the text and not at a break. A line
        // broken after "-- " ends in the blank, not in the hyphen, so the commands' own dashes do
        // not count as failures.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(!IntegrationStyle::withoutJoiners(lines[i]).endsWith(u'-'),
                     qPrintable(u"at " + QString::number(width) + u": " + lines[i]));
    }
    // Copying what is selected gives the text as it is.
    if (auto* command = qobject_cast<CommandBox*>(box)) {
        // The selection is counted in the label's text, joiners included, whereas the copy must
        // come out without them and equal command().
        command->setSelection(0, int(command->text().size()));
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        // Sent straight to the widget, so the test does not depend on which window has the
        // keyboard focus.
        QApplication::sendEvent(command, &copy);
        QCOMPARE(clipboard(), command->command());
        QVERIFY(clipboard().contains(u"mcp-server.cjs"));
    }
}

void TestMCPServerView::linksLookLikeLinksAndKeepTheirPlace()
{
    makeView();
    // The page's nested layouts (the scroll area's) take their sizes, pass after pass.
    const auto settle = [] {
        // Layout changes travel as posted events, and an inner layout can post new ones for its
        // parents, so one pass may not be enough.
        for (int pass = 0; pass < 4; ++pass)
            QApplication::processEvents();
    };
    settle();
    QPushButton* url = find(QStringLiteral("mcpCopyURLButton"));
    QPushButton* secret = find(QStringLiteral("mcpCopySecretButton"));
    // Drawn in the link colour, and pointing as links do.
    QVERIFY(draws(url->grab().toImage(), url->palette().color(QPalette::Link)));
    QCOMPARE(url->cursor().shape(), Qt::PointingHandCursor);
    // Positions are recorded only after the layout has settled; otherwise a late first layout
    // would look like a shift caused by the click.
    const QRect urlBefore = url->geometry();
    const QRect secretBefore = secret->geometry();
    const int rowHeight = url->parentWidget()->height();
    url->click();
    QCOMPARE(url->text(), QStringLiteral("URL copied!"));
    // Needed before comparing: until the posted layout events have run, the old geometry would
    // still be reported even if the longer label were about to move its neighbour.
    settle();
    QCOMPARE(url->geometry(), urlBefore);
    QCOMPARE(secret->geometry(), secretBefore);
    QCOMPARE(url->parentWidget()->height(), rowHeight);
    // The longer label fits the width kept for it.
    QVERIFY(url->fontMetrics().horizontalAdvance(url->text()) <= url->width());
}

void TestMCPServerView::screenshot()
{
    // Hosting is not ready here, so the card for starting it is in the picture too.
    makeView(false);
    m_view->resize(1000, 1400);
    QVERIFY(testsupport::saveScreenshot(*m_view, QStringLiteral("integrations/mcp-server")));
}

// Widgets and the clipboard need a full QApplication, which this macro creates.
QTEST_MAIN(TestMCPServerView)
#include "tst_mcpserverview.moc"
