#pragma once

#include "Error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <concepts>
#include <limits>
#include <optional>

// Strict reading and canonical writing of JSON.
//
// Reading goes through `Object` and `Value`, which remember the key path they were reached
// by ("buckets[3].ports[0]"), so that every failure names the exact place:
//   auto obj = json::Object::parse(bytes);           // throws DecodingError
//   QString id = obj.required("id").toString();      // present, not null, a string
//   auto port = obj.optInt("port");                  // missing or null -> nullopt
//   auto list = obj.required("ports").toList([](const json::Value& v) { return v.toInt(); });
//   bool on = obj.boolOr("enabled", false);          // lenient: anything unusable -> default
namespace core::json {

class DecodingError final : public Error {
public:
    DecodingError(QString path, QString message);
    const QString& path() const { return m_path; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    QString m_path;
    QString m_message;
};

class Object;

class Value {
public:
    Value(QJsonValue value, QString path);

    const QString& path() const { return m_path; }
    const QJsonValue& raw() const { return m_value; }
    bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }

    QString toString() const;
    // An integral JSON number within [min, max]; 12.5 or 1e300 are refused.
    qint64 toInt(qint64 min = std::numeric_limits<qint64>::min(),
                 qint64 max = std::numeric_limits<qint64>::max()) const;
    int toInt32() const;
    double toNumber() const;
    bool toBool() const;
    Object toObject() const;
    QJsonArray toArray() const;

    // Reads an array element by element; `each` takes a `Value` whose path names the index.
    template <typename F>
    auto toList(F&& each) const -> QList<std::invoke_result_t<F, const Value&>>
    {
        const QJsonArray array = toArray();
        QList<std::invoke_result_t<F, const Value&>> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            out.append(each(Value(array.at(i), m_path + u'[' + QString::number(i) + u']')));
        return out;
    }

    [[noreturn]] void fail(const QString& message) const;

private:
    QJsonValue m_value;
    QString m_path;
};

class Object {
public:
    explicit Object(QJsonObject object = {}, QString path = {});

    // Parses a whole document that must be one JSON object.
    static Object parse(const QByteArray& bytes);
    // The same reading for callers that treat anything but one JSON object as absent.
    static std::optional<Object> tryParse(const QByteArray& bytes);
    // Parses any JSON document (object, array, scalar or null) into a Value at the root.
    static Value parseValue(const QByteArray& bytes);

    const QString& path() const { return m_path; }
    const QJsonObject& raw() const { return m_object; }
    bool contains(const QString& key) const { return m_object.contains(key); }
    // Present and not null.
    bool has(const QString& key) const;

    Value at(const QString& key) const;
    // Present and not null, else DecodingError("missing" / "is null").
    Value required(const QString& key) const;
    // Missing or null gives nullopt; a present value keeps its type checks.
    std::optional<Value> optional(const QString& key) const;

    std::optional<QString> optString(const QString& key) const;
    std::optional<qint64> optInt(const QString& key) const;
    std::optional<int> optInt32(const QString& key) const;
    std::optional<double> optNumber(const QString& key) const;
    std::optional<bool> optBool(const QString& key) const;

    // Lenient reads: missing, null or of another type gives the default.
    QString stringOr(const QString& key, const QString& fallback = {}) const;
    qint64 intOr(const QString& key, qint64 fallback) const;
    double numberOr(const QString& key, double fallback) const;
    bool boolOr(const QString& key, bool fallback) const;

private:
    QString childPath(const QString& key) const;

    QJsonObject m_object;
    QString m_path;
};

// Canonical file form: pretty-printed, keys sorted, UTF-8, ending in a line feed.
QByteArray writePretty(const QJsonObject& object);
QByteArray writePretty(const QJsonArray& array);
// Compact form for request bodies.
QByteArray writeCompact(const QJsonObject& object);

// Writers for optional fields: absent values are left out rather than written as null.
template <typename T>
void putOptional(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value)
        object.insert(key, QJsonValue(*value));
}

} // namespace core::json
