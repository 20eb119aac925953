#pragma once

#include <QList>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace app {

// One running application per user. The first launch holds a lock file and listens on a local
// socket beside it, both in the user's runtime folder and named after the user id. A later
// launch finds the lock held, hands its arguments to the running instance over the socket and
// is told to exit, before it has touched any file. A lock and socket left by a killed instance
// are taken over.
//
// Message: a 32-bit big-endian length, then the arguments as a QDataStream string list; the
// running instance answers one byte once it has taken them. Only a peer of the same user is
// heard.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this process is the instance; it listens for later launches
        handedOver, // another instance runs and has the arguments: exit now
        unreachable, // another instance holds the lock but does not answer
        tooLong      // another instance runs, and the arguments are more than a message holds:
                     // nothing was sent
    };

    static constexpr qint64 messageLimit = 64 * 1024;

    // `folder`: the user's runtime folder when empty ($XDG_RUNTIME_DIR, else a private folder
    // in the temporary folder). `name`: "velmora-<uid>" when empty. Without $XDG_RUNTIME_DIR
    // the folder must be a real folder of this user that only this user can enter; one that
    // is not (another user made it first, or a link) is refused and a private folder among the
    // user's caches is used instead, which notice() then explains.
    explicit SingleInstance(QString folder = {}, QString name = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the instance, or hands `arguments` (without the program name) to the one that
    // runs, waiting at most `timeoutMs` for it. Blocks: call it before the event loop runs.
    Role claim(const QStringList& arguments, int timeoutMs = 5000);

    QString lockPath() const;
    QString socketPath() const;
    QString folder() const { return m_folder; }
    // Why the usual folder was not used; empty when it was.
    QString notice() const { return m_notice; }

signals:
    // Every message of a later launch, then what it asked for: the URLs among the arguments
    // (anything with a scheme, such as a sign-in callback), or, when it named none, the window.
    void argumentsReceived(const QStringList& arguments);
    void urlsReceived(const QList<QUrl>& urls);
    void showWindowRequested();

private:
    bool listen();
    void accept();
    void read(QLocalSocket* socket);
    void deliver(const QStringList& arguments);
    Role handOver(const QStringList& arguments, int timeoutMs, bool* connected);

    QString m_folder;
    QString m_name;
    QString m_notice;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace app
