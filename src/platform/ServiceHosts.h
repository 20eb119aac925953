#pragma once

#include <QString>
#include <QUrl>

namespace platform {

// The Velmora service's web host: the one place that says where the update feed
// ("/updates/appcast.xml") and the guest image manifest ("/updates/guest-manifest.json") live.
//
// The build sets the host (CMake cache variable VELMORA_WEB_HOST, an HTTPS address). The
// environment variable of the same name overrides it for a run; the override must be an
// HTTPS address, or plain HTTP on a loopback host (a local test server), with nothing after
// the host but an optional "/". Any other override is ignored with a warning, so a typo never
// sends the application to an unchecked plain-text host.
class ServiceHosts final {
public:
    ServiceHosts() = delete;

    static constexpr const char* webHostVariable = "VELMORA_WEB_HOST";

    // The host the build names.
    static QUrl buildWebHost();
    // The override when usable, else the build's host. Read on every call.
    static QUrl webHost();
    // `path` ("/updates/appcast.xml") on webHost().
    static QUrl webAddress(const QString& path);

    // Whether `url` may serve as the web host (the override rule above).
    static bool isUsableWebHost(const QUrl& url);
};

} // namespace platform
