#pragma once

// State and helpers shared by the parts of GuestSimulator; not part of its interface.

#include "GuestSimulator.h"
#include "StaticSite.h"

#include "ComposeStartProgress.h"
#include "GitRecords.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QStringList>

#include <map>
#include <memory>

namespace guestsim {

struct SimInstance {
    qint64 number = 0;
    QString desired = QStringLiteral("stopped");
    QString actual = QStringLiteral("stopped");
    quint16 port = 0;
    std::optional<qint64> pid;
    std::optional<QDateTime> startTime;
    qint64 restartCount = 0;
    std::optional<QDateTime> lastRestart;
    std::unique_ptr<StaticSite> site;
};

struct SimRunner {
    QString id;
    QString name;
    QString scope; // "local" when the Runner has no pocId
    QString type;
    QString version;
    QDateTime createdAt;
    bool autoStart = false;
    bool vibeSync = false;
    QList<quint16> extraPorts;
    SimInstance instance;
    QString state = QStringLiteral("stopped");
    std::optional<QString> forcedState;
    ComposeStartProgress progress;
    int generation = 0; // bumped by every stop, so pending start steps know they are stale
    std::optional<GitConfig> git;
    QList<DeploymentRecord> deployments;
    QStringList log;
    std::map<QString, QString> grants; // shared volume key -> granted mode

    bool isDocker() const { return type == u"docker" || type == u"docker-compose"; }
    bool isStatic() const { return type == u"static"; }
    void addLog(const QString& line)
    {
        log.append(QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + u' ' + line);
        if (log.size() > 2000)
            log.removeFirst();
    }
};

struct ShellSessionState {
    QString id;
    QString runnerId;
    QString container;
    QByteArray pending; // stream text written before any reader came
    QList<std::shared_ptr<HttpExchange>> readers;
};

struct RouteContext {
    HttpRequest request;
    std::shared_ptr<HttpExchange> exchange;
    int record = 0;
    QStringList segments; // the path's segments, each percent-decoded on its own
    QString bucketId;     // for the activity log
    QJsonObject body;     // the request body when it is a JSON object

    bool is(const char* method) const { return request.method == method; }
};

inline QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace guestsim
