#pragma once

#include "core/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The guest's report of how far the start of a Runner has come.
struct ComposeStartProgress {
    QString bucketId;
    QString stage; // "preparing", "pulling", "creating", "starting", "ready", "error" or "idle"
    qint64 percent = 0;
    std::optional<QString> detail;
    bool stalled = false;

    // No start in progress: stage "idle", 0 percent, no detail, not stalled.
    static ComposeStartProgress idle(const QString& bucketId);

    // The display text of `stage`; anything unknown (also "idle") reads "Preparing…".
    QString stageLabel() const;

    static ComposeStartProgress fromJson(const core::json::Object& object);
    QJsonObject toJson() const;

    bool operator==(const ComposeStartProgress&) const = default;
};
