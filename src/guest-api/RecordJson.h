/*
 * Turns parsed JSON members into typed values and back. The readers are layered: an overload
 * taking a key fetches the member, then passes the Value to a converter such as port, texts or
 * record, and list readers apply such a converter to each element. Nested replies resolve by
 * recursion, as record calls T::fromJson, which uses these helpers again, and array and put do the
 * same through toJson. A type used as T therefore needs a static fromJson for reading and a toJson
 * for writing.
 */
#pragma once

// Small helpers shared by the guest records: strict reads of required and optional members
// (a missing or null optional member is absent, a present one keeps its type checks) and the
// matching writers, which leave absent members out rather than writing null.

#include "core/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace guestjson {

using core::json::Object;
using core::json::Value;

inline QString text(const Object& o, const QString& key)
{
    return o.required(key).toString();
}

inline qint64 integer(const Object& o, const QString& key)
{
    return o.required(key).toInt();
}

// A port number: 1 to 65535.
inline qint64 port(const Value& v)
{
    return v.toInt(1, 65535);
}

inline qint64 port(const Object& o, const QString& key)
{
    return port(o.required(key));
}

// Only absence gives nullopt; a present 0 or 70000 still meets the range check in port.
inline std::optional<qint64> optPort(const Object& o, const QString& key)
{
    if (auto v = o.optional(key))
        return port(*v);
    return std::nullopt;
}

inline QList<qint64> ports(const Object& o, const QString& key)
{
    return o.required(key).toList([](const Value& e) { return port(e); });
}

// A count or a size: never negative.
inline qint64 count(const Object& o, const QString& key)
{
    return o.required(key).toInt(0);
}

// Zero is a value, not absence: a present 0 gives an optional that holds 0.
inline std::optional<qint64> optCount(const Object& o, const QString& key)
{
    if (auto v = o.optional(key))
        return v->toInt(0);
    return std::nullopt;
}

inline double number(const Object& o, const QString& key)
{
    return o.required(key).toNumber();
}

inline bool boolean(const Object& o, const QString& key)
{
    return o.required(key).toBool();
}

// Works on a bare Value so that the required and the optional reader share one element check.
inline QStringList texts(const Value& v)
{
    return v.toList([](const Value& e) { return e.toString(); });
}

inline QStringList texts(const Object& o, const QString& key)
{
    return texts(o.required(key));
}

inline std::optional<QStringList> optTexts(const Object& o, const QString& key)
{
    if (auto v = o.optional(key))
        return texts(*v);
    return std::nullopt;
}

inline QList<qint64> integers(const Object& o, const QString& key)
{
    return o.required(key).toList([](const Value& e) { return e.toInt(); });
}

template <typename T> T record(const Value& v)
{
    return T::fromJson(v.toObject());
}

template <typename T> T record(const Object& o, const QString& key)
{
    return record<T>(o.required(key));
}

// A present member that T cannot read is not turned into nullopt; the failure reaches the caller.
template <typename T> std::optional<T> optRecord(const Object& o, const QString& key)
{
    if (auto v = o.optional(key))
        return record<T>(*v);
    return std::nullopt;
}

template <typename T> QList<T> records(const Object& o, const QString& key)
{
    return o.required(key).toList([](const Value& e) { return record<T>(e); });
}

// Writers.
inline QJsonArray array(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// Needed because qint64 has no toJson(). On an equal match a plain function is preferred to a
// template, so QList<qint64> comes here and not to the template below.
inline QJsonArray array(const QList<qint64>& list)
{
    QJsonArray out;
    for (qint64 v : list)
        out.append(v);
    return out;
}

template <typename T> QJsonArray array(const QList<T>& list)
{
    QJsonArray out;
    for (const T& v : list)
        out.append(v.toJson());
    return out;
}

template <typename T> void put(QJsonObject& o, const QString& key, const std::optional<T>& value)
{
    // Leaves the object as it was, including any value already stored under the key; a present
    // value would replace that one.
    if (!value)
        return;
    // The branch is chosen at compile time and the others are not instantiated for T, so a record
    // need not convert to QJsonValue. Records use their toJson(), string lists go through array,
    // and simple values such as bool, qint64 or QString take the last branch.
    if constexpr (requires { value->toJson(); })
        o.insert(key, value->toJson());
    else if constexpr (std::is_same_v<T, QStringList>)
        o.insert(key, array(*value));
    else
        o.insert(key, QJsonValue(*value));
}

} // namespace guestjson
