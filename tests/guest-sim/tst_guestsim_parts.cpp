// The simulator's pieces with rules of their own: reading the secret file, keeping a static
// site inside its folder, and reading compose files.

#include "ComposeFile.h"
#include "SecretSource.h"
#include "StaticSite.h"

#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using guestsim::ComposeFile;
using guestsim::SecretSource;
using guestsim::StaticSite;

// Checks three helpers directly, without starting a simulator. Secret parsing and path resolving
// are table driven: the function ending in _data fills the rows, and QTest runs its namesake once
// for each row, with QFETCH reading the columns. In both tables an empty expected string means
// that no result may come back. The path test builds a new folder tree for each row, while the
// compare and compose tests carry their inputs inline.
class TestGuestSimParts final : public QObject {
    Q_OBJECT
private slots:
    void secretFileIsParsed_data();
    void secretFileIsParsed();
    void secretsCompare();
    void staticSiteStaysInItsFolder_data();
    void staticSiteStaysInItsFolder();
    void composeFileIsRead();
};

void TestGuestSimParts::secretFileIsParsed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("secret"); // empty: none
    // This row and the next show that the name may be followed by a colon or an equals sign, and
    // that text around the assignment is skipped.
    QTest::newRow("host file") << QByteArray("// AUTO-GENERATED\nmodule.exports = {\n"
                                             "  TARNWICK_API_SECRET: \"ab12\",\n};")
                               << QStringLiteral("ab12");
    QTest::newRow("assignment") << QByteArray("process.env.TARNWICK_API_SECRET = \"x y\";\n")
                                << QStringLiteral("x y");
    // In the raw literal the file holds a\"b\\c between the outer quotes; unescaping gives a"b\c.
    QTest::newRow("escaped quote and backslash")
        << QByteArray(R"(TARNWICK_API_SECRET: "a\"b\\c")") << QStringLiteral("a\"b\\c");
    // The bytes c3 a9 are UTF-8 for one character, U+00E9, so decoding byte by byte would give two
    // and fail.
    QTest::newRow("unicode") << QByteArray("TARNWICK_API_SECRET: \"s\xc3\xa9\"")
                             << QStringLiteral("s\u00e9");
    QTest::newRow("empty secret") << QByteArray("TARNWICK_API_SECRET: \"\"") << QString();
    QTest::newRow("single quotes") << QByteArray("TARNWICK_API_SECRET: 'ab'") << QString();
    // A value with no closing quote is dropped whole, not read as "ab".
    QTest::newRow("unterminated") << QByteArray("TARNWICK_API_SECRET: \"ab") << QString();
    QTest::newRow("other variable") << QByteArray("OTHER_SECRET: \"ab\"") << QString();
    QTest::newRow("empty file") << QByteArray() << QString();
}

void TestGuestSimParts::secretFileIsParsed()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, secret);
    const std::optional<QString> parsed = SecretSource::parse(content);
    QCOMPARE(parsed.value_or(QString()), secret);
    // The comparison above cannot tell a missing secret from a present but empty one, since
    // value_or() makes both empty. This one requires no value at all.
    QCOMPARE(parsed.has_value(), !secret.isEmpty());
}

void TestGuestSimParts::secretsCompare()
{
    QVERIFY(SecretSource::matches("abc", "abc"));
    // The three mismatches are a differing last byte, a prefix of the secret and the secret with a
    // byte added, so neither length may be cut to fit the other.
    QVERIFY(!SecretSource::matches("abd", "abc"));
    QVERIFY(!SecretSource::matches("ab", "abc"));
    QVERIFY(!SecretSource::matches("abcd", "abc"));
    QVERIFY(!SecretSource::matches("", ""));                       // no secret lets nothing in
    // The explicit length 3 keeps the bytes after the NUL; without it the array would end at "a".
    QVERIFY(!SecretSource::matches(QByteArray("a\0c", 3), "abc")); // NUL is a byte like any other
    // An empty fixed secret counts as none, and so does a file that cannot be read.
    QCOMPARE(SecretSource::fixed(QString()).current(), std::nullopt);
    QCOMPARE(SecretSource::file(QStringLiteral("/nonexistent/file.js")).current(), std::nullopt);
}

void TestGuestSimParts::staticSiteStaysInItsFolder_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("file"); // relative to the site folder; empty: refused
    QTest::newRow("root") << QByteArray("/") << QStringLiteral("index.html");
    QTest::newRow("file") << QByteArray("/app.js") << QStringLiteral("app.js");
    QTest::newRow("encoded blank")
        << QByteArray("/my%20page.html") << QStringLiteral("my page.html");
    QTest::newRow("sub folder") << QByteArray("/docs") << QStringLiteral("docs/index.html");
    // Segments of a single dot are dropped, leaving the docs folder, which is answered with its
    // index.html.
    QTest::newRow("dot segments") << QByteArray("/./docs/./") << QStringLiteral("docs/index.html");
    QTest::newRow("up") << QByteArray("/../outside.txt") << QString();
    QTest::newRow("encoded up") << QByteArray("/%2e%2e/outside.txt") << QString();
    // Decodes to /docs/../../outside.txt: up from docs to the site, then out of it. The check
    // therefore has to see the decoded path.
    QTest::newRow("encoded slash") << QByteArray("/docs%2f..%2f..%2foutside.txt") << QString();
    // Has no dot segments at all; only following the link shows that the file lies outside.
    QTest::newRow("link out") << QByteArray("/escape/outside.txt") << QString();
    QTest::newRow("missing") << QByteArray("/nothing.html") << QString();
    QTest::newRow("folder without index") << QByteArray("/empty/") << QString();
}

void TestGuestSimParts::staticSiteStaysInItsFolder()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, file);
    // The site sits one level below the temporary folder, so there is room for a real file outside
    // it that is still removed at the end.
    QTemporaryDir root(testsupport::scratchRoot() + QStringLiteral("/site-XXXXXX"));
    const QString site = root.path() + QStringLiteral("/site");
    // outside.txt has to exist, or the rows that reach for it would be refused merely as missing.
    // The files stay empty because only their paths are compared.
    for (const QString& name :
         {QStringLiteral("site/index.html"), QStringLiteral("site/app.js"),
          QStringLiteral("site/my page.html"), QStringLiteral("site/docs/index.html"),
          QStringLiteral("outside.txt")}) {
        QDir().mkpath(QFileInfo(root.path() + u'/' + name).absolutePath());
        QFile f(root.path() + u'/' + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(site + QStringLiteral("/empty"));
    // The link leads to the parent of the site, so /escape/outside.txt names an existing file.
    QVERIFY(QFile::link(root.path(), site + QStringLiteral("/escape")));

    const StaticSite server(site, {});
    // canonicalFilePath() resolves links, in case the scratch folder is itself reached through
    // one. It gives an empty string for a missing file, so a row's expected file must be among
    // those created above.
    const QString expected =
        file.isEmpty() ? QString() : QFileInfo(site + u'/' + file).canonicalFilePath();
    QCOMPARE(server.resolve(path), expected);
}

void TestGuestSimParts::composeFileIsRead()
{
    // One text covers both placeholder forms, quoted and bare list entries, a named volume and a
    // relative folder. The top-level volumes key must not be taken for a service.
    const ComposeFile file = ComposeFile::parse(QStringLiteral(
        "# app\nservices:\n  web:\n    image: nginx\n    ports:\n      - "
        "\"${VELMORA_API_PORT}:80\"\n"
        "    volumes:\n      - shared-media:/media:ro\n      - './data:/data'\n"
        "    environment:\n      URL: $VELMORA_API_URL\n  db:\n    environment:\n      A: b\n"
        "volumes:\n  shared-media:\n    external: true\n"));
    QCOMPARE(file.services, (QStringList{QStringLiteral("web"), QStringLiteral("db")}));
    // The names come without dollar sign, braces or the ":80" that follows, in order of
    // appearance.
    QCOMPARE(file.placeholders,
             (QStringList{QStringLiteral("VELMORA_API_PORT"), QStringLiteral("VELMORA_API_URL")}));
    // Guards the indexing below: a failed QCOMPARE returns from the test before mounts[0] is
    // touched.
    QCOMPARE(file.mounts.size(), 2);
    // "shared-media:/media:ro" splits at the colons into source, target and the read-only mark;
    // the second mount has no third part and stays writable.
    QCOMPARE(file.mounts[0].source, QStringLiteral("shared-media"));
    QCOMPARE(file.mounts[0].target, QStringLiteral("/media"));
    QVERIFY(file.mounts[0].readOnly);
    QCOMPARE(file.mounts[1].source, QStringLiteral("./data"));
    QVERIFY(!file.mounts[1].readOnly);
    QVERIFY(file.errors.isEmpty());
    // db has only an environment, which earns a warning and leaves the errors empty.
    QCOMPARE(file.warnings,
             QStringList{QStringLiteral("service \"db\" has neither image nor build")});

    // A file without services is an error, and so is one indented with a tab.
    QVERIFY(!ComposeFile::parse(QStringLiteral("version: '3'\n")).errors.isEmpty());
    QVERIFY(!ComposeFile::parse(QStringLiteral("services:\n\tweb:\n")).errors.isEmpty());
}

QTEST_GUILESS_MAIN(TestGuestSimParts)
#include "tst_guestsim_parts.moc"
