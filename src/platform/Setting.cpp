/*
 * Turns a stored preference into one line of text. describeStored() first asks storedText() for a
 * value of the declared kind. When there is none, it asks whether the key exists at all, which
 * tells a value of another type from an absent one.
 */
#include "Setting.h"

namespace platform {

namespace {

// None stands for both an absent key and a value of another type: a typed read that gives nothing
// breaks out to the final return.
std::optional<QString> storedText(const core::SettingItem& item, const Preferences& preferences)
{
    using Kind = core::SettingItem::Kind;
    switch (item.kind) {
    case Kind::truthValue:
        if (const std::optional<bool> value = preferences.boolValue(item.key))
            return *value ? QStringLiteral("true") : QStringLiteral("false");
        break;
    case Kind::integer:
        if (const std::optional<qint64> value = preferences.integer(item.key))
            return QString::number(*value);
        break;
    case Kind::real:
        // QString::number keeps six significant digits by default, so 0.1234567 reads as 0.123457.
        if (const std::optional<double> value = preferences.real(item.key))
            return QString::number(*value);
        break;
    case Kind::text:
        if (const std::optional<QString> value = preferences.text(item.key))
            return u'"' + *value + u'"';
        break;
    case Kind::bytes:
        if (const std::optional<QByteArray> value = preferences.bytes(item.key))
            return QString::number(value->size()) + QStringLiteral(" bytes");
        break;
    case Kind::dictionary:
        if (const std::optional<QJsonObject> value = preferences.dictionary(item.key))
            return QString::number(value->size()) +
                   (value->size() == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries"));
        break;
    }
    return std::nullopt;
}

} // namespace

QString describeStored(const core::SettingItem& item, const Preferences& preferences)
{
    if (std::optional<QString> text = storedText(item, preferences))
        return *std::move(text);
    if (preferences.contains(item.key))
        return QStringLiteral("a value of another type (reads as not set)");
    return QStringLiteral("not set");
}

} // namespace platform
