/*
 * Builds the settings tables behind the Runner configuration form and hands them out by type.
 * Small helpers assemble one field each, buildByType collects the fields into a map, and byType
 * keeps that map in a static. fields joins a type's own table with the shared e-mail settings,
 * which is the list the form and the file code work from. The other accessors return references to
 * shared statics, while fields returns a copy the caller may change.
 */
#include "ConfigSchema.h"

// get_if gives null for the other case instead of throwing, so callers may ask without checking
// first. An empty answer can mean a flag or an empty text; isString tells them apart.
QString ConfigValue::stringValue() const
{
    const QString* text = std::get_if<QString>(&m_value);
    return text ? *text : QString();
}

// A text gives false whatever it says, even "true".
bool ConfigValue::boolValue() const
{
    const bool* flag = std::get_if<bool>(&m_value);
    return flag && *flag;
}

namespace {

// In the per-type tables the title is the key.
ConfigFieldDef textField(const QString& key, const QString& fallback, const QString& hint)
{
    // The closing false marks the setting as not required, so localConfigErrors skips it.
    return {key, key, FieldKind::text(), ConfigValue::string(fallback), hint, false};
}

// The default also decides what is saved: buildConfigObject writes an "off" for gzip, whose
// default is on, but leaves out a flag that is off by default.
ConfigFieldDef toggleField(const QString& key, bool fallback, const QString& hint)
{
    return {key, key, FieldKind::toggle(), ConfigValue::boolean(fallback), hint, false};
}

// The default of a choice is the first entry of its list.
ConfigFieldDef choiceField(const QString& key, const QStringList& choices, const QString& hint,
                           bool required = false)
{
    // Needs a list with at least one entry, since first() is undefined on an empty one. For the
    // package manager the default becomes "npm".
    return {key,  key,     FieldKind::choice(choices), ConfigValue::string(choices.first()),
            hint, required};
}

// The keys have to match the texts in types() exactly; a listed type without an entry here would
// be treated by fields as unknown.
QMap<QString, TypeSchema> buildByType()
{
    const QString entryPoint = QStringLiteral("entryPoint");
    const QString mainFile = QStringLiteral("Main application file");
    QMap<QString, TypeSchema> map;
    // "spa" is the one setting here that the file keeps at its top level; the others go into
    // "runtime". The empty cacheControl default means unset, because blank text is not written.
    map.insert(
        QStringLiteral("static"),
        {QStringLiteral(
             "Files served by an Express server; SPA mode answers every route with index.html."),
         {textField(entryPoint, QStringLiteral("index.html"),
                    QStringLiteral("Default file to serve")),
          toggleField(QStringLiteral("spa"), false,
                      QStringLiteral("Single-page app — serve index.html for all routes")),
          toggleField(QStringLiteral("gzip"), true, QStringLiteral("Gzip compression")),
          textField(QStringLiteral("cacheControl"), {},
                    QStringLiteral("Cache-Control header value (optional)"))}});
    // Blank nodeVersion and startCommand are left out of the file, while an untouched
    // packageManager is written as "npm".
    map.insert(QStringLiteral("nodejs"),
               {QStringLiteral(
                    "A Node process, isolated in its own network namespace with a per-Runner uid."),
                {textField(entryPoint, QStringLiteral("index.js"), mainFile),
                 textField(QStringLiteral("nodeVersion"), {},
                           QStringLiteral("Required Node version, e.g. 20.11.0 (optional)")),
                 choiceField(QStringLiteral("packageManager"),
                             {QStringLiteral("npm"), QStringLiteral("yarn"), QStringLiteral("pnpm"),
                              QStringLiteral("bun")},
                             QStringLiteral("Used for dependency install")),
                 textField(QStringLiteral("startCommand"), {},
                           QStringLiteral("Overrides entryPoint (optional)"))}});
    // wasmType is the only required setting in the tables. Its default is "wasmedge", so an unset
    // value passes the check and only a blank text is reported.
    map.insert(
        QStringLiteral("wasm"),
        {QStringLiteral("A WebAssembly module under WasmEdge (preinstalled in the guest)."),
         {choiceField(QStringLiteral("wasmType"),
                      {QStringLiteral("wasmedge"), QStringLiteral("wasmer"),
                       QStringLiteral("wasmtime"), QStringLiteral("quickjs")},
                      QStringLiteral("WASM runtime engine"), true),
          textField(entryPoint, QStringLiteral("app.wasm"), QStringLiteral("Entry point file"))}});
    // With nothing chosen, a save still writes "framework": "none" and "requirements":
    // "requirements.txt", because the defaults are not blank.
    map.insert(QStringLiteral("python"),
               {QStringLiteral("A Python process; dependencies installed into a per-Runner venv."),
                {textField(entryPoint, QStringLiteral("app.py"), mainFile),
                 textField(QStringLiteral("pythonVersion"), {},
                           QStringLiteral("Required Python version, e.g. 3.11 (optional)")),
                 choiceField(QStringLiteral("framework"),
                             {QStringLiteral("none"), QStringLiteral("flask"),
                              QStringLiteral("django"), QStringLiteral("fastapi")},
                             QStringLiteral("Web framework in use")),
                 choiceField(QStringLiteral("requirements"),
                             {QStringLiteral("requirements.txt"), QStringLiteral("pyproject.toml"),
                              QStringLiteral("Pipfile"), QStringLiteral("environment.yml")},
                             QStringLiteral("Dependencies file"))}});
    // The documentRoot default "." is real text and gets written, unlike the empty phpVersion.
    map.insert(QStringLiteral("php"),
               {QStringLiteral("PHP served from the guest; front-controller routing supported."),
                {textField(entryPoint, QStringLiteral("index.php"), mainFile),
                 textField(QStringLiteral("phpVersion"), {},
                           QStringLiteral("Required PHP version, e.g. 8.2 (optional)")),
                 textField(QStringLiteral("documentRoot"), QStringLiteral("."),
                           QStringLiteral("Document root directory"))}});
    // The empty list is deliberate data, not a missing entry: the type keeps its hint, and fields
    // still adds the e-mail settings.
    map.insert(QStringLiteral("docker"),
               {QStringLiteral("A container stack run by the guest's dockerd. Configured by its "
                               "docker-compose.yml — edit it in the Compose editor."),
                {}});
    return map;
}

} // namespace

namespace ConfigSchema {

// Function-local statics: built on first use, once, even with several threads asking.
const QStringList& types()
{
    // Kept apart from the keys of byType because a QMap iterates in sorted order, which would put
    // "docker" first.
    static const QStringList list{QStringLiteral("static"), QStringLiteral("nodejs"),
                                  QStringLiteral("wasm"),   QStringLiteral("python"),
                                  QStringLiteral("php"),    QStringLiteral("docker")};
    return list;
}

// mailGeneric has an effect only together with mail: buildConfigObject drops it while mail is off.
const QList<ConfigFieldDef>& baseFields()
{
    static const QList<ConfigFieldDef> list{
        {QStringLiteral("mail"), QStringLiteral("Project email"), FieldKind::toggle(),
         ConfigValue::boolean(false),
         QStringLiteral("Inject this project's SMTP/IMAP settings as environment variables on "
                        "Runner start"),
         false},
        {QStringLiteral("mailGeneric"), QStringLiteral("Standard SMTP/IMAP names"),
         FieldKind::toggle(), ConfigValue::boolean(false),
         QStringLiteral("Also expose standard SMTP_*/IMAP_* names for compatible apps"), false}};
    return list;
}

const QSet<QString>& emailFieldKeys()
{
    // Derived from baseFields, so a setting added there is included here without a second edit.
    static const QSet<QString> keys = [] {
        QSet<QString> out;
        for (const ConfigFieldDef& field : baseFields())
            out.insert(field.key);
        return out;
    }();
    return keys;
}

const QMap<QString, TypeSchema>& byType()
{
    static const QMap<QString, TypeSchema> map = buildByType();
    return map;
}

// The table entry is copied before the e-mail settings are appended, so the shared map stays
// unchanged. "python" gives four own settings plus two, "static" its four alone, and "docker" just
// the two.
TypeSchema fields(const QString& type)
{
    const QMap<QString, TypeSchema>& map = byType();
    const auto found = map.constFind(type);
    // A type outside the tables ("docker-compose") has no settings of its own: the form shows
    // none and a save leaves the file's own ones alone.
    TypeSchema result = found == map.cend() ? TypeSchema{} : *found;
    // The test looks at the type asked for: an unknown type gets the e-mail settings too.
    if (type != QLatin1String("static"))
        result.fields.append(baseFields());
    return result;
}

} // namespace ConfigSchema
