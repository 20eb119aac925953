#pragma once

// Whether an Ollama model server on this computer can be reached from the Runners, and what the
// user can do when it cannot. Some templates name "VELMORA_HOST_GATEWAY" in their compose text:
// their app talks to a model server outside the virtual machine.
//
// The guest reaches this computer at an address its network gives it; those connections arrive
// on this computer at an address the hosting layer names (the listening address below). A
// server listening there is reachable for Runners; one answering only on the loopback address
// of this computer, when that is another address, is not.

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace HostOllama {

enum class Status { reachable, loopbackOnly, notRunning };

struct Guidance {
    QString message;
    std::optional<QString> command; // a command line to paste into a terminal
    bool operator==(const Guidance&) const = default;
};

inline constexpr int port = 11434;
inline const QString loopbackAddress = QStringLiteral("127.0.0.1");

using Reaches = std::function<QCoro::Task<bool>(QUrl)>;
using Exists = std::function<bool(const QString& path)>;

// "http://<address>:11434/".
QUrl probeURL(const QString& address);

// The compose text names "VELMORA_HOST_GATEWAY" (case-sensitive; a comment counts).
bool templateFrontsHostService(const QString& compose);

// A GET with a 2-second time-out: true for any HTTP reply, whatever its status; false for a
// transport failure or the time-out.
QCoro::Task<bool> defaultReaches(QNetworkAccessManager& network, QUrl url);

// Asks the listening address first; only when it does not answer, the loopback address. The
// two questions run one after the other.
QCoro::Task<Status> probe(QString listeningAddress, Reaches reaches);
Status status(bool loopbackUp, bool listeningUp);

// Whether the ollama program is installed: "/usr/local/bin/ollama", "/usr/bin/ollama", then
// ".local/bin/ollama" in `home`, asked in that order.
bool appInstalled(const QString& home, const Exists& exists);

// What to tell the user. A command binds the server to the listening address, never to every
// network.
Guidance guidance(Status status, bool installed, const QString& listeningAddress);

} // namespace HostOllama
