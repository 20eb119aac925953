/*
 * Runs a container shell in a Runner's terminal. Unless a session is already there, the page first
 * asks for the containers. Connect goes through startSession, which ends other Runners' shells and
 * hands over to openShellSession; that stores the new id and starts watchShellSession. Output
 * lines are parsed and passed to the state's feed, while typed text queues in the state until
 * writeShellInput sends it. These steps are coroutines or network callbacks, so they hold guarded
 * pointers. The page redraws in refresh, driven by the state's signals.
 */
#include "DockerShellView.h"

#include "DockerShellSessionStore.h"
#include "OstrelTerminalView.h"

#include "widgets/SymbolView.h"
#include "core/Detach.h"
#include "core/Error.h"
#include "core/Json.h"
#include "core/LineSplitter.h"
#include "hosting/views/ActivitySpinner.h"
#include "runners/AppModel.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor shellGreen = ViewStyle::green();
const QColor shellRed(255, 59, 48);

// Where the shell's asynchronous steps act: every pointer is checked after each wait.
struct ShellContext {
    QPointer<AppModel> model;
    QPointer<DockerShellSessionState> state;
    // Belongs to the store. The input writer leaves it null, since it opens no stream.
    QPointer<QNetworkAccessManager> streams;
    DockerShellSessionStore::StreamAddress address;
    BucketSummary bucket;
};

QFont shellCaptionFont()
{
    QFont font = QApplication::font();
    // A 10-point application font gives 8.5 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QColor shellSecondaryColor(const QWidget* widget)
{
    return ViewStyle::secondaryColor(widget);
}

void setLabelColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The terminal's black ground, with rounded corners.
class ShellTerminalArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, Qt::black);
    }
};

// The session is over, unless the state has moved on to a newer reader or session.
void endShellReader(const ShellContext& context, const DockerShellSessionState::ReaderHandle& self,
                    const QString& sessionId)
{
    DockerShellSessionState* state = context.state;
    // An old stream that finishes late meets a different handle here and leaves the newer reader
    // and its session alone.
    if (!state || state->sseTask() != self)
        return;
    state->setSseTask(nullptr);
    if (state->sessionId() == sessionId)
        state->setSessionId(std::nullopt);
}

// Reads one session's output stream until it ends, feeding its pieces to the state's terminal.
void watchShellSession(const ShellContext& context, const QString& sessionId)
{
    DockerShellSessionState* state = context.state;
    if (!state)
        return;
    auto reader = std::make_shared<DockerShellReader>();
    // Stored before the request is made, so that the handlers below find their own reader in the
    // state when they end it.
    state->setSseTask(reader);
    if (!context.model || !context.streams) {
        state->setError(QStringLiteral("SSE stream unavailable"));
        return;
    }
    QUrl address = context.model->shellReadURL(context.bucket, sessionId);
    if (context.address)
        address = context.address(address);
    QNetworkRequest request(address);
    request.setTransferTimeout(0); // a quiet shell is not cut off
    QNetworkReply* reply = context.streams->get(request);
    // A guarded pointer: the reply is deleted after it finishes, and from then on cancel() just
    // sets the token.
    reader->reply = reply;

    // What the guest sends without a line end is held only up to the splitter's bound.
    reply->setReadBufferSize(core::LineSplitter::defaultLimit);
    // Shared by both handlers below: `lines` carries an unfinished line from one read to the next,
    // and `ended` lets just the first handler that sees the end act on it.
    struct Progress {
        core::LineSplitter lines;
        bool ended = false;
    };
    auto progress = std::make_shared<Progress>();
    // Takes the complete lines of what arrived (all of it once the body ended) and acts on
    // each. False once the session is over.
    auto consume = [context, reader, progress](const QByteArray& bytes, bool atEnd) {
        for (const QByteArray& raw : progress->lines.take(bytes, atEnd)) {
            // Tested for each line, since one read can bring several and output of a cancelled
            // session must not reach a terminal that was reset for the next one.
            if (reader->token.isCancelled())
                return false;
            const DockerShellView::StreamLine parsed =
                DockerShellView::parseStreamLine(QString::fromUtf8(raw));
            if (parsed.kind == DockerShellView::StreamLine::Kind::close)
                return false;
            // Without a feed the piece is dropped and the stream goes on.
            if (parsed.kind == DockerShellView::StreamLine::Kind::data && context.state &&
                context.state->feed())
                context.state->feed()(parsed.text);
        }
        return true;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, progress, consume, context, reader, sessionId] {
                         if (progress->ended)
                             return;
                         if (!consume(reply->readAll(), false)) {
                             // Set before abort(), which emits finished at once; that handler then
                             // does no more than schedule the reply's deletion.
                             progress->ended = true;
                             endShellReader(context, reader, sessionId);
                             reply->abort();
                         }
                     });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, progress, consume, context, reader, sessionId] {
            // Scheduled ahead of the returns below, so each way out frees the reply.
            reply->deleteLater();
            if (progress->ended)
                return;
            progress->ended = true;
            // Picks up what arrived since the last readyRead, including a last line without a line
            // end. An aborted reply is already closed and has nothing to read.
            const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
            const QNetworkReply::NetworkError error = reply->error();
            const bool answered =
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            // An error status of the guest is a body like any other.
            const bool statusError =
                answered && ((error >= 201 && error <= 299) || (error >= 401 && error <= 499));
            // Qt numbers the errors for 4xx answers from 201 and those for 5xx answers from 401. A
            // 404 (error 203) or a 500 (error 401) therefore has its rest parsed and ends the
            // session without a message, while a connection dropped midway (error 2) skips the
            // parse and is reported below.
            if (!reader->token.isCancelled() && (error == QNetworkReply::NoError || statusError))
                consume(rest, true);
            if (reader->token.isCancelled()) {
                endShellReader(context, reader, sessionId);
                return;
            }
            if (error != QNetworkReply::NoError && !statusError) {
                // With no HTTP status at all, the reader's handle stays in the state too, so
                // resumeReader does not try this session again by itself.
                if (!answered) {
                    // The session stays; Reconnect opens a new one.
                    if (context.state)
                        context.state->setError(QStringLiteral("SSE stream unavailable"));
                    return;
                }
                if (context.state)
                    context.state->setError(QStringLiteral("SSE stream ended: ") +
                                            reply->errorString());
            }
            endShellReader(context, reader, sessionId);
        });
}

// Both parameters are taken by value so that they live in the coroutine's frame; references could
// dangle after the first wait.
QCoro::Task<void> loadShellContainers(QPointer<DockerShellView> page, ShellContext context)
{
    // Starts a reader only for a session that has none, because a second one would feed the same
    // terminal.
    auto resumeReader = [&context] {
        DockerShellSessionState* state = context.state;
        if (state && state->sessionId() && !state->sseTask())
            watchShellSession(context, *state->sessionId());
    };
    if (!context.state || !context.model)
        co_return;
    // An open session keeps the container list and choice it was started with; the guest is not
    // asked again.
    if (context.state->sessionId()) {
        resumeReader();
        co_return;
    }
    QStringList containers = co_await context.model->shellContainers(context.bucket);
    // The page may have closed during the wait. The answer is then dropped, and a later page
    // without a session asks afresh.
    if (!page || !context.state)
        co_return;
    // With no containers reported, the Runner's id stands in as the one container. The menu stays
    // hidden for a single entry, but Connect has a name to work with.
    if (containers.isEmpty())
        containers = {context.bucket.id};
    context.state->setContainers(containers);
    // An earlier choice survives while it is still listed: with "db" chosen, the list web, db
    // keeps it, whereas web alone moves the choice to "web".
    if (!containers.contains(context.state->selectedContainer()))
        context.state->setSelectedContainer(containers.first());
    resumeReader();
}

// Closes the Runner's own earlier session, then opens one in the selected container.
QCoro::Task<void> openShellSession(ShellContext context, std::optional<QString> previous)
{
    if (previous && context.model) {
        co_await context.model->stopShell(context.bucket, *previous);
    }
    if (!context.state)
        co_return;
    // startSession has set the starting flag, so an exit that leaves it set would keep the Connect
    // button disabled.
    if (!context.model) {
        context.state->setStarting(false);
        co_return;
    }
    try {
        const QString container = context.state->selectedContainer();
        const ShellSession session =
            co_await context.model->startShell(context.bucket, container, std::nullopt);
        if (!context.state)
            co_return;
        // The id is set before the flag is cleared. In the other order, refresh would run once
        // with neither set, showing the hint and enabling Connect for a moment.
        context.state->setSessionId(session.id);
        context.state->setStarting(false);
        watchShellSession(context, session.id);
    } catch (const core::Error& error) {
        if (!context.state)
            co_return;
        // The guest's own sentence, not the error's developer form.
        context.state->setError(QStringLiteral("Couldn't open shell: ") +
                                AppModel::friendlyServiceError(error));
        context.state->setStarting(false);
    }
}

// Sends the state's waiting pieces one after the other, each once the previous one is done.
QCoro::Task<void> writeShellInput(ShellContext context)
{
    while (context.state && context.model && !context.state->pendingWrites().isEmpty()) {
        // Taken off the queue and copied before the wait, as sendInput may append to the list
        // meanwhile. The loop tests the queue again after each write, so those pieces go out in
        // the same run.
        const auto [sessionId, text] = context.state->pendingWrites().takeFirst();
        if (context.state->sessionId() != sessionId)
            continue; // typed into a session that is over
        // A failed write is reported and its piece is not sent again; the loop goes on with the
        // next one.
        try {
            co_await context.model->shellWrite(context.bucket, sessionId, text);
        } catch (const core::Error& error) {
            if (context.state)
                context.state->setError(QStringLiteral("Shell write failed: ") +
                                        AppModel::friendlyServiceError(error));
        }
    }
    // Otherwise the next sendInput would believe a writer is at work and leave its text in the
    // queue.
    if (context.state)
        context.state->setWriting(false);
}

} // namespace

DockerShellView::StreamLine DockerShellView::parseStreamLine(const QString& line)
{
    if (line.startsWith(QStringLiteral("data: "))) {
        // The rest is one JSON string literal.
        try {
            // Skips the six characters of the prefix. Because a piece is JSON, a line break in it
            // is escaped and does not split the stream's line: `data: "a\nb"` is one line and
            // gives a, a line break and b. A number such as `data: 5`, or a broken literal, is
            // ignored.
            const core::json::Value literal = core::json::Object::parseValue(line.mid(6).toUtf8());
            if (!literal.raw().isString())
                return {};
            return {StreamLine::Kind::data, literal.raw().toString()};
        } catch (const core::json::DecodingError&) {
            return {};
        }
    }
    if (line.startsWith(QStringLiteral("event: close")))
        return {StreamLine::Kind::close, {}};
    return {};
}

// The store is held by plain reference and must outlive the page, while the model is guarded and
// may go away earlier.
DockerShellView::DockerShellView(BucketSummary bucket, AppModel& model,
                                 DockerShellSessionStore& sessions, QWidget* parent)
    : QWidget(parent)
    , m_bucket(std::move(bucket))
    , m_model(&model)
    , m_sessions(sessions)
{
    setObjectName(QStringLiteral("DockerShellView"));
    setWindowTitle(m_bucket.displayName());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 6, 12, 6);
    toolbar->setSpacing(8);
    m_containerMenu = new QComboBox(this);
    m_containerMenu->setObjectName(QStringLiteral("containerMenu"));
    m_containerMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Qt emits activated only when the user picks an entry, so the setCurrentIndex call in refresh
    // does not come back here.
    connect(m_containerMenu, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            state().setSelectedContainer(m_containerMenu->itemText(index));
    });
    toolbar->addWidget(m_containerMenu);
    m_statusSymbol = new SymbolView(QStringLiteral("terminal.fill"), shellGreen, 12, this);
    toolbar->addWidget(m_statusSymbol);
    m_spinner = new hosting::ActivitySpinner(this);
    m_spinner->setObjectName(QStringLiteral("shellSpinner"));
    toolbar->addWidget(m_spinner);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("shellStatus"));
    m_status->setFont(shellCaptionFont());
    m_status->setTextFormat(Qt::PlainText);
    toolbar->addWidget(m_status);
    toolbar->addStretch(1);
    m_connect = new QPushButton(this);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    m_connect->setIcon(
        SymbolView::icon(QStringLiteral("play.fill"), palette().color(QPalette::ButtonText)));
    connect(m_connect, &QPushButton::clicked, this, &DockerShellView::startSession);
    toolbar->addWidget(m_connect);
    column->addLayout(toolbar);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setEnabled(false);
    column->addWidget(divider);

    m_errorRow = new QWidget(this);
    auto* errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(12, 4, 12, 4);
    errorLine->setSpacing(4);
    errorLine->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), shellRed, 12, m_errorRow));
    m_error = new QLabel(m_errorRow);
    m_error->setObjectName(QStringLiteral("shellError"));
    m_error->setFont(shellCaptionFont());
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    setLabelColor(m_error, shellRed);
    errorLine->addWidget(m_error, 1);
    column->addWidget(m_errorRow);

    m_area = new ShellTerminalArea(this);
    m_area->setObjectName(QStringLiteral("shellTerminalArea"));
    m_area->setMinimumSize(200, 120);
    auto* areaLayout = new QVBoxLayout;
    areaLayout->setContentsMargins(8, 8, 8, 8);
    areaLayout->addWidget(m_area);
    column->addLayout(areaLayout, 1);

    DockerShellSessionState& shell = state();
    QPointer<DockerShellSessionState> weakState(&shell);
    // The view hands over its feed and clear functions, and they are kept in the state. The stream
    // reader therefore prints through the state and needs no pointer to this page.
    m_terminal = new OstrelTerminalView(
        shell.host(),
        [weakState](OstrelTerminalView::Feed feed, OstrelTerminalView::Clear clear) {
            if (!weakState)
                return;
            weakState->setFeed(std::move(feed));
            weakState->setResetTerminal(std::move(clear));
        },
        [this](const QString& text) { sendInput(text); }, [] {}, {}, m_area);
    m_hint = new QLabel(QString::fromUtf8(hintText), m_area);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setObjectName(QStringLiteral("shellHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents); // clicks reach the terminal
    setLabelColor(m_hint, QColor(255, 255, 255, 140));

    // refresh reads everything from the state, so one slot serves all these signals. The call
    // after the loop shows what an earlier page left there, for which no signal comes.
    for (auto signal :
         {&DockerShellSessionState::containersChanged,
          &DockerShellSessionState::selectedContainerChanged,
          &DockerShellSessionState::sessionIdChanged, &DockerShellSessionState::errorChanged,
          &DockerShellSessionState::startingChanged})
        connect(&shell, signal, this, &DockerShellView::refresh);
    refresh();

    ShellContext context{m_model, weakState, &m_sessions.streamSession(),
                         m_sessions.streamAddressMap(), m_bucket};
    core::detach(loadShellContainers(this, std::move(context)), "loading the shell's containers");
}

DockerShellView::~DockerShellView() = default;

DockerShellSessionState& DockerShellView::state() const
{
    return m_sessions.session(m_bucket.id);
}

void DockerShellView::refresh()
{
    const DockerShellSessionState& shell = state();
    const bool connected = shell.sessionId().has_value();
    const bool starting = shell.starting();
    const QStringList containers = shell.containers();

    // A single container leaves nothing to choose; its name then appears in the status label while
    // no shell is open or opening.
    m_containerMenu->setVisible(containers.size() >= 2);
    if (containers.size() >= 2) {
        QStringList items;
        for (int i = 0; i < m_containerMenu->count(); ++i)
            items.append(m_containerMenu->itemText(i));
        // The entries are rebuilt only when the names differ, so a refresh caused by an error or a
        // new session leaves them alone.
        if (items != containers) {
            m_containerMenu->clear();
            m_containerMenu->addItems(containers);
        }
        // A choice that is not in the list gives -1, which shows no entry. loadShellContainers can
        // cause this briefly, as it sets the list before the choice.
        m_containerMenu->setCurrentIndex(int(containers.indexOf(shell.selectedContainer())));
    }
    // A session stays in the container it was opened in, so the choice is locked until it ends.
    m_containerMenu->setEnabled(!connected);

    m_statusSymbol->setVisible(connected);
    m_spinner->setVisible(!connected && starting);
    if (connected) {
        m_status->setText(QStringLiteral("Connected"));
        setLabelColor(m_status, shellGreen);
    } else {
        m_status->setText(starting ? QStringLiteral("Opening…") : shell.selectedContainer());
        setLabelColor(m_status, shellSecondaryColor(this));
    }
    m_connect->setText(connected ? QStringLiteral("Reconnect") : QStringLiteral("Connect"));
    // Disabled during a start, so a second click cannot open another session, and before the
    // containers are known, when there is no name to send.
    m_connect->setEnabled(!starting && !shell.selectedContainer().isEmpty());

    m_errorRow->setVisible(shell.error().has_value());
    m_error->setText(shell.error().value_or(QString()));
    m_hint->setVisible(!connected && !starting);
    layoutArea();
}

void DockerShellView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutArea();
}

void DockerShellView::layoutArea()
{
    // The terminal and the hint are in no layout and are placed by hand. An area of 400 by 300
    // gives the terminal 384 by 284 at (8, 8), inside the rounded corners; the hint covers the
    // whole area and is raised above it.
    const QRect inset = m_area->rect().adjusted(8, 8, -8, -8);
    m_terminal->setGeometry(inset);
    m_hint->setGeometry(m_area->rect());
    m_hint->raise();
}

void DockerShellView::startSession()
{
    DockerShellSessionState& shell = state();
    // Runs refresh at once through the signal, so the button is disabled before the first wait.
    shell.setStarting(true);
    shell.setError(std::nullopt);
    if (shell.resetTerminal())
        shell.resetTerminal()();
    // The Runner's own earlier session is closed on the guest before the new one opens.
    const std::optional<QString> previous = shell.sessionId();
    // The id is copied beforehand because cancelling can clear it in the state: the aborted
    // reply's finished handler calls endShellReader within this call.
    if (const DockerShellSessionState::ReaderHandle reader = shell.sseTask())
        reader->cancel();
    const QList<BucketSummary> buckets = m_model ? m_model->buckets() : QList<BucketSummary>{};
    // The list is a copy, so marking a Runner disconnected does not disturb the loop, and its
    // session id is still at hand for the stop request. A Runner no longer among the buckets is
    // only forgotten locally. Without a model there are no buckets, so the pointer is not used.
    for (const auto& [otherId, otherSession] : m_sessions.connectedSessionIds(m_bucket.id)) {
        m_sessions.markDisconnected(otherId);
        const auto other = std::find_if(buckets.cbegin(), buckets.cend(),
                                        [&](const BucketSummary& b) { return b.id == otherId; });
        if (other != buckets.cend())
            core::detach(m_model->stopShell(*other, otherSession), "stopping a container shell");
    }
    ShellContext context{m_model, &shell, &m_sessions.streamSession(),
                         m_sessions.streamAddressMap(), m_bucket};
    core::detach(openShellSession(std::move(context), previous), "opening a container shell");
}

void DockerShellView::sendInput(const QString& text)
{
    DockerShellSessionState& shell = state();
    const std::optional<QString> sessionId = shell.sessionId();
    if (!sessionId)
        return;
    // The text is stored with its session id, so that the writer can drop it if another session
    // has taken over by the time its turn comes.
    shell.pendingWrites().append({*sessionId, text});
    if (shell.writing())
        return;
    // Set before the writer starts: text typed during its first wait then just joins the queue,
    // which keeps the order.
    shell.setWriting(true);
    ShellContext context{m_model, &shell, nullptr, {}, m_bucket};
    core::detach(writeShellInput(std::move(context)), "writing to a container shell");
}
