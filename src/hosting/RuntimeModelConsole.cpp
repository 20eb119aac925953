// The runtime model as the console's source: the bounded pre-attach buffer, keystrokes, and the
// debounced terminal-size push to the guest.

#include "RuntimeModel.h"

#include "OstrelSecret.h"

#include "core/Detach.h"
#include "core/Sleeper.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace hosting {

namespace {

using namespace std::chrono_literals;

constexpr auto resizeDebounce = 100ms;
constexpr auto resizeRetryDelay = 250ms;
constexpr int resizeTimeoutMs = 60'000;

} // namespace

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
    if (!m_preAttachBuffer.isEmpty() && m_terminalFeed)
        m_terminalFeed(m_preAttachBuffer.take());
}

void RuntimeModel::sendConsole(const QString& text)
{
    if (m_shellReady && m_controller)
        m_controller->sendShellInput(text);
}

void RuntimeModel::resizeConsole(int columns, int rows)
{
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
    if (m_terminalResizeTask) {
        m_terminalResizeTask->cancel();
        m_terminalResizeTask.reset();
    }
    // The request in flight is abandoned at once.
    if (m_resizeReply)
        m_resizeReply->abort();
}

void RuntimeModel::scheduleTerminalResize()
{
    cancelTerminalResize();
    if (!m_shellReady || !m_terminalSize)
        return;
    core::CancelToken token;
    m_terminalResizeTask = token;
    core::detach(runTerminalResize(QPointer<RuntimeModel>(this), *m_terminalSize, token),
                 "terminal size push");
}

QCoro::Task<void> RuntimeModel::runTerminalResize(QPointer<RuntimeModel> model, TerminalSize size,
                                                  core::CancelToken token)
{
    core::Sleeper& sleeper = model && model->m_environment.sleeper ? *model->m_environment.sleeper
                                                                   : core::defaultSleeper();
    try {
        co_await sleeper.sleep(resizeDebounce, token);
        for (int attempt = 1; attempt <= resizeAttempts; ++attempt) {
            if (token.isCancelled() || !model)
                co_return;
            const bool pushed = co_await model->pushTerminalSize(size, token);
            if (pushed || token.isCancelled() || !model)
                co_return;
            if (attempt < resizeAttempts)
                co_await sleeper.sleep(resizeRetryDelay, token);
        }
    } catch (const core::CancelledError&) {
        // a newer size, a lost shell or the model's end: nothing more to push
    }
}

QUrl RuntimeModel::terminalResizeURL() const
{
    if (m_environment.terminalResizeURL)
        return *m_environment.terminalResizeURL;
    return QUrl(QStringLiteral("http://127.0.0.1:%1/hosting/terminal/resize")
                    .arg(m_environment.apiHostPort));
}

QCoro::Task<bool> RuntimeModel::pushTerminalSize(TerminalSize size, core::CancelToken token)
{
    QNetworkRequest request(terminalResizeURL());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Read for every attempt: a rotated secret counts from the next request on.
    request.setRawHeader("X-Tarnwick-Secret", secret().current().toUtf8());
    request.setTransferTimeout(resizeTimeoutMs);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("columns"), size.columns},
                                                      {QStringLiteral("rows"), size.rows}})
                                .toJson(QJsonDocument::Compact);
    QNetworkReply* reply = m_network->post(request, body);
    m_resizeReply = reply;
    const QPointer<QNetworkReply> guard(reply);
    co_await reply; // `this` may be gone after this point: use only locals
    if (!guard)
        co_return false;
    reply->deleteLater();
    if (token.isCancelled())
        co_return false;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool ok = status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
    co_return ok;
}

} // namespace hosting
