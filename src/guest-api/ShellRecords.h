#pragma once

// Records of the container-shell calls.

#include "core/Json.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The guest's reply to a shell start.
struct ShellSessionStart {
    QString sessionId;
    QString container; // the guest's choice when the start named none

    static ShellSessionStart fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const ShellSessionStart&) const = default;
};

// An open session as the client hands it back.
struct ShellSession {
    QString id;
    QString container;

    bool operator==(const ShellSession&) const = default;
};

struct ShellContainerList {
    QStringList containers;

    static ShellContainerList fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const ShellContainerList&) const = default;
};
