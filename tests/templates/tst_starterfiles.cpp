// The starter apps written into a new Runner's folder.

#include "core/AtomicFile.h"
#include "support/Files.h"
#include "support/TestPaths.h"
#include "templates/TemplateDeploy.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using testsupport::fileContents;
using testsupport::writeFile;

namespace {

QJsonObject objectOf(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

// Each test lets TemplateDeploy::writeStarterFiles work on real folders and then reads the disk
// back, both for what must be there and for what must not.
class StarterFilesTest final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void starterFilesOfEachTemplate_data();
    void starterFilesOfEachTemplate();
    void starterFilesNeverOverwrite();
    void starterFilesStayInsideTheRunnerFolder();

private:
    QString m_scratch;
};

// Qt Test calls this before each test function and also before each data row. The rows depend on
// that: the folder's listing is compared whole, so files left by the "python" row would fail the
// "node" row.
void StarterFilesTest::init()
{
    m_scratch = testsupport::freshTestFolder(QStringLiteral("starter"));
}

// Paths are listed in sorted order, because the test sorts what it finds before comparing. An
// empty list means that nothing at all may be written for that id.
void StarterFilesTest::starterFilesOfEachTemplate_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("page"); // the heading text of the starter page
    QTest::newRow("python") << QStringLiteral("python")
                            << QStringList{QStringLiteral("app/app.py"),
                                           QStringLiteral("app/requirements.txt")}
                            << QStringLiteral("&#128013; Your Python app is live");
    QTest::newRow("node") << QStringLiteral("node")
                          << QStringList{QStringLiteral("app/package.json"),
                                         QStringLiteral("app/server.js")}
                          << QStringLiteral("&#9889; Your Node app is live");
    QTest::newRow("nginx") << QStringLiteral("nginx")
                           << QStringList{QStringLiteral("html/index.html")}
                           << QStringLiteral("&#127760; Your site is live");
    // Ids are matched with their case, so "Python" is not "python" and gets no files.
    QTest::newRow("Python in capitals") << QStringLiteral("Python") << QStringList{} << QString();
    // An id from the catalog that has no starter files: the call returns normally and leaves the
    // folder empty.
    QTest::newRow("wordpress") << QStringLiteral("wordpress") << QStringList{} << QString();
}

void StarterFilesTest::starterFilesOfEachTemplate()
{
    QFETCH(QString, id);
    QFETCH(QStringList, paths);
    QFETCH(QString, page);

    TemplateDeploy::writeStarterFiles(id, m_scratch);
    QStringList written;
    // The listing looks exactly one folder down, which is why the expected paths have the form
    // folder/file.
    for (const QString& path : QDir(m_scratch).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Hidden files are listed too, so a leftover dot file beside the starter files would fail
        // the comparison.
        for (const QString& file :
             QDir(m_scratch + u'/' + path).entryList(QDir::Files | QDir::Hidden))
            written.append(path + u'/' + file);
    }
    written.sort();
    QCOMPARE(written, paths);
    // Rows without files end here; further down, an unknown id would fall through to
    // "html/index.html".
    if (paths.isEmpty())
        return;
    // The one file that carries the page: the script itself for Python and Node, the HTML file for
    // nginx. The page must also name this path in its text, which is checked below.
    const QString holder = id == u"python" ? QStringLiteral("app/app.py")
                           : id == u"node" ? QStringLiteral("app/server.js")
                                           : QStringLiteral("html/index.html");
    const QString text = QString::fromUtf8(fileContents(m_scratch + u'/' + holder));
    // The source text is compared, not the rendered page, so the emoji must stand there as the
    // entity written in the row.
    QVERIFY2(text.contains(u"<h1>" + page + u"</h1>"), qPrintable(text));
    QVERIFY(text.contains(u"<!DOCTYPE html>") && text.contains(u"<html lang=\"en\">"));
    QVERIFY(text.contains(u"charset=\"utf-8\""));
    QVERIFY(text.contains(u"background: #0b1020") && text.contains(u"color: #cfe1ff"));
    QVERIFY(text.contains(u"<code>" + holder + u"</code>"));
    if (id == u"python") {
        QCOMPARE(fileContents(m_scratch + u"/app/requirements.txt"), QByteArray("flask\n"));
        QVERIFY(text.contains(u"PAGE = \"\"\"") && text.contains(u"@app.route(\"/\")"));
        QVERIFY(text.contains(u"app.run(host=\"0.0.0.0\", port=5000)"));
    } else if (id == u"node") {
        const QJsonObject package = objectOf(fileContents(m_scratch + u"/app/package.json"));
        QCOMPARE(package.value(u"name").toString(), QStringLiteral("velmora-node-starter"));
        QCOMPARE(package.value(u"private"), QJsonValue(true));
        // The "node" compose text runs "npm start", which starts whatever this entry names; 3000
        // is the container port it maps.
        QCOMPARE(package.value(u"scripts").toObject().value(u"start").toString(),
                 QStringLiteral("node server.js"));
        QVERIFY(text.contains(u"process.env.PORT || 3000") && text.contains(u"\"0.0.0.0\""));
        QVERIFY(text.contains(u"\"Listening on \" + PORT"));
    }
}

// What is already there is judged file by file, not by folder: the user's app.py stays as it is
// while the missing requirements.txt beside it is still written.
void StarterFilesTest::starterFilesNeverOverwrite()
{
    writeFile(m_scratch + u"/app/app.py", "print('mine')\n");
    TemplateDeploy::writeStarterFiles(QStringLiteral("python"), m_scratch);
    QCOMPARE(fileContents(m_scratch + u"/app/app.py"), QByteArray("print('mine')\n"));
    QCOMPARE(fileContents(m_scratch + u"/app/requirements.txt"), QByteArray("flask\n"));

    // A folder where a file would go, and a second run: nothing changes.
    QVERIFY(QDir().mkpath(m_scratch + u"/html/index.html"));
    TemplateDeploy::writeStarterFiles(QStringLiteral("nginx"), m_scratch);
    // A folder occupies the name just as a file does: it is neither replaced nor reported as an
    // error.
    QVERIFY(QFileInfo(m_scratch + u"/html/index.html").isDir());
    TemplateDeploy::writeStarterFiles(QStringLiteral("python"), m_scratch);
    QCOMPARE(fileContents(m_scratch + u"/app/app.py"), QByteArray("print('mine')\n"));
}

// Three places where a link could lead writing out of the Runner's folder: a subfolder, a single
// file and the Runner's folder itself. The first two are passed over silently, the third throws.
void StarterFilesTest::starterFilesStayInsideTheRunnerFolder()
{
    // The guest replaced "app" by a link to a folder of this computer.
    const QString outside = m_scratch + u"/outside";
    QVERIFY(QDir().mkpath(outside));
    const QString runner = m_scratch + u"/runner";
    QVERIFY(QDir().mkpath(runner));
    // Followed, this link would turn runner/app/app.py into outside/app.py.
    QVERIFY(QFile::link(outside, runner + u"/app"));
    // The link counts as something already there; nothing is written through it.
    TemplateDeploy::writeStarterFiles(QStringLiteral("python"), runner);
    QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // A dangling link where a file goes is left alone too.
    QVERIFY(QDir().mkpath(runner + u"/html"));
    // The link's target does not exist, and QFileInfo::exists() answers false for such a link. A
    // plain existence test would therefore take the place for free and create the file at the
    // target.
    QVERIFY(QFile::link(outside + u"/index.html", runner + u"/html/index.html"));
    TemplateDeploy::writeStarterFiles(QStringLiteral("nginx"), runner);
    QVERIFY(!QFileInfo::exists(outside + u"/index.html"));

    // A Runner folder that is itself a link is refused.
    QVERIFY(QFile::link(outside, m_scratch + u"/linked-runner"));
    const QString linkedRunner = m_scratch + u"/linked-runner";
    bool refused = false;
    try {
        TemplateDeploy::writeStarterFiles(QStringLiteral("node"), linkedRunner);
    } catch (const core::FileError&) {
        // Only core::FileError counts as the refusal; an error of another type leaves the test as
        // a failure.
        refused = true;
    }
    QVERIFY(refused);
    // Folders are listed here as well, since a write through the link would first have made an
    // "app" folder in the target.
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 0);
}

QTEST_GUILESS_MAIN(StarterFilesTest)
#include "tst_starterfiles.moc"
