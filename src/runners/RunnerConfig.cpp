/*
 * Translates between a Runner's configuration file and the form state, and reads and writes that
 * file below the data folder. configEditorState turns bytes into a form, buildConfigObject turns a
 * form into JSON, and mergeForm lays that JSON over the existing object so keys the form does not
 * own survive. RunnerConfigFile works out its paths anew on each call. Its methods that read,
 * change and write back hold one lock over the whole sequence, so two of them cannot overwrite
 * each other's change.
 */
#include "RunnerConfig.h"

#include "core/AtomicFile.h"
#include "core/FileBelow.h"
#include "core/Json.h"
#include "runners/AppModel.h"
#include "storage/RunnerDataFolder.h"
#include "templates/TemplateDeploy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

const QString kType = QStringLiteral("type");
const QString kVersion = QStringLiteral("version");
const QString kRuntime = QStringLiteral("runtime");
const QString kSpa = QStringLiteral("spa");
const QString kMail = QStringLiteral("mail");
// A key of the form only; the file keeps this setting as "genericEnv" inside the "mail" object.
const QString kMailGeneric = QStringLiteral("mailGeneric");
const QString kEnabled = QStringLiteral("enabled");
const QString kGenericEnv = QStringLiteral("genericEnv");

// Narrower than QChar::isSpace: a no-break space, for example, counts as content.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Removes leading and trailing spaces and tabs; line breaks stay.
QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Testing the bounds first makes all-blank text end cleanly: for three spaces begin reaches 3,
    // the second loop does not run, and the result is empty.
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The decimal text of a JSON number: integral values without a fraction or exponent.
QString numberText(double value)
{
    // Up to this limit a double holds every integer exactly, and the cast to qint64 cannot
    // overflow. So 20.0 becomes "20", while 3.11 takes the shortest form that reads back to the
    // same value.
    constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53
    if (std::isfinite(value) && std::trunc(value) == value &&
        std::fabs(value) <= kExactIntegerLimit)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Gives none for null, arrays, objects and the undefined value of an absent key, which leaves the
// setting unset. A number becomes text because the form knows only texts and flags.
std::optional<ConfigValue> formValue(const QJsonValue& raw)
{
    if (raw.isBool())
        return ConfigValue::boolean(raw.toBool());
    if (raw.isString())
        return ConfigValue::string(raw.toString());
    if (raw.isDouble())
        return ConfigValue::string(numberText(raw.toDouble()));
    return std::nullopt;
}

} // namespace

QString ConfigFileError::description() const
{
    return QStringLiteral("Not valid JSON — fix the syntax before saving.");
}

ConfigFileError ConfigFileError::notAnObject(QString path)
{
    return ConfigFileError(std::move(path));
}

QString UnsafeRunnerIdError::description() const
{
    return AppModel::unsafeRunnerIdText(m_runnerId);
}

// Unset values are filled from the schema defaults. For "static" with version "1.0.0" and only spa
// switched on, the result has type, version and "spa": true at the top, and "runtime" with
// "entryPoint": "index.html" and "gzip": true; the blank cacheControl is left out.
QJsonObject buildConfigObject(const QString& type, const QString& version,
                              const QMap<QString, ConfigValue>& values)
{
    QJsonObject object{{kType, type}, {kVersion, version}};
    QJsonObject runtime;
    for (const ConfigFieldDef& field : ConfigSchema::fields(type).fields) {
        // These two do not become plain runtime members; they are combined into one nested object
        // after the loop.
        if (field.key == kMail || field.key == kMailGeneric)
            continue;
        const ConfigValue value = values.value(field.key, field.defaultValue);
        if (value.isBool()) {
            const bool on = value.boolValue();
            // An absent "spa" stands for off, so only "on" is written.
            if (field.key == kSpa) {
                if (on)
                    object.insert(kSpa, true);
            } else if (on || field.defaultValue == ConfigValue::boolean(true)) {
                // An "off" has to be written when the default is on: if gzip were left out, the
                // next load would show it as on again.
                runtime.insert(field.key, on);
            }
        } else {
            // The trimmed text is what gets stored, so " app.py " is saved as "app.py".
            const QString text = trimBlanks(value.stringValue());
            if (!text.isEmpty())
                runtime.insert(field.key, text);
        }
    }
    // E-mail reads the values directly, whatever the type's settings are.
    if (values.value(kMail, ConfigValue::string({})) == ConfigValue::boolean(true)) {
        QJsonObject mail{{kEnabled, true}};
        // Compared with a flag, so a text "true" does not switch it on. The empty text used as
        // fallback never equals a flag, which makes an unset value count as off.
        if (values.value(kMailGeneric, ConfigValue::string({})) == ConfigValue::boolean(true))
            mail.insert(kGenericEnv, true);
        runtime.insert(kMail, mail);
    }
    // Stays empty for "docker" with mail off, for example, and then no "runtime" key is written.
    if (!runtime.isEmpty())
        object.insert(kRuntime, runtime);
    return object;
}

// Gives none if the bytes are not a JSON object or "type" is not a text. Any other oddity is
// tolerated: a version that is not a text becomes the default, and a setting of an unusable kind
// stays unset.
std::optional<ConfigEditorState> configEditorState(const QByteArray& bytes)
{
    const std::optional<core::json::Object> parsed = core::json::Object::tryParse(bytes);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& object = parsed->raw();
    const QJsonValue type = object.value(kType);
    if (!type.isString())
        return std::nullopt;
    const QJsonValue version = object.value(kVersion);

    ConfigEditorState state;
    state.type = type.toString();
    state.version = version.isString() ? version.toString() : RunnerConfig::defaultVersion;

    // toObject gives an empty object for a missing member or one of another kind, so the settings
    // below simply read as unset. mergeForm is stricter and throws for such a "runtime".
    const QJsonObject runtime = object.value(kRuntime).toObject();
    const QJsonObject mail = runtime.value(kMail).toObject();
    for (const ConfigFieldDef& field : ConfigSchema::fields(state.type).fields) {
        QJsonValue raw;
        if (field.key == kSpa)
            raw = object.value(kSpa);
        else if (field.key == kMail)
            raw = mail.value(kEnabled);
        else if (field.key == kMailGeneric)
            raw = mail.value(kGenericEnv);
        else
            raw = runtime.value(field.key);
        if (const std::optional<ConfigValue> value = formValue(raw))
            state.values.insert(field.key, *value);
    }
    return state;
}

// Collects every problem instead of stopping at the first; an empty list means the form passes.
// "1.0.0" and "1.0.0-beta1" are accepted, while "1.0" and "1.0.0-rc.1" are not, as the suffix
// allows only letters and digits.
QStringList localConfigErrors(const QString& type, const QString& version,
                              const QMap<QString, ConfigValue>& values)
{
    // Anchored at both ends of the whole text: a trailing line feed does not pass.
    static const QRegularExpression semver(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]+\\.[0-9]+\\.[0-9]+(-[a-zA-Z0-9]+)?")));
    QStringList errors;
    if (!semver.isValid() || !semver.match(version).hasMatch())
        errors.append(QStringLiteral("version must be semver (e.g. 1.0.0)"));
    for (const ConfigFieldDef& field : ConfigSchema::fields(type).fields) {
        if (!field.required)
            continue;
        const auto value = values.constFind(field.key);
        // Without a value the default decides, and only an empty default counts as missing. A
        // present value counts as missing when it is blank text; a flag never does.
        const bool missing = value == values.cend()
                                 ? field.defaultValue == ConfigValue::string({})
                                 : value->isString() && trimBlanks(value->stringValue()).isEmpty();
        if (missing)
            errors.append(field.key + u" is required for " + type);
    }
    return errors;
}

// Empty output is turned into none, so a caller does not replace the file with nothing.
std::optional<QByteArray> configJSONData(const QJsonObject& object)
{
    QByteArray data = core::json::writePretty(object);
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

namespace RunnerConfig {

namespace {

bool typeHasSetting(const QString& type, const QString& key)
{
    // fields returns a new object on each call, so it is kept in a variable: both iterators must
    // come from the same list.
    const QList<ConfigFieldDef> fields = ConfigSchema::fields(type).fields;
    return std::any_of(fields.cbegin(), fields.cend(),
                       [&](const ConfigFieldDef& field) { return field.key == key; });
}

} // namespace

// For a type without the spa setting, such as "nodejs", a top-level "spa" already in the file is
// foreign and survives a save.
bool formOwnsTopLevelKey(const QString& type, const QString& key)
{
    return key == kType || key == kVersion || (key == kSpa && typeHasSetting(type, kSpa));
}

// "mail" is owned for every type but "static", whose schema lacks it, so a "mail" object in a
// static Runner's file is not removed.
bool formOwnsRuntimeKey(const QString& type, const QString& key)
{
    if (key == kSpa || key == kMailGeneric)
        return false; // not kept in "runtime"
    return typeHasSetting(type, key);
}

// Owned keys are first removed, then the built ones inserted. Without the removal a cleared
// setting would keep its old value, because buildConfigObject leaves blank ones out. With
// {"startCommand": "node x.js", "custom": 1} in "runtime" and startCommand cleared for "nodejs",
// "startCommand" goes and "custom" stays.
QJsonObject mergeForm(const QJsonObject& existing, const ConfigEditorState& form)
{
    const core::json::Object file(existing);
    QJsonObject runtime;
    if (file.has(kRuntime))
        runtime = file.at(kRuntime).toObject().raw(); // throws for a runtime of another type

    const QJsonObject built = buildConfigObject(form.type, form.version, form.values);
    QJsonObject merged = existing;
    for (const QString& key : existing.keys())
        if (formOwnsTopLevelKey(form.type, key))
            merged.remove(key);
    // keys() returns a separate list, so removing members does not disturb the loop.
    for (const QString& key : runtime.keys())
        if (formOwnsRuntimeKey(form.type, key))
            runtime.remove(key);
    for (auto it = built.begin(); it != built.end(); ++it) {
        // "runtime" is merged member by member, since inserting the built one whole would drop the
        // foreign members.
        if (it.key() == kRuntime) {
            const QJsonObject builtRuntime = it.value().toObject();
            for (auto member = builtRuntime.begin(); member != builtRuntime.end(); ++member)
                runtime.insert(member.key(), member.value());
        } else {
            merged.insert(it.key(), it.value());
        }
    }
    // Removing the last owned setting also removes the "runtime" key instead of leaving an empty
    // object behind.
    if (runtime.isEmpty())
        merged.remove(kRuntime);
    else
        merged.insert(kRuntime, runtime);
    return merged;
}

} // namespace RunnerConfig

// Keeps a pointer to dataFolder, which must outlive this object. An id that fails the check
// throws, and the path methods below rely on that when they dereference their optional results.
RunnerConfigFile::RunnerConfigFile(const storage::RunnerDataFolder& dataFolder,
                                   const QString& runnerId)
    : m_dataFolder(&dataFolder)
    , m_runnerId(runnerId)
{
    // The id comes from the guest and becomes part of a path on this computer.
    if (!storage::RunnerDataFolder::isSafeRunnerId(runnerId))
        throw UnsafeRunnerIdError(runnerId);
}

QString RunnerConfigFile::runnerFolder() const
{
    return *m_dataFolder->runnerFolder(m_runnerId);
}

QString RunnerConfigFile::relativePath() const
{
    return *storage::RunnerDataFolder::relativeRunnerFolder(m_runnerId) + u'/' +
           RunnerConfig::relativePath;
}

QString RunnerConfigFile::path() const
{
    return m_dataFolder->path() + u'/' + relativePath();
}

// Missing, oversized and unreadable files all give none. A caller that must tell them apart uses
// read.
std::optional<QByteArray> RunnerConfigFile::readBytes() const
{
    core::FileBelowRead result = read();
    if (!result.found())
        return std::nullopt;
    return std::move(result.bytes);
}

core::FileBelowRead RunnerConfigFile::read() const
{
    // From the data folder down: "buckets" and the Runner's own folder can be swapped by the
    // guest; the data folder above them cannot.
    return core::FileBelowRead::read(m_dataFolder->path(), relativePath(), maxBytes);
}

// None covers both a file that could not be read and content that configEditorState rejects.
std::optional<ConfigEditorState> RunnerConfigFile::readForm() const
{
    const std::optional<QByteArray> bytes = readBytes();
    if (!bytes)
        return std::nullopt;
    return configEditorState(*bytes);
}

// The caller has to keep the result in a named variable, because the lock is released when it is
// destroyed. std::mutex is not recursive, so the locking methods below must not be called while it
// is held.
std::unique_lock<std::mutex> RunnerConfigFile::lockForWriting() const
{
    return m_dataFolder->lockForWriting(relativePath());
}

// Reports failure as false and lets no std::exception out. A missing file is treated as an empty
// object and created by the write.
bool RunnerConfigFile::appendReservedPort(const RunnerReservedPort& port) const
{
    try {
        const auto held = lockForWriting();
        // Read and written where the data folder is at this moment, both.
        const QString base = m_dataFolder->path();
        QByteArray bytes = QByteArrayLiteral("{}");
        core::FileBelowRead current = core::FileBelowRead::read(base, relativePath(), maxBytes);
        // Only a file known to be missing may start from "{}". One that exists but could not be
        // read ends the attempt, as writing would replace its content with just the port.
        if (current.found())
            bytes = std::move(current.bytes);
        else if (!current.missing())
            return false;
        const std::optional<QByteArray> data = TemplateDeploy::addReservedPort(port, bytes);
        if (!data)
            return false;
        core::writeFileAtomicallyBelow(base, relativePath(), *data, core::FileAccess::Private);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Differs from appendReservedPort in that a missing file is a failure, and in having its own size
// limit for the read.
bool RunnerConfigFile::mergeTemplateSettings(const TemplateDeploy::ConfigSettings& settings) const
{
    try {
        const auto held = lockForWriting();
        const QString base = m_dataFolder->path();
        const QString relative = relativePath();
        core::FileBelowRead current =
            core::FileBelowRead::read(base, relative, maxTemplateMergeBytes);
        // The guest writes the file when it creates the Runner. Until this computer sees it
        // through the shared folder the attempt fails: a fresh object written here would take
        // the place of the guest's settings.
        if (!current.found())
            return false;
        const std::optional<QByteArray> merged =
            TemplateDeploy::configJSON(std::move(current.bytes), settings);
        if (!merged)
            return false;
        core::writeFileAtomicallyBelow(base, relative, *merged, core::FileAccess::Private);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Reports failure by throwing, unlike the two methods above. Every check, including the one in
// mergeForm for a "runtime" of the wrong kind, comes before the write, so a rejected save leaves
// the file untouched.
void RunnerConfigFile::writeForm(const ConfigEditorState& form) const
{
    const auto held = lockForWriting();
    const QString base = m_dataFolder->path();
    const QString filePath = base + u'/' + relativePath();
    // Stays empty when the file is missing, and the form alone then makes up the new file.
    QJsonObject existing;
    core::FileBelowRead current = core::FileBelowRead::read(base, relativePath(), maxBytes);
    if (!current.missing()) {
        if (!current.found())
            throw core::FileError(filePath,
                                  QStringLiteral("The configuration is not a regular file of at "
                                                 "most 1 MB, or could not be read."));
        const std::optional<core::json::Object> parsed =
            core::json::Object::tryParse(current.bytes);
        // Syntax errors in the file stop the save, because merging into an empty object would
        // discard everything the file holds.
        if (!parsed)
            throw ConfigFileError::notAnObject(filePath);
        existing = parsed->raw();
    }
    // Merges into the content just read under the lock, not into what the form once loaded, so
    // foreign keys added in the meantime are kept.
    const QJsonObject merged = RunnerConfig::mergeForm(existing, form);
    const std::optional<QByteArray> data = configJSONData(merged);
    if (!data)
        throw core::FileError(filePath,
                              QStringLiteral("The configuration could not be written as JSON."));
    core::writeFileAtomicallyBelow(base, relativePath(), *data, core::FileAccess::Private);
}

// Replaces the whole file without merging, checking the content or taking the lock. A caller whose
// data depends on an earlier read has to hold lockForWriting over both steps.
void RunnerConfigFile::writeBytes(const QByteArray& data) const
{
    core::writeFileAtomicallyBelow(m_dataFolder->path(), relativePath(), data,
                                    core::FileAccess::Private);
}
