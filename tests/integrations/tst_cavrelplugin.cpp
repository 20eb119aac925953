// The connection file of the design tool's deploy plugin: where it lives, what is written,
// what survives a rewrite, and when it counts as connected.
#include "integrations/CavrelErrors.h"
#include "integrations/CavrelPlugin.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Two different secrets of the same length, so a test can tell which one a file holds and a check
// of the length alone would not pass.
const QString secretA(64, u'a');
const QString secretB(64, u'b');

// Creates the parent folders first. A failed open marks the test as failed, but QVERIFY returns
// only from this helper, so the caller still runs on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing file, broken JSON and JSON that is not an object all give an empty object, which never
// equals what written() returns.
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so a comparison with 0600 is exact. The -1 above matches no mode.
    return int(info.st_mode & 07777);
}

// The whole object a write must produce. Comparing against it also catches keys that should have
// gone, such as an earlier extra or a token that was not emptied.
QJsonObject written(const QString& name, const QString& secret)
{
    return {{QStringLiteral("ostrelRunnerName"), name},
            {QStringLiteral("ostrelSecret"), secret},
            {QStringLiteral("ostrelUrl"), QStringLiteral("http://127.0.0.1:5175")},
            {QStringLiteral("token"), QString()}};
}

} // namespace

class TestCavrelPlugin final : public QObject {
    Q_OBJECT
private slots:
    void location_data();
    void location();
    void firstWrite();
    void rewriteKeepsOnlyTheRunnerName_data();
    void rewriteKeepsOnlyTheRunnerName();
    void aParentThatIsAFileFails();
    void connected_data();
    void connected();
    void aNewSecretReachesTheFile();

private:
    // Shared by all the cases, so each one works in a folder or file name of its own.
    QTemporaryDir m_root;
};

void TestCavrelPlugin::location_data()
{
    QTest::addColumn<QString>("stateDir"); // "<unset>": not in the environment
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << "<unset>" << "/home/ann/.cavrel/ostrel.json";
    // An empty variable counts as unset. Otherwise the path would become /ostrel.json, at the root
    // of the file system.
    QTest::newRow("empty") << "" << "/home/ann/.cavrel/ostrel.json";
    QTest::newRow("set") << "/tmp/state" << "/tmp/state/ostrel.json";
    // The folder is joined with a slash as it stands. The doubled slash is harmless, since POSIX
    // reads it as one.
    QTest::newRow("trailing slash kept") << "/tmp/state/" << "/tmp/state//ostrel.json";
}

void TestCavrelPlugin::location()
{
    QFETCH(QString, stateDir);
    QFETCH(QString, expected);
    QMap<QString, QString> environment{{QStringLiteral("PATH"), QStringLiteral("/usr/bin")}};
    if (stateDir != u"<unset>")
        environment.insert(QStringLiteral("CV_USER_STATE_DIR"), stateDir);
    QCOMPARE(CavrelPlugin::ostrelConfigPath(environment, QStringLiteral("/home/ann")), expected);
}

void TestCavrelPlugin::firstWrite()
{
    // Neither folder of this path exists yet, so the write has to create them.
    const QString path = m_root.filePath(QStringLiteral("first/.cavrel/ostrel.json"));
    CavrelPlugin::configureOstrelCredentials(path, secretA);
    // Comparing objects ignores layout and key order, which is why the raw bytes are checked
    // separately below.
    QCOMPARE(readObject(path), written({}, secretA));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Pretty-printed, keys in order.
    QVERIFY(bytes.indexOf("ostrelRunnerName") < bytes.indexOf("ostrelSecret"));
    QVERIFY(bytes.contains("\n    \"token\""));
    // The file holds the secret, so only its owner may read it, and only the owner may enter the
    // folder made for it.
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), 0700);
}

void TestCavrelPlugin::rewriteKeepsOnlyTheRunnerName_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QString>("name");
    // The name survives, while the extra key is dropped and the old token is emptied.
    QTest::newRow("a name") << QByteArray(R"({"ostrelRunnerName":"Blog","extra":1,"token":"t"})")
                            << "Blog";
    QTest::newRow("an empty name") << QByteArray(R"({"ostrelRunnerName":""})") << "";
    // A name counts only if it is a string: the number 7 is not turned into text but replaced by
    // an empty name.
    QTest::newRow("a number") << QByteArray(R"({"ostrelRunnerName":7})") << "";
    QTest::newRow("not JSON") << QByteArray("{nope") << "";
    QTest::newRow("not an object") << QByteArray(R"(["Blog"])") << "";
}

void TestCavrelPlugin::rewriteKeepsOnlyTheRunnerName()
{
    QFETCH(QByteArray, earlier);
    QFETCH(QString, name);
    const QString path =
        m_root.filePath(QString::fromLatin1(QTest::currentDataTag()) + u"/ostrel.json");
    writeFile(path, earlier);
    // Read before the write, which replaces the earlier content.
    QCOMPARE(CavrelPlugin::existingOstrelRunnerName(path), name);
    CavrelPlugin::configureOstrelCredentials(path, secretA);
    QCOMPARE(readObject(path), written(name, secretA));
    // writeFile() created this file with the default permissions, so the mode shows that a rewrite
    // also narrows an existing file.
    QCOMPARE(modeOf(path), 0600);
}

// A plain file stands where the folder should be. Unlike a folder without write permission, this
// stops the write even when the tests run as root.
void TestCavrelPlugin::aParentThatIsAFileFails()
{
    writeFile(m_root.filePath(QStringLiteral("plain")), "a file");
    const QString path = m_root.filePath(QStringLiteral("plain/ostrel.json"));
    try {
        CavrelPlugin::configureOstrelCredentials(path, secretA);
        QFAIL("the write succeeded");
    } catch (const CavrelConfigureError& error) {
        // The message has to name the path in the way, so that the user can find it.
        QVERIFY2(error.description().contains(m_root.filePath(QStringLiteral("plain"))),
                 qPrintable(error.description()));
    }
}

void TestCavrelPlugin::connected_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<bool>("connected");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("empty secret") << QByteArray(R"({"ostrelSecret":""})") << false;
    QTest::newRow("no secret") << QByteArray(R"({"ostrelUrl":"http://127.0.0.1:5175"})") << false;
    // Having some secret is not enough: the one in the file must equal the one passed in, as the
    // row with the older secret shows.
    QTest::newRow("the secret in use") << QByteArray(R"({"ostrelSecret":")" + secretA.toUtf8() + R"("})")
                                       << true;
    // A file with an older secret would not connect: it does not count as connected.
    QTest::newRow("an older secret") << QByteArray(R"({"ostrelSecret":")" + secretB.toUtf8() + R"("})")
                                     << false;
    QTest::newRow("not JSON") << QByteArray("ostrelSecret=aaaa") << false;
}

void TestCavrelPlugin::connected()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, connected);
    const QString path =
        m_root.filePath(u"connected-"_qs + QString::fromLatin1(QTest::currentDataTag()) + u".json");
    if (!content.isEmpty())
        writeFile(path, content);
    QCOMPARE(CavrelPlugin::ostrelCredentialsLookConfigured(path, secretA), connected);
}

void TestCavrelPlugin::aNewSecretReachesTheFile()
{
    const QString path = m_root.filePath(QStringLiteral("rotate/ostrel.json"));
    writeFile(path, R"({"ostrelRunnerName":"Blog","ostrelSecret":")" + secretA.toUtf8() + "\"}");
    // The file held a secret, so it is rewritten with the new one, and the runner name is carried
    // over as in any rewrite.
    CavrelPlugin::rewriteAfterSecretChange(path, secretB);
    QCOMPARE(readObject(path), written(QStringLiteral("Blog"), secretB));
    QCOMPARE(modeOf(path), 0600);
    QVERIFY(CavrelPlugin::ostrelCredentialsLookConfigured(path, secretB));

    // A file that never held a secret, and no file at all, are left as they are.
    const QString unconnected = m_root.filePath(QStringLiteral("rotate/unconnected.json"));
    writeFile(unconnected, R"({"ostrelRunnerName":"Blog"})");
    CavrelPlugin::rewriteAfterSecretChange(unconnected, secretB);
    // The object is exactly as before, without an added address, secret or token, so a change of
    // secret does not connect a plugin that was not connected.
    QCOMPARE(readObject(unconnected), QJsonObject({{u"ostrelRunnerName"_qs, u"Blog"_qs}}));
    const QString missing = m_root.filePath(QStringLiteral("rotate/missing.json"));
    CavrelPlugin::rewriteAfterSecretChange(missing, secretB);
    // For the same reason no file is created where there was none.
    QVERIFY(!QFile::exists(missing));
}

QTEST_GUILESS_MAIN(TestCavrelPlugin)
#include "tst_cavrelplugin.moc"
