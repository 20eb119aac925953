#pragma once

#include "guest-api/BucketRecords.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// One entry of a Runner's link menu: what it says and where it goes.
struct LinkOption {
    QString label;
    QUrl url;

    bool operator==(const LinkOption&) const = default;
};

// The public links of a Runner's answering HTTP ports, for the sidebar's link menu. Nothing
// while the account's public connection is down, and nothing unless at least two ports answer
// (one port needs no menu). Otherwise one option per answering port, main port first (by
// offset, equal offsets in their order): "Open" for offset 0, "Port <n>" for the others. A port
// for which `urlFor` gives no address, or one that does not parse, is left out; the count of two
// is taken before, so the menu may end up with a single entry.
QList<LinkOption> linkPickerOptions(const QList<HttpPortProbe>& httpPorts, bool velmoraConnected,
                                    const std::function<std::optional<QString>(qint64)>& urlFor);
