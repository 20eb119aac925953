/*
 * Holds the Git source being edited for one Runner and moves it between the form and the guest
 * through the Runner model. Showing the section starts load, which fills the record, the interval
 * flag, the history and the status line; save and refresh start detached tasks that run store and
 * refreshFromGit. The setters signal only real changes. A stored token is dropped from the record
 * after a load and after a successful store, so the form does not show it again. Each task checks
 * a QPointer after its waits before touching the section.
 */
#include "GitSourceSection.h"

#include "core/Detach.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/AppModel.h"

#include <QPointer>

#include <algorithm>

namespace gitform {

QString usernameText(const GitConfig& config)
{
    return config.gitUsername.value_or(QString());
}

void setUsernameText(GitConfig& config, const QString& text)
{
    config.gitUsername = text.isEmpty() ? std::nullopt : std::optional(text);
}

QString tokenText(const GitConfig& config)
{
    return config.gitToken.value_or(QString());
}

void setTokenText(GitConfig& config, const QString& text)
{
    config.gitToken = text.isEmpty() ? std::nullopt : std::optional(text);
}

// A stored interval of 3 shows as 5, and one of 30 shows as 30. The record itself is not changed
// here.
qint64 shownMinutes(const GitConfig& config)
{
    return std::max(minimumIntervalMinutes,
                    config.refresh.intervalMinutes.value_or(minimumIntervalMinutes));
}

void setMinutes(GitConfig& config, qint64 minutes)
{
    config.refresh.intervalMinutes = std::max(minimumIntervalMinutes, minutes);
}

// Switching off forgets the number: an interval of 30 switched off and on again comes back as 5,
// because shownMinutes then finds none.
void setIntervalOn(GitConfig& config, bool& intervalEnabled, bool on)
{
    intervalEnabled = on;
    if (on)
        config.refresh.intervalMinutes = shownMinutes(config);
    else
        config.refresh.intervalMinutes.reset();
}

// A hash shorter than 8 characters is shown whole.
QString lastDeployText(const DeploymentRecord& record)
{
    return QStringLiteral("Last deploy: ") + record.commitHash.left(8) + QStringLiteral(" · ") +
           record.status;
}

} // namespace gitform

const QString GitSourceSection::noURLText = QStringLiteral("Enter a repository URL before saving.");
const QString GitSourceSection::savedText = QStringLiteral("Git source saved.");
const QString GitSourceSection::saveFailedText = QStringLiteral("Could not save the Git source.");
const QString GitSourceSection::refreshFailedText = QStringLiteral("Git refresh failed.");
const QString GitSourceSection::noDeploymentsText = QStringLiteral("No Git deployments yet.");

// Passes no Qt parent, so the editor does not own the section through QObject.
GitSourceSection::GitSourceSection(ConfigEditor& editor)
    : GitSourceSection(editor.model(), editor.bucket())
{
}

GitSourceSection::GitSourceSection(AppModel& model, BucketSummary bucket, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_bucket(std::move(bucket))
{
}

GitSourceSection::~GitSourceSection() = default;

// The comparison stops a loop: a form that writes back the value it was just shown causes no
// second signal.
void GitSourceSection::setConfig(const GitConfig& config)
{
    if (config == m_config)
        return;
    m_config = config;
    emit configChanged();
}

void GitSourceSection::setIntervalEnabled(bool enabled)
{
    if (enabled == m_intervalEnabled)
        return;
    m_intervalEnabled = enabled;
    emit intervalEnabledChanged();
}

void GitSourceSection::setHistory(QList<DeploymentRecord> history)
{
    if (history == m_history)
        return;
    m_history = std::move(history);
    emit historyChanged();
}

void GitSourceSection::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void GitSourceSection::setStatusText(const QString& text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    emit statusTextChanged();
}

void GitSourceSection::setShown(bool shown)
{
    // Each showing loads afresh, as a new section would; going off screen ends the load (its
    // answers then change nothing).
    if (!shown) {
        m_load.reset();
        return;
    }
    m_load.setKey(m_bucket.id, [this](core::CancelToken token) { return load(token); });
}

void GitSourceSection::save()
{
    core::detach(
        [](QPointer<GitSourceSection> self) -> QCoro::Task<void> {
            if (self)
                co_await self->store(true);
        }(QPointer(this)),
        "storing the Git source");
}

void GitSourceSection::refresh()
{
    core::detach(
        [](QPointer<GitSourceSection> self) -> QCoro::Task<void> {
            if (self)
                co_await self->refreshFromGit();
        }(QPointer(this)),
        "refreshing from Git");
}

QCoro::Task<bool> GitSourceSection::store(bool showConfirmation)
{
    const QString url = m_config.gitUrl.trimmed();
    if (url.isEmpty()) {
        setStatusText(noURLText);
        co_return false;
    }
    GitConfig config = m_config;
    config.gitUrl = url;
    // The minutes field never shows less than the guest's minimum; an interval loaded below it
    // goes back as the value the field shows rather than as one the guest would refuse.
    if (config.refresh.intervalMinutes)
        gitform::setMinutes(config, *config.refresh.intervalMinutes);
    // The form shows the trimmed address and the raised interval before the request goes out, so
    // it matches what is sent.
    setConfig(config);

    QPointer self(this);
    // Taken before the wait because m_model cannot be read once the section has gone.
    AppModel* model = &m_model;
    setBusy(true);
    auto request = model->setGitConfig(config, m_bucket);
    const bool stored = co_await std::move(request);
    if (!self)
        co_return stored;
    if (stored) {
        // Starts from the record as it is now, not from the one sent, so changes made to other
        // fields during the wait stay.
        GitConfig kept = m_config;
        kept.gitToken.reset(); // the token field empties; the guest keeps the credential
        setConfig(kept);
        if (showConfirmation)
            setStatusText(savedText);
    } else {
        setStatusText(model->lastError().value_or(saveFailedText));
    }
    setBusy(false);
    co_return stored;
}

// Storing first makes the guest refresh from the values on the form. A failed store ends here with
// its own message already in the status line.
QCoro::Task<> GitSourceSection::refreshFromGit()
{
    QPointer self(this);
    AppModel* model = &m_model;
    auto storing = store(false);
    const bool stored = co_await std::move(storing);
    if (!self || !stored)
        co_return;
    const BucketSummary bucket = m_bucket;
    // store has cleared the busy flag, so it is set again for the refresh.
    setBusy(true);
    auto refreshing = model->refreshFromGit(bucket, true);
    const std::optional<DeploymentRecord> deployment = co_await std::move(refreshing);
    if (!self)
        co_return;
    if (!deployment) {
        setStatusText(model->lastError().value_or(refreshFailedText));
        setBusy(false);
        co_return;
    }
    // Shown before the history is fetched, so the outcome does not wait for the list.
    setStatusText(gitform::lastDeployText(*deployment));
    auto listing = model->gitDeployments(bucket);
    QList<DeploymentRecord> history = co_await std::move(listing);
    if (!self)
        co_return;
    setHistory(std::move(history));
    setBusy(false);
}

QCoro::Task<> GitSourceSection::load(core::CancelToken token)
{
    QPointer self(this);
    AppModel* model = &m_model;
    const BucketSummary bucket = m_bucket;
    auto reading = model->gitConfig(bucket);
    std::optional<GitConfig> config = co_await std::move(reading);
    if (!self || token.isCancelled())
        co_return;
    // When the guest gives no record, the edited one stays and the deployments are still fetched.
    if (config) {
        config->gitToken.reset(); // a stored token is never shown
        setIntervalEnabled(config->refresh.intervalMinutes.has_value());
        setConfig(*config);
    }
    auto listing = model->gitDeployments(bucket);
    QList<DeploymentRecord> history = co_await std::move(listing);
    if (!self || token.isCancelled())
        co_return;
    setHistory(std::move(history));
    updateStatusFromHistory();
}

// Takes the first entry as the latest deployment. With no history, a message already in the status
// line stays.
void GitSourceSection::updateStatusFromHistory()
{
    if (!m_history.isEmpty())
        setStatusText(gitform::lastDeployText(m_history.first()));
    else if (m_statusText.isEmpty())
        setStatusText(noDeploymentsText);
}
