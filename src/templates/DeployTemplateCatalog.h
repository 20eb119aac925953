#pragma once

#include "DeployTemplate.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QSet>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

Q_DECLARE_LOGGING_CATEGORY(lcTemplates)

// The template catalog: one JSON object {"templates": [...]}, carried inside the application
// and refreshed from the service's web host.
struct DeployTemplateCatalog {
    QList<DeployTemplate> templates; // in catalog order

    static DeployTemplateCatalog fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const DeployTemplateCatalog&) const = default;

    // The templates of a catalog document; nothing when any part of it fails to decode or the
    // list is empty.
    static std::optional<QList<DeployTemplate>> parse(const QByteArray& bytes);

    // The catalog document built into the application (UTF-8 JSON).
    static QByteArray bundledDocument();
    // The built-in templates, hidden ones removed.
    static QList<DeployTemplate> bundled();

    // Ids withdrawn from every list the application shows (exact, case-sensitive).
    static const QSet<QString>& unavailableTemplateIds();
    // `templates` without the withdrawn ones, order kept.
    static QList<DeployTemplate> verified(QList<DeployTemplate> templates);
    // `templates` with each missing memory floor taken from the built-in catalog (hidden
    // templates included); a floor a template has is kept whatever its value.
    static QList<DeployTemplate> withBundledMemoryFloors(QList<DeployTemplate> templates);

    // "/api/velmora/deploy-templates" on the service's web host.
    static QUrl remoteAddress();

    // Where a template's run result is reported: `baseURL` with
    // "api/velmora/deploy-templates/<id>/run-result" appended after one "/". The id comes from
    // a remote catalog, so it is percent-encoded as exactly one path segment ("/", "?", "#" and
    // "%" cannot reach another address). An empty id, "." or ".." names no segment of its own
    // (addresses are normalised on the way), so it gives no address.
    static std::optional<QUrl> runResultAddress(const QUrl& baseURL, const QString& templateId);

    struct LoadOptions {
        std::optional<QUrl> address; // remoteAddress() when absent
        // A catalog that has not arrived whole by then counts as failed.
        std::chrono::milliseconds timeout{30'000};
        // A body larger than this is stopped while it downloads and counts as failed.
        qint64 maxBytes = 16 * 1024 * 1024;
    };

    // The list to show: the remote catalog when it answers 200 and decodes whole (floors
    // completed, withdrawn templates removed, even when that leaves nothing), else the built-in
    // one. Never fails; the reason for falling back is logged. `network` must outlive the task.
    static QCoro::Task<QList<DeployTemplate>> load(QNetworkAccessManager& network,
                                                   LoadOptions options);
    static QCoro::Task<QList<DeployTemplate>> load(QNetworkAccessManager& network);
};
