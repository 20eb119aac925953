#pragma once

// State and helpers shared by the parts of GuestSimulator; not part of its interface.

#include "GuestSimulator.h"
#include "StaticSite.h"

#include "ComposeStartProgress.h"
#include "GitRecords.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QStringList>

#include <cstddef>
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

// A route of a table: the method it answers (any when null) and its path pattern, whose
// segments are matched one by one; "*" stands for any one segment and a last "**" for one or
// more. `Handler` is what the route calls.
template <typename Handler> struct Route {
    const char* method;
    const char* pattern;
    Handler handle;

    bool matches(const RouteContext& context, const QStringList& segments) const
    {
        if (method && !context.is(method))
            return false;
        const QStringList parts = QString::fromLatin1(pattern).split(u'/', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (parts[i] == u"**")
                return i == parts.size() - 1 && segments.size() > i;
            if (i >= segments.size() || (parts[i] != u"*" && parts[i] != segments[i]))
                return false;
        }
        return segments.size() == parts.size();
    }
};

// The first route of `routes` that matches, or null.
template <typename Handler, std::size_t N>
const Route<Handler>* findRoute(const Route<Handler> (&routes)[N], const RouteContext& context,
                                const QStringList& segments)
{
    for (const Route<Handler>& route : routes) {
        if (route.matches(context, segments))
            return &route;
    }
    return nullptr;
}

inline QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace guestsim
