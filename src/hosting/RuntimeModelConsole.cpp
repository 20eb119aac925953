// The runtime model as the console's source: the bounded pre-attach buffer, keystrokes, and the
// debounced terminal-size push to the guest.

#include "RuntimeModel.h"

#include "core/Detach.h"
#include "core/Sleeper.h"
#include "guest-api/BucketAPIClient.h"

namespace hosting {

namespace {

using namespace std::chrono_literals;

constexpr auto resizeDebounce = 100ms;
// Waited between tries but not after the last, so eight refused tries add 7 × 250 ms = 1.75 s to
// the requests' own time.
constexpr auto resizeRetryDelay = 250ms;

} // namespace

// A terminal moves down on a line feed without returning to the first column, so "a\nb" goes out
// as "a\r\nb". No newline is added at the end; a caller that wants one must include it.
void RuntimeModel::writeConsoleLine(const QString& line)
{
    QString text = line;
    text.replace(u'\n', QStringLiteral("\r\n"));
    emitText(text);
}

void RuntimeModel::emitText(const QString& text)
{
    if (m_terminalFeed) {
        m_terminalFeed(text);
        return;
    }
    m_preAttachBuffer.append(text);
}

void RuntimeModel::attachTerminal(Feed feed, Reset reset)
{
    m_terminalReset = std::move(reset);
    m_terminalFeed = std::move(feed);
    // An empty feed leaves the buffered text in place, and emitText() goes on collecting until a
    // later attach brings a real one.
    if (!m_preAttachBuffer.isEmpty() && m_terminalFeed)
        m_terminalFeed(m_preAttachBuffer.take());
}

void RuntimeModel::sendConsole(const QString& text)
{
    // Keystrokes typed before the shell is ready are dropped, not queued.
    if (m_shellReady && m_controller)
        m_controller->sendShellInput(text);
}

void RuntimeModel::resizeConsole(int columns, int rows)
{
    // A size out of range is ignored whole, not clamped: 19 columns by 40 rows leaves the last
    // accepted size in force.
    if (columns < minColumns || columns > maxColumns || rows < minRows || rows > maxRows)
        return;
    m_terminalSize = TerminalSize{columns, rows};
    scheduleTerminalResize();
}

void RuntimeModel::clearConsole()
{
    if (m_terminalReset)
        m_terminalReset();
    m_preAttachBuffer.clear();
}

void RuntimeModel::cancelTerminalResize()
{
    // Also abandons the request in flight.
    if (m_terminalResizeTask) {
        m_terminalResizeTask->cancel();
        m_terminalResizeTask.reset();
    }
}

void RuntimeModel::scheduleTerminalResize()
{
    // The old push ends first even when no new one can start; without a ready shell the size just
    // stays in m_terminalSize.
    cancelTerminalResize();
    if (!m_shellReady || !m_terminalSize)
        return;
    core::CancelToken token;
    m_terminalResizeTask = token;
    core::detach(runTerminalResize(QPointer<RuntimeModel>(this), *m_terminalSize, token),
                 "terminal size push");
}

// Static and holding only a QPointer, since the model can be destroyed during a wait; hence the
// check before each use of it.
QCoro::Task<void> RuntimeModel::runTerminalResize(QPointer<RuntimeModel> model, TerminalSize size,
                                                  core::CancelToken token)
{
    if (!model)
        co_return;
    // The environment's sleeper outlives the model.
    core::Sleeper& sleeper = *model->m_environment.sleeper;
    try {
        co_await sleeper.sleep(resizeDebounce, token);
        for (int attempt = 1; attempt <= resizeAttempts; ++attempt) {
            if (token.isCancelled() || !model)
                co_return;
            try {
                auto push = model->m_localAPI->resizeTerminal(size.columns, size.rows, token);
                co_await std::move(push);
                co_return;
            } catch (const BucketAPIClient::ClientError&) {
                // refused or not reached: tried again below
            }
            if (token.isCancelled() || !model)
                co_return;
            if (attempt < resizeAttempts)
                co_await sleeper.sleep(resizeRetryDelay, token);
        }
    } catch (const core::CancelledError&) {
        // a newer size, a lost shell or the model's end: nothing more to push
    }
}

} // namespace hosting
