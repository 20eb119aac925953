// The MCP script's install and the setup texts built for it.
#include "integrations/MCPServer.h"

#include "core/AtomicFile.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Sixty-four hex digits, the sixteen digits four times over. The secret-file test expects them on
// disk with one line feed added.
const QString hexSecret =
    QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Parent folders are made first, and WriteOnly empties an existing file, so a second call replaces
// the content. A failed QVERIFY here marks the test as failed but returns from this helper alone;
// the calling test runs on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as empty, so comparing with non-empty content also proves
// that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The words a POSIX shell makes of `command` when its first word is a function that prints
// its arguments.
QStringList wordsOf(const QString& command, const QString& tool, const QString& folder)
{
    // A shell function named like the tool shadows the real program, so nothing outside bash has
    // to be installed. It receives the words after bash has done its own quoting and expansion,
    // which is what the real tool would be given.
    platform::SpawnProcessRunner runner;
    core::ToolRun request;
    request.program = QStringLiteral("/bin/bash");
    request.timeLimit = std::chrono::seconds(10);
    // The doubled backslash reaches printf as \0, and printf repeats its format for every
    // argument: `claude mcp add` prints mcp, NUL, add, NUL. An argument cannot contain a NUL, so
    // blanks and line breaks inside a word survive.
    request.arguments = {QStringLiteral("-c"), tool + u"() { printf '%s\\0' \"$@\"; }; " + command};
    // A relative path in a command that did get executed, such as `touch pwned`, lands in this
    // folder, where the caller can look for it.
    request.workingDirectory = folder;
    const core::ProcessResult result = testsupport::waitFor(runner.run(request));
    // The error text comes back as a single word, so the caller's comparison fails and prints what
    // bash said.
    if (!result.succeeded())
        return {u"<failed: " + QString::fromUtf8(result.standardError) + u'>'};
    // Splitting "mcp\0add\0" gives "mcp", "add" and an empty string; the empty one is no argument
    // and is dropped.
    QStringList words = QString::fromUtf8(result.standardOutput).split(QChar(0));
    words.removeLast(); // after the last NUL
    return words;
}

} // namespace

// Two groups of tests share this class. The address, command and OpenCode tests check returned
// texts, with a real shell and a JSON parser as judges of the quoting. The install and secret
// tests work on files, each in its own temporary folder, so they can run in any order.
class TestMCPServer final : public QObject {
    Q_OBJECT
private slots:
    void publicAddress_data();
    void publicAddress();
    void commandsKeepEveryValueOneWord_data();
    void commandsKeepEveryValueOneWord();
    void commandsOfTheUsualValues();
    void openCodeBlock_data();
    void openCodeBlock();
    void installCopiesTheScriptEachTime();
    void installWithoutTheResourceKeepsTheOlderCopy();
    void installIntoAFolderThatCannotBeMade();
    void theSecretsFileIsTheUsersAlone();
};

void TestMCPServer::publicAddress_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected"); // empty: none

    // In the host myproj-on.velmora.app, `-mac` goes in before `-on.` and `5175-` goes in front,
    // which gives 5175-myproj-mac-on.velmora.app.
    QTest::newRow("the selector goes before the marker, the port in front")
        << "https://myproj-on.velmora.app" << 5175 << "https://5175-myproj-mac-on.velmora.app";
    QTest::newRow("only the first marker")
        << "https://a-on.b-on.example.com" << 5175 << "https://5175-a-mac-on.b-on.example.com";
    // Two ports are in play: the one passed in, 80, becomes part of the host name, while the
    // address's own 8443 stays where it was.
    QTest::newRow("path, query and port are kept")
        << "https://p-on.example.com:8443/base/path?x=1" << 80
        << "https://80-p-mac-on.example.com:8443/base/path?x=1";
    // Host names ignore case, but the marker is matched exactly: the row expects no address
    // instead of one built from P-ON.
    QTest::newRow("a marker in capitals is not the marker")
        << "https://P-ON.example.com" << 5175 << "";
    QTest::newRow("no marker") << "https://myproj.example.com" << 5175 << "";
    QTest::newRow("no scheme, so no host") << "myproj-on.velmora.app" << 5175 << "";
    QTest::newRow("does not parse") << "https://exa mple-on.com" << 5175 << "";
    // The address carries the secret: never in the clear to another computer.
    QTest::newRow("plain HTTP") << "http://myproj-on.velmora.app" << 5175 << "";
}

void TestMCPServer::publicAddress()
{
    QFETCH(QString, base);
    QFETCH(int, port);
    QFETCH(QString, expected);
    const std::optional<QString> url = MCPServer::cloudAPIBaseURL(base, port);
    // No address turns into the empty string that the rows use for "none".
    QCOMPARE(url.value_or(QString()), expected);
    // The form that takes the selector must agree with the one without it when given "mac", also
    // in the rows where there is no address.
    QCOMPARE(MCPServer::cloudMCPURL(base, port, QStringLiteral("mac")), url);
}

void TestMCPServer::commandsKeepEveryValueOneWord_data()
{
    QTest::addColumn<QString>("scriptPath");
    QTest::addColumn<QString>("apiBase");

    QTest::newRow("usual") << "/home/ann/.local/share/Tarnwick/mcp-server.cjs"
                           << "http://127.0.0.1:5175";
    QTest::newRow("blank in the path") << "/home/ann/Application Support/Tarnwick/mcp-server.cjs"
                                       << "https://5175-p-mac-on.velmora.app";
    // If either value were expanded, `touch` would run and leave a file named pwned in the working
    // folder.
    QTest::newRow("command substitution everywhere")
        << "/home/$(touch pwned)/mcp-server.cjs" << "http://127.0.0.1:5175/$(touch pwned)";
    // Both kinds of quote occur in one path, so wrapping it in either kind without escaping would
    // end the word early. In the address, a bare & or | would split the command.
    QTest::newRow("quotes and separators") << "/tmp/it's \"here\"; rm -rf x/mcp-server.cjs"
                                           << "http://127.0.0.1:5175/?a=1&b=2|x";
    QTest::newRow("line break") << "/srv/a\nb/mcp-server.cjs" << "http://127.0.0.1:5175";
}

void TestMCPServer::commandsKeepEveryValueOneWord()
{
    QFETCH(QString, scriptPath);
    QFETCH(QString, apiBase);
    QTemporaryDir folder;
    // Claude Code registers it for the user, in every folder; Codex has one place only. No
    // secret goes on either command line.
    const QStringList tail{QStringLiteral("velmora"),   QStringLiteral("--env"),
                           u"TARNWICK_URL=" + apiBase, QStringLiteral("--"),
                           QStringLiteral("node"),     scriptPath};
    const QString claude = MCPServer::setupCommand(scriptPath, apiBase);
    const QString codex = MCPServer::codexSetupCommand(scriptPath, apiBase);
    QCOMPARE(wordsOf(claude, QStringLiteral("claude"), folder.path()),
             QStringList({u"mcp"_qs, u"add"_qs, u"--scope"_qs, u"user"_qs}) + tail);
    QCOMPARE(wordsOf(codex, QStringLiteral("codex"), folder.path()),
             QStringList({u"mcp"_qs, u"add"_qs}) + tail);
    // The word lists show that the values arrive unchanged; this shows that nothing in them was
    // executed on the way.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("pwned"))));
}

// The shell test accepts any quoting that yields the right words. This one pins the exact text the
// user sees and copies.
void TestMCPServer::commandsOfTheUsualValues()
{
    // Values a shell reads as they are stay bare; the path is in double quotes.
    QCOMPARE(MCPServer::setupCommand(
                 QStringLiteral("/home/ann/.local/share/Tarnwick/mcp-server.cjs"),
                 QStringLiteral("http://127.0.0.1:5175")),
             QStringLiteral("claude mcp add --scope user velmora --env "
                            "TARNWICK_URL=http://127.0.0.1:5175 -- node "
                            "\"/home/ann/.local/share/Tarnwick/mcp-server.cjs\""));
    QCOMPARE(MCPServer::codexSetupCommand(QStringLiteral("/a b/mcp-server.cjs"),
                                          QStringLiteral("http://127.0.0.1:5175")),
             QStringLiteral("codex mcp add velmora --env TARNWICK_URL=http://127.0.0.1:5175 -- "
                            "node \"/a b/mcp-server.cjs\""));
}

void TestMCPServer::openCodeBlock_data()
{
    QTest::addColumn<QString>("scriptPath");
    QTest::addColumn<QString>("apiBase");
    QTest::newRow("usual") << "/home/ann/.local/share/Tarnwick/mcp-server.cjs"
                           << "http://127.0.0.1:5175";
    // Unescaped, the address would close the string and the environment object and open a member
    // "x". The path brings a backslash, quotes and a line break, which JSON strings must escape.
    QTest::newRow("quotes, backslashes and a line break")
        << "C:\\odd \"path\"\n/mcp-server.cjs" << "http://127.0.0.1:5175/\"},\"x\":{\"";
}

void TestMCPServer::openCodeBlock()
{
    QFETCH(QString, scriptPath);
    QFETCH(QString, apiBase);
    const QString block = MCPServer::openCodeConfigSnippet(scriptPath, apiBase);
    // Seven lines whatever the values: a line break in the path has to appear as an escape, or
    // there would be an eighth.
    QCOMPARE(block.split(u'\n').size(), 7);
    QVERIFY(block.endsWith(u'}'));

    // Pasted into an object, it is the one member with exactly the values given, and no secret.
    QJsonParseError error{};
    // The block is a member without its enclosing object, so it parses as a document only once
    // braces are put around it.
    const QJsonDocument document = QJsonDocument::fromJson((u'{' + block + u'}').toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject expected{
        {QStringLiteral("velmora"),
         QJsonObject{
             {QStringLiteral("type"), QStringLiteral("local")},
             {QStringLiteral("command"), QJsonArray{QStringLiteral("node"), scriptPath}},
             {QStringLiteral("environment"),
              QJsonObject{{QStringLiteral("TARNWICK_URL"), apiBase}}}}}};
    QCOMPARE(document.object(), expected);

    // Comparing JSON objects ignores layout and member order, so the exact text is pinned here,
    // for one row.
    if (QString::fromLatin1(QTest::currentDataTag()) == u"usual") {
        QCOMPARE(block, u"\"velmora\": {\n"
                        u"  \"type\": \"local\",\n"
                        u"  \"command\": [\"node\", \"/home/ann/.local/share/Tarnwick/mcp-server.cjs\"],\n"
                        u"  \"environment\": {\n"
                        u"    \"TARNWICK_URL\": \"http://127.0.0.1:5175\"\n"
                        u"  }\n"
                        u"}"_qs);
    }
}

void TestMCPServer::installCopiesTheScriptEachTime()
{
    QTemporaryDir root;
    const QString resources = root.filePath(QStringLiteral("resources"));
    const QString support = root.filePath(QStringLiteral("share"));
    writeFile(resources + u"/mcp-server.js", "first");
    const QString expected = support + u"/Tarnwick/mcp-server.cjs";
    // Asked before anything is installed: the path follows from the support folder alone. The
    // resource ends in .js, the installed copy in .cjs.
    QCOMPARE(MCPServer::installedScriptPath(support), expected);
    QCOMPARE(MCPServer::ensureInstalled(resources, support), std::optional<QString>(expected));
    QCOMPARE(readFile(expected), QByteArray("first"));
    // Different content under the same name: an install that stopped at an existing copy would
    // leave "first" in place.
    writeFile(resources + u"/mcp-server.js", "second");
    QCOMPARE(MCPServer::ensureInstalled(resources, support), std::optional<QString>(expected));
    QCOMPARE(readFile(expected), QByteArray("second"));
}

void TestMCPServer::installWithoutTheResourceKeepsTheOlderCopy()
{
    QTemporaryDir root;
    const QString support = root.filePath(QStringLiteral("share"));
    writeFile(support + u"/Tarnwick/mcp-server.cjs", "older");
    // No value means that this install did not happen, not that no script is there: the older copy
    // stays usable.
    QCOMPARE(MCPServer::ensureInstalled(root.filePath(QStringLiteral("none")), support),
             std::nullopt);
    QCOMPARE(readFile(support + u"/Tarnwick/mcp-server.cjs"), QByteArray("older"));
}

void TestMCPServer::installIntoAFolderThatCannotBeMade()
{
    QTemporaryDir root;
    const QString resources = root.filePath(QStringLiteral("resources"));
    writeFile(resources + u"/mcp-server.js", "script");
    const QString support = root.filePath(QStringLiteral("share"));
    // A plain file named Tarnwick blocks the creation of the folder, and the failure comes back as
    // an empty optional, not as an exception.
    writeFile(support + u"/Tarnwick", "a file where the folder goes");
    QCOMPARE(MCPServer::ensureInstalled(resources, support), std::nullopt);
}

void TestMCPServer::theSecretsFileIsTheUsersAlone()
{
    QTemporaryDir root;
    const QString support = root.filePath(QStringLiteral("share"));
    const QString path = MCPServer::installedSecretPath(support);
    QCOMPARE(path, support + u"/Tarnwick/mcp-api-secret");
    // Even under a permissive umask, and when it replaces a file others could read.
    writeFile(path, "older");
    // Set explicitly, because the umask in force may already have removed these bits when the file
    // was created.
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther |
                                            QFileDevice::ReadGroup));
    // With a mask of 0 the system strips no permission bits, so the resulting mode is the writer's
    // own doing. The mask belongs to the whole process and is put back straight after the call.
    const mode_t before = ::umask(0);
    MCPServer::writeSecret(support, hexSecret);
    ::umask(before);
    QCOMPARE(readFile(path), hexSecret.toUtf8() + '\n');
    // Qt reports the owner's rights under both the User and the Owner flags. With reading and
    // writing taken out of both, nothing may remain: no group or other access, and no execute bit.
    QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser |
                                           QFileDevice::ReadOwner | QFileDevice::WriteOwner),
             QFileDevice::Permissions());

    // A plain file where its folder goes: the failure names the path.
    QTemporaryDir other;
    // A second folder is needed because Tarnwick is already a real directory under the first.
    // Unlike ensureInstalled, writeSecret reports its failure by throwing.
    writeFile(other.filePath(QStringLiteral("Tarnwick")), "a file");
    QVERIFY_THROWS_EXCEPTION(core::FileError, MCPServer::writeSecret(other.path(), hexSecret));
}

// Creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestMCPServer)
#include "tst_mcpserver.moc"
