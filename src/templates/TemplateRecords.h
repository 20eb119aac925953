#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The small records a template carries, several of which also live in a Runner's configuration
// file. Each decodes strictly from its JSON object (core::json; unknown keys are ignored, a
// missing or null optional value is absent) and encodes under the same keys, leaving absent
// optional values out.

// A service on this computer that a Runner made from the template may reach.
struct HostServiceDeclaration {
    std::optional<QString> name; // shown with its first letter capitalised
    qint64 port = 0;

    static HostServiceDeclaration fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const HostServiceDeclaration&) const = default;
};

// One check of a running Runner; "{{PUBLIC_URL}}" in `command` stands for its public address.
struct TestCommand {
    QString label;
    QString command;
    std::optional<QString> why;
    std::optional<QString> expect; // the output must equal or contain it

    static TestCommand fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const TestCommand&) const = default;
};

// How the guest service tells that the app has come up; passed through to it unchanged.
struct TemplateReadyCheck {
    std::optional<QString> path;
    std::optional<qint64> expectStatus;
    std::optional<QString> expectString;
    std::optional<qint64> attempts;
    std::optional<QString> protocol;  // a probe other than HTTP: "tcp", "minecraft"
    std::optional<qint64> portOffset; // 0 the primary port, n extra port n

    static TemplateReadyCheck fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const TemplateReadyCheck&) const = default;
};

// A question a template asks before its install. The pre-filled answer travels as "default".
struct TemplateRequestField {
    QString key;
    QString label;
    QString type; // input kind, free text ("password", "text" …)
    bool required = false;
    std::optional<QString> defaultValue;

    static TemplateRequestField fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const TemplateRequestField&) const = default;
};

// One answer to a request field, as the configuration file's "requestFields" lists it.
struct TemplateRequestFieldValue {
    QString key;
    QString value;

    static TemplateRequestFieldValue fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const TemplateRequestFieldValue&) const = default;
};

// The template's last automated test run.
struct TemplateCITestResult {
    bool ok = false;
    QString at; // internet date-time with a zone, whole seconds
    std::optional<qint64> ms;

    static TemplateCITestResult fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const TemplateCITestResult&) const = default;

    // `at` as a phrase relative to `now` ("2 days ago", "in 3 hours"); nothing when `at` is not
    // a date, "T", a time to the second and a zone (fractional seconds are refused).
    static std::optional<QString> relativeDate(const QString& at, const QDateTime& now);
};

// A template's rating: the blend of its sources, each on a scale of 5.
struct TemplateRatings {
    struct Source {
        double score = 0;
        std::optional<qint64> stars;    // the project's star count
        std::optional<qint64> level;    // a quality level out of 8
        std::optional<qint64> listedIn; // how many app stores list the app

        static Source fromJson(const core::json::Object& object);
        QJsonObject toJson() const;
        bool operator==(const Source&) const = default;
    };

    double blend = 0;
    std::optional<Source> github;
    std::optional<Source> yunohost;
    std::optional<Source> stores;

    static TemplateRatings fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    bool operator==(const TemplateRatings&) const = default;
};

// Encoding and strict decoding of record lists.
namespace recordjson {

template <typename T> QJsonArray toArray(const QList<T>& list)
{
    QJsonArray array;
    for (const T& each : list)
        array.append(each.toJson());
    return array;
}

template <typename T> QList<T> listOf(const core::json::Value& value)
{
    return value.toList([](const core::json::Value& each) { return T::fromJson(each.toObject()); });
}

} // namespace recordjson
