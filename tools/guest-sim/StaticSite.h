#pragma once

// A running static Runner: the files of its folder served over HTTP on one port of 127.0.0.1.
// Only GET; a folder answers with its "index.html"; nothing outside the folder is ever
// served, neither through ".." nor through a symbolic link that leads out of it.

#include "HttpServer.h"

#include <QObject>
#include <QString>

#include <functional>

namespace guestsim {

class StaticSite final : public QObject {
    Q_OBJECT
public:
    // Told of every request served: method, path and status, for the Runner's log.
    using AccessLog = std::function<void(const QString& line)>;

    StaticSite(QString folder, AccessLog log, QObject* parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return m_server.tcpPort(); }
    void close() { m_server.close(); }

    // The file that answers `rawPath` (still percent-encoded), or empty when none may.
    QString resolve(const QByteArray& rawPath) const;

private:
    void serve(const HttpRequest& request, HttpExchange& exchange);

    QString m_folder;
    AccessLog m_log;
    HttpServer m_server;
};

} // namespace guestsim
