/*
 * Runs a setup as one coroutine: the bundled files are laid down, the manifest is fetched, the
 * compressed image comes from the cache or the network, and it is unpacked under a staging name
 * before a rename gives it the final disk name. Because that rename comes last, an interrupted
 * unpack does not pass for a finished disk. A Run value carries folders, tools and callback
 * through the suspensions. A downloaded image must match the manifest's digest before it is cached
 * or unpacked. A cached image that fails to unpack is discarded and the sequence runs a second
 * time.
 */
#include "GuestProvisioner.h"

#include "ProgressDownloader.h"
#include "SetupLog.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"
#include "core/Json.h"
#include "core/OffThread.h"
#include "core/ProcessRunner.h"
#include "core/Sleeper.h"
#include "platform/ServiceHosts.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace hosting {

using namespace std::chrono_literals;

// Without pipefail the pipeline would report only dd's status, and a damaged gzip stream could
// pass as success. fullblock gathers short pipe reads into whole 1 MiB blocks, and conv=sparse
// seeks over blocks of zeros instead of writing them. The quoted parameters let paths hold spaces.
const QString GuestProvisioner::unpackScript =
    QStringLiteral("set -o pipefail; /usr/bin/gzip -dc \"$1\" | "
                   "/bin/dd of=\"$2\" conv=sparse bs=1M iflag=fullblock status=none");

namespace {

constexpr int downloadAttempts = 6;
constexpr std::chrono::milliseconds manifestTimeout = 60s;

// A coroutine resumed by the reply's own signal may end while the reply is still emitting;
// deleting it directly there could crash, so deletion waits for the event loop.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

QString absolute(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Everything one provision() run needs, copied into its frame.
struct Run {
    QUrl manifestURL;
    QString guestDir;
    QString sourceDir;
    QString resourceURL;
    QString cacheDir;
    GuestProvisioner::PhaseCallback onPhase;
    GuestProvisioner::Tools tools;

    const SetupLog& log() const { return *tools.log; }
    void note(const QString& line) const { log().log(line); }
    void report(const GuestProvisioner::Phase& phase) const
    {
        if (onPhase)
            onPhase(phase);
    }
    QString freeDisk() const { return GuestProvisioner::freeDiskString(guestDir); }
    QString path(const QString& name) const { return guestDir + u'/' + name; }
};

struct ManifestAnswer {
    // Stays -1 when the reply has no HTTP status, which isSuccess rejects like any status outside
    // 200 to 299.
    int status = -1;
    QByteArray body;
};

QCoro::Task<ManifestAnswer> fetchManifest(QUrl url, QNetworkAccessManager* session,
                                          core::CancelToken cancel)
{
    cancel.throwIfCancelled();
    QNetworkRequest request(url);
    // The constant is held in milliseconds, so 60s is passed as 60000. Qt applies it to a stretch
    // without any bytes moving, not to the request as a whole.
    request.setTransferTimeout(int(manifestTimeout.count()));
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(session->get(request));
    QObject context;
    bool cancelled = false;
    const auto registration = cancel.onCancel(&context, [&] {
        cancelled = true;
        reply->abort();
    });
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    // Tested before the transport check, because abort() also finishes the reply with an error and
    // a cancel would be reported as a network failure.
    if (cancelled)
        throw core::CancelledError();
    if (isTransportFailure(*reply))
        throw DownloadTransportError(reply->error(), reply->errorString(), std::nullopt);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    co_return ManifestAnswer{status.isValid() ? status.toInt() : -1, reply->readAll()};
}

// Tries the download up to six times, carrying resume data from one transport failure to the next
// attempt. `run` is taken by value so that it lives in this frame, where the progress callback
// refers to it.
QCoro::Task<DownloadResult> downloadWithRetries(QUrl url, qint64 totalBytes, Run run)
{
    core::Sleeper& sleeper = *run.tools.sleeper;
    std::optional<ResumeData> resume;
    // A partial file left in the guest folder goes when the download gives up.
    struct PartialCleanup {
        std::optional<ResumeData>* resume;
        bool keep = false;
        ~PartialCleanup()
        {
            // Runs on every exit, exceptions included, and removes only the file that the latest
            // resume data names.
            if (!keep && *resume)
                QFile::remove((*resume)->file);
        }
    } cleanup{&resume};

    for (int attempt = 1;; ++attempt) {
        run.tools.cancel.throwIfCancelled();
        ProgressDownloader downloader(
            GuestProvisioner::progressStep(totalBytes), [&run, totalBytes](qint64 received) {
                run.report(GuestProvisioner::Phase::downloading(received, totalBytes));
            });
        downloader.setSession(run.tools.session);
        downloader.setStagingFolder(run.guestDir);
        try {
            auto attemptTask = downloader.download(url, resume, run.tools.cancel);
            DownloadResult result = co_await std::move(attemptTask);
            // The staged file now belongs to the caller, so the cleanup must leave it alone.
            cleanup.keep = true;
            co_return result;
        } catch (const core::CancelledError&) {
            // Caught ahead of core::Error so that a cancel ends the loop at once instead of
            // counting as a failed attempt.
            throw;
        } catch (const DownloadTransportError& error) {
            // Stored before the attempt count is tested, so that after the last failure the
            // cleanup still knows which partial file to remove. When the error carries no resume
            // data, the next attempt starts from the beginning.
            resume = error.resumeData();
            if (attempt == downloadAttempts)
                throw;
        } catch (const core::Error&) {
            // Other errors bring no resume data, and the old data may no longer fit, so the next
            // attempt starts afresh.
            resume.reset();
            if (attempt == downloadAttempts)
                throw;
        }
        try {
            // The wait grows with the attempt number: 1, 2, 3, 4 and 5 seconds, 15 in all before
            // the sixth and last attempt.
            auto wait = sleeper.sleep(std::chrono::seconds(attempt), run.tools.cancel);
            co_await std::move(wait);
        } catch (const core::CancelledError&) {
            // Seen at the top of the next round.
        }
    }
}

// Moves a complete unpack into place as "ubuntu.img".
QCoro::Task<void> installDisk(const Run& run)
{
    // Both in the guest's folder: one rename replaces an earlier disk in one step.
    auto move = core::offThread([guestDir = run.guestDir] {
        const core::HeldFolder guest(guestDir);
        guest.replaceEntry(QFile::encodeName(GuestProvisioner::installingFileName), guest,
                           QFile::encodeName(GuestProvisioner::diskFileName));
    });
    co_await std::move(move);
}

// Performs the whole sequence and calls itself at most once: provision() passes true, and the
// second pass after a bad cached image passes false.
QCoro::Task<void> provisionRun(Run run, bool mayRetryFromCache)
{
    run.note(u"setup: begin — manifest " + absolute(run.manifestURL) + u", free disk " +
             run.freeDisk());
    // A download cannot be resumed across runs (its validator is gone with the process).
    for (const QString& name : GuestProvisioner::removeLeftovers(run.guestDir))
        run.note(u"setup: removed " + name + u", left by an interrupted setup");

    // Comes before any network work, so missing bundled files end the setup before a large
    // download begins.
    try {
        auto payload = core::offThread(
            [resourceURL = run.resourceURL, guestDir = run.guestDir, sourceDir = run.sourceDir] {
                GuestProvisioner::installBundledPayload(resourceURL, guestDir, sourceDir);
            });
        co_await std::move(payload);
    } catch (const core::Error& error) {
        run.note(u"setup: FAILED laying down bundled files — " + error.description());
        throw;
    }

    auto manifestTask = fetchManifest(run.manifestURL, run.tools.session, run.tools.cancel);
    const ManifestAnswer answer = co_await std::move(manifestTask);
    if (!isSuccess(answer.status)) {
        run.note(u"setup: FAILED — manifest HTTP " + QString::number(answer.status));
        throw GuestProvisioner::ProvisionError::download(answer.status);
    }
    GuestProvisioner::Manifest manifest;
    try {
        // A decoding error becomes badManifest, and the log gets only the size of the body, not
        // its content.
        manifest = GuestProvisioner::Manifest::fromJson(answer.body);
    } catch (const core::json::DecodingError&) {
        run.note(u"setup: FAILED — manifest unreadable (" + QString::number(answer.body.size()) +
                 u" bytes)");
        throw GuestProvisioner::ProvisionError::badManifest();
    }
    run.note(u"setup: manifest ok — image " + absolute(manifest.url) + u", " +
             QString::number(manifest.bytes) + u" bytes");

    const QString destination = run.path(GuestProvisioner::downloadFileName);
    const QString installing = run.path(GuestProvisioner::installingFileName);

    // The lookup hashes the cached file, which is slow enough to need a worker thread. Since a hit
    // has already matched the digest, the cached path reports no Verifying phase.
    auto lookup = core::offThread([sha = manifest.sha256, folder = run.cacheDir] {
        return GuestProvisioner::cachedImage(sha, folder);
    });
    const std::optional<QString> cached = co_await std::move(lookup);
    if (cached) {
        run.note(QStringLiteral("setup: reusing verified local image — no download needed"));
        run.report(GuestProvisioner::Phase::installing());
        // C++ does not allow co_await inside a catch block, so the failure is kept here and dealt
        // with after it; rethrowing the pointer later preserves the exception's type.
        std::exception_ptr unpackFailure;
        QString failureText;
        try {
            auto unpack = GuestProvisioner::gunzip(*cached, installing, *run.tools.processes);
            co_await std::move(unpack);
        } catch (const core::Error& error) {
            unpackFailure = std::current_exception();
            failureText = error.description();
        }
        if (unpackFailure) {
            if (!mayRetryFromCache) {
                // The cached copy could not be removed after failing once: give up rather
                // than go round again.
                run.note(u"setup: FAILED unpacking image — " + failureText + u", free disk " +
                         run.freeDisk());
                std::rethrow_exception(unpackFailure);
            }
            run.note(u"setup: cached image failed to unpack (" + failureText +
                     u") — discarding it and downloading");
            // The cached file must go first, or the second pass would find it again instead of
            // downloading. The half-written disk goes with it.
            QFile::remove(*cached);
            QFile::remove(installing);
            // `run` is moved from here on, so this branch returns without logging or reporting;
            // the second pass does both.
            auto again = provisionRun(std::move(run), false);
            co_await std::move(again);
            co_return;
        }
        auto install = installDisk(run);
        co_await std::move(install);
        run.note(QStringLiteral("setup: complete — ubuntu.img restored from cache"));
        run.report(GuestProvisioner::Phase::done());
        co_return;
    }

    // Gives the caller the total size before the first bytes arrive.
    run.report(GuestProvisioner::Phase::downloading(0, manifest.bytes));
    DownloadResult download;
    try {
        auto downloadTask = downloadWithRetries(manifest.url, manifest.bytes, run);
        download = co_await std::move(downloadTask);
    } catch (const core::Error& error) {
        run.note(u"setup: FAILED downloading image — " + error.description() + u", free disk " +
                 run.freeDisk());
        throw;
    }
    // An HTTP error still yields a file, holding the server's error answer; it is removed here so
    // that it is not taken for an image.
    if (!isSuccess(download.status)) {
        QFile::remove(download.file);
        run.note(u"setup: FAILED — image HTTP " + QString::number(download.status));
        throw GuestProvisioner::ProvisionError::download(download.status);
    }
    // Staged in the guest folder: a rename on one file system, never a copy.
    auto place = core::offThread([from = download.file, destination] {
        if (::rename(QFile::encodeName(from).constData(),
                     QFile::encodeName(destination).constData()) != 0) {
            // Read before QFile::remove, which can change errno.
            const int error = errno;
            QFile::remove(from);
            throw core::FileError(from, u"Could not move to " + destination + u": " +
                                            QString::fromLocal8Bit(std::strerror(error)));
        }
    });
    co_await std::move(place);
    run.note(u"setup: download complete (" + QString::number(manifest.bytes) + u" bytes)");
    run.report(GuestProvisioner::Phase::verifying());

    // Hashes the complete file on disk, so the parts fetched by resumed attempts are covered
    // together.
    auto hash = core::offThread([destination] { return GuestProvisioner::sha256Hex(destination); });
    const QString digest = co_await std::move(hash);
    // sha256Hex gives lower case while the manifest may use either, so "AB12" and "ab12" must
    // match.
    if (digest.compare(manifest.sha256, Qt::CaseInsensitive) != 0) {
        QFile::remove(destination);
        run.note(u"setup: FAILED — checksum mismatch (got " + digest.left(12) + u"…, want " +
                 manifest.sha256.left(12) + u"…)");
        throw GuestProvisioner::ProvisionError::checksumMismatch();
    }
    run.note(QStringLiteral("setup: checksum ok"));

    try {
        // Caching happens after the digest check, so a corrupt download is not kept, and before
        // unpacking, so a failed unpack does not cost another download next time. It is optional:
        // a core::Error here is logged and the setup goes on.
        auto keep = core::offThread([destination, sha = manifest.sha256, folder = run.cacheDir] {
            GuestProvisioner::cacheImage(destination, sha, folder);
        });
        co_await std::move(keep);
        run.note(QStringLiteral("setup: cached the verified image for future resets"));
    } catch (const core::Error& error) {
        run.note(u"setup: could not cache the image (" + error.description() +
                 u") — install continues; a reset will re-download");
    }
    run.report(GuestProvisioner::Phase::installing());

    try {
        auto unpack = GuestProvisioner::gunzip(destination, installing, *run.tools.processes);
        co_await std::move(unpack);
    } catch (const core::Error& error) {
        run.note(u"setup: FAILED unpacking image — " + error.description() + u", free disk " +
                 run.freeDisk());
        throw;
    }
    auto install = installDisk(run);
    co_await std::move(install);
    // The compressed file goes only once the disk is in place. Should it stay behind,
    // removeLeftovers takes it at the start of the next setup.
    QFile::remove(destination);
    run.note(QStringLiteral("setup: complete — ubuntu.img ready"));
    run.report(GuestProvisioner::Phase::done());
}

} // namespace

QUrl GuestProvisioner::manifestURL()
{
    return platform::ServiceHosts::webAddress(manifestPath);
}

GuestProvisioner::Manifest GuestProvisioner::Manifest::fromJson(const QByteArray& body)
{
    const auto object = core::json::Object::parse(body);
    Manifest manifest;
    manifest.version = object.required(QStringLiteral("version")).toString();
    const core::json::Value url = object.required(QStringLiteral("url"));
    // StrictMode makes QUrl reject a malformed address, where its default mode would try to repair
    // it.
    manifest.url = QUrl(url.toString(), QUrl::StrictMode);
    // Only a web address: the manifest must not make the download read a local file.
    if (!manifest.url.isValid() || manifest.url.host().isEmpty() ||
        (manifest.url.scheme() != u"https" && manifest.url.scheme() != u"http"))
        url.fail(QStringLiteral("is not an absolute web address"));
    manifest.sha256 = object.required(QStringLiteral("sha256")).toString();
    // Used for progress and log lines; whether the download is right is decided by the digest, not
    // by this number.
    manifest.bytes = object.required(QStringLiteral("bytes")).toInt();
    return manifest;
}

QString GuestProvisioner::ProvisionError::description() const
{
    // With no default case, the compiler can warn when a new Kind lacks a text. The return after
    // the switch covers a value outside the enum.
    switch (m_kind) {
    case Kind::Download:
        return u"setup download failed (HTTP " + QString::number(m_status) + u')';
    case Kind::DecompressFailed:
        return u"setup could not be unpacked (" + m_message + u')';
    case Kind::BadManifest:
        return QStringLiteral("setup manifest was unreadable");
    case Kind::ChecksumMismatch:
        return QStringLiteral("setup download did not verify");
    case Kind::MissingBundledPayload:
        return QStringLiteral("the app is missing its bundled setup files");
    }
    return {};
}

QCoro::Task<void> GuestProvisioner::gunzip(QString source, QString destination,
                                           core::ProcessRunner& processes)
{
    // dd would write through a link left at this name, so it starts with the name free.
    QFile::remove(destination);
    core::ProcessRequest request;
    request.program = QStringLiteral("/bin/bash");
    // After -c and the script, bash takes the next argument as $0. "gunzip" fills that place;
    // without it the source would become $0 and the destination $1.
    request.arguments = {QStringLiteral("-c"), unpackScript, QStringLiteral("gunzip"), source,
                         destination};
    const core::ProcessResult result = co_await processes.run(request);
    if (result.succeeded())
        co_return;
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString message = decoder(result.standardError);
    // Error output that is not UTF-8 is replaced by the exit code, for example "exit 1".
    if (decoder.hasError())
        message = u"exit " + QString::number(result.exitCode);
    throw ProvisionError::decompressFailed(message.trimmed());
}

QCoro::Task<void> GuestProvisioner::provision(QUrl manifestURL, QString guestDir, QString sourceDir,
                                              QString resourceURL, QString cacheDir,
                                              PhaseCallback onPhase, Tools tools)
{
    Run run{std::move(manifestURL), std::move(guestDir), std::move(sourceDir),
            std::move(resourceURL), std::move(cacheDir), std::move(onPhase),
            std::move(tools)};
    // Checked before the first step, so a missing tool leaves the folders untouched.
    if (!run.tools.session || !run.tools.processes || !run.tools.sleeper)
        throw core::MessageError(QStringLiteral("provisioning needs a network session, a "
                                                "process runner and a sleeper"));
    auto first = provisionRun(std::move(run), true);
    co_await std::move(first);
}

} // namespace hosting
