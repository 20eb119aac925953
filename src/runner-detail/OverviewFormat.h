#pragma once

#include "guest-api/BucketRecords.h"
#include "guest-api/RunnerReservedPort.h"

#include <QList>
#include <QString>

#include <optional>

// The texts of a Runner's overview: its stat cards, its instance rows and its reserved public
// ports.
namespace OverviewFormat {

// "—" for no value, a negative one or one that is not a finite number; else whole seconds cut
// towards zero as "<d>d <h>h", "<h>h <m>m", "<m>m" or "<s>s".
QString formatUptime(std::optional<double> seconds);

struct StatCardText {
    QString key;
    QString value;
    bool operator==(const StatCardText&) const = default;
};

// The four cards, in order: "State", "Port", "Uptime", "Restarts". The uptime and restarts are
// the first instance's; with no status or no instance "—" and "0".
QList<StatCardText> statCards(const BucketSummary& bucket,
                              const std::optional<BucketStatus>& status);

// The texts of one instance row: "#<n>", the guest's own state text, "pid <n>" or "—", and
// ":<port>" or "—".
struct InstanceRowText {
    QString number;
    QString state;
    QString pid;
    QString port;
    bool operator==(const InstanceRowText&) const = default;
};
InstanceRowText instanceRow(const BucketInstance& instance);

// "arrow.triangle.swap" for a port whose protocol is exactly "udp", else
// "arrow.left.arrow.right".
QString reservedPortSymbol(const RunnerReservedPort& port);
// "<publicIp>:<port>" without grouping separators; none without a public address.
std::optional<QString> reservedPortAddress(const RunnerReservedPort& port);

extern const QString tcpAccessNote;
extern const QString loadingStatusText;

} // namespace OverviewFormat
