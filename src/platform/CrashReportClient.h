#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace platform {

// One step the application took before an event, kept so a crash report tells what led to it.
struct CrashBreadcrumb {
    QDateTime timestamp;
    QString category;
    QString level = QStringLiteral("info");
    std::optional<QString> message;
    QVariantMap data;
};

struct CrashException {
    QString type;
    QString value;
    QStringList frames; // one text per stack frame, innermost first
};

// One crash or error report. Optional members are absent from what is sent when unset.
struct CrashEvent {
    QString eventId;
    QDateTime timestamp;
    QString level = QStringLiteral("error");
    QString release;
    std::optional<QVariantMap> user;
    std::optional<QString> serverName;
    std::optional<QVariantMap> request;
    std::optional<QString> message;
    QList<CrashException> exceptions;
    std::optional<QVariantMap> extra;
    QVariantMap tags;
    QVariantMap contexts;
    QList<CrashBreadcrumb> breadcrumbs;

    QVariantMap toVariant() const;
    static CrashEvent fromVariant(const QVariantMap& map);
};

// The crash-reporting client: collects crashes by itself once started and hands every event and
// breadcrumb to the hooks before anything is written or sent.
class CrashReportClient {
public:
    using BeforeSend = std::function<std::optional<CrashEvent>(CrashEvent)>;
    using BeforeBreadcrumb = std::function<std::optional<CrashBreadcrumb>(CrashBreadcrumb)>;

    struct Options {
        QUrl destination;
        QString release;
        bool sendDefaultPii = false;
        bool attachStacktrace = true;
        // Both may be called on any thread, several at once.
        BeforeSend beforeSend;
        BeforeBreadcrumb beforeBreadcrumb;
    };

    virtual ~CrashReportClient() = default;

    // Starts the client once; later calls are ignored. False when it could not start.
    virtual bool start(Options options) = 0;
    virtual bool isStarted() const = 0;
    // Both do nothing before start(); thread-safe.
    virtual void addBreadcrumb(CrashBreadcrumb breadcrumb) = 0;
    virtual void captureEvent(CrashEvent event) = 0;
};

} // namespace platform
