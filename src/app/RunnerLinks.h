#pragma once

#include "account-client/VelmoraLink.h"
#include "account-ui/LinkPickerOptions.h"
#include "account-ui/PublicEndpointState.h"
#include "guest-api/BucketRecords.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

class AppModel;
class VelmoraModel;

// A Runner's public addresses as the main window's sidebar offers them.
namespace app {

// The public address of the Runner's first port: none while the account's public connection is
// down, without ports or without a link (and when the link gives none for that port).
std::optional<QString> runnerPublicURL(const BucketSummary& runner, bool velmoraGreen,
                                       const std::optional<VelmoraLink>& link);
std::optional<QString> runnerPublicURL(const BucketSummary& runner, const VelmoraModel& account);

// The entries of the Runner's link menu (linkPickerOptions over the Runner's last HTTP port
// probes and the link's address for each port); often empty.
QList<LinkOption> runnerLinkOptions(const BucketSummary& runner,
                                    const QMap<QString, QList<HttpPortProbe>>& httpPortsByBucket,
                                    bool velmoraGreen, const std::optional<VelmoraLink>& link);
QList<LinkOption> runnerLinkOptions(const BucketSummary& runner, const AppModel& model,
                                    const VelmoraModel& account);

// The first pill of a Runner row, in the first of its four forms that applies.
struct LinkPill {
    enum class Form {
        picker,   // two or more public ports: "Open" shows the link menu
        open,     // one public address: "Open" opens it
        starting, // connected, no address yet: disabled "Starting…"
        link,     // not connected: disabled, dimmed "Link"
        none,     // the one address does not parse: no pill at all
    };

    Form form = Form::none;
    QString label;
    QString tooltip;
    bool enabled = false;
    bool dimmed = false;     // drawn at half opacity
    std::optional<QUrl> url; // the address "Open" opens (form open)

    static inline const QString startingTooltip = PublicEndpointState::starting().message();
    static inline const QString linkTooltip = PublicEndpointState::disconnected().message();

    bool operator==(const LinkPill&) const = default;
};

LinkPill linkPillFor(const QList<LinkOption>& options, const std::optional<QString>& publicURL,
                     bool velmoraGreen);

// The public address the context menu's "Open public URL" opens, when there is a usable one.
std::optional<QUrl> publicWebAddress(const std::optional<QString>& publicURL);

} // namespace app
