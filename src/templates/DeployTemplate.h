#pragma once

#include "TemplateRecords.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One template of the deploy catalog: a compose text with placeholders for the ports and
// addresses a Runner gets only once it exists, and what the library, the detail page and the
// install need to know about it. Identified by `id`.
struct DeployTemplate {
    QString id;   // stable ("jellyfin"); key of memory floors, hidden ids, starter files, ratings
    QString name; // display name
    std::optional<QString> tagline;
    QString compose;
    qint64 extraPorts = 0; // extra public ports besides the primary one
    std::optional<QString> description;
    std::optional<QStringList> urls; // "/ - Web UI" lines or free sentences
    std::optional<QString> docs;
    std::optional<QString> logoURL;
    // The memory the template needs, in megabytes (1 GB = 1,024 MB).
    std::optional<qint64> minMemoryMB;
    std::optional<QList<HostServiceDeclaration>> hostServices;
    std::optional<QList<TestCommand>> testCommands;
    std::optional<TemplateReadyCheck> readyCheck;
    std::optional<TemplateRatings> ratings;
    std::optional<QString> website;
    std::optional<QString> sourceURL;
    std::optional<QString> license;
    std::optional<QList<TemplateRequestField>> requestFields;
    // Port offsets that get a reserved public port at install: 0 the primary, n extra port n.
    std::optional<QList<qint64>> externalPorts;
    // Offset -> "udp" or "tcp" as the catalog writes it; an offset not listed is "tcp". The JSON
    // object's keys are the offsets as decimal integer text.
    std::optional<QMap<qint64, QString>> externalPortProtocols;
    std::optional<TemplateCITestResult> ciTested;

    // Strict: a missing required key or a value of the wrong type throws
    // core::json::DecodingError naming the key path.
    static DeployTemplate fromJson(const core::json::Object& object);
    QJsonObject toJson() const;

    // Whether the template needs more memory than `allocatedGB`; a need equal to the
    // allocation fits.
    bool memoryBlocked(int allocatedGB) const
    {
        return minMemoryMB && *minMemoryMB > qint64(allocatedGB) * 1024;
    }

    // "min. 4 GB", "min. 3.5 GB"; nothing without a memory floor.
    std::optional<QString> minMemoryCaption() const;

    bool operator==(const DeployTemplate&) const = default;
};
