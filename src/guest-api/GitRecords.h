#pragma once

// A Runner's Git source and its deployment history. Unlike the other guest records these read
// leniently: a missing or null key takes the default named beside the field; a present value of
// the wrong type still fails the whole reply.

#include "core/Json.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

struct GitRefreshPolicy {
    bool onHostStart = false;              // missing or null: false
    std::optional<qint64> intervalMinutes; // missing or null: no interval refresh

    static GitRefreshPolicy fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const GitRefreshPolicy&) const = default;
};

struct GitConfig {
    QString gitUrl;                          // missing or null: empty
    QString branch = QStringLiteral("main"); // missing or null: "main"
    QString subPath;
    QString outputDir;
    QString installCommand;
    QString buildCommand;
    bool enabled = true; // missing or null: true
    GitRefreshPolicy refresh;
    std::optional<QString> gitUsername;
    std::optional<QString> gitToken; // write-only on the guest's side: replies leave it out

    static GitConfig fromJson(const core::json::Object& object);
    // The body of a Git-source write: every field but the absent credentials and interval.
    QJsonObject toJson() const;
    bool operator==(const GitConfig&) const = default;
};

struct DeploymentRecord {
    QString deploymentId;
    QString commitHash;
    QString commitMessage;
    QString status = QStringLiteral("unknown"); // missing or null: "unknown"
    QString timestamp;                          // "timestamp", else "deployedAt", else empty

    const QString& id() const { return deploymentId; }

    static DeploymentRecord fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const DeploymentRecord&) const = default;
};

struct GitDeploymentResponse {
    bool success = false; // required
    DeploymentRecord deployment;

    static GitDeploymentResponse fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const GitDeploymentResponse&) const = default;
};

struct GitDeploymentList {
    QList<DeploymentRecord> deployments; // required

    static GitDeploymentList fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const GitDeploymentList&) const = default;
};
