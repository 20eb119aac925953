// Creating, starting, stopping, restarting and deleting Runners, the start progress, and the
// compose fix waiting for its Runner's editor.

#include "AppModel.h"

#include "guest-api/BucketAPIClient.h"

// Used by start both as the model-wide error and as the Runner's own start error, so it has to
// read well in either place.
const QString AppModel::startRefusedText = QStringLiteral(
    "Couldn't reach Ostrel to set this Runner's public URL \u2014 its start was refused rather "
    "than starting broken. Try again in a moment.");
const QString AppModel::restartRefusedText = QStringLiteral(
    "Couldn't reach Ostrel to set this Runner's public URL \u2014 its restart was refused rather "
    "than restarting broken. Try again in a moment.");
// Fallback for a creation reply that reports failure without a message of its own.
const QString AppModel::creationFailedText = QStringLiteral("Runner creation failed");
const QString AppModel::sampleContentUnavailableText =
    QStringLiteral("Test content is currently available for static and Node.js Runners only.");

// Runs in a fixed order: publish the public host, refuse a Docker Runner if that failed, start,
// refresh the list, then settle the Runner's start error. The Runner is taken by value because the
// coroutine still reads it after several suspensions.
QCoro::Task<> AppModel::start(BucketSummary runner)
{
    // With no hook installed there is nothing that can fail, so the start is not held back.
    bool published = true;
    if (m_beforeStartPublishesPublicHost) {
        // A copy: the main window may install a new hook while this one runs.
        const PublicHostHook hook = m_beforeStartPublishesPublicHost;
        published = co_await hook();
    }
    // The hook runs for every kind of Runner, but its failure blocks Docker Runners only. For
    // example, a static Runner with published false still goes on to the service call.
    if (isDockerRunner(runner) && !published) {
        setLastError(startRefusedText);
        setStartError(runner.id, startRefusedText);
        co_return;
    }
    const bool started =
        co_await m_calls.recording(m_service.start(scope(runner), runner.id, std::nullopt));
    if (started)
        co_await refresh();
    // Whatever failed last (the start or the refresh after it) is this Runner's start error.
    if (m_lastError && !m_lastError->isEmpty())
        setStartError(runner.id, *m_lastError);
    else
        removeStartError(runner.id);
}

// Has the same public-host gate as start, but reports only through lastError: it neither sets nor
// removes the Runner's start error itself.
QCoro::Task<> AppModel::restart(BucketSummary runner)
{
    bool published = true;
    if (m_beforeStartPublishesPublicHost) {
        // Copied for the same reason as in start. A lambda coroutine reads its captures from the
        // function object, so that object has to live until the await is over.
        const PublicHostHook hook = m_beforeStartPublishesPublicHost;
        published = co_await hook();
    }
    if (isDockerRunner(runner) && !published) {
        setLastError(restartRefusedText);
        co_return;
    }
    const bool restarted =
        co_await m_calls.recording(m_service.restart(scope(runner), runner.id, std::nullopt));
    if (restarted)
        co_await refresh();
}

QCoro::Task<> AppModel::stop(BucketSummary runner)
{
    const bool stopped =
        co_await m_calls.recording(m_service.stop(scope(runner), runner.id, std::nullopt));
    // The list is reloaded only after a successful stop; a failed one leaves lastError as the only
    // trace.
    if (stopped)
        co_await refresh();
}

QCoro::Task<bool> AppModel::deleteBucket(BucketSummary runner)
{
    // Cleared first, so that an error left by an earlier operation is not taken for this
    // deletion's.
    setLastError(std::nullopt);
    const bool deleted =
        co_await m_calls.recording(m_service.deleteBucket(scope(runner), runner.id));
    // Everything below assumes the Runner is gone, so a failed deletion must leave its ports, sync
    // state and template mark untouched.
    if (!deleted)
        co_return false;
    // A later Runner given the same id is no template's run.
    if (m_templateRunForget)
        m_templateRunForget(runner.id);

    // Taken as a copy before m_ports.remove below, and still valid across the awaited release. An
    // id without an entry gives an empty list, which skips the releaser.
    const QList<RunnerReservedPort> reserved = m_ports.reservedPortsByBucket().value(runner.id);
    if (!reserved.isEmpty() && m_reservedPortsReleaser) {
        const ReservedPortsReleaser release = m_reservedPortsReleaser;
        co_await release(reserved);
    }
    m_ports.remove(runner.id);
    m_vibeSync.forget(runner.id);
    // The Runner's start error, shared-volume decisions and pending compose fix stay.
    co_await refresh();
    // True speaks for the deletion alone; the outcome of the refresh is not looked at.
    co_return true;
}

QCoro::Task<> AppModel::releaseReservedPorts(QString bucketId)
{
    const QList<RunnerReservedPort> reserved = m_ports.reservedPortsByBucket().value(bucketId);
    // Here the cache entry goes before the release is awaited, the other way round from
    // deleteBucket, so the copy above is what the releaser works from.
    m_ports.remove(bucketId);
    if (!reserved.isEmpty() && m_reservedPortsReleaser) {
        const ReservedPortsReleaser release = m_reservedPortsReleaser;
        co_await release(reserved);
    }
}

QCoro::Task<std::optional<CreateBucketResponse>>
AppModel::createBucket(QString named, QString type, std::optional<RunnerCreateRuntime> runtime)
{
    // A name such as "  web  " is created as "web". One made only of spaces becomes empty and
    // returns nothing, with lastError left as it was.
    const QString name = named.trimmed();
    if (name.isEmpty())
        co_return std::nullopt;
    setLastError(std::nullopt);
    const std::optional<CreateBucketResponse> reply = co_await m_calls.recording(
        m_service.createBucket(QStringLiteral("local"), name, std::move(type),
                               QStringLiteral("1.0.0"), std::move(runtime)));
    // No reply means that the call itself failed and was recorded. A reply with success false is a
    // refusal by the service, handled next with the service's own message.
    if (!reply)
        co_return std::nullopt;
    if (!reply->success) {
        setLastError(reply->message.value_or(creationFailedText));
        co_return std::nullopt;
    }
    co_await refresh();
    co_return reply;
}

QCoro::Task<std::optional<CreateBucketResponse>> AppModel::createStaticBucket(QString named)
{
    co_return co_await createBucket(std::move(named), QStringLiteral("static"), std::nullopt);
}

QCoro::Task<std::optional<SampleContentResponse>>
AppModel::createSampleContent(BucketSummary runner)
{
    const QString type = runner.type.value_or(QString());
    // The match is exact and case-sensitive, so "Static" is refused just like a missing type.
    if (!runner.type || (type != u"static" && type != u"nodejs")) {
        setLastError(sampleContentUnavailableText);
        co_return std::nullopt;
    }
    setLastError(std::nullopt);
    try {
        // Awaited inside the try on purpose: returning the bare task would let its exception
        // surface outside these handlers. The recording wrapper is not used because the conflict
        // below must be recognised before anything reaches lastError.
        co_return co_await m_service.createSampleContent(scope(runner), runner.id);
    } catch (const BucketAPIClient::ClientError& error) {
        // The Runner already holds content: as good as written.
        if (error.kind() == BucketAPIClient::ClientError::Kind::badStatus &&
            error.status() == 409 && error.text().contains(u"already contains")) {
            // The reply is built here, not read from the guest. A "nodejs" Runner answering 409
            // with "already contains" yields success with index.js, and a "static" one index.html.
            // A 409 with other text is recorded as a failure.
            co_return SampleContentResponse{true, runner.id, type,
                                            type == u"nodejs" ? QStringLiteral("index.js")
                                                              : QStringLiteral("index.html")};
        }
        m_calls.recordFailure(error);
    } catch (const std::exception& error) {
        m_calls.recordFailure(error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ComposeStartProgress>> AppModel::startProgress(QString bucketId,
                                                                         QString pocId)
{
    // The service takes these two ids in the opposite order to this method, and both are QString,
    // so a mix-up would compile. A failure gives an empty result and is not recorded.
    co_return co_await RunnerCalls::silently(
        m_service.startProgress(std::move(pocId), std::move(bucketId)));
}

// There is one slot for compose and configuration fixes together, so staging replaces whatever was
// waiting, even for another Runner. The target is left at its default here, which has to stay
// compose for takePendingComposeFix to find the fix.
void AppModel::stagePendingComposeFix(const QString& bucketId, const QString& content)
{
    setPendingComposeFix(PendingComposeFix{bucketId, content});
}

std::optional<QString> AppModel::takePendingComposeFix(const QString& bucketId)
{
    // A request that does not match leaves the slot alone: a fix staged for Runner "a" survives a
    // take for "b" and is still there when "a" asks.
    if (!m_pendingComposeFix || m_pendingComposeFix->bucketId != bucketId ||
        m_pendingComposeFix->target != PendingComposeFix::Target::compose)
        return std::nullopt;
    // Copied out before the slot is cleared, since clearing destroys the stored text. A second
    // take therefore gets nothing.
    QString content = m_pendingComposeFix->content;
    setPendingComposeFix(std::nullopt);
    return content;
}

void AppModel::stagePendingConfigFix(const QString& bucketId, const QString& content)
{
    setPendingComposeFix(
        PendingComposeFix{bucketId, content, PendingComposeFix::Target::configuration});
}

std::optional<QString> AppModel::takePendingConfigFix(const QString& bucketId)
{
    // The target check keeps a compose text out of the configuration editor when both belong to
    // the same Runner.
    if (!m_pendingComposeFix || m_pendingComposeFix->bucketId != bucketId ||
        m_pendingComposeFix->target != PendingComposeFix::Target::configuration)
        return std::nullopt;
    QString content = m_pendingComposeFix->content;
    setPendingComposeFix(std::nullopt);
    return content;
}
