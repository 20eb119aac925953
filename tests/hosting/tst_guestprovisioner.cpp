/*
 * Runs the guest setup against a local HTTP server double and checks what is left behind: the
 * unpacked disk, the cached image, the log lines, the reported phases and the error. A typical
 * test builds a Fixture, bends the manifest or the server's answers through its hooks, calls
 * provision() and reads the Outcome. The hooks have to be in place before that call, which returns
 * only when the setup has ended. The remaining tests call single steps directly, such as
 * unpacking, caching, progress reports and the removal of leftovers.
 */
#include "ProvisioningFixture.h"

#include "hosting/ProgressDownloader.h"

#include "support/FakeProcessRunner.h"
#include "support/WaitFor.h"

#include <QSignalSpy>

// Lets a ProcessResult travel in a QTest data column; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(core::ProcessResult)

using hosting::GuestProvisioner::Phase;
using hosting::GuestProvisioner::ProvisionError;
using provisioningtest::fileContents;
using provisioningtest::Fixture;
using testsupport::HttpServerDouble;
using namespace std::chrono_literals;
namespace GP = hosting::GuestProvisioner;

using Writes = QList<QPair<qint64, qint64>>; // (written, expected)

namespace {

// What one setup run leaves in memory. The error is kept as an exception_ptr so that its real type
// survives and a test can look at the phases and the error together.
struct Outcome {
    QList<Phase> phases;
    std::exception_ptr error;

    // Rethrows the stored exception to learn its type. The result is empty both after success and
    // after an error of another type, so a test that cares about the difference looks at "error"
    // too.
    std::optional<ProvisionError> provisionError() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const ProvisionError& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    // Gives an empty text after success, the description for the program's own errors and "?" for
    // anything else; it also serves as the message of failed checks.
    QString errorText() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const core::Error& e) {
            return e.description();
        } catch (...) {
            return QStringLiteral("?");
        }
        return {};
    }
};

// Blocks until the setup has finished, so the callback's reference to the local outcome stays
// valid. Phases reported before a failure are kept, which lets tests see how far the setup came.
Outcome provision(Fixture& f)
{
    Outcome outcome;
    try {
        testsupport::waitFor(GP::provision(
            f.manifestURL(), f.guestDir, f.sourceDir, f.resources, f.cacheDir,
            [&outcome](const Phase& phase) { outcome.phases.append(phase); }, f.tools()));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// Folds each run of equal kinds into one entry, because the number of progress reports depends on
// how the data arrives. Only neighbours are merged: Downloading, Downloading, Verifying becomes
// Downloading, Verifying, while a later return to Downloading would appear again.
QList<Phase::Kind> kindsOf(const QList<Phase>& phases)
{
    QList<Phase::Kind> kinds;
    for (const Phase& phase : phases) {
        if (kinds.isEmpty() || kinds.last() != phase.kind)
            kinds.append(phase.kind);
    }
    return kinds;
}

} // namespace

class TestGuestProvisioner : public QObject {
    Q_OBJECT

private slots:
    void leftoversOfAKilledSetupGo();
    void downloadsVerifiesCachesAndUnpacksSparsely();
    void resumesWithRangeAfterDroppedConnection();
    void restartsFileWhenServerIgnoresRange();
    void downloadIsStagedInTheGuestFolder();
    void aCorruptBodyIsABrokenTransfer();
    void checksumMismatchRemovesDownload();
    void manifestFailures_data();
    void manifestFailures();
    void imageErrorStatusIsNotRetried();
    void sixFailedAttemptsWaitAndGiveUp();
    void verifiedCacheSkipsDownload();
    void cachedImageWithWrongDigestIsIgnored();
    void cachedImageThatFailsToUnpackIsDiscardedOnce();
    void cachedImageThatKeepsComingBackEndsInFailure();
    void missingBundledPayload();
    void payloadKeepsOtherSourceEntries();
    void unpackKeepsToolErrorText();
    void unpackSaysHowItEnded_data();
    void unpackSaysHowItEnded();
    void cacheKeepsOnlyOneImage();
    void progressThrottle_data();
    void progressThrottle();
    void progressStep_data();
    void progressStep();
    void needsProvisioningLooksOnlyAtDisk();
};

void TestGuestProvisioner::downloadsVerifiesCachesAndUnpacksSparsely()
{
    Fixture f(QStringLiteral("download"));
    // An upper-case digest verifies; the cache is named in lower case.
    f.manifest[QStringLiteral("sha256")] = provisioningtest::sha256Of(f.image).toUpper();
    const Outcome outcome = provision(f);
    QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));

    const QString disk = f.path(GP::diskFileName);
    QVERIFY(fileContents(disk) == f.disk);
    // st_size alone would not show holes, so the space really allocated is compared: it must be
    // under half of the disk's length.
    QVERIFY2(provisioningtest::allocatedBytes(disk) < f.disk.size() / 2,
             "the unpacked disk is not sparse");
    QCOMPARE(fileContents(f.path(GP::seedFileName)), QByteArray("seed disk"));
    QCOMPARE(fileContents(f.sourceDir + u"/lib/server.js"), QByteArray("// server"));
    // Neither the half-unpacked disk nor the compressed download may stay under its working name
    // once the setup is complete.
    QVERIFY(!QFile::exists(f.path(GP::installingFileName)));
    QVERIFY(!QFile::exists(f.path(GP::downloadFileName)));
    const QString cached = f.cacheDir + u'/' + provisioningtest::sha256Of(f.image) + u".img.gz";
    QVERIFY(fileContents(cached) == f.image);

    using K = Phase::Kind;
    QCOMPARE(kindsOf(outcome.phases),
             (QList<K>{K::Downloading, K::Verifying, K::Installing, K::Done}));
    QCOMPARE(outcome.phases.first(), Phase::downloading(0, f.image.size()));
    // Searched from the back because Verifying, Installing and Done follow the downloads. The last
    // report must show the full size, even if it came less than a step after the one before.
    const auto lastDownload = std::find_if(outcome.phases.rbegin(), outcome.phases.rend(),
                                           [](const Phase& p) { return p.kind == K::Downloading; });
    QCOMPARE(*lastDownload, Phase::downloading(f.image.size(), f.image.size()));

    const QStringList lines = f.logLines();
    // The count is exact: an extra line, such as a retry, fails the test even when the expected
    // lines are all there.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[0].startsWith(u"setup: begin — manifest " + f.manifestURL().toString() +
                                u", free disk "));
    QCOMPARE(lines[1], u"setup: manifest ok — image " +
                           f.server.url(QStringLiteral("/img/ubuntu.img.gz")).toString() + u", " +
                           QString::number(f.image.size()) + u" bytes");
    QCOMPARE(lines[2],
             u"setup: download complete (" + QString::number(f.image.size()) + u" bytes)");
    QCOMPARE(lines[3], QStringLiteral("setup: checksum ok"));
    QCOMPARE(lines[4], QStringLiteral("setup: cached the verified image for future resets"));
    QCOMPARE(lines[5], QStringLiteral("setup: complete — ubuntu.img ready"));
}

void TestGuestProvisioner::resumesWithRangeAfterDroppedConnection()
{
    Fixture f(QStringLiteral("resume"));
    const qsizetype half = f.image.size() / 2;
    f.imageOverride =
        [&f, half](
            const HttpServerDouble::Request& request) -> std::optional<HttpServerDouble::Response> {
        // The first request carries no Range and gets half the image before the connection drops.
        // Returning nullopt hands the resume to the fixture's regular answer.
        if (request.hasHeader("Range"))
            return std::nullopt; // the rest, as 206
        return f.truncatedImage(half);
    };
    const Outcome outcome = provision(f);
    QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
    QVERIFY(fileContents(f.path(GP::diskFileName)) == f.disk);

    // Qt may resend a request whose connection closed early; the last one is the resume.
    const auto requests = f.imageRequests();
    QVERIFY(requests.size() >= 2);
    // The resume starts at the number of bytes already stored: with 500 bytes on disk the header
    // reads "bytes=500-".
    QCOMPARE(requests.last().header("Range"), "bytes=" + QByteArray::number(half) + '-');
    // If-Range names the version the first half came from. A server whose file has changed then
    // sends the whole new file instead of a rest that does not fit.
    QCOMPARE(requests.last().header("If-Range"), QByteArray("\"v1\""));
    // One failed attempt means one wait, of one second.
    QCOMPARE(f.sleeper.requests(), (std::vector<std::chrono::milliseconds>{1s}));
}

void TestGuestProvisioner::restartsFileWhenServerIgnoresRange()
{
    Fixture f(QStringLiteral("norange"));
    f.imageOverride =
        [&f](
            const HttpServerDouble::Request& request) -> std::optional<HttpServerDouble::Response> {
        // A server may answer a Range request with 200 and the full body. The stored third must
        // then be thrown away; appending would give a file a third too long that fails its
        // checksum.
        if (request.hasHeader("Range"))
            return HttpServerDouble::Response::withStatus(200, f.image); // the whole file again
        return f.truncatedImage(f.image.size() / 3);
    };
    const Outcome outcome = provision(f);
    QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
    QVERIFY(fileContents(f.path(GP::diskFileName)) == f.disk);
    // Shows that the second request did ask for a resume, so the restart was caused by the
    // server's answer.
    QVERIFY(f.imageRequests().last().hasHeader("Range"));
}

// The image is gigabytes: it is written beside the guest folder's disk (one file system, so a
// rename puts it in place), never into the temporary folder, which may live in memory.
void TestGuestProvisioner::downloadIsStagedInTheGuestFolder()
{
    Fixture f(QStringLiteral("staged"));
    const QString temp = testsupport::scratchRoot() + u"/staged-tmp";
    QVERIFY(QDir().mkpath(temp));
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Points Qt's temporary folder at an empty one that the test can inspect. It is set back right
    // after the run, ahead of the checks, since a failing check returns and would leave it in
    // force for later tests.
    qputenv("TMPDIR", temp.toUtf8());
    QStringList stagedInGuest;
    QStringList stagedInTemp;
    const qsizetype half = f.image.size() / 2;
    f.imageOverride =
        [&](const HttpServerDouble::Request& request) -> std::optional<HttpServerDouble::Response> {
        // The resume request is the moment to look: the first attempt has ended and its partial
        // file must still be on disk. After the run it would be gone.
        if (!request.hasHeader("Range"))
            return f.truncatedImage(half);
        // The partial file the resume continues.
        stagedInGuest = QDir(f.guestDir).entryList({QStringLiteral("velmora-dl-*")}, QDir::Files);
        stagedInTemp = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return std::nullopt;
    };
    const Outcome outcome = provision(f);
    qputenv("TMPDIR", oldTemp);
    QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
    // Exactly one partial file: the resume goes on with the file of the first attempt and does not
    // open a second.
    QCOMPARE(stagedInGuest.size(), 1);
    QCOMPARE(stagedInTemp, QStringList());
    QVERIFY(fileContents(f.path(GP::diskFileName)) == f.disk);
    QCOMPARE(QDir(f.guestDir).entryList({QStringLiteral("velmora-dl-*")}, QDir::Files),
             QStringList());
}

// A 200 whose body breaks in its encoding is partial: the download tries again rather than
// verify a broken file.
void TestGuestProvisioner::aCorruptBodyIsABrokenTransfer()
{
    Fixture f(QStringLiteral("corrupt"));
    int attempts = 0;
    f.imageOverride =
        [&](const HttpServerDouble::Request&) -> std::optional<HttpServerDouble::Response> {
        // Only the first answer is broken; from the second on the fixture serves the real image.
        if (++attempts > 1)
            return std::nullopt;
        // The status is 200 and the body arrives in full, so neither the status nor the length
        // gives the damage away. The size is passed explicitly because the bytes contain a zero,
        // at which a plain string would end.
        HttpServerDouble::Response response = HttpServerDouble::Response::withStatus(
            200, QByteArray("\x1f\x8b\x08\x00not-a-deflate-stream", 25));
        // This header makes Qt inflate the body while receiving it, and the inflating fails.
        // Without it the bytes would be stored as they are and only the checksum would notice.
        response.headers.append(HttpServerDouble::Header("Content-Encoding", "gzip"));
        return response;
    };
    const Outcome outcome = provision(f);
    QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
    QCOMPARE(attempts, 2);
    QVERIFY(fileContents(f.path(GP::diskFileName)) == f.disk);
}

void TestGuestProvisioner::checksumMismatchRemovesDownload()
{
    Fixture f(QStringLiteral("mismatch"));
    // Has the 64 digits of a SHA-256, so the manifest is accepted and the failure comes only after
    // the whole download.
    const QString want = QString(64, QChar(u'a'));
    f.manifest[QStringLiteral("sha256")] = want;
    const Outcome outcome = provision(f);
    QCOMPARE(outcome.provisionError()->kind(), ProvisionError::Kind::ChecksumMismatch);
    QCOMPARE(outcome.errorText(), QStringLiteral("setup download did not verify"));
    // The log shows the first twelve digits of both digests.
    QCOMPARE(f.logLines().last(), u"setup: FAILED — checksum mismatch (got " +
                                      provisioningtest::sha256Of(f.image).left(12) +
                                      u"…, want aaaaaaaaaaaa…)");
    QVERIFY(!QFile::exists(f.path(GP::downloadFileName)));
    QVERIFY(!QFile::exists(f.path(GP::diskFileName)));
    // No Installing phase follows: unpacking must not begin on an image that did not verify.
    QCOMPARE(outcome.phases.last(), Phase::verifying());
}

void TestGuestProvisioner::manifestFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("logLine");

    // Complete except for the missing size. The next two bodies have every field, so only their
    // address can be the reason for the refusal.
    const QByteArray noBytes = R"({"version":"1","url":"https://h/i.gz","sha256":"ab"})";
    const QByteArray badUrl = R"({"version":"1","url":"not an address","sha256":"ab","bytes":1})";
    const QByteArray fileUrl =
        R"({"version":"1","url":"file:///etc/passwd","sha256":"ab","bytes":1})";
    const QByteArray notJson = "<html>";
    // With an error status the body does not matter and the kind is Download. The rows with status
    // 200 reach the parser and end as BadManifest, logging the size of the body, such as 6 bytes
    // for "<html>".
    QTest::newRow("404") << 404 << QByteArray("gone") << int(ProvisionError::Kind::Download)
                         << QStringLiteral("setup: FAILED — manifest HTTP 404");
    QTest::newRow("no bytes")
        << 200 << noBytes << int(ProvisionError::Kind::BadManifest)
        << QStringLiteral("setup: FAILED — manifest unreadable (%1 bytes)").arg(noBytes.size());
    QTest::newRow("url not an address")
        << 200 << badUrl << int(ProvisionError::Kind::BadManifest)
        << QStringLiteral("setup: FAILED — manifest unreadable (%1 bytes)").arg(badUrl.size());
    QTest::newRow("local file url")
        << 200 << fileUrl << int(ProvisionError::Kind::BadManifest)
        << QStringLiteral("setup: FAILED — manifest unreadable (%1 bytes)").arg(fileUrl.size());
    QTest::newRow("not json") << 200 << notJson << int(ProvisionError::Kind::BadManifest)
                              << QStringLiteral("setup: FAILED — manifest unreadable (6 bytes)");
}

void TestGuestProvisioner::manifestFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QString, logLine);
    Fixture f(QStringLiteral("manifest"));
    f.manifestAnswer = HttpServerDouble::Response::withStatus(status, body);
    const Outcome outcome = provision(f);
    QVERIFY(outcome.provisionError());
    QCOMPARE(int(outcome.provisionError()->kind()), kind);
    // Only the Download kind has a status to show in its text; the other rows are told apart by
    // kind and log line.
    if (outcome.provisionError()->kind() == ProvisionError::Kind::Download)
        QCOMPARE(outcome.errorText(),
                 u"setup download failed (HTTP " + QString::number(status) + u')');
    QCOMPARE(f.logLines().last(), logLine);
    // Just the "begin" line and the failure: the setup stops before it asks for the image or
    // reports a phase.
    QCOMPARE(f.logLines().size(), 2);
    QVERIFY(f.imageRequests().isEmpty());
    QVERIFY(outcome.phases.isEmpty());
}

void TestGuestProvisioner::imageErrorStatusIsNotRetried()
{
    Fixture f(QStringLiteral("image500"));
    f.imageOverride =
        [](const HttpServerDouble::Request&) -> std::optional<HttpServerDouble::Response> {
        // A complete answer with an error status is final, unlike a dropped connection, which is
        // tried again.
        return HttpServerDouble::Response::withStatus(500, "boom");
    };
    const Outcome outcome = provision(f);
    QCOMPARE(outcome.provisionError()->kind(), ProvisionError::Kind::Download);
    QCOMPARE(outcome.provisionError()->status(), 500);
    QCOMPARE(f.imageRequests().size(), 1);
    // No wait was asked for, so no retry was even planned.
    QVERIFY(f.sleeper.requests().empty());
    QCOMPARE(f.logLines().last(), QStringLiteral("setup: FAILED — image HTTP 500"));
    QVERIFY(!QFile::exists(f.path(GP::downloadFileName)));
}

void TestGuestProvisioner::sixFailedAttemptsWaitAndGiveUp()
{
    Fixture f(QStringLiteral("sixfail"));
    f.imageOverride =
        [&f](
            const HttpServerDouble::Request& request) -> std::optional<HttpServerDouble::Response> {
        // Each attempt gets a little further; every attempt resumes the previous one.
        const qsizetype have =
            request.hasHeader("Range") ? request.header("Range").mid(6).chopped(1).toLongLong() : 0;
        // The header reads like "bytes=2000-": dropping the first six characters and the last one
        // leaves 2000, the point this attempt starts from.
        HttpServerDouble::Response response = f.serveImage(request);
        // The old length is removed first, so that the answer does not carry two. The new one
        // promises everything that is left, while only 1000 bytes follow before the connection
        // closes; that gap is what marks the transfer as broken.
        response.headers.removeIf([](const auto& h) { return h.first == "Content-Length"; });
        response.headers.append({"Content-Length", QByteArray::number(f.image.size() - have)});
        response.body = response.body.left(1000);
        response.closeConnection = true;
        return response;
    };
    const Outcome outcome = provision(f);
    QVERIFY(outcome.error);
    // The setup gives up with the error of the transfer itself and does not wrap it in a
    // ProvisionError, which is reserved for failures the setup judges on its own.
    QVERIFY2(!outcome.provisionError(), qPrintable(outcome.errorText()));
    // Six attempts have five gaps, each a second longer than the last; after the sixth failure
    // there is no further wait.
    QCOMPARE(f.sleeper.requests(), (std::vector<std::chrono::milliseconds>{1s, 2s, 3s, 4s, 5s}));
    // Qt may resend a request whose connection closed early, so there can be more requests
    // than attempts; each resumes where the file stood, never further back.
    const auto requests = f.imageRequests();
    QVERIFY(requests.size() >= 6);
    qint64 previous = 0;
    for (const auto& request : requests) {
        const qint64 from =
            request.hasHeader("Range") ? request.header("Range").mid(6).chopped(1).toLongLong() : 0;
        QVERIFY(from >= previous);
        previous = from;
    }
    // Each attempt adds 1000 bytes, so five of them precede the sixth, which has to start at 5000
    // or later. Starting over each time would leave this at 0.
    QVERIFY(previous >= 5000);
    const QString last = f.logLines().last();
    QVERIFY2(last.startsWith(u"setup: FAILED downloading image — " + outcome.errorText() +
                             u", free disk "),
             qPrintable(last));
    // The seed was laid down before the download began and stays. The partial image is removed on
    // giving up, and no disk was made.
    QCOMPARE(QDir(f.guestDir).entryList(QDir::Files), QStringList{QStringLiteral("seed.img")});
}

void TestGuestProvisioner::verifiedCacheSkipsDownload()
{
    Fixture f(QStringLiteral("cachehit"));
    // Puts a good copy where the setup looks for it: the file's name is the digest given in the
    // manifest.
    provisioningtest::writeFile(GP::cacheURL(provisioningtest::sha256Of(f.image), f.cacheDir),
                                f.image);
    const Outcome outcome = provision(f);
    QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
    // Neither Downloading nor Verifying is reported when the image comes from the cache.
    QCOMPARE(outcome.phases, (QList<Phase>{Phase::installing(), Phase::done()}));
    QVERIFY(f.imageRequests().isEmpty());
    QCOMPARE(f.server.requests().size(), 1); // the manifest is still read
    QVERIFY(fileContents(f.path(GP::diskFileName)) == f.disk);
    // Unpacking leaves the cached copy in place, so the next reset needs no download either.
    QVERIFY(QFile::exists(GP::cacheURL(provisioningtest::sha256Of(f.image), f.cacheDir)));
    const QStringList lines = f.logLines();
    QVERIFY(
        lines.contains(QStringLiteral("setup: reusing verified local image — no download needed")));
    QCOMPARE(lines.last(), QStringLiteral("setup: complete — ubuntu.img restored from cache"));
}

void TestGuestProvisioner::cachedImageWithWrongDigestIsIgnored()
{
    Fixture f(QStringLiteral("cachebad"));
    const QString cached = GP::cacheURL(provisioningtest::sha256Of(f.image), f.cacheDir);
    // The name fits the digest but the content does not, so the setup has to hash the file and may
    // not go by its name.
    provisioningtest::writeFile(cached, "tampered");
    const Outcome outcome = provision(f);
    QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
    QCOMPARE(f.imageRequests().size(), 1);
    // The good download replaces the bad copy under the same name.
    QVERIFY(fileContents(cached) == f.image);
}

void TestGuestProvisioner::cachedImageThatFailsToUnpackIsDiscardedOnce()
{
    Fixture f(QStringLiteral("cacheunpack"));
    // The digest is right but the content cannot be unpacked. The cached copy therefore passes its
    // check and fails in gzip, and so does the identical file downloaded afterwards.
    f.setImage("this is not gzip");
    const QString cached = GP::cacheURL(provisioningtest::sha256Of(f.image), f.cacheDir);
    provisioningtest::writeFile(cached, f.image);
    const Outcome outcome = provision(f);
    QCOMPARE(outcome.provisionError()->kind(), ProvisionError::Kind::DecompressFailed);
    const QStringList lines = f.logLines();
    // The setup starts over from the beginning once, which logs a second "begin" line. The failure
    // of the downloaded image then ends it.
    QCOMPARE(lines.filter(QStringLiteral("setup: begin")).size(), 2);
    const QStringList discarded =
        lines.filter(QStringLiteral("setup: cached image failed to unpack (setup could not be "
                                    "unpacked (gzip: "));
    QCOMPARE(discarded.size(), 1);
    QVERIFY(discarded[0].endsWith(u": not in gzip format)) — discarding it and downloading"));
    QCOMPARE(f.imageRequests().size(), 1); // the second round downloads
    QVERIFY(lines.last().startsWith(QStringLiteral("setup: FAILED unpacking image — ")));
    QVERIFY(!QFile::exists(f.path(GP::diskFileName)));
}

void TestGuestProvisioner::cachedImageThatKeepsComingBackEndsInFailure()
{
    Fixture f(QStringLiteral("cachestuck"));
    f.setImage("this is not gzip");
    const QString cached = GP::cacheURL(provisioningtest::sha256Of(f.image), f.cacheDir);
    // A cached copy that cannot be removed: it is back whenever the manifest is read.
    f.onManifestRequest = [&] { provisioningtest::writeFile(cached, f.image); };
    const Outcome outcome = provision(f);
    QCOMPARE(outcome.provisionError()->kind(), ProvisionError::Kind::DecompressFailed);
    // gzip names the cached path, which shows that the second round failed on the cache as well
    // and not on a download.
    QCOMPARE(outcome.errorText(),
             u"setup could not be unpacked (gzip: " + cached + u": not in gzip format)");
    const QStringList lines = f.logLines();
    QCOMPARE(lines.filter(QStringLiteral("setup: begin")).size(), 2);
    QVERIFY(lines.last().startsWith(u"setup: FAILED unpacking image — " + outcome.errorText() +
                                    u", free disk "));
}

void TestGuestProvisioner::missingBundledPayload()
{
    Fixture f(QStringLiteral("nopayload"));
    // One missing file is enough to refuse the bundle.
    QVERIFY(QFile::remove(f.resources + u"/guest-build/seed.img"));
    const Outcome outcome = provision(f);
    QCOMPARE(outcome.provisionError()->kind(), ProvisionError::Kind::MissingBundledPayload);
    QCOMPARE(f.logLines().last(), QStringLiteral("setup: FAILED laying down bundled files — the "
                                                 "app is missing its bundled setup files"));
    // The bundled files are laid down before the manifest is read, so a broken installation fails
    // without any network traffic.
    QVERIFY(f.server.requests().isEmpty());
}

void TestGuestProvisioner::payloadKeepsOtherSourceEntries()
{
    Fixture f(QStringLiteral("payload"));
    provisioningtest::writeFile(f.sourceDir + u"/guest-env-overrides.js", "secret");
    provisioningtest::writeFile(f.sourceDir + u"/lib/old.js", "old");
    provisioningtest::writeFile(f.guestDir + u"/seed.img", "old seed");
    // Replacement works by top-level entry: a name that the bundle also has is swapped as a whole,
    // and a name it lacks, such as the overrides file, is left alone.
    QVERIFY(GP::installBundledPayload(f.resources, f.guestDir, f.sourceDir));
    QCOMPARE(fileContents(f.sourceDir + u"/guest-env-overrides.js"), QByteArray("secret"));
    QVERIFY(!QFile::exists(f.sourceDir + u"/lib/old.js")); // the entry "lib" was replaced whole
    QCOMPARE(fileContents(f.sourceDir + u"/lib/server.js"), QByteArray("// server"));
    QCOMPARE(fileContents(f.guestDir + u"/seed.img"), QByteArray("seed disk"));
}

void TestGuestProvisioner::unpackKeepsToolErrorText()
{
    Fixture f(QStringLiteral("unpack"));
    // Starts the real gzip and dd, since the test is about their own wording.
    platform::SpawnProcessRunner processes;
    const QString notGzip = f.root + u"/plain.gz";
    provisioningtest::writeFile(notGzip, "plain text");
    const QString out = f.root + u"/out.img";
    try {
        testsupport::waitFor(GP::gunzip(notGzip, out, processes));
        QFAIL("a file that is not gzip unpacked");
    } catch (const ProvisionError& error) {
        QCOMPARE(error.kind(), ProvisionError::Kind::DecompressFailed);
        QCOMPARE(error.message(), u"gzip: " + notGzip + u": not in gzip format");
    }

    // dd's own complaint reaches the message instead of being discarded.
    const QString good = f.root + u"/good.gz";
    provisioningtest::writeFile(good, f.image);
    try {
        // The output's folder does not exist, so dd at the end of the pipe fails although the
        // input is good. The message must carry dd's complaint, not just an exit code.
        testsupport::waitFor(GP::gunzip(good, f.root + u"/missing/out.img", processes));
        QFAIL("an unpack into a missing folder succeeded");
    } catch (const ProvisionError& error) {
        QVERIFY2(error.message().startsWith(u"/bin/dd: failed to open") &&
                     error.message().contains(u"No such file or directory"),
                 qPrintable(error.message()));
    }

    // Reuses the output path of the first, failed unpack: whatever that left there must not show
    // in the result.
    testsupport::waitFor(GP::gunzip(good, out, processes));
    QVERIFY(fileContents(out) == f.disk);
}

void TestGuestProvisioner::unpackSaysHowItEnded_data()
{
    QTest::addColumn<core::ProcessResult>("result");
    QTest::addColumn<QString>("message");
    // Builds the result of a finished process with the given code and error output, then sets how
    // it ended, so that one helper covers both plain exits and deaths by signal.
    const auto ended = [](int code, core::ProcessResult::ExitStatus status, QByteArray error) {
        core::ProcessResult result = testsupport::FakeProcessRunner::exited(code, {}, error);
        result.exitStatus = status;
        return result;
    };
    using Status = core::ProcessResult::ExitStatus;
    // A killed process is reported in two ways. When the shell itself dies, the code is the
    // signal's number, 9. When a tool inside the pipe dies, the shell exits normally with 128 plus
    // the signal: 137 is 9 and 143 is 15.
    QTest::newRow("shell killed") << ended(9, Status::Crashed, {})
                                  << QStringLiteral("killed by signal 9 (SIGKILL)");
    QTest::newRow("dd killed in the pipe") << ended(137, Status::Normal, {})
                                           << QStringLiteral("killed by signal 9 (SIGKILL)");
    // An error output of nothing but white space counts as empty, so the signal is named instead.
    QTest::newRow("gzip terminated") << ended(143, Status::Normal, "\n")
                                     << QStringLiteral("killed by signal 15 (SIGTERM)");
    QTest::newRow("plain failure") << ended(2, Status::Normal, {}) << QStringLiteral("exit 2");
    // Text from the tool wins over the exit code, even over one that points to a signal.
    QTest::newRow("the tool's own words") << ended(137, Status::Normal, "dd: out of space\n")
                                          << QStringLiteral("dd: out of space");
    core::ProcessResult timedOut = ended(9, Status::Crashed, {});
    // A process stopped at its time limit also looks killed by signal 9; the flag has to be looked
    // at first, or the message would blame the signal.
    timedOut.timedOut = true;
    QTest::newRow("timed out") << timedOut << QStringLiteral("timed out");
}

void TestGuestProvisioner::unpackSaysHowItEnded()
{
    QFETCH(core::ProcessResult, result);
    QFETCH(QString, message);
    testsupport::FakeProcessRunner processes;
    processes.enqueue(result);
    try {
        // The paths need not exist: the fake runner answers with the queued result and starts
        // nothing.
        testsupport::waitFor(GP::gunzip(QStringLiteral("/nowhere/in.gz"),
                                        QStringLiteral("/nowhere/out.img"), processes));
        QFAIL("a failed unpack succeeded");
    } catch (const ProvisionError& error) {
        QCOMPARE(error.message(), message);
        QCOMPARE(error.description(), u"setup could not be unpacked (" + message + u')');
    }
}

void TestGuestProvisioner::cacheKeepsOnlyOneImage()
{
    Fixture f(QStringLiteral("cacheone"));
    provisioningtest::writeFile(f.cacheDir + u"/old.img.gz", "old");
    provisioningtest::writeFile(f.cacheDir + u"/other.img.gz", "other");
    provisioningtest::writeFile(f.cacheDir + u"/notes.txt", "keep");
    const QString source = f.root + u"/verified.gz";
    provisioningtest::writeFile(source, "verified");
    // The digest is given in upper case and must be lowered for the name, as a lookup with the
    // other case would miss the file on a case-sensitive file system.
    GP::cacheImage(source, QStringLiteral("ABCDEF"), f.cacheDir);
    // The older images go and only files of that type are touched: notes.txt stays.
    QCOMPARE(QDir(f.cacheDir).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("abcdef.img.gz"), QStringLiteral("notes.txt")}));
    QCOMPARE(fileContents(f.cacheDir + u"/abcdef.img.gz"), QByteArray("verified"));
}

void TestGuestProvisioner::progressThrottle_data()
{
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QList<qint64>>("reported");
    using W = Writes;
    // The step is 100 bytes in all rows. The first write is reported at any size, as there is
    // nothing to measure it against.
    QTest::newRow("first is always reported") << W{{10, 1000}} << QList<qint64>{10};
    // Distance counts from the last reported value, not the last write: 50 is 40 past 10 and is
    // skipped, 110 is 100 past 10 and is reported, 150 is 40 past 110 and is skipped.
    QTest::newRow("less than a step is skipped")
        << W{{10, 1000}, {50, 1000}, {110, 1000}, {150, 1000}} << QList<qint64>{10, 110};
    // 1000 is only 50 past 950 but equals the expected size, so it is reported and the display can
    // reach its end.
    QTest::newRow("reaching the size is reported")
        << W{{10, 1000}, {950, 1000}, {1000, 1000}} << QList<qint64>{10, 950, 1000};
    // An expected size of -1 means unknown. No write can reach it, so only the step decides: 60 is
    // 50 past 10, 120 is 110 past it.
    QTest::newRow("unknown size") << W{{10, -1}, {60, -1}, {120, -1}} << QList<qint64>{10, 120};
}

void TestGuestProvisioner::progressThrottle()
{
    QFETCH(Writes, writes);
    QFETCH(QList<qint64>, reported);
    QList<qint64> seen;
    hosting::ProgressDownloader downloader(100, [&seen](qint64 n) { seen.append(n); });
    // Feeds the writes in by hand, so the result depends on neither the network nor the timing.
    for (const auto& [written, expected] : writes)
        downloader.didWriteData(written, expected);
    QCOMPARE(seen, reported);
}

void TestGuestProvisioner::progressStep_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("step");
    // The step is a two-hundredth of the total but at least 1 MiB. For 100 MB that share would be
    // 500,000 bytes, so the minimum of 1,048,576 applies; for 1 GB it is 5,000,000.
    QTest::newRow("100 MB") << qint64(100'000'000) << qint64(1'048'576);
    QTest::newRow("1 GB") << qint64(1'000'000'000) << qint64(5'000'000);
    // A total of zero or less gets the minimum too, so the step is never zero or negative.
    QTest::newRow("zero") << qint64(0) << qint64(1'048'576);
    QTest::newRow("negative") << qint64(-5) << qint64(1'048'576);
}

void TestGuestProvisioner::progressStep()
{
    QFETCH(qint64, total);
    QFETCH(qint64, step);
    QCOMPARE(GP::progressStep(total), step);
}

void TestGuestProvisioner::needsProvisioningLooksOnlyAtDisk()
{
    Fixture f(QStringLiteral("needs"));
    QVERIFY(GP::needsProvisioning(f.guestDir));
    provisioningtest::writeFile(f.guestDir + u"/seed.img", "seed");
    // The seed alone changes nothing: the setup is still needed.
    QVERIFY(GP::needsProvisioning(f.guestDir));
    // Removed so that the last check sees the disk by itself and shows that a missing seed does
    // not call for a setup.
    QVERIFY(QFile::remove(f.guestDir + u"/seed.img"));
    provisioningtest::writeFile(f.guestDir + u"/ubuntu.img", "disk");
    QVERIFY(!GP::needsProvisioning(f.guestDir));
}

void TestGuestProvisioner::leftoversOfAKilledSetupGo()
{
    // A setup killed while downloading or unpacking leaves its partial files in the guest
    // folder; the next setup removes them, and nothing else (a link the guest put there is not
    // followed).
    const QString root = testsupport::scratchRoot() + u"/leftovers";
    QDir(root).removeRecursively();
    const QString guest = root + u"/guest";
    QVERIFY(QDir().mkpath(guest));
    QVERIFY(QDir().mkpath(root + u"/elsewhere"));
    // Reports a failed open or a short write as false, so that a broken preparation fails its own
    // QVERIFY. The file is flushed and closed when the lambda ends.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(guest + u"/velmora-dl-2b1f0c9e-5a77-4a3e-9d21-0f1e2d3c4b5a",
                  QByteArray(64 * 1024, 'z')));
    QVERIFY(write(guest + u"/ubuntu.img.installing", QByteArray(4096, '\0')));
    QVERIFY(write(guest + u"/ubuntu.img.gz.download", QByteArray(4096, 'g')));
    QVERIFY(write(guest + u"/ubuntu.img", "disk"));
    QVERIFY(write(guest + u"/seed.img", "seed"));
    QVERIFY(write(root + u"/elsewhere/precious", "keep"));
    // The name matches the pattern of partial downloads, so only the fact that it is a link can
    // keep it from being removed.
    QVERIFY(QFile::link(root + u"/elsewhere/precious", guest + u"/velmora-dl-link"));

    // Returns the names it removed, in sorted order; the link is not among them.
    QCOMPARE(hosting::GuestProvisioner::removeLeftovers(guest),
             (QStringList{u"ubuntu.img.gz.download"_qs, u"ubuntu.img.installing"_qs,
                          u"velmora-dl-2b1f0c9e-5a77-4a3e-9d21-0f1e2d3c4b5a"_qs}));
    // The disk and the seed survive although the names of two leftovers begin with "ubuntu.img",
    // so matching on that beginning would delete the user's disk.
    QCOMPARE(QDir(guest).entryList(QDir::Files | QDir::System, QDir::Name),
             (QStringList{u"seed.img"_qs, u"ubuntu.img"_qs, u"velmora-dl-link"_qs}));
    QFile precious(root + u"/elsewhere/precious");
    QVERIFY(precious.open(QIODevice::ReadOnly));
    QCOMPARE(precious.readAll(), QByteArray("keep"));
}

QTEST_MAIN(TestGuestProvisioner)
#include "tst_guestprovisioner.moc"
