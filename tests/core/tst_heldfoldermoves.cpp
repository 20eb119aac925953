// Copying, renaming, exchanging and replacing entries below held folders, on real files. The
// folders stand for the data folder the guest shares read-write: it may plant links, FIFOs or
// other entries at any name, and nothing outside may ever be read, written or removed.

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"
#include "support/PrivateMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <sys/time.h>

using core::CopyRules;
using core::HeldFolder;
using core::MoveOutcome;
using core::Placing;

// Lets the data tables carry these enums in typed columns and `QFETCH` take them out again.
Q_DECLARE_METATYPE(core::MoveOutcome)
Q_DECLARE_METATYPE(core::Placing)

class TestHeldFolderMoves final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs `init()` before and `cleanup()` after each test function and each row of a
    // table, so every row starts with a new tree.
    void init();
    void cleanup();
    void renamesAndExchanges_data();
    void renamesAndExchanges();
    void copiesAsAnotherName_data();
    void copiesAsAnotherName();
    void aCopyCanStandInForItsSource();
    void replacesInOneStep_data();
    void replacesInOneStep();
    void writesInPlace_data();
    void writesInPlace();
    void privateRecordIsMadeOwnerOnly();
    void pathsAreToldApart_data();
    void pathsAreToldApart();
    void onlyPlainNamesAreTaken();
    void removesNothingThroughAMount_data();
    void removesNothingThroughAMount();

private:
    // Makes an entry of kind "file", "folder", "link" (to the secret outside), "fifo" or
    // "none" at `path`; files and folders carry `tag` so that their copies can be told apart.
    void plant(const QString& path, const QString& kind, const QByteArray& tag);
    // What is at `path`, as plant() makes it: "file:<contents>", "folder:<names>", "link",
    // "fifo" or "none".
    static QString describe(const QString& path);
    void verifyOutsideUntouched();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_from;    // the held folder things are taken from: "x" is the entry there
    QString m_to;      // the held folder things go to: "y" is the entry there
    QString m_outside; // this computer's files, which a planted link points at
};

// Both held folders lie in one temporary folder and so on one file system, which renaming and
// exchanging need: a rename can't cross file systems.
void TestHeldFolderMoves::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_from = m_dir->path() + u"/data/from";
    m_to = m_dir->path() + u"/data/to";
    m_outside = m_dir->path() + u"/outside";
    for (const QString& folder : {m_from, m_to, m_outside})
        QVERIFY(QDir().mkpath(folder));
    plant(m_outside + u"/secret", QStringLiteral("file"), "secret");
}

// Runs after failed tests too, so each test also checks the outside folder without saying so. The
// check must come before the reset, which deletes that folder. If it fails it returns from its own
// function only, and the reset still happens.
void TestHeldFolderMoves::cleanup()
{
    verifyOutsideUntouched();
    m_dir.reset();
}

// A failed check here ends this call but not the test that made it.
void TestHeldFolderMoves::plant(const QString& path, const QString& kind, const QByteArray& tag)
{
    if (kind == u"file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tag);
    } else if (kind == u"folder") {
        // Missing parents are made as well, which lets a test plant `deep/er` in one call.
        QVERIFY(QDir().mkpath(path));
        // A folder gets one file that carries the tag in its name and contents. With the tag
        // "from" the file is `inner-from`, and `describe()` answers "folder:inner-from".
        plant(path + u"/inner-" + QString::fromLatin1(tag), QStringLiteral("file"), tag);
    } else if (kind == u"link") {
        // The tag is not used: links all point at the same secret.
        QVERIFY(QFile::link(m_outside + u"/secret", path));
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        // A kind misspelt in a table fails here instead of passing as an absent entry.
        QCOMPARE(kind, QStringLiteral("none"));
    }
}

QString TestHeldFolderMoves::describe(const QString& path)
{
    struct stat info {};
    // Looks at the entry itself, so a link is described as a link even when its target exists. Any
    // failure of `lstat` reads as "none", not just a missing entry.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("none");
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("link");
    // Has to be settled before the file is opened below: opening a FIFO for reading waits until
    // something opens it for writing.
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("fifo");
    // Names are sorted so that the text is the same each time. Qt lists FIFOs and broken links
    // only when `QDir::System` is given, so without it a stray one would go unseen. Contents of
    // inner files are not part of the text.
    if (S_ISDIR(info.st_mode))
        return u"folder:" +
               QDir(path)
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDir::Name)
                   .join(u',');
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable file");
    return u"file:" + QString::fromUtf8(file.readAll());
}

void TestHeldFolderMoves::verifyOutsideUntouched()
{
    // The listing shows that nothing was added or removed, the next check that the secret was not
    // written to.
    QCOMPARE(QDir(m_outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("secret")});
    QCOMPARE(describe(m_outside + u"/secret"), QStringLiteral("file:secret"));
}

void TestHeldFolderMoves::renamesAndExchanges_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<Placing>("placing");
    QTest::addColumn<MoveOutcome>("outcome");
    QTest::addColumn<QString>("sourceAfter");
    QTest::addColumn<QString>("destinationAfter");
    const auto no = Placing::noReplace;
    const auto swap = Placing::exchange;
    // Sources are planted with the tag "from" and destinations with "to", so the text shows which
    // entry ended up where: "file:from" at the destination means that the source arrived.
    QTest::newRow("file to a free name") << "file"
                                         << "none" << no << MoveOutcome::moved << "none"
                                         << "file:from";
    QTest::newRow("folder to a free name") << "folder"
                                           << "none" << no << MoveOutcome::moved << "none"
                                           << "folder:inner-from";
    QTest::newRow("link planted as the source moves as a link")
        << "link"
        << "none" << no << MoveOutcome::moved << "none"
        << "link";
    QTest::newRow("FIFO moves without being opened") << "fifo"
                                                     << "none" << no << MoveOutcome::moved << "none"
                                                     << "fifo";
    // A missing source is an outcome of its own here, not an exception.
    QTest::newRow("missing source") << "none"
                                    << "none" << no << MoveOutcome::missing << "none"
                                    << "none";
    QTest::newRow("taken by a file") << "file"
                                     << "file" << no << MoveOutcome::taken << "file:from"
                                     << "file:to";
    // The link counts as an entry that takes the name. It is not followed, and both sides stay as
    // they were.
    QTest::newRow("taken by a planted link")
        << "folder"
        << "link" << no << MoveOutcome::taken << "folder:inner-from"
        << "link";
    // The two sides swap whatever their kinds: `x` becomes the folder holding `inner-to` and `y`
    // the file tagged "from".
    QTest::newRow("exchange of a file and a folder")
        << "file"
        << "folder" << swap << MoveOutcome::moved << "folder:inner-to"
        << "file:from";
    QTest::newRow("exchange with a planted link") << "file"
                                                  << "link" << swap << MoveOutcome::moved << "link"
                                                  << "file:from";
    // An exchange needs an entry on both sides. With one side empty it moves nothing, so it does
    // not turn into a plain rename.
    QTest::newRow("exchange with nothing") << "file"
                                           << "none" << swap << MoveOutcome::missing << "file:from"
                                           << "none";
    QTest::newRow("exchange of nothing") << "none"
                                         << "file" << swap << MoveOutcome::missing << "none"
                                         << "file:to";
}

void TestHeldFolderMoves::renamesAndExchanges()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(Placing, placing);
    QFETCH(MoveOutcome, outcome);
    QFETCH(QString, sourceAfter);
    QFETCH(QString, destinationAfter);
    plant(m_from + u"/x", source, "from");
    plant(m_to + u"/y", destination, "to");
    const HeldFolder from(m_from);
    const HeldFolder to(m_to);
    // Called on the folder that gives the entry; copying, in the tests below, is called on the
    // folder that receives it.
    QCOMPARE(from.moveEntry("x", to, "y", placing), outcome);
    // Both sides are checked, because a move that copied without removing would look right from
    // the destination alone.
    QCOMPARE(describe(m_from + u"/x"), sourceAfter);
    QCOMPARE(describe(m_to + u"/y"), destinationAfter);
}

void TestHeldFolderMoves::copiesAsAnotherName_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<CopyRules::Special>("special");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("destinationAfter");
    // The two rules differ for entries such as FIFOs: `skip` leaves them out without an error,
    // `refuse` makes the copy fail.
    const auto skip = CopyRules::Special::skip;
    const auto refuse = CopyRules::Special::refuse;
    QTest::newRow("file") << "file"
                          << "none" << skip << false << "file:from";
    QTest::newRow("folder with its contents") << "folder"
                                              << "none" << skip << false << "folder:inner-from";
    QTest::newRow("link planted as the source is copied as a link")
        << "link"
        << "none" << skip << false << "link";
    // The new name has to be free. The link stays in place, and `cleanup()` would notice a copy
    // written through it.
    QTest::newRow("link planted at the new name") << "file"
                                                  << "link" << skip << true << "link";
    QTest::newRow("file at the new name") << "file"
                                          << "file" << skip << true << "file:to";
    // Fails with an exception, whereas `moveEntry()` reports a missing source as an outcome.
    QTest::newRow("missing source") << "none"
                                    << "none" << skip << true << "none";
    // Counts as success although nothing arrives, so a caller can't take the absence of an error
    // as proof of a copy.
    QTest::newRow("FIFO left out") << "fifo"
                                   << "none" << skip << false << "none";
    QTest::newRow("FIFO refused") << "fifo"
                                  << "none" << refuse << true << "none";
}

void TestHeldFolderMoves::copiesAsAnotherName()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(CopyRules::Special, special);
    QFETCH(bool, fails);
    QFETCH(QString, destinationAfter);
    plant(m_from + u"/x", source, "from");
    plant(m_to + u"/y", destination, "to");
    // Taken from the disk rather than from the table, so the check at the end covers whatever kind
    // was planted.
    const QString sourceBefore = describe(m_from + u"/x");
    const HeldFolder from(m_from);
    const HeldFolder to(m_to);
    try {
        to.copyEntry(from, "x", "y", CopyRules{special, false});
        // Reached only when the copy raised nothing, so a row that expects a failure fails here.
        QVERIFY(!fails);
    } catch (const core::FileError& error) {
        QVERIFY2(fails, qPrintable(error.description()));
        // The error names the source, even in the rows where the trouble is an entry already
        // standing at the new name.
        QCOMPARE(error.path(), m_from + u"/x");
    }
    QCOMPARE(describe(m_to + u"/y"), destinationAfter);
    QCOMPARE(describe(m_from + u"/x"), sourceBefore);
}

void TestHeldFolderMoves::aCopyCanStandInForItsSource()
{
    // A read-only folder holding a file of unusual mode, both with old times, and a FIFO deep
    // inside a second tree.
    plant(m_from + u"/site", QStringLiteral("folder"), "from");
    const QString file = m_from + u"/site/inner-from";
    // An explicit mode that a copy made with default permissions is unlikely to have by chance.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    const timeval old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    // Set after the file has been written, as writing would renew the time. The moment lies long
    // past, so a copy that kept its own creation time can't match it.
    QCOMPARE(::utimes(QFile::encodeName(file).constData(), old), 0);
    // Comes after the folder is filled, since a read-only folder takes no new entries. The copy
    // faces the same order: it has to fill its folder before giving it this mode.
    QCOMPARE(::chmod(QFile::encodeName(m_from + u"/site").constData(), 0555), 0);
    plant(m_from + u"/deep/er", QStringLiteral("folder"), "from");
    // Planted two levels down, so the refusal has to come from the walk through the tree and not
    // from a look at the top entry.
    plant(m_from + u"/deep/er/pipe", QStringLiteral("fifo"), {});

    const HeldFolder from(m_from);
    const HeldFolder to(m_to);
    // Refuses special entries and keeps times and permissions, which the checks below compare with
    // the source.
    const CopyRules exact{CopyRules::Special::refuse, true};
    to.copyEntry(from, "site", "copy", exact);
    const QFileInfo copied(m_to + u"/copy/inner-from");
    QCOMPARE(copied.lastModified(), QFileInfo(file).lastModified());
    QCOMPARE(copied.permissions(), QFileInfo(file).permissions());
    QCOMPARE(QFileInfo(m_to + u"/copy").permissions(), QFileInfo(m_from + u"/site").permissions());
    QCOMPARE(describe(m_to + u"/copy/inner-from"), QStringLiteral("file:from"));

    try {
        to.copyEntry(from, "deep", "deep", exact);
        QFAIL("a FIFO was copied");
    } catch (const core::FileError& error) {
        // The error names the FIFO itself, not the `deep` folder the copy was asked for, so that a
        // user can find the obstacle.
        QCOMPARE(error.path(), m_from + u"/deep/er/pipe");
    }
    // The usual copy leaves the FIFO out.
    to.removeEntry(QStringLiteral("deep"));
    // Works only because the name was cleared first: the refused copy may have left part of the
    // tree, and a copy onto a taken name fails. Without rules given, special entries are skipped.
    to.copyEntry(from, "deep", "deep");
    QCOMPARE(describe(m_to + u"/deep/er"), QStringLiteral("folder:inner-from"));
    // Both folders get their write permission back, because files can't be deleted from a
    // read-only folder and the temporary tree has to go in `cleanup()`.
    QCOMPARE(::chmod(QFile::encodeName(m_from + u"/site").constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_to + u"/copy").constData(), 0755), 0);
}

void TestHeldFolderMoves::replacesInOneStep_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("destinationAfter");
    QTest::newRow("a file") << "file"
                            << "file" << false << "file:from";
    // The old folder is replaced, not merged into: `inner-from` is listed and `inner-to` is gone.
    QTest::newRow("a folder, whole") << "folder"
                                     << "folder" << false << "folder:inner-from";
    QTest::newRow("a folder by a file") << "file"
                                        << "folder" << false << "file:from";
    // The link gives way to the file. That its target keeps its contents is checked in
    // `cleanup()`.
    QTest::newRow("a planted link, not what it points at") << "file"
                                                           << "link" << false << "file:from";
    QTest::newRow("nothing") << "folder"
                             << "none" << false << "folder:inner-from";
    // The failure has to leave the destination alone; removing it before looking for the source
    // would lose it here.
    QTest::newRow("with nothing to move in") << "none"
                                             << "file" << true << "file:to";
}

void TestHeldFolderMoves::replacesInOneStep()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(bool, fails);
    QFETCH(QString, destinationAfter);
    plant(m_from + u"/x", source, "from");
    plant(m_to + u"/y", destination, "to");
    const HeldFolder from(m_from);
    const HeldFolder to(m_to);
    try {
        from.replaceEntry("x", to, "y");
        QVERIFY(!fails);
    } catch (const core::FileError& error) {
        QVERIFY2(fails, qPrintable(error.description()));
    }
    // The check after this one holds in the failing row too, as no source was planted there.
    QCOMPARE(describe(m_to + u"/y"), destinationAfter);
    // What was replaced is gone, not left at the moved entry's name.
    QCOMPARE(describe(m_from + u"/x"), QStringLiteral("none"));
}

void TestHeldFolderMoves::writesInPlace_data()
{
    QTest::addColumn<QString>("present");
    QTest::addColumn<bool>("exclusive");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("after");
    QTest::newRow("new file") << "none" << true << false << "file:record";
    // The exclusive write refuses a name that is taken and leaves the contents as they were.
    QTest::newRow("a file there, exclusive") << "file" << true << true << "file:to";
    QTest::newRow("a file there, emptied first") << "file" << false << false << "file:record";
    // Not exclusive, so the refusal comes from the link itself and not from the name being taken.
    QTest::newRow("a planted link is not followed") << "link" << false << true << "link";
    // Opening a FIFO for writing normally waits for a reader, and there is none here. The write
    // has to fail instead of hanging.
    QTest::newRow("a FIFO does not block") << "fifo" << false << true << "fifo";
    QTest::newRow("a folder there") << "folder" << false << true << "folder:inner-to";
}

void TestHeldFolderMoves::writesInPlace()
{
    QFETCH(QString, present);
    QFETCH(bool, exclusive);
    QFETCH(bool, fails);
    QFETCH(QString, after);
    plant(m_to + u"/y", present, "to");
    try {
        // The held folder is a temporary that lives to the end of this statement, long enough for
        // the write.
        HeldFolder(m_to).writeInPlace("y", "record", exclusive, true);
        QVERIFY(!fails);
    } catch (const core::FileError& error) {
        QVERIFY2(fails, qPrintable(error.description()));
        // Here the error names the entry being written, by its full path.
        QCOMPARE(error.path(), m_to + u"/y");
    }
    QCOMPARE(describe(m_to + u"/y"), after);
}

void TestHeldFolderMoves::pathsAreToldApart_data()
{
    using Outcome = core::EntryBelow::Outcome;
    using Kind = core::EntryBelow::Kind;
    QTest::addColumn<QString>("path"); // below the temporary folder
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("opened"); // openIfFound: "held", "nothing" or "error"
    QTest::newRow("folder") << "/data/to" << Outcome::found << Kind::folder << "held";
    QTest::newRow("file") << "/outside/secret" << Outcome::found << Kind::file << "error";
    // The two calls differ on purpose: `entryAt()` describes the link, while `openIfFound()` goes
    // through it and holds the folder it leads to.
    QTest::newRow("link to a folder, itself")
        << "/data/linked" << Outcome::found << Kind::link << "held";
    QTest::newRow("missing") << "/data/none" << Outcome::missing << Kind::other << "nothing";
    // A missing parent is the same answer as a missing entry, not an error.
    QTest::newRow("missing parent")
        << "/data/none/deeper" << Outcome::missing << Kind::other << "nothing";
    // Common file systems allow names of up to 255 bytes, so 300 are refused by the system. That
    // is neither found nor missing, and must not be taken for "nothing there".
    QTest::newRow("name too long")
        << (u"/data/" + QString(300, u'n')) << Outcome::unreadable << Kind::other << "error";
}

void TestHeldFolderMoves::pathsAreToldApart()
{
    using Outcome = core::EntryBelow::Outcome;
    QFETCH(QString, path);
    QFETCH(Outcome, outcome);
    QFETCH(core::EntryBelow::Kind, kind);
    QFETCH(QString, opened);
    // Made here and not in `init()`, because another test expects the data folder to hold just
    // `from` and `to`.
    QVERIFY(QFile::link(m_outside, m_dir->path() + u"/data/linked"));
    const core::EntryBelow entry = HeldFolder::entryAt(m_dir->path() + path);
    QCOMPARE(entry.outcome, outcome);
    // Rows that find nothing carry `Kind::other` as a filler, which is not compared.
    if (entry.found())
        QCOMPARE(entry.kind, kind);
    QCOMPARE(entry.unreadable(), !entry.error.isEmpty());

    // Opening an own folder as it stands follows a link in its path.
    QString result;
    try {
        // Three answers are kept apart: a folder that opens, nothing at the path, and something
        // there that can't be opened as a folder, such as a file.
        result = HeldFolder::openIfFound(m_dir->path() + path) ? QStringLiteral("held")
                                                               : QStringLiteral("nothing");
    } catch (const core::FileError&) {
        result = QStringLiteral("error");
    }
    QCOMPARE(result, opened);
}

void TestHeldFolderMoves::onlyPlainNamesAreTaken()
{
    plant(m_from + u"/x", QStringLiteral("file"), "from");
    const HeldFolder from(m_from);
    const HeldFolder to(m_to);
    // The parent, the folder itself, a path of two parts, an empty name and one that is too long.
    // Each must be refused as the name of an entry, by all four calls below.
    for (const QByteArray& name : {QByteArray(".."), QByteArray("."), QByteArray("a/b"),
                                   QByteArray(), QByteArray(300, 'n')}) {
        QVERIFY_THROWS_EXCEPTION(core::FileError, from.moveEntry("x", to, name));
        QVERIFY_THROWS_EXCEPTION(core::FileError, to.copyEntry(from, "x", name));
        QVERIFY_THROWS_EXCEPTION(core::FileError, from.replaceEntry("x", to, name));
        QVERIFY_THROWS_EXCEPTION(core::FileError, to.writeInPlace(name, "x", false, false));
    }
    // The same source serves every round of the loop, so a single move that went through would
    // show here.
    QCOMPARE(describe(m_from + u"/x"), QStringLiteral("file:from"));
    QCOMPARE(QDir(m_to).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Looks one level up as well: a name of `..` taken at its word would have acted on this
    // folder.
    QCOMPARE(QDir(m_dir->path() + u"/data").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("from"), QStringLiteral("to")}));
}

void TestHeldFolderMoves::removesNothingThroughAMount_data()
{
    QTest::addColumn<QString>("mounted"); // where the outside folder is bound, below "from"
    QTest::addColumn<bool>("quietly");
    // The mount lies two levels below the entry, so the removal meets it while walking down and
    // not at the start.
    QTest::newRow("a folder inside the tree") << QStringLiteral("x/a/space") << false;
    QTest::newRow("the entry itself") << QStringLiteral("x") << false;
    QTest::newRow("inside the tree, quietly") << QStringLiteral("x/a/space") << true;
    QTest::newRow("the entry itself, quietly") << QStringLiteral("x") << true;
}

// A disk mounted below a folder being removed (as the encrypted space's mount point lies below
// the application's folder) keeps everything it holds.
void TestHeldFolderMoves::removesNothingThroughAMount()
{
    QFETCH(QString, mounted);
    QFETCH(bool, quietly);
    plant(m_from + u"/x", QStringLiteral("folder"), "x");
    // Makes the mount point. For the mount on `x` itself the folder exists already and this
    // changes nothing.
    QVERIFY(QDir().mkpath(m_from + u'/' + mounted));
    // Gives the tree an ordinary file beside the mount, so the removal has something of its own to
    // work on.
    plant(m_from + u"/x/b", QStringLiteral("file"), "b");
    const QString from = m_from;
    const QString outside = m_outside;
    // The bind mount is made within private mounts, so the rest of the system does not see it. The
    // number returned is the result: 0 for the expected behaviour, 1 for a removal that reported
    // success, 2 for a mount that could not be made.
    const std::optional<int> answer = testsupport::inPrivateMounts([&]() -> int {
        if (!testsupport::bindFolder(outside, from + u'/' + mounted))
            return 2;
        try {
            if (quietly)
                HeldFolder(from).removeEntryQuietly("x");
            else
                HeldFolder(from).removeEntry(QStringLiteral("x"));
        } catch (const core::FileError&) {
            return 0;
        }
        return quietly ? 0 : 1; // a removal through a mount must not pass for done
    });
    // No answer means that the test could not be run here, which is neither a pass nor a failure.
    if (!answer)
        QSKIP("this system allows no private mount namespaces");
    QCOMPARE(*answer, 0);
    verifyOutsideUntouched();
}

// A record that names what the user is working on is made readable by its owner only.
void TestHeldFolderMoves::privateRecordIsMadeOwnerOnly()
{
    // The last argument is the mode. The record is new and written exclusively, so no earlier file
    // can lend it other permissions.
    HeldFolder(m_to).writeInPlace("record", "my-runner", true, true, 0600);
    struct stat record {};
    QCOMPARE(::stat(QFile::encodeName(m_to + u"/record").constData(), &record), 0);
    // `st_mode` also holds the file type, so the mask leaves just the permission bits to compare.
    QCOMPARE(record.st_mode & 0777, mode_t(0600));
}

// The tests use real files and no windows, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestHeldFolderMoves)
#include "tst_heldfoldermoves.moc"
