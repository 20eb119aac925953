/*
 * Builds and merges a Runner's JSON configuration, reads settings back out of it, and derives the
 * port, consent and request-field values an install needs. Parsing goes through objectOf(), so the
 * file readers, the merge and the hand-edit check agree on what counts as a configuration object.
 * The file readers load the object with configObjectAt() and hand it to the reader that takes an
 * object. Decoding errors are caught close to where they arise and turned into empty results, so
 * callers cannot tell a missing setting from a malformed one. The functions share no changing
 * state; only configObjectAt() touches the disk.
 */
#include "TemplateDeploy.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"
#include "core/Json.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace {

// Keys that are both written and read here share one constant, so the two sides cannot drift
// apart.
const QString kType = QStringLiteral("type");
const QString kRuntime = QStringLiteral("runtime");
const QString kExtraPorts = QStringLiteral("extraPorts");
const QString kReservedPorts = QStringLiteral("reservedPorts");
const QString kTestCommands = QStringLiteral("testCommands");

// A configuration file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxConfigBytes = 4 * 1024 * 1024;

std::optional<QJsonObject> objectOf(const QByteArray& bytes)
{
    const std::optional<core::json::Object> object = core::json::Object::tryParse(bytes);
    if (!object)
        return std::nullopt;
    return object->raw();
}

// Splits the path so that the file is read by name below a held folder, with the size limit
// applied. A missing file, a read error and bytes that are not an object all give nothing.
std::optional<QJsonObject> configObjectAt(const QString& path)
{
    const QFileInfo info(path);
    try {
        const core::FileBelowRead read =
            core::HeldFolder::at(info.absolutePath()).read(info.fileName(), kMaxConfigBytes);
        if (!read.found())
            return std::nullopt;
        return objectOf(read.bytes);
    } catch (const core::FileError&) {
        return std::nullopt;
    }
}

// An element that does not decode makes listOf() throw, so the caller gets the complete list or an
// empty one, never a shortened one.
template <typename T> QList<T> listMember(const QJsonObject& config, const QString& key)
{
    try {
        const core::json::Object object(config);
        if (!object.contains(key))
            return {};
        return recordjson::listOf<T>(object.at(key));
    } catch (const core::Error&) {
        return {};
    }
}

} // namespace

namespace TemplateDeploy {

// With primary port 8000 and two extra ports, "${VELMORA_XTRA_PORT2}" becomes 8002 and
// "${VELMORA_XTRA_PORT3}" stays. The closing brace is part of the searched text; without it, port
// 1 would also match the start of port 10.
QString substituteVELMORAPorts(const QString& compose, qint64 primaryPort, qint64 extraPorts)
{
    QString text = compose;
    text.replace(QStringLiteral("${VELMORA_API_PORT}"), QString::number(primaryPort));
    for (qint64 n = 1; n <= extraPorts; ++n)
        text.replace(u"${VELMORA_XTRA_PORT" + QString::number(n) + u'}',
                     QString::number(primaryPort + n));
    return text;
}

// A template's own list wins over the checkbox: [2, 0] gives offsets 0 and 2 whether it is checked
// or not. An empty list counts as no list, so the checkbox then decides; with two extra ports it
// gives 0, 1 and 2.
QList<ReservationTarget> reservationOffsetsWithProtocol(const DeployTemplate& deployTemplate,
                                                        bool exposeExtraPortsChecked)
{
    QList<qint64> offsets;
    if (deployTemplate.externalPorts && !deployTemplate.externalPorts->isEmpty()) {
        offsets = *deployTemplate.externalPorts;
        std::stable_sort(offsets.begin(), offsets.end());
    } else if (exposeExtraPortsChecked) {
        // A negative count (only a malformed remote catalog has one) gives no offsets.
        for (qint64 offset = 0; offset <= deployTemplate.extraPorts; ++offset)
            offsets.append(offset);
    }
    QList<ReservationTarget> targets;
    for (const qint64 offset : offsets) {
        QString proto = QStringLiteral("tcp");
        // Protocols are looked up by offset, not by position in the list: {1: "udp"} with offsets
        // 0 and 1 gives tcp for 0 and udp for 1.
        if (deployTemplate.externalPortProtocols) {
            const auto found = deployTemplate.externalPortProtocols->constFind(offset);
            if (found != deployTemplate.externalPortProtocols->constEnd())
                proto = found.value();
        }
        targets.append({offset, proto});
    }
    return targets;
}

std::optional<QByteArray> configJSON(const std::optional<QByteArray>& existing,
                                     const ConfigSettings& settings)
{
    QJsonObject config = existing ? objectOf(*existing).value_or(QJsonObject{}) : QJsonObject{};
    if (!config.contains(kType))
        config.insert(kType, QStringLiteral("docker"));
    // This is a copy, so the edits below reach the configuration only through the insert of
    // kRuntime further down. A "runtime" that is not an object is replaced.
    const QJsonValue oldRuntime = config.value(kRuntime);
    QJsonObject runtime = oldRuntime.isObject() ? oldRuntime.toObject() : QJsonObject{};
    // Written even when 0, so a count from an earlier install does not survive.
    runtime.insert(kExtraPorts, settings.extraPorts);
    // An empty list writes nothing, which leaves services already in the file as they are. The
    // other conditional settings below work the same way: they replace a whole value or leave it
    // alone, and never remove one.
    if (!settings.hostServices.isEmpty()) {
        QJsonArray services;
        for (const HostServiceDeclaration& service : settings.hostServices) {
            QJsonObject entry{{QStringLiteral("port"), service.port}};
            if (service.name)
                entry.insert(QStringLiteral("name"), *service.name);
            services.append(entry);
        }
        runtime.insert(QStringLiteral("hostServices"), services);
    }
    if (settings.mailEnabled)
        runtime.insert(QStringLiteral("mail"), QJsonObject{{QStringLiteral("enabled"), true},
                                                           {QStringLiteral("genericEnv"),
                                                            settings.genericMailEnvironment}});
    config.insert(kRuntime, runtime);
    if (!settings.testCommands.isEmpty())
        config.insert(kTestCommands, recordjson::toArray(settings.testCommands));
    if (settings.readyCheck)
        config.insert(QStringLiteral("readyCheck"), settings.readyCheck->toJson());
    if (!settings.reservedPorts.isEmpty())
        config.insert(kReservedPorts, recordjson::toArray(settings.reservedPorts));
    if (!settings.fieldValues.isEmpty())
        config.insert(QStringLiteral("requestFields"), recordjson::toArray(settings.fieldValues));
    return core::json::writePretty(config);
}

QList<RunnerReservedPort> reservedPorts(const QJsonObject& config)
{
    return listMember<RunnerReservedPort>(config, kReservedPorts);
}

QList<RunnerReservedPort> reservedPortsFromConfigFile(const QString& path)
{
    const auto config = configObjectAt(path);
    return config ? reservedPorts(*config) : QList<RunnerReservedPort>{};
}

QList<TestCommand> testCommands(const QJsonObject& config)
{
    return listMember<TestCommand>(config, kTestCommands);
}

QList<TestCommand> testCommandsFromConfigFile(const QString& path)
{
    const auto config = configObjectAt(path);
    return config ? testCommands(*config) : QList<TestCommand>{};
}

qint64 extraPorts(const QJsonObject& config)
{
    const QJsonValue runtime = config.value(kRuntime);
    // An absent member reads as undefined, which is not an object either, so it gives 0 too.
    if (!runtime.isObject())
        return 0;
    try {
        return core::json::Value(runtime.toObject().value(kExtraPorts), kExtraPorts).toInt(0);
    } catch (const core::Error&) {
        return 0;
    }
}

qint64 extraPortsFromConfigFile(const QString& path)
{
    const auto config = configObjectAt(path);
    return config ? extraPorts(*config) : 0;
}

// Unlike configJSON(), this refuses bytes that do not parse instead of starting from an empty
// object, so a broken file is not swapped for one that holds only the new port.
std::optional<QByteArray> addReservedPort(const RunnerReservedPort& port, const QByteArray& bytes)
{
    std::optional<QJsonObject> config = objectOf(bytes);
    if (!config)
        return std::nullopt;
    QList<RunnerReservedPort> ports = reservedPorts(*config);
    ports.append(port);
    config->insert(kReservedPorts, recordjson::toArray(ports));
    return core::json::writePretty(*config);
}

// Two services, "ollama" on 11434 and an unnamed one on 5432, read as "Ollama (port 11434) and a
// service (port 5432)".
std::optional<QString>
hostServiceConsentLine(const std::optional<QList<HostServiceDeclaration>>& services)
{
    if (!services || services->isEmpty())
        return std::nullopt;
    QStringList phrases;
    for (const HostServiceDeclaration& service : *services) {
        QString name = QStringLiteral("a service");
        if (service.name) {
            name = *service.name;
            // An empty name has no first character to change.
            if (!name.isEmpty())
                name[0] = name.at(0).toUpper();
        }
        phrases.append(name + u" (port " + QString::number(service.port) + u')');
    }
    return u"This Runner will be allowed to reach " + phrases.join(QStringLiteral(" and ")) +
           u" on this computer.";
}

// Each answer is taken out of `rest` when its field comes up, so what remains at the end are the
// keys the template does not know. With fields a (default "1") and b, the answers b="x" and z="y"
// give a="1", b="x", z="y".
QList<TemplateRequestFieldValue> requestFieldValues(const DeployTemplate& deployTemplate,
                                                    const QMap<QString, QString>& answers)
{
    QList<TemplateRequestFieldValue> values;
    QMap<QString, QString> rest = answers;
    for (const TemplateRequestField& field :
         deployTemplate.requestFields.value_or(QList<TemplateRequestField>{})) {
        // Presence decides, not content: a field the user cleared keeps its empty answer and does
        // not fall back to the default. missingRequiredFields() then reports it if it is required.
        if (rest.contains(field.key))
            values.append({field.key, rest.take(field.key)});
        else if (field.defaultValue)
            values.append({field.key, *field.defaultValue});
    }
    for (auto it = rest.constBegin(); it != rest.constEnd(); ++it)
        values.append({it.key(), it.value()});
    return values;
}

// Looks only at `values`, so a default counts as an answer once requestFieldValues() has put it
// there. An answer of nothing but whitespace counts as blank.
QStringList missingRequiredFields(const DeployTemplate& deployTemplate,
                                  const QList<TemplateRequestFieldValue>& values)
{
    QStringList missing;
    for (const TemplateRequestField& field :
         deployTemplate.requestFields.value_or(QList<TemplateRequestField>{})) {
        if (!field.required)
            continue;
        const bool answered = std::any_of(values.begin(), values.end(), [&field](const auto& v) {
            return v.key == field.key && !v.value.trimmed().isEmpty();
        });
        if (!answered)
            missing.append(field.label);
    }
    return missing;
}

} // namespace TemplateDeploy

namespace ConfigEdit {

// The surrogate scan has to come before the JSON check: toUtf8() does not report a lone surrogate
// but puts a substitute in its place, and the altered text could then parse.
std::optional<QString> saveError(const QString& text)
{
    // A lone surrogate has no UTF-8 form.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A character such as U+1F40D is stored as the pair D83D DC0D; the extra step moves past
        // its second half, which would otherwise look like a lone one. A high half at the very end
        // fails the bounds test and is reported below.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return QStringLiteral("Not valid text.");
    }
    // An array or a bare value at the top level is refused too, with the same message as a syntax
    // error.
    if (objectOf(text.toUtf8()))
        return std::nullopt;
    return QStringLiteral("Not valid JSON — fix the syntax before saving.");
}

} // namespace ConfigEdit
