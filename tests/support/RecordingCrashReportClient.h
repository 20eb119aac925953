/*
 * The options given to start() hold the hooks that later see each breadcrumb and event before it
 * is kept; a hook that returns nothing drops it. Until a start succeeds, both are ignored.
 */
#pragma once

#include "platform/CrashReportClient.h"

#include <QList>

#include <optional>

namespace testsupport {

// A crash-report client that keeps what it is given: the options it was started with, and
// every event and breadcrumb as the hooks returned them.
class RecordingCrashReportClient final : public platform::CrashReportClient {
public:
    bool start(Options given) override
    {
        // Refused and repeated starts count too.
        ++startCalls;
        if (refuseStart)
            return false;
        // A repeated start succeeds but keeps the first options, and so the first hooks.
        if (!options)
            options = std::move(given);
        return true;
    }
    bool isStarted() const override { return options.has_value(); }
    void addBreadcrumb(platform::CrashBreadcrumb breadcrumb) override
    {
        if (!options)
            return;
        auto kept = options->beforeBreadcrumb ? options->beforeBreadcrumb(std::move(breadcrumb))
                                              : std::optional(std::move(breadcrumb));
        if (kept)
            breadcrumbs.append(*kept);
    }
    void captureEvent(platform::CrashEvent event) override
    {
        if (!options)
            return;
        // Replaces whatever breadcrumbs the event came with, before beforeSend runs, so that the
        // hook sees the ones kept so far.
        event.breadcrumbs = breadcrumbs;
        auto kept = options->beforeSend ? options->beforeSend(std::move(event))
                                        : std::optional(std::move(event));
        if (kept)
            events.append(*kept);
    }

    bool refuseStart = false;
    int startCalls = 0;
    std::optional<Options> options;
    QList<platform::CrashEvent> events;
    QList<platform::CrashBreadcrumb> breadcrumbs;
};

} // namespace testsupport
