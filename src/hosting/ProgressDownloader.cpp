#include "ProgressDownloader.h"

#include "core/AtomicFile.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace hosting {

namespace {

// The download is the user's own: readable by them alone from the moment it exists.
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// The first byte position of a "Content-Range: bytes <first>-<last>/<total>" answer, and the
// total when the server names it; nullopt when the header is missing or unreadable.
struct ContentRange {
    qint64 first = 0;
    qint64 total = -1;
};
std::optional<ContentRange> contentRange(const QNetworkReply& reply)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"));
    const auto match = pattern.match(QString::fromLatin1(reply.rawHeader("Content-Range")));
    if (!match.hasMatch())
        return std::nullopt;
    ContentRange range;
    range.first = match.captured(1).toLongLong();
    if (match.captured(3) != u"*")
        range.total = match.captured(3).toLongLong();
    return range;
}

int statusOf(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : -1;
}

} // namespace

bool isTransportFailure(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 400)
        return true;
    // With a status, the errors Qt derives from that status mean a whole answer arrived; the
    // connection, proxy and protocol errors mean it did not (a dropped body, a time-out).
    switch (error) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return false;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolFailure:
        return true;
    default:
        return error < QNetworkReply::ContentAccessDenied; // 1-199: network and proxy layer
    }
}

ProgressDownloader::ProgressDownloader(qint64 step, std::function<void(qint64)> onProgress)
    : m_step(step)
    , m_onProgress(std::move(onProgress))
{
}

void ProgressDownloader::didWriteData(qint64 totalWritten, qint64 totalExpected)
{
    const bool report = m_lastEmitted < 0 || totalWritten - m_lastEmitted >= m_step ||
                        (totalExpected >= 1 && totalWritten >= totalExpected);
    if (!report)
        return;
    m_lastEmitted = totalWritten;
    if (m_onProgress)
        m_onProgress(totalWritten);
}

QCoro::Task<DownloadResult> ProgressDownloader::download(QUrl from,
                                                         std::optional<ResumeData> resumeData,
                                                         core::CancelToken cancel)
{
    cancel.throwIfCancelled();
    if (!m_session)
        throw core::MessageError(QStringLiteral("the download has no network session"));
    if (resumeData && (resumeData->offset <= 0 || !QFile::exists(resumeData->file)))
        resumeData.reset();

    const QString folder = m_stagingFolder.isEmpty() ? QDir::tempPath() : m_stagingFolder;
    const QString path = resumeData ? resumeData->file
                                    : folder + u"/velmora-dl-" +
                                          QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!resumeData)
        QFile::remove(path);

    QNetworkRequest request(from);
    request.setTransferTimeout(int(requestTimeout.count()));
    if (resumeData) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeData->offset) + '-');
        if (!resumeData->validator.isEmpty())
            request.setRawHeader("If-Range", resumeData->validator);
    }

    QFile file(path);
    qint64 offset = 0;      // bytes of the file that precede this answer's body
    qint64 written = 0;     // bytes of this answer's body written
    qint64 expected = -1;   // the whole file's size when known
    QByteArray validator;   // of this answer, for a later resume
    bool started = false;   // the answer's head has been judged and the file opened
    bool resumable = false; // the file holds a prefix of the resource
    bool refusedResume = false;
    bool cancelled = false;
    bool timedOut = false;
    std::optional<core::FileError> writeError;

    std::unique_ptr<QNetworkReply, LaterDeleter> reply(m_session->get(request));
    QObject context; // every connection below ends with this coroutine frame

    auto begin = [&] {
        started = true;
        const int status = statusOf(*reply);
        const auto range = contentRange(*reply);
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                                  ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                                  : -1;
        if (resumeData && (status == 206 || status == 416)) {
            if (status == 416 || !range || range->first != resumeData->offset) {
                // Not the rest of our file: start again from its first byte next time.
                refusedResume = true;
                reply->abort();
                return;
            }
            offset = resumeData->offset;
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append, privateFile)) {
                writeError.emplace(path, file.errorString());
                reply->abort();
                return;
            }
            expected = range->total >= 0 ? range->total : (length >= 0 ? offset + length : -1);
            resumable = true;
        } else {
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, privateFile)) {
                writeError.emplace(path, file.errorString());
                reply->abort();
                return;
            }
            expected = length;
            resumable = status == 200;
        }
        validator = reply->rawHeader("ETag");
        if (validator.isEmpty())
            validator = reply->rawHeader("Last-Modified");
    };
    auto drain = [&] {
        if (!started)
            begin();
        if (!file.isOpen())
            return;
        const QByteArray bytes = reply->readAll();
        if (bytes.isEmpty())
            return;
        if (file.write(bytes) != bytes.size()) {
            writeError.emplace(path, file.errorString());
            reply->abort();
            return;
        }
        written += bytes.size();
        didWriteData(offset + written, expected);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, drain);

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &context, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(resourceTimeout);
    const auto registration = cancel.onCancel(&context, [&] {
        cancelled = true;
        reply->abort();
    });

    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    deadline.stop();
    // A body shorter than announced is a broken transfer, whatever the reply says.
    const bool transportFailure =
        isTransportFailure(*reply) || (started && resumable && expected >= 0 &&
                                       offset + written + reply->bytesAvailable() < expected);
    if (!cancelled && !timedOut && !writeError && !refusedResume && !transportFailure)
        drain(); // the rest of the body, and the file of an answer without one
    file.close();

    if (cancelled || cancel.isCancelled()) {
        QFile::remove(path);
        throw core::CancelledError();
    }
    if (writeError) {
        QFile::remove(path);
        throw *writeError;
    }
    if (refusedResume || timedOut || transportFailure) {
        std::optional<ResumeData> next;
        if (!started && resumeData)
            next = resumeData; // nothing came: the partial file is as it was
        else if (!refusedResume && resumable && offset + written > 0)
            next = ResumeData{path, offset + written, validator};
        else
            QFile::remove(path);
        const QString message =
            refusedResume ? QStringLiteral("the server did not resume the download")
            : timedOut    ? QStringLiteral("the download took longer than its time limit")
            : reply->error() != QNetworkReply::NoError
                ? reply->errorString()
                : QStringLiteral("the connection closed before the whole file arrived");
        throw DownloadTransportError(timedOut ? QNetworkReply::TimeoutError
                                     : reply->error() != QNetworkReply::NoError
                                         ? reply->error()
                                         : QNetworkReply::RemoteHostClosedError,
                                     message, std::move(next));
    }
    co_return DownloadResult{path, statusOf(*reply)};
}

} // namespace hosting
