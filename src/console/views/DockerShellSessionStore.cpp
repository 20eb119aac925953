/*
 * Keeps each Runner's shell apart from its page. The store makes a state per Runner id on first
 * request, and the state's setters turn changes into signals that a page can redraw from. Stopping
 * goes through the reader: cancelling marks its token and aborts its request, whose end then
 * clears the fields. Opening and stopping sessions on the guest is left to the callers.
 */
#include "DockerShellSessionStore.h"

#include <QNetworkReply>

void DockerShellReader::cancel()
{
    // The token is set first, because abort() emits finished before it returns, and the handler
    // there reads the token to tell a cancelled stream from a failed one.
    token.cancel();
    if (reply)
        reply->abort();
}

DockerShellSessionState::DockerShellSessionState(OstrelTerminalHost::OpenURL openURL,
                                                 QObject* parent)
    : QObject(parent)
    , m_host(std::make_unique<OstrelTerminalHost>(std::move(openURL)))
{
    m_host->view()->setObjectName(QStringLiteral("dockerShellTerminal"));
}

DockerShellSessionState::~DockerShellSessionState()
{
    // A copy: the reader's end may let go of the field's handle.
    if (const ReaderHandle reader = m_sseTask)
        reader->cancel();
}

void DockerShellSessionState::setFeed(Feed feed)
{
    // Two std::function values cannot be compared, so there is no test for an equal value here.
    m_feed = std::move(feed);
    emit feedChanged();
}

void DockerShellSessionState::setResetTerminal(Reset reset)
{
    m_resetTerminal = std::move(reset);
    emit resetTerminalChanged();
}

void DockerShellSessionState::setContainers(const QStringList& containers)
{
    if (containers == m_containers)
        return;
    m_containers = containers;
    emit containersChanged();
}

void DockerShellSessionState::setSelectedContainer(const QString& container)
{
    if (container == m_selectedContainer)
        return;
    m_selectedContainer = container;
    emit selectedContainerChanged();
}

void DockerShellSessionState::setSessionId(const std::optional<QString>& id)
{
    if (id == m_sessionId)
        return;
    m_sessionId = id;
    emit sessionIdChanged();
}

void DockerShellSessionState::setError(const std::optional<QString>& error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

void DockerShellSessionState::setStarting(bool starting)
{
    if (starting == m_starting)
        return;
    m_starting = starting;
    emit startingChanged();
}

void DockerShellSessionState::setSseTask(ReaderHandle task)
{
    // Handles compare by identity, so a fresh reader for the same session counts as a change.
    if (task == m_sseTask)
        return;
    m_sseTask = std::move(task);
    emit sseTaskChanged();
}

DockerShellSessionStore::DockerShellSessionStore(OstrelTerminalHost::OpenURL openURL)
    : m_openURL(std::move(openURL))
{
}

// Members are destroyed in reverse order: the network session goes first and takes its replies
// along, so the states' readers then find their reply pointers null.
DockerShellSessionStore::~DockerShellSessionStore() = default;

DockerShellSessionState& DockerShellSessionStore::session(const QString& bucketId)
{
    // A new id inserts an empty pointer, filled just below. The state lives on the heap, so
    // references handed out stay valid while other Runners are added.
    auto& entry = m_sessions[bucketId];
    if (!entry)
        entry = std::make_unique<DockerShellSessionState>(m_openURL);
    return *entry;
}

QList<std::pair<QString, QString>>
DockerShellSessionStore::connectedSessionIds(const QString& except) const
{
    QList<std::pair<QString, QString>> connected;
    for (const auto& [id, state] : m_sessions) {
        if (id != except && state->sessionId())
            connected.append({id, *state->sessionId()});
    }
    return connected;
}

void DockerShellSessionStore::markDisconnected(const QString& bucketId)
{
    const auto it = m_sessions.find(bucketId);
    if (it == m_sessions.end())
        return;
    DockerShellSessionState& state = *it->second;
    // Aborting may already clear both fields through the finished handler; the setters below cover
    // a reader whose request is gone, and do nothing otherwise.
    if (const auto reader = state.sseTask())
        reader->cancel();
    state.setSseTask(nullptr);
    state.setSessionId(std::nullopt);
}

QNetworkAccessManager& DockerShellSessionStore::streamSession()
{
    if (!m_streamSession) {
        // Nothing of a stream is cached or kept, and no deadline ends a quiet shell.
        m_streamSession = std::make_unique<QNetworkAccessManager>();
        m_streamSession->setTransferTimeout(0);
    }
    return *m_streamSession;
}

QUrl DockerShellSessionStore::streamAddress(const QUrl& address) const
{
    return m_streamAddress ? m_streamAddress(address) : address;
}
