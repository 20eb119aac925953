/*
 * Reads JSON text into values that remember their path, so that an error can name the member at
 * fault, and writes JSON back out as text. Text enters through parseValue, which parses it and
 * then scans it for repeated keys before handing out a Value. Object looks members up and extends
 * the path by the key, and Value checks the type on conversion and throws a DecodingError if it
 * does not fit. The opt readers accept an absent or null member but still throw on a wrong type,
 * while the Or readers return their fallback in both cases.
 */
#include "Json.h"

#include <QSet>

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace core::json {

namespace {

QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    // Reached for an undefined value, which is what Object::at wraps when the key is absent.
    return QStringLiteral("missing");
}

} // namespace

DecodingError::DecodingError(QString path, QString message)
    : m_path(std::move(path))
    , m_message(std::move(message))
{
}

QString DecodingError::description() const
{
    // An empty path stands for the top of the text, where there is no key to name. Otherwise the
    // result reads like: key "a.b": is missing.
    if (m_path.isEmpty())
        return m_message;
    return u"key \"" + m_path + u"\": " + m_message;
}

Value::Value(QJsonValue value, QString path)
    : m_value(std::move(value))
    , m_path(std::move(path))
{
}

void Value::fail(const QString& message) const
{
    // The conversions below have no return after a failed check; they count on this throwing.
    throw DecodingError(m_path, message);
}

QString Value::toString() const
{
    if (!m_value.isString())
        fail(u"expected a string, found " + typeName(m_value));
    return m_value.toString();
}

qint64 Value::toInt(qint64 min, qint64 max) const
{
    if (!m_value.isDouble())
        fail(u"expected an integer, found " + typeName(m_value));
    // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 would turn into
    // 9007199254740992. The CBOR value keeps such integers whole.
    const QCborValue cbor = QCborValue::fromJsonValue(m_value);
    qint64 result = 0;
    if (cbor.isInteger()) {
        result = cbor.toInteger();
    } else {
        // A whole value passes however it was written, so 1e3 gives 1000, while 1.5 is refused.
        // The range has to be checked before the cast, which is undefined for a double that does
        // not fit; -2^63 itself does fit.
        const double d = m_value.toDouble();
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0)
            fail(u"expected an integer, found " + QString::number(d, 'g', 17));
        result = static_cast<qint64>(d);
    }
    // Both bounds are inclusive. Through toInt32, 3000000000 passes the checks above and is
    // refused here.
    if (result < min || result > max)
        fail(u"integer " + QString::number(result) + u" is out of range");
    return result;
}

int Value::toInt32() const
{
    return static_cast<int>(
        toInt(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double Value::toNumber() const
{
    if (!m_value.isDouble())
        fail(u"expected a number, found " + typeName(m_value));
    return m_value.toDouble();
}

bool Value::toBool() const
{
    if (!m_value.isBool())
        fail(u"expected a boolean, found " + typeName(m_value));
    return m_value.toBool();
}

Object Value::toObject() const
{
    if (!m_value.isObject())
        fail(u"expected an object, found " + typeName(m_value));
    return Object(m_value.toObject(), m_path);
}

QJsonArray Value::toArray() const
{
    if (!m_value.isArray())
        fail(u"expected an array, found " + typeName(m_value));
    // The elements come back as plain JSON values without a path, so a caller that wraps them in
    // Value has to supply one.
    return m_value.toArray();
}

Object::Object(QJsonObject object, QString path)
    : m_object(std::move(object))
    , m_path(std::move(path))
{
}

namespace {

// The text of one JSON string starting at the quote at `at`; `at` ends after its closing
// quote. The text is valid JSON here: the parser has accepted it.
QString readString(const QByteArray& text, qsizetype& at)
{
    QString out;
    // Plain bytes are collected and decoded together, because decoding them one at a time would
    // break characters that take several bytes in UTF-8.
    QByteArray run;
    const auto flushRun = [&] {
        out += QString::fromUtf8(run);
        run.clear();
    };
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            break;
        }
        if (c != '\\') {
            run += c;
            continue;
        }
        // What was collected so far must be added before the escaped character, or the two would
        // change places.
        flushRun();
        const char e = text[++at];
        switch (e) {
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u':
            out += QChar(char16_t(text.mid(at + 1, 4).toUShort(nullptr, 16)));
            at += 4;
            break;
        default:
            // A quote, a backslash and a slash stand for themselves.
            out += QLatin1Char(e);
            break;
        }
    }
    flushRun();
    return out;
}

// Refuses an object that names one key twice: the parser would keep only the last, so two
// readers of the same text could disagree about what it says.
void refuseDuplicateKeys(const QByteArray& text)
{
    struct Frame {
        bool isObject = false;
        // True after an opening brace or a comma, false once the key is read. This is how a key is
        // told from a string value.
        bool expectingKey = false;
        QSet<QString> keys;
        QString key;         // the member being read, in an object
        qsizetype index = 0; // the element being read, in an array
    };
    QList<Frame> stack;
    // Joins the open levels into a path. With key "a" in the outer object, index 1 in its array
    // and key "b" in the object there, the result is "a[1].b". An object whose first key is still
    // to come adds nothing.
    const auto pathOf = [&stack] {
        QString path;
        for (const Frame& frame : stack) {
            if (frame.isObject && !frame.keys.isEmpty())
                path += (path.isEmpty() ? QString() : QStringLiteral(".")) + frame.key;
            else if (!frame.isObject)
                path += u'[' + QString::number(frame.index) + u']';
        }
        return path;
    };
    for (qsizetype at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '{' || c == '[') {
            if (!stack.isEmpty() && stack.last().isObject)
                stack.last().expectingKey = false;
            Frame frame;
            frame.isObject = c == '{';
            frame.expectingKey = frame.isObject;
            stack.append(frame);
            ++at;
        } else if (c == '}' || c == ']') {
            if (!stack.isEmpty())
                stack.removeLast();
            ++at;
        } else if (c == ',') {
            // Only commas between members or elements get here, since strings are consumed whole
            // below.
            if (!stack.isEmpty()) {
                if (stack.last().isObject)
                    stack.last().expectingKey = true;
                else
                    ++stack.last().index;
            }
            ++at;
        } else if (c == '"') {
            // Skipping the string in one go keeps any brackets, commas or quotes inside it from
            // being taken for structure.
            if (stack.isEmpty() || !stack.last().isObject || !stack.last().expectingKey) {
                // A value: skipped, escapes included.
                for (++at; at < text.size() && text[at] != '"'; ++at)
                    if (text[at] == '\\')
                        ++at;
                ++at;
                continue;
            }
            const QString value = readString(text, at);
            {
                Frame& frame = stack.last();
                frame.expectingKey = false;
                if (frame.keys.contains(value)) {
                    // The key is stored first because pathOf reads it from the frame. After the
                    // removal that follows, the reference `frame` must not be used any more.
                    frame.key = value;
                    // The path of the wrapping array the reader adds is not the caller's.
                    stack.removeFirst();
                    throw DecodingError(pathOf(), QStringLiteral("is given more than once"));
                }
                frame.keys.insert(value);
                frame.key = value;
            }
        } else {
            ++at;
        }
    }
}

} // namespace

Value Object::parseValue(const QByteArray& bytes)
{
    // QJsonDocument only takes objects and arrays at the top; wrap the text so that
    // scalars and null are read by the same parser.
    QJsonParseError error{};
    // The text "5" becomes an array holding 5. The size check then refuses texts like "1,2", which
    // are valid only because of the added brackets, and empty text, which gives an array of none.
    const QByteArray wrapped = "[" + bytes + "\n]";
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        if (bytes.trimmed().isEmpty())
            throw DecodingError({}, QStringLiteral("the reply is empty, not JSON"));
        // Takes off the added opening bracket, so that the offset counts within the caller's own
        // bytes.
        const int offset =
            error.error != QJsonParseError::NoError ? std::max(0, error.offset - 1) : 0;
        throw DecodingError({}, u"not valid JSON at offset " + QString::number(offset) + u": " +
                                    error.errorString());
    }
    // Runs only after the parser has accepted the text, because the scan does not check the syntax
    // itself. It needs the wrapped form, since it drops the outermost array from the path it
    // reports.
    refuseDuplicateKeys(wrapped);
    return Value(doc.array().at(0), {});
}

Object Object::parse(const QByteArray& bytes)
{
    const Value root = parseValue(bytes);
    if (!root.raw().isObject())
        throw DecodingError({}, u"expected a JSON object, found " + typeName(root.raw()));
    return Object(root.raw().toObject(), {});
}

std::optional<Object> Object::tryParse(const QByteArray& bytes)
{
    // Text with a repeated key gives nullopt too, just like invalid JSON or a top level that is
    // not an object.
    try {
        return parse(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

QString Object::childPath(const QString& key) const
{
    return m_path.isEmpty() ? key : m_path + u'.' + key;
}

bool Object::has(const QString& key) const
{
    const QJsonValue v = m_object.value(key);
    // A member that is present but null counts as absent, here and in the opt readers built on
    // this.
    return !v.isNull() && !v.isUndefined();
}

Value Object::at(const QString& key) const
{
    // Does not throw for an absent key: the error comes when the value is converted, and says that
    // "missing" was found.
    return Value(m_object.value(key), childPath(key));
}

Value Object::required(const QString& key) const
{
    const QJsonValue v = m_object.value(key);
    // Absent and null are told apart here, so the message says which it was.
    if (v.isUndefined())
        throw DecodingError(childPath(key), QStringLiteral("is missing"));
    if (v.isNull())
        throw DecodingError(childPath(key), QStringLiteral("is null"));
    return Value(v, childPath(key));
}

std::optional<Value> Object::optional(const QString& key) const
{
    if (!has(key))
        return std::nullopt;
    return Value(m_object.value(key), childPath(key));
}

std::optional<QString> Object::optString(const QString& key) const
{
    if (auto v = optional(key))
        return v->toString();
    return std::nullopt;
}

std::optional<qint64> Object::optInt(const QString& key) const
{
    if (auto v = optional(key))
        return v->toInt();
    return std::nullopt;
}

std::optional<int> Object::optInt32(const QString& key) const
{
    if (auto v = optional(key))
        return v->toInt32();
    return std::nullopt;
}

std::optional<double> Object::optNumber(const QString& key) const
{
    if (auto v = optional(key))
        return v->toNumber();
    return std::nullopt;
}

std::optional<bool> Object::optBool(const QString& key) const
{
    if (auto v = optional(key))
        return v->toBool();
    return std::nullopt;
}

QString Object::stringOr(const QString& key, const QString& fallback) const
{
    const QJsonValue v = m_object.value(key);
    return v.isString() ? v.toString() : fallback;
}

qint64 Object::intOr(const QString& key, qint64 fallback) const
{
    // toInt throws on a wrong type, a fraction or a number too large for 64 bits, and each of
    // these ends in the fallback: 1.5 with a fallback of 7 gives 7.
    try {
        if (has(key))
            return at(key).toInt();
    } catch (const DecodingError&) {
    }
    return fallback;
}

double Object::numberOr(const QString& key, double fallback) const
{
    const QJsonValue v = m_object.value(key);
    return v.isDouble() ? v.toDouble() : fallback;
}

bool Object::boolOr(const QString& key, bool fallback) const
{
    const QJsonValue v = m_object.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

QByteArray writePretty(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, so the indented form is already canonical.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray writePretty(const QJsonArray& array)
{
    // Elements keep their order; only the keys of objects within them are sorted.
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray writeCompact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace core::json
