// The account model's state: the snapshot, the activity log, the action wrapper and the rule
// by which observers learn of changes.

#include "LiveVelmoraModel.h"

#include "FailureText.h"

#include "account-client/AppleSignIn.h"
#include "account-client/LiveVelmoraError.h"

#include "core/Detach.h"
#include "core/Json.h"
#include "core/Sleeper.h"
#include "platform/Preferences.h"

#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace {

// The stored form of the account. persist() fills it by position, so the member order must match
// the list there; the account id, e-mail and project name share one type, and a swap would compile
// unnoticed.
struct Snapshot {
    VelmoraStage stage = VelmoraStage::signedOut;
    std::optional<QString> accountId;
    std::optional<QString> accountEmail;
    std::optional<VelmoraLink> link;
    QStringList activity;
    std::optional<QString> lastProjectName;

    static Snapshot fromJson(const core::json::Object& object)
    {
        Snapshot snapshot;
        const core::json::Value stage = object.required(QStringLiteral("stage"));
        const std::optional<VelmoraStage> parsed = VelmoraStages::fromRawValue(stage.toString());
        // fail() has to leave the function by throwing, because the next statement dereferences
        // the parsed stage.
        if (!parsed)
            stage.fail(QStringLiteral("names no stage"));
        snapshot.stage = *parsed;
        snapshot.accountId = object.optString(QStringLiteral("accountId"));
        snapshot.accountEmail = object.optString(QStringLiteral("accountEmail"));
        if (const auto link = object.optional(QStringLiteral("link")))
            snapshot.link = VelmoraLink::fromJson(link->toObject());
        snapshot.activity =
            object.required(QStringLiteral("activity")).toList([](const core::json::Value& line) {
                return line.toString();
            });
        snapshot.lastProjectName = object.optString(QStringLiteral("lastProjectName"));
        return snapshot;
    }

    QJsonObject toJson() const
    {
        QJsonObject object{
            {QStringLiteral("stage"), VelmoraStages::rawValue(stage)},
            {QStringLiteral("activity"), QJsonArray::fromStringList(activity)},
        };
        core::json::putOptional(object, QStringLiteral("accountId"), accountId);
        core::json::putOptional(object, QStringLiteral("accountEmail"), accountEmail);
        // Without a link the key is left out, and fromJson reads a missing key back as no link.
        if (link)
            object.insert(QStringLiteral("link"), link->toJson());
        core::json::putOptional(object, QStringLiteral("lastProjectName"), lastProjectName);
        return object;
    }
};

} // namespace

LiveVelmoraModel::LiveVelmoraModel(std::shared_ptr<VelmoraService> service,
                                   std::optional<QString> storageKey,
                                   platform::Preferences& defaults, core::Sleeper& sleeper,
                                   QObject* parent)
    : VelmoraModel(parent)
    , m_service(std::move(service))
    , m_storageKey(std::move(storageKey))
    , m_defaults(defaults)
    , m_sleeper(sleeper)
{
    Q_ASSERT(m_service);
    // The baseline is the signed-out text, so that settle() compares with a real value and reports
    // only a later difference.
    m_reportedStatus = statusText();
    restore();
    // The reads for display answer instead of failing; a refusal of the stored sign-in among
    // them signs the window out all the same.
    m_service->setSessionRefusedHandler(
        [self = QPointer<LiveVelmoraModel>(this)](const LiveVelmoraError& refusal) {
            // The service is shared and calls back at a time of its own choosing, so the handler
            // holds a guarded pointer that turns null when the model is gone.
            if (self)
                self->signOutRefusedSession(QStringLiteral("Account check"), refusal.description());
        });
}

LiveVelmoraModel::~LiveVelmoraModel()
{
    // Other owners may keep the service alive after the model, so the handler is taken back here.
    m_service->setSessionRefusedHandler({});
}

core::Sleeper& LiveVelmoraModel::sleeper() const
{
    return m_sleeper;
}

QString LiveVelmoraModel::statusText() const
{
    switch (m_stage) {
    case VelmoraStage::signedOut:
        return QStringLiteral("No Velmora account yet");
    case VelmoraStage::appleAuthenticated:
        return QStringLiteral("Signed in with Apple — choose a project name");
    case VelmoraStage::accountReady:
        return QStringLiteral("Signed in — no public URL yet");
    case VelmoraStage::linkReady:
        return QStringLiteral("Public URL ready — this computer is disconnected");
    case VelmoraStage::configApplied:
        return QStringLiteral("Connection applied — checking availability");
    case VelmoraStage::connected:
        // A connection the last poll found down is not online, whatever the stage says.
        return (connectionDown() ? QStringLiteral("Connection down — ")
                                 : QStringLiteral("Online — ")) +
               (m_link ? m_link->publicURL : QString());
    case VelmoraStage::error:
        // lastError is not part of the snapshot, so an error stage restored at start shows the
        // plain word until an action sets a text.
        return m_lastError.value_or(QStringLiteral("Error"));
    }
    return {};
}

bool LiveVelmoraModel::isGreen() const
{
    // Follows the stage and the link only, not the last poll: a connection found down keeps this
    // true while statusText says "Connection down".
    return m_stage == VelmoraStage::connected && m_link && m_link->connectionApplied;
}

bool LiveVelmoraModel::hasPendingAppleAuthorization() const
{
    return m_pendingAppleAuthorization || m_pendingWebSession;
}

bool LiveVelmoraModel::connectionDown() const
{
    // The poll result has three states. An empty optional equals neither false nor true, so before
    // the first poll the connection is neither down here nor online in isOnline.
    return m_link && m_link->connectionApplied && m_connectionLive == false;
}

bool LiveVelmoraModel::isOnline() const
{
    return m_link && m_link->connectionApplied && m_connectionLive == true;
}

bool LiveVelmoraModel::isPlaceholderProjectName(const QString& name)
{
    // The anchors make the whole name count: "app12ab34cd" matches with its eight digits, while
    // "app12ab34cd5" and "app12AB34CD" do not.
    static const QRegularExpression generated(QStringLiteral("^(?:u[0-9a-f]{12}|app[0-9a-f]{8})$"));
    return generated.match(name).hasMatch();
}

std::optional<QString> LiveVelmoraModel::projectName(const QString& publicURL)
{
    const QUrl url(publicURL, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // An address written without a scheme parses as a path and has an empty host, so it gives no
    // name.
    const QString host = url.host();
    if (host.isEmpty())
        return std::nullopt;
    const QStringList labels = host.split(u'.', Qt::SkipEmptyParts);
    if (labels.isEmpty() || !labels.first().endsWith(QStringLiteral("-on")))
        return std::nullopt;
    // The three characters are the "-on" just checked: the label "shop-on" gives "shop", and a
    // bare "-on" leaves nothing and so gives none.
    const QString name = labels.first().chopped(3);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

QString LiveVelmoraModel::redacted(const QString& message, const QStringList& secrets)
{
    // E-mail addresses keep their first character and their domain; a known secret, a bearer
    // credential, a token in an address and a token of a known shape are masked whole.
    static const QRegularExpression email(
        QStringLiteral("([A-Za-z0-9])[A-Za-z0-9._%+-]*@([A-Za-z0-9.-]+\\.[A-Za-z]{2,})"));
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)\\S+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression parameter(
        QStringLiteral("((?:token|session|password|secret|code)=)[^&\\s]+"),
        QRegularExpression::CaseInsensitiveOption);
    // Web tokens (three dot-separated parts starting "eyJ"), API keys ("sk-…") and GitHub
    // tokens ("ghp_…", "github_pat_…").
    static const QRegularExpression shaped(
        QStringLiteral("\\beyJ[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}\\.[A-Za-z0-9_-]{4,}|"
                       "\\bsk-[A-Za-z0-9_-]{16,}|\\b(?:gh[pousr]_|github_pat_)[A-Za-z0-9_]{16,}"));
    QString text = message;
    // Known secrets go first, while the message is still as it came. A pattern below could rewrite
    // part of a secret, and the literal search would then miss the rest.
    for (const QString& secret : secrets) {
        // Short values would mask ordinary words.
        if (secret.size() >= 8)
            text.replace(secret, QStringLiteral("[redacted]"));
    }
    text.replace(email, QStringLiteral("\\1…@\\2"));
    text.replace(bearer, QStringLiteral("\\1[redacted]"));
    // The value ends at "&" or white space, so "token=abc&x=1" becomes "token=[redacted]&x=1" and
    // the other parameters stay readable.
    text.replace(parameter, QStringLiteral("\\1[redacted]"));
    text.replace(shaped, QStringLiteral("[redacted]"));
    return text;
}

void LiveVelmoraModel::log(const QString& message)
{
    // An invalid time from the injected clock is stamped 00:00:00.
    const QTime now = m_timeOfDay ? m_timeOfDay() : QTime::currentTime();
    const QString stamp =
        QString::asprintf("%02d:%02d:%02d", now.isValid() ? now.hour() : 0,
                          now.isValid() ? now.minute() : 0, now.isValid() ? now.second() : 0);
    // Masking happens on entry, so both the observers and the stored snapshot get the masked line.
    // The newest line is first, which is why the trimming below takes from the end.
    m_activity.prepend(u'[' + stamp + u"] " + redacted(message, m_service->secretsInUse()));
    while (m_activity.size() > activityLimit)
        m_activity.removeLast();
    // Changed in place: reported on every call.
    m_dirty |= activityField;
    // Within a step the report waits for the step's end. Logging alone does not save the snapshot;
    // the line is stored with the next persist().
    if (m_steps == 0)
        settle();
}

void LiveVelmoraModel::persist()
{
    // Holds back the report of the name written below until the snapshot has been stored.
    Step step(*this);
    // Only a non-empty name replaces the old one, so the last project name outlives the link it
    // came from.
    if (m_link && !m_link->projectName.isEmpty())
        write(m_lastProjectName, std::optional<QString>(m_link->projectName), lastProjectNameField);
    if (!m_storageKey)
        return;
    // Built after the name was updated, so the snapshot holds the new one.
    const Snapshot snapshot{m_stage, m_accountId, m_accountEmail,
                            m_link,  m_activity,  m_lastProjectName};
    accountSnapshotSetting(*m_storageKey)
        .write(m_defaults, core::json::writeCompact(snapshot.toJson()));
    // A failed save is only reported to the system log; the state in memory stays as it is and the
    // caller is not told.
    if (const QString error = m_defaults.lastSaveError(); !error.isEmpty())
        qWarning("Velmora: the account state could not be saved: %s", qUtf8Printable(error));
}

void LiveVelmoraModel::restore()
{
    if (!m_storageKey || !m_defaults.contains(*m_storageKey))
        return;
    const platform::Setting<QByteArray> setting = accountSnapshotSetting(*m_storageKey);
    const platform::Setting<QByteArray> aside = unreadableAccountSnapshotSetting(*m_storageKey);
    // Parsed into a local first, so that a snapshot failing halfway leaves the model's members
    // untouched.
    Snapshot snapshot;
    const std::optional<QByteArray> stored = setting.stored(m_defaults);
    try {
        // The key exists but holds no data; throwing takes this case through the same set-aside
        // path as a parse error.
        if (!stored)
            throw core::MessageError(QStringLiteral("the stored value is not data"));
        snapshot = Snapshot::fromJson(core::json::Object::parse(*stored));
    } catch (const core::Error& error) {
        // Kept for a look later, never read again; the account starts signed out.
        if (stored)
            aside.write(m_defaults, *stored);
        else if (const std::optional<QString> text = m_defaults.text(setting.key))
            aside.write(m_defaults, text->toUtf8());
        // Removed only after the copy was written aside. The next start then finds no key and does
        // not stumble over the same value again.
        setting.remove(m_defaults);
        qWarning("Velmora: the saved account state could not be read (%s); it was set aside "
                 "under %s and the account starts signed out",
                 qUtf8Printable(error.description()), qUtf8Printable(aside.key));
        return;
    }
    // The fields are restored as one step, so observers could never see a stage without its link.
    Step step(*this);
    // Restoring reports but does not write back: the snapshot already says so.
    m_stage = snapshot.stage;
    m_dirty |= stageField;
    write(m_accountId, snapshot.accountId, accountIdField);
    write(m_accountEmail, snapshot.accountEmail, accountEmailField);
    write(m_link, snapshot.link, linkField);
    write(m_activity, snapshot.activity, activityField);
    // A snapshot that has a link but no last project name takes the name from the link.
    std::optional<QString> name = snapshot.lastProjectName;
    if (!name && snapshot.link)
        name = snapshot.link->projectName;
    write(m_lastProjectName, name, lastProjectNameField);
    // With no link there is no account to go on with, so its id and e-mail are dropped and the
    // corrected snapshot is saved at once.
    if (m_stage == VelmoraStage::error && !m_link) {
        write(m_accountId, std::optional<QString>(), accountIdField);
        write(m_accountEmail, std::optional<QString>(), accountEmailField);
        persist();
    }
    if (m_stage == VelmoraStage::appleAuthenticated) {
        // The sign-in waited for a project name; its authorization was never stored.
        m_stage = VelmoraStage::signedOut;
        persist();
    }
    // Without this the end of the step would make settle() write the snapshot once more; the
    // corrections above have already saved themselves.
    m_dirty &= ~quint32(stageField); // nothing has observed the model yet
}

void LiveVelmoraModel::settle()
{
    // Reached when an observer writes a field while signals are going out. Its bit is already in
    // m_dirty, so the running loop sends it in a further round instead of nesting signals.
    if (m_settling)
        return; // the loop below reports it
    m_settling = true;
    // Runs until a round leaves nothing new. An observer that changes something on every signal
    // would keep it going for ever, for example one that calls log() whenever activityChanged
    // arrives, since log() marks its field each time.
    while (m_dirty) {
        if (m_dirty & stageField) {
            // Written before anyone hears of it.
            m_steps++;
            // This may change the last project name. The bits are collected only afterwards, so
            // that change goes out in the same round.
            persist();
            m_steps--;
        }
        // Taken and cleared before the first signal: bits that observers set during this round
        // survive into the next, where clearing at the end would lose them.
        const quint32 dirty = std::exchange(m_dirty, 0u);
        const auto changed = [dirty](Field field) { return (dirty & field) != 0; };
        if (changed(stageField))
            emit stageChanged();
        if (changed(accountIdField))
            emit accountIdChanged();
        if (changed(linkField))
            emit linkChanged();
        if (changed(busyField))
            emit busyChanged();
        if (changed(lastErrorField))
            emit lastErrorChanged();
        if (changed(activityField))
            emit activityChanged();
        if (changed(connectionLiveField))
            emit connectionLiveChanged();
        if (changed(lastProjectNameField))
            emit lastProjectNameChanged();
        if (changed(defaultPortSelectionField))
            emit defaultPortSelectionChanged();
        if (changed(defaultPortErrorField))
            emit defaultPortErrorChanged();
        if (changed(projectEmailField))
            emit projectEmailChanged();
        if (changed(emailBusyField))
            emit emailBusyChanged();
        if (changed(emailErrorField))
            emit emailErrorChanged();
        if (changed(terminalAccessField))
            emit terminalAccessGrantedChanged();
        if (changed(liveAppSyncField))
            emit liveAppSyncChanged();
        if (changed(backupProtectedField))
            emit backupProtectedChanged();
        if (changed(backupKeyProblemField))
            emit backupKeyProblemChanged();
        if (changed(liveAppFailbackPendingField))
            emit liveAppFailbackPendingChanged();
        if (changed(standbyResultsField))
            emit standbyResultsChanged();
        if (changed(testingStandbyField))
            emit testingStandbyChanged();
        if (changed(standbyVerifyingField))
            emit standbyVerifyingChanged();
        if (changed(settingForcedFailoverField))
            emit settingForcedFailoverChanged();
        // The derived values have no bit of their own and are compared with what was last
        // reported, so several changed fields give at most one signal a round. pendingField and
        // accountEmailField have no signal above; setting one still brings the loop here, which is
        // how a changed pending sign-in gets noticed.
        if (const bool pending = hasPendingSignIn(); pending != m_reportedPending) {
            m_reportedPending = pending;
            emit pendingSignInChanged();
        }
        if (const bool green = isGreen(); green != m_reportedGreen) {
            m_reportedGreen = green;
            emit isGreenChanged();
        }
        if (QString status = statusText(); status != m_reportedStatus) {
            m_reportedStatus = std::move(status);
            emit statusTextChanged();
        }
    }
    m_settling = false;
}

void LiveVelmoraModel::refuse(const QString& text)
{
    // Joins the error and its log line into one report. Unlike a failure in run(), a refusal
    // leaves the stage and busy alone.
    Step step(*this);
    write(m_lastError, std::optional<QString>(text), lastErrorField);
    log(u"✕ " + text);
}

// label and work are taken by value so that the coroutine frame owns them across the wait. A
// lambda's captures live in the lambda object, which therefore has to outlast the task it started.
QCoro::Task<> LiveVelmoraModel::run(QString label, Work work, bool asked)
{
    {
        // This step ends with its block, before the wait. If it stayed open, observers would not
        // hear of busy, or of anything the work writes, until the action was over.
        Step step(*this);
        write(m_busy, true, busyField);
        write(m_lastError, std::optional<QString>(), lastErrorField);
        if (asked)
            log(u"▶ " + label);
    }
    std::optional<QString> failure;
    bool unauthorized = false;
    try {
        auto task1 = work();
        co_await std::move(task1);
    } catch (const LiveVelmoraError& error) {
        // Caught ahead of std::exception because only this type tells whether the sign-in was
        // refused.
        failure = failureText(error);
        unauthorized = error.kind() == LiveVelmoraError::Kind::unauthorized;
    } catch (const std::exception& error) {
        failure = failureText(error);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    // From here to the return is one step: the stage, the error, the log line and the end of busy
    // appear together. Each way out has to write busy back to false.
    Step step(*this);
    // Checked before the link: while a web sign-in is pending, the refusal is laid to that
    // session, and a stored link is left as it is.
    if (unauthorized && m_pendingWebSession) {
        // The sign-in's session was refused: naming again cannot help, signing in again can.
        write(m_pendingWebSession, std::optional<AppleWebSession>(), pendingField);
        write(m_stage, VelmoraStage::signedOut, stageField);
        write(m_lastError, std::optional(VelmoraSignInError::sessionExpired), lastErrorField);
        log(u"✕ " + label + u": " + *failure);
        write(m_busy, false, busyField);
        co_return;
    }
    if (unauthorized && m_link) {
        signOutRefusedSession(label, *failure);
        write(m_busy, false, busyField);
        co_return;
    }
    // Also takes a refusal met with neither a pending web session nor a link. The link and account
    // fields are kept, and on success the stage is whatever the work has set.
    if (failure) {
        write(m_stage, VelmoraStage::error, stageField);
        write(m_lastError, failure, lastErrorField);
        log(u"✕ " + label + u": " + *failure);
    }
    write(m_busy, false, busyField);
}

void LiveVelmoraModel::signOutRefusedSession(const QString& label, const QString& failure)
{
    // The link is cleared below, so a second report of the same refusal stops here and the
    // sign-out is logged and carried out once.
    if (!m_link)
        return;
    // The saved sign-in was refused: the window signs out and says why.
    Step step(*this);
    write(m_link, std::optional<VelmoraLink>(), linkField);
    write(m_accountId, std::optional<QString>(), accountIdField);
    write(m_accountEmail, std::optional<QString>(), accountEmailField);
    write(m_connectionLive, std::optional<bool>(), connectionLiveField);
    write(m_stage, VelmoraStage::signedOut, stageField);
    write(m_lastError, std::optional(VelmoraSignInError::signedOut), lastErrorField);
    log(u"✕ " + label + u": " + failure);
    // Comes after the log line so that the stored activity includes it, and before the token is
    // dropped, so that a restart in between already finds the account signed out.
    persist();
    // The refused session's token is not kept either; the service is held until that is done.
    core::detach(
        [](std::shared_ptr<VelmoraService> service) -> QCoro::Task<> {
            // The service comes in as a parameter, not a capture: the coroutine frame keeps
            // parameters, while the captures of this temporary lambda would be gone once it is
            // suspended. It also works when the model is destroyed meanwhile.
            co_await service->endSession();
        }(m_service),
        "forgetting a refused session");
}

bool LiveVelmoraModel::signOutIfRefused(const std::exception& error, const QString& label)
{
    // The pointer form of the cast gives null for other exceptions. A false answer means that
    // nothing was changed and the caller still has the failure to deal with.
    const auto* refusal = dynamic_cast<const LiveVelmoraError*>(&error);
    if (!refusal || refusal->kind() != LiveVelmoraError::Kind::unauthorized || !m_link)
        return false;
    signOutRefusedSession(label, refusal->description());
    return true;
}

void LiveVelmoraModel::setLiveAppError(const QString& text)
{
    // The stage stays as it is, so a Live App failure does not put the whole account into the
    // error stage as a failure in run() does.
    Step step(*this);
    write(m_lastError, std::optional<QString>(text), lastErrorField);
    log(u"✕ " + text);
}

void LiveVelmoraModel::clearLiveAppError()
{
    // lastError is shared by all actions, so only a text with this prefix is removed. A text given
    // to setLiveAppError must begin with "Live App", or it stays here and
    // LiveAppErrorDisplay::relevant does not pass it on.
    if (m_lastError && m_lastError->startsWith(u"Live App"))
        write(m_lastError, std::optional<QString>(), lastErrorField);
}
