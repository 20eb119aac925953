#pragma once

#include "core/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// How one template fared on other people's computers: their feedback and their runs, from the
// cloud service's feedback document {"feedback": {id: …}, "runs": {id: …}}.
struct TemplateFleetStats {
    struct UserFeedback {
        struct Comment {
            qint64 stars = 0;
            QString comment;
            QString at; // as the service wrote it

            static Comment fromJson(const core::json::Object& object);
            QJsonObject toJson() const;
            bool operator==(const Comment&) const = default;
        };

        double starsAvg = 0;
        qint64 count = 0;
        std::optional<qint64> workedPct;
        QList<Comment> recent; // in the document's order

        static UserFeedback fromJson(const core::json::Object& object);
        QJsonObject toJson() const;
        bool operator==(const UserFeedback&) const = default;
    };

    struct Runs {
        qint64 macs = 0;   // computers that ran the template
        qint64 okMacs = 0; // computers that ran it successfully
        qint64 successPct = 0;
        std::optional<QString> lastOk; // as the service wrote it

        static Runs fromJson(const core::json::Object& object);
        QJsonObject toJson() const;
        bool operator==(const Runs&) const = default;
    };

    // The whole feedback document.
    struct Payload {
        std::optional<QMap<QString, UserFeedback>> feedback;
        std::optional<QMap<QString, Runs>> runs;

        static Payload fromJson(const core::json::Object& object);
        QJsonObject toJson() const;
        bool operator==(const Payload&) const = default;
    };

    std::optional<UserFeedback> feedback;
    std::optional<Runs> runs;

    bool operator==(const TemplateFleetStats&) const = default;

    // The entries of `templateId` (exact key) in a feedback document; nothing when the document
    // does not decode anywhere (under any id) or holds no entry for the template.
    static std::optional<TemplateFleetStats> decode(const QByteArray& body,
                                                    const QString& templateId);

    // `baseURL` with "api/velmora/deploy-templates/feedback" appended after one "/".
    static QUrl feedbackAddress(const QUrl& baseURL);

    // One GET of the feedback document without any credential, then decode(). Nothing on any
    // failure: no answer within `timeout`, a status other than 200, a body that breaks off or
    // does not decode. `network` must outlive the task.
    static QCoro::Task<std::optional<TemplateFleetStats>>
    fetch(QNetworkAccessManager& network, QString templateId, QUrl baseURL,
          std::chrono::milliseconds timeout = std::chrono::seconds(6));
};
