#pragma once

// The runtime part of a create-Runner request: mail settings, extra ports, entry point.

#include "core/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

struct RunnerMailConfiguration {
    bool enabled = false;    // give the Runner the project's SMTP and IMAP settings
    bool genericEnv = false; // also under the standard SMTP_* and IMAP_* names

    static RunnerMailConfiguration fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const RunnerMailConfiguration&) const = default;
};

struct RunnerCreateRuntime {
    std::optional<RunnerMailConfiguration> mail;
    std::optional<qint64> extraPorts;
    std::optional<QString> entryPoint;

    // No runtime at all when mail is off, whatever `genericEnv` says.
    static std::optional<RunnerCreateRuntime> withMail(bool enabled, bool genericEnv);
    static RunnerCreateRuntime withExtraPorts(qint64 count,
                                              std::optional<RunnerMailConfiguration> mail);

    // The object sent as "runtime": only the present fields, never a null.
    QJsonObject jsonObject() const;

    static RunnerCreateRuntime fromJson(const core::json::Object& object);
    QJsonObject toJson() const { return jsonObject(); }
    bool operator==(const RunnerCreateRuntime&) const = default;
};
