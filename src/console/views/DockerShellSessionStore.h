#pragma once

#include "OstrelTerminalHost.h"

#include "core/CancelToken.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// The reader of one shell session's output stream, as its owner sees it: it can be cancelled,
// and a cancelled reader stops at its next line, its request aborted.
struct DockerShellReader {
    core::CancelToken token;
    QPointer<QNetworkReply> reply;
    void cancel();
};

// What one Runner's container shell keeps beyond its page: its own terminal (with all it
// printed), the containers and the choice among them, the guest's session, the last error,
// whether a start is under way, the stream's reader and the input not yet written. Main thread
// only; equal values never notify, except the terminal's feed and reset, which always do.
class DockerShellSessionState final : public QObject {
    Q_OBJECT
public:
    using Feed = std::function<void(const QString&)>;
    using Reset = std::function<void()>;
    using ReaderHandle = std::shared_ptr<DockerShellReader>;

    explicit DockerShellSessionState(OstrelTerminalHost::OpenURL openURL = {},
                                     QObject* parent = nullptr);
    ~DockerShellSessionState() override;

    OstrelTerminalHost& host() const { return *m_host; }

    const Feed& feed() const { return m_feed; }
    void setFeed(Feed feed);
    const Reset& resetTerminal() const { return m_resetTerminal; }
    void setResetTerminal(Reset reset);
    QStringList containers() const { return m_containers; }
    void setContainers(const QStringList& containers);
    QString selectedContainer() const { return m_selectedContainer; }
    void setSelectedContainer(const QString& container);
    // Present while the Runner is connected.
    std::optional<QString> sessionId() const { return m_sessionId; }
    void setSessionId(const std::optional<QString>& id);
    std::optional<QString> error() const { return m_error; }
    void setError(const std::optional<QString>& error);
    bool starting() const { return m_starting; }
    void setStarting(bool starting);
    const ReaderHandle& sseTask() const { return m_sseTask; }
    void setSseTask(ReaderHandle task);

    // Typed pieces waiting to go to the guest, oldest first, each with the session it was
    // typed into; one write is outstanding at a time.
    QList<std::pair<QString, QString>>& pendingWrites() { return m_pendingWrites; }
    bool writing() const { return m_writing; }
    void setWriting(bool writing) { m_writing = writing; }

signals:
    void feedChanged();
    void resetTerminalChanged();
    void containersChanged();
    void selectedContainerChanged();
    void sessionIdChanged();
    void errorChanged();
    void startingChanged();
    void sseTaskChanged();

private:
    std::unique_ptr<OstrelTerminalHost> m_host;
    Feed m_feed;
    Reset m_resetTerminal;
    QStringList m_containers;
    QString m_selectedContainer;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_error;
    bool m_starting = false;
    ReaderHandle m_sseTask;
    QList<std::pair<QString, QString>> m_pendingWrites;
    bool m_writing = false;
};

// One shell state per Runner id, for the life of the main window, so a Runner's terminal and
// session survive its page. Entries are made on demand and never removed. Also holds the
// network session of the output streams, apart from the guest client's, so an open stream
// never holds back a write.
class DockerShellSessionStore final {
public:
    // Maps the guest's stream address to where it is reached (tests: the simulator's port).
    using StreamAddress = std::function<QUrl(const QUrl&)>;

    // `openURL` opens links clicked in the terminals; the desktop's handler when empty.
    explicit DockerShellSessionStore(OstrelTerminalHost::OpenURL openURL = {});
    ~DockerShellSessionStore();
    DockerShellSessionStore(const DockerShellSessionStore&) = delete;
    DockerShellSessionStore& operator=(const DockerShellSessionStore&) = delete;

    DockerShellSessionState& session(const QString& bucketId);
    // (Runner id, session id) of every other connected Runner.
    QList<std::pair<QString, QString>> connectedSessionIds(const QString& except) const;
    // Cancels the Runner's reader and forgets its session; asks nothing of the guest.
    void markDisconnected(const QString& bucketId);

    QNetworkAccessManager& streamSession();
    QUrl streamAddress(const QUrl& address) const;
    const StreamAddress& streamAddressMap() const { return m_streamAddress; }
    void setStreamAddress(StreamAddress map) { m_streamAddress = std::move(map); }

private:
    OstrelTerminalHost::OpenURL m_openURL;
    std::map<QString, std::unique_ptr<DockerShellSessionState>> m_sessions;
    std::unique_ptr<QNetworkAccessManager> m_streamSession;
    StreamAddress m_streamAddress;
};
