#pragma once

#include "core/CancelToken.h"
#include "core/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace hosting {

// What a broken download leaves for the next attempt: the partial file and, when the server
// named one, the validator ("ETag", else "Last-Modified") that proves the rest belongs to the
// same file.
struct ResumeData {
    QString file;
    qint64 offset = 0;
    QByteArray validator;

    bool operator==(const ResumeData&) const = default;
};

// A download that ended with an answer: the file holding the body and the HTTP status (-1 when
// the answer was not an HTTP answer). Any status is an answer; the caller judges it.
struct DownloadResult {
    QString file;
    int status = -1;
};

// A download that ended without a whole answer: the connection failed, dropped or timed out.
// Carries what the next attempt may resume from.
class DownloadTransportError final : public core::Error {
public:
    DownloadTransportError(QNetworkReply::NetworkError code, QString message,
                           std::optional<ResumeData> resumeData)
        : m_code(code)
        , m_message(std::move(message))
        , m_resumeData(std::move(resumeData))
    {
    }
    QNetworkReply::NetworkError code() const { return m_code; }
    const std::optional<ResumeData>& resumeData() const { return m_resumeData; }
    QString description() const override { return m_message; }

private:
    QNetworkReply::NetworkError m_code;
    QString m_message;
    std::optional<ResumeData> m_resumeData;
};

// Performs one download into a file of the staging folder ("velmora-dl-" + a UUID; the
// temporary folder unless set) and
// reports the running byte count, at most once per `step` bytes besides the first report and
// the one that reaches the expected size.
//
// With resume data it asks for the rest of the file ("Range: bytes=<offset>-", with "If-Range"
// when there is a validator): a 206 answer that starts at the offset is appended, any other
// answer replaces the file from its first byte. Lives on the thread that calls download().
class ProgressDownloader final : public QObject {
public:
    // Idle time without any byte before an attempt fails, and the longest an attempt may take.
    static constexpr std::chrono::milliseconds requestTimeout{std::chrono::seconds(120)};
    static constexpr std::chrono::milliseconds resourceTimeout{std::chrono::hours(6)};

    ProgressDownloader(qint64 step, std::function<void(qint64 written)> onProgress);

    qint64 step() const { return m_step; }
    void setSession(QNetworkAccessManager* session) { m_session = session; }
    // Where new downloads are written: a folder on the file system of their destination, so
    // that a large file is never written to a RAM-backed temporary folder and is moved into
    // place with a rename.
    void setStagingFolder(QString folder) { m_stagingFolder = std::move(folder); }
    QNetworkAccessManager* session() const { return m_session; }

    // Throws DownloadTransportError for a failed transfer, core::CancelledError when `cancel`
    // fires, core::FileError when the file cannot be written.
    QCoro::Task<DownloadResult> download(QUrl from, std::optional<ResumeData> resumeData,
                                         core::CancelToken cancel = {});

    // The progress rule: reports when nothing was reported yet, when at least `step` bytes
    // came since the last report, or when the expected size (if known) is reached.
    void didWriteData(qint64 totalWritten, qint64 totalExpected);

private:
    qint64 m_step;
    std::function<void(qint64)> m_onProgress;
    qint64 m_lastEmitted = -1;
    QPointer<QNetworkAccessManager> m_session;
    QString m_stagingFolder;
};

// Whether the reply failed in transport (no whole HTTP answer) rather than with an HTTP status.
// A reply that broke after a status below 400 (a body cut short, a corrupt encoding) failed in
// transport: its body is partial. The guest client judges its replies by the same rule.
bool isTransportFailure(const QNetworkReply& reply);

} // namespace hosting
