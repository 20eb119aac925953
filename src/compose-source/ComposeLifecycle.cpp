/*
 * Runs the editor's stack actions as detached coroutines and writes their progress and outcome
 * into the editor's status. Run, Stop and Recreate pass an operation through runLifecycleAction,
 * which judges the outcome by m_refusal, m_awaitingRuntime and the model's last error. Update and
 * Down go through startComposeAction, which judges by the result the guest returned. Both paths
 * set the busy flag and a progress title before their task starts. When the guest is still
 * installing its Docker runtime, both hand one retry to watchProvisioning. setSleeper has to be
 * called before the first action.
 */
#include "ComposeLifecycle.h"

#include "core/CancelToken.h"
#include "core/Detach.h"
#include "core/Sleeper.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/AppModel.h"

#include <QPointer>

#include <exception>

using namespace std::chrono_literals;

namespace {

const QString successSymbol = QStringLiteral("checkmark.circle.fill");
const QString failureSymbol = QStringLiteral("exclamationmark.triangle.fill");
const QString installProgressTitle =
    QStringLiteral("Installing the Docker runtime (one-time, ~1–2 min)…");
const QString stillInstallingText =
    QStringLiteral("Still installing the Docker runtime — try again in a minute.");

// A bucket without a pocId is asked about under the scope "local".
QString scopeOf(const BucketSummary& bucket)
{
    return bucket.pocId.value_or(QStringLiteral("local"));
}

// Sleeps; a sleep that fails or is cancelled counts as slept.
QCoro::Task<> sleepThrough(core::Sleeper* sleeper, std::chrono::milliseconds duration,
                           core::CancelToken token = {})
{
    // Callers test the token and the part themselves after a sleep, so an early wake needs no
    // error of its own. Let out, the exception would end watch in mid-loop with the editor still
    // marked busy.
    try {
        co_await sleeper->sleep(duration, std::move(token));
    } catch (const std::exception&) {
    }
}

} // namespace

// The tasks of the actions. They hold the part through a QPointer: after every wait they stop
// when the editor has gone. The Runner model and the sleeper outlive them.
struct ComposeLifecycleTasks {
    using Self = QPointer<ComposeLifecycle>;

    // Takes its parameters by value, as the other tasks do: the coroutine frame keeps them through
    // the waits, while a reference to a caller's local would dangle after the first one.
    static QCoro::Task<> lifecycle(Self self, AppModel* model, core::Sleeper* sleeper,
                                   BucketSummary bucket, QString title,
                                   ComposeLifecycle::Operation operation)
    {
        // poll gets a copy of this token. The cancel after the operation has to reach that copy,
        // to end its sleep and to make it drop an answer still under way.
        core::CancelToken poller;
        if (ComposeLifecycle::pollsStartProgress(title))
            core::detach(poll(self, model, sleeper, bucket, title, poller), "start progress");
        co_await operation();
        poller.cancel();
        if (!self)
            co_return;
        // An install under way shows itself in two ways: Recreate's "down" step sets
        // m_awaitingRuntime, while a plain start or stop leaves a last error that opens with
        // installingPrefix.
        const std::optional<QString> error = model->lastError();
        const bool installing = self->m_awaitingRuntime ||
                                (error && error->startsWith(ComposeLifecycle::installingPrefix));
        // A refusal wins over the install signs, because it is already a final answer to show.
        if (!installing || self->m_refusal) {
            self->showLifecycleOutcome(title);
            co_return;
        }
        // Once: a second "installing" answer ends in the ordinary outcome.
        self->watchProvisioning([self, title, operation]() -> QCoro::Task<> {
            if (!self)
                co_return;
            // Clears the first attempt's m_awaitingRuntime. Left set, it would turn even a
            // successful retry into the "still installing" toast below.
            self->resetOutcome();
            co_await operation();
            if (self) {
                if (self->m_awaitingRuntime && !self->m_refusal)
                    self->m_refusal = stillInstallingText;
                self->showLifecycleOutcome(title);
            }
        });
    }

    static QCoro::Task<> poll(Self self, AppModel* model, core::Sleeper* sleeper,
                              BucketSummary bucket, QString title, core::CancelToken token)
    {
        // The first request goes out at once and each later one 1.5 s after the previous answer
        // was handled, so one poll has at most one request pending however slow the guest is.
        while (!token.isCancelled() && self) {
            const std::optional<ComposeStartProgress> progress =
                co_await model->startProgress(bucket.id, scopeOf(bucket));
            // An answer that comes after the action ended never replaces its outcome.
            if (token.isCancelled() || !self)
                co_return;
            // Without an answer the status keeps the progress it showed last.
            if (progress) {
                self->m_editor.setStatus(app::StatusKind::progress(
                    ComposeLifecycle::progressTitle(title, bucket.type), *progress));
            }
            co_await sleepThrough(sleeper, ComposeLifecycle::startProgressInterval, token);
        }
    }

    // Sleeps before each check, so 90 checks at 4 s give the install about six minutes plus the
    // time of the requests. A missing answer, or a state other than "failed", uses up one check
    // and the loop goes on. Failure and giving up clear the busy flag here; on success it stays
    // set and the retried action clears it.
    static QCoro::Task<> watch(Self self, AppModel* model, core::Sleeper* sleeper,
                               std::function<QCoro::Task<>()> thenRetry)
    {
        for (int check = 1;; ++check) {
            co_await sleepThrough(sleeper, ComposeLifecycle::dockerCheckInterval);
            if (!self)
                co_return;
            const std::optional<DockerRuntimeStatus> runtime =
                co_await model->dockerRuntimeStatus();
            if (!self)
                co_return;
            if (runtime && runtime->installed) {
                co_await thenRetry();
                co_return;
            }
            if (runtime && runtime->state == u"failed") {
                self->m_editor.setComposeBusy(false);
                self->setToast(u"Docker runtime install failed — " +
                               runtime->error.value_or(QStringLiteral("see Logs")) + u'.');
                co_return;
            }
            if (check >= ComposeLifecycle::dockerCheckLimit) {
                self->m_editor.setComposeBusy(false);
                self->setToast(stillInstallingText);
                co_return;
            }
        }
    }

    // Sends one compose action and shows its result. `retried` is true only on the call made after
    // a runtime watch, which limits an action to two attempts.
    static QCoro::Task<> composeAction(Self self, AppModel* model, BucketSummary bucket,
                                       QString action, QString title, bool retried)
    {
        const std::optional<ComposeActionResult> result =
            co_await model->composeAction(bucket, action);
        if (!self)
            co_return;
        if (result && result->provisioning.value_or(false)) {
            if (!retried) {
                // Returns with the busy flag still set, so the buttons stay guarded during the
                // watch. The retry starts a new task, and the watch ends right after launching it.
                self->watchProvisioning([self, action, title]() -> QCoro::Task<> {
                    if (self)
                        self->startComposeAction(action, title, true);
                    co_return;
                });
                co_return;
            }
            // The guest is still installing after the one retry: no second watch.
            self->m_editor.setComposeBusy(false);
            self->setToast(stillInstallingText);
            co_return;
        }
        self->m_editor.setComposeBusy(false);
        // A result without success means the guest ran the action and it failed, so the toast
        // points to the logs. No result at all means the call itself failed, and the model's last
        // error says why.
        if (result && result->success)
            self->setHud(ComposeLifecycle::pastTense(title));
        else if (result)
            self->setToast(title + u" reported an error — open Logs for details.");
        else
            self->setToast(ComposeLifecycle::failureText(
                title, model->lastError().value_or(QStringLiteral("unknown error"))));
    }

    // "down", then a start, only when the guest took the stack down.
    static QCoro::Task<> recreate(Self self, AppModel* model, BucketSummary bucket)
    {
        const std::optional<ComposeActionResult> down =
            co_await model->composeAction(bucket, QStringLiteral("down"));
        if (!self)
            co_return;
        if (down && down->provisioning.value_or(false)) {
            // No start is tried. lifecycle sees this flag once the operation returns, watches the
            // install, and then runs the whole operation again, "down" included.
            self->m_awaitingRuntime = true;
            co_return;
        }
        if (!down) {
            self->m_refusal = ComposeLifecycle::failureText(
                QStringLiteral("Recreate"),
                model->lastError().value_or(QStringLiteral("unknown error")));
            co_return;
        }
        if (!down->success) {
            self->m_refusal = QStringLiteral("Recreate reported an error — open Logs for details.");
            co_return;
        }
        // A failed start is not recorded here; lifecycle finds it in the model's last error.
        co_await model->start(bucket);
    }
};

// Opens in lower case because failureText puts it after the dash. Its 81 characters fit uncut even
// behind "Recreate failed — ", which takes 18 of the 140.
const QString ComposeLifecycle::missingRuntimeText =
    QStringLiteral("the Docker runtime is not installed yet. Update installs it (one-time, "
                   "~1–2 min).");
// Compared with the start of the guest's error text. An install message worded differently would
// be shown as a plain failure, with no watch and no retry.
const QString ComposeLifecycle::installingPrefix = QStringLiteral("Installing the Docker runtime");

// The editor is also the Qt parent, so destroying the editor destroys this part and clears the
// QPointers its tasks hold.
ComposeLifecycle::ComposeLifecycle(ConfigEditor& editor)
    : QObject(&editor)
    , m_editor(editor)
{
}

ComposeLifecycle::~ComposeLifecycle() = default;

void ComposeLifecycle::setSleeper(core::Sleeper* sleeper)
{
    m_sleeper = sleeper;
}

QString ComposeLifecycle::progressTitle(const QString& title,
                                        const std::optional<QString>& bucketType)
{
    // A bucket without a type equals neither compose type and gets the plain "Starting…".
    if (title == u"Run") {
        const bool compose = bucketType == QStringLiteral("docker") ||
                             bucketType == QStringLiteral("docker-compose");
        return compose ? QStringLiteral("Starting the stack…") : QStringLiteral("Starting…");
    }
    if (title == u"Stop")
        return QStringLiteral("Stopping…");
    if (title == u"Down")
        return QStringLiteral("Taking the stack down…");
    if (title == u"Recreate")
        return QStringLiteral("Recreating…");
    if (title == u"Update")
        return QStringLiteral("Pulling images…");
    // A title not listed above still reads sensibly: "Restart" becomes "Restart…".
    return title + u'…';
}

QString ComposeLifecycle::pastTense(const QString& title)
{
    if (title == u"Run")
        return QStringLiteral("Running");
    if (title == u"Stop")
        return QStringLiteral("Stopped");
    if (title == u"Down")
        return QStringLiteral("Stack down");
    if (title == u"Recreate")
        return QStringLiteral("Recreated");
    if (title == u"Update")
        return QStringLiteral("Updated");
    return title + QStringLiteral(" done");
}

// The limit covers the whole text, not the error alone: "Run failed — " takes 13 characters, which
// leaves 127 for the error. Counting code points keeps the cut from splitting a surrogate pair.
QString ComposeLifecycle::failureText(const QString& title, const QString& error)
{
    const QString text = title + QStringLiteral(" failed — ") + error;
    // Characters as the reader counts them, not UTF-16 units.
    const QList<uint> characters = text.toUcs4();
    if (characters.size() <= failureTextLimit)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()),
                             failureTextLimit);
}

bool ComposeLifecycle::isRunningState(RollupState state)
{
    return state == RollupState::running || state == RollupState::starting ||
           state == RollupState::degraded;
}

QString ComposeLifecycle::runHelp(RollupState state)
{
    return isRunningState(state) ? QStringLiteral("This stack is already running.")
                                 : QStringLiteral("Start the stack (docker compose up). Brings "
                                                  "every service up on its allocated port.");
}

bool ComposeLifecycle::pollsStartProgress(const QString& title)
{
    return title == u"Run" || title == u"Recreate";
}

// Busy and the first status are set before the task is created, because a QCoro task runs at once
// up to its first wait. Set afterwards, they could overwrite what the task had already shown.
void ComposeLifecycle::runLifecycleAction(const QString& title, Operation operation)
{
    Q_ASSERT(m_sleeper);
    resetOutcome();
    m_editor.setComposeBusy(true);
    m_editor.setStatus(app::StatusKind::progress(progressTitle(title, m_editor.bucket().type)));
    core::detach(ComposeLifecycleTasks::lifecycle(this, &m_editor.model(), m_sleeper,
                                                  m_editor.bucket(), title, std::move(operation)),
                 "lifecycle action");
}

void ComposeLifecycle::runComposeDiagnostic(const QString& action, const QString& title)
{
    startComposeAction(action, title, false);
}

// Serves both the button press and the retry after a watch; the retry puts the action's own title
// back in place of the install title.
void ComposeLifecycle::startComposeAction(const QString& action, const QString& title, bool retried)
{
    m_editor.setComposeBusy(true);
    m_editor.setStatus(app::StatusKind::progress(progressTitle(title, m_editor.bucket().type)));
    core::detach(ComposeLifecycleTasks::composeAction(this, &m_editor.model(), m_editor.bucket(),
                                                      action, title, retried),
                 "compose action");
}

void ComposeLifecycle::run()
{
    AppModel* model = &m_editor.model();
    const BucketSummary bucket = m_editor.bucket();
    // The operation holds its own copy of the bucket and the model pointer, so it can be run a
    // second time after a watch without reading the editor.
    runLifecycleAction(QStringLiteral("Run"), [model, bucket] { return model->start(bucket); });
}

void ComposeLifecycle::stop()
{
    AppModel* model = &m_editor.model();
    const BucketSummary bucket = m_editor.bucket();
    runLifecycleAction(QStringLiteral("Stop"), [model, bucket] { return model->stop(bucket); });
}

void ComposeLifecycle::update()
{
    runComposeDiagnostic(QStringLiteral("pull"), QStringLiteral("Update"));
}

void ComposeLifecycle::down()
{
    runComposeDiagnostic(QStringLiteral("down"), QStringLiteral("Down"));
}

void ComposeLifecycle::recreate()
{
    runLifecycleAction(QStringLiteral("Recreate"), recreateOperation());
}

// Unlike Run and Stop, the operation reads the editor's bucket each time it is called, so a retry
// works with the bucket as it is then.
ComposeLifecycle::Operation ComposeLifecycle::recreateOperation()
{
    QPointer<ComposeLifecycle> self(this);
    AppModel* model = &m_editor.model();
    return [self, model]() -> QCoro::Task<> {
        // The caller awaits whatever comes back, so a part that has gone answers with a task that
        // is already finished.
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return ComposeLifecycleTasks::recreate(self, model, self->m_editor.bucket());
    };
}

void ComposeLifecycle::resetOutcome()
{
    m_refusal.reset();
    m_awaitingRuntime = false;
}

// Picks the outcome in a fixed order: the refusal first, then the model's last error, and success
// only when neither is there. The final reset leaves no refusal behind for the next action.
void ComposeLifecycle::showLifecycleOutcome(const QString& title)
{
    m_editor.setComposeBusy(false);
    if (m_refusal) {
        setToast(*m_refusal);
    } else if (const std::optional<QString> error = m_editor.model().lastError()) {
        // The guest has no Docker runtime yet: say how to get it, not only that it is missing.
        setToast(error->contains(QStringLiteral("Docker runtime is not installed"),
                                 Qt::CaseInsensitive)
                     ? failureText(title, missingRuntimeText)
                     : failureText(title, *error));
    } else {
        setHud(pastTense(title));
    }
    resetOutcome();
}

// Replaces the action's progress title with the install title and keeps the editor busy until the
// watch or its retry ends.
void ComposeLifecycle::watchProvisioning(std::function<QCoro::Task<>()> thenRetry)
{
    Q_ASSERT(m_sleeper);
    m_editor.setStatus(app::StatusKind::progress(installProgressTitle));
    m_editor.setComposeBusy(true);
    core::detach(
        ComposeLifecycleTasks::watch(this, &m_editor.model(), m_sleeper, std::move(thenRetry)),
        "Docker runtime watch");
}

void ComposeLifecycle::setHud(const QString& title)
{
    m_editor.setStatus(app::StatusKind::hud(successSymbol, title, QStringLiteral("green")));
}

void ComposeLifecycle::setToast(const QString& message)
{
    m_editor.setStatus(app::StatusKind::toast(failureSymbol, message, QStringLiteral("Logs"),
                                              QStringLiteral("red")));
}
