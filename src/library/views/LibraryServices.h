#pragma once

#include "templates/TemplateFleetStats.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class LogoCache;

// What the app library's screens need from outside, made by the composition root. Each part
// may be left empty: no logos (symbol tiles only), no fleet statistics, links that do nothing.
struct LibraryServices {
    LogoCache* logos = nullptr; // must outlive the screens that show logos
    // The statistics of one template from the cloud service; nothing on any failure.
    std::function<QCoro::Task<std::optional<TemplateFleetStats>>(QString templateId)> fleetStats;
    // Opens an address in the default browser. Only http and https addresses reach it.
    std::function<void(const QUrl&)> openUrl;
};

// The library's services with the memory assigned to the virtual machine, as a screen that
// opens the library receives them.
struct LibraryContext {
    LibraryServices services;
    // The memory assigned to the virtual machine, in whole gigabytes; read when a library is
    // made.
    std::function<int()> allocatedMemoryGB = [] { return 4; };
};
