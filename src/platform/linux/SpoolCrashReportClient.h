#pragma once

#include "platform/CrashReportClient.h"

#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>

#include <deque>

namespace platform {

// The application's own crash-reporting client. Every report is first written as one JSON file
// (mode 0600) into a spool folder, then posted to the destination; a file is deleted once the
// destination accepted it (any 2xx status), so reports survive a crash or a missing network
// and go out at a later start; what is spooled goes out on the event loop's next turn after
// start(), never inside it.
//
// Crashes are caught by handlers for fatal signals and for uncaught C++ exceptions. A fatal
// signal only leaves a small marker file (a signal handler can do little safely); the marker
// becomes a report at the next start, passing through the same hooks as any other event.
//
// Lives on the thread that made it (the GUI thread); captureEvent and addBreadcrumb may be
// called from any thread.
class SpoolCrashReportClient final : public QObject, public CrashReportClient {
    Q_OBJECT
public:
    struct Settings {
        QString spoolDir;
        bool installCrashHandlers = true;
        int maxBreadcrumbs = 100;
        int transferTimeoutMs = 30000;
    };

    explicit SpoolCrashReportClient(Settings settings, QObject* parent = nullptr);
    ~SpoolCrashReportClient() override;

    bool start(Options options) override;
    bool isStarted() const override;
    void addBreadcrumb(CrashBreadcrumb breadcrumb) override;
    void captureEvent(CrashEvent event) override;

    // Posts every spooled report not already on its way; `sendFinished` follows once all of
    // them have answered.
    void sendSpooled();
    QStringList spooledFiles() const;
    const QString& spoolDir() const { return m_settings.spoolDir; }

signals:
    void sendFinished(int accepted, int refused);

private:
    void collectCrashMarkers();
    void installCrashHandlers();
    void spool(const CrashEvent& event);

    Settings m_settings;
    Options m_options;
    bool m_started = false;
    mutable QMutex m_mutex; // guards m_breadcrumbs
    std::deque<CrashBreadcrumb> m_breadcrumbs;
    QNetworkAccessManager m_network;
    QSet<QString> m_inFlight;
    int m_accepted = 0;
    int m_refused = 0;
};

} // namespace platform
