#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <variant>

// One value of the configuration form: a text or a flag. A text never equals a flag.
class ConfigValue {
public:
    static ConfigValue string(QString text) { return ConfigValue(std::move(text)); }
    static ConfigValue boolean(bool flag) { return ConfigValue(flag); }

    bool isString() const { return std::holds_alternative<QString>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    // The payload of the matching case; the other case gives an empty text or false.
    QString stringValue() const;
    bool boolValue() const;

    bool operator==(const ConfigValue&) const = default;

private:
    explicit ConfigValue(QString text)
        : m_value(std::move(text))
    {
    }
    explicit ConfigValue(bool flag)
        : m_value(flag)
    {
    }
    std::variant<QString, bool> m_value;
};

// How a setting is edited: a picker over `choices`, free text, or an on/off switch.
struct FieldKind {
    enum class Case { choice, text, toggle };
    Case kind = Case::text;
    QStringList choices; // only for `choice`, in picker order

    static FieldKind choice(QStringList options) { return {Case::choice, std::move(options)}; }
    static FieldKind text() { return {Case::text, {}}; }
    static FieldKind toggle() { return {Case::toggle, {}}; }
    bool operator==(const FieldKind&) const = default;
};

// One setting of a Runner type; `key` is its identity.
struct ConfigFieldDef {
    QString key;
    QString title;
    FieldKind kind;
    ConfigValue defaultValue = ConfigValue::string({});
    QString hint;
    bool required = false;

    bool operator==(const ConfigFieldDef&) const = default;
};

struct TypeSchema {
    QString hint;
    QList<ConfigFieldDef> fields;

    bool operator==(const TypeSchema&) const = default;
};

// The form state of one Runner's configuration. A key missing from `values` is unset; the
// setting's default applies.
struct ConfigEditorState {
    QString type;
    QString version;
    QMap<QString, ConfigValue> values;

    bool operator==(const ConfigEditorState&) const = default;
};

// The fixed per-type settings tables. Built once on first use (thread-safe) and never changed.
namespace ConfigSchema {

// The editor's type picker: "static", "nodejs", "wasm", "python", "php", "docker".
const QStringList& types();
// The two e-mail settings shared by every type but "static".
const QList<ConfigFieldDef>& baseFields();
// {"mail", "mailGeneric"}
const QSet<QString>& emailFieldKeys();
// Type text -> its own settings (without the e-mail settings).
const QMap<QString, TypeSchema>& byType();

// The settings the form, the file and the checks use for `type`: its own settings followed by
// the e-mail settings, except for "static". An unknown type (exact, case-sensitive match) has
// the e-mail settings only.
TypeSchema fields(const QString& type);

} // namespace ConfigSchema
