#pragma once

#include "DeployTemplate.h"
#include "guest-api/RunnerReservedPort.h"
#include "TemplateRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Turning a template into a docker Runner's files, and reading template settings back out of a
// Runner's configuration file (".tovel/config.json"). Nothing here throws unless it says so;
// failures give the empty result (nothing, an empty list or 0).
namespace TemplateDeploy {

// One port that needs a public reservation: 0 the primary port, n extra port n, and the
// protocol as the template writes it ("tcp" when it writes none).
struct ReservationTarget {
    qint64 offset = 0;
    QString proto;
    bool operator==(const ReservationTarget&) const = default;
};

// How a wait for the guest's Docker runtime ended.
struct DockerProvisioningOutcome {
    enum class Case { ready, failed, timedOut };
    Case kind = Case::ready;
    std::optional<QString> message; // the guest's text, with `failed` only

    static DockerProvisioningOutcome ready() { return {Case::ready, std::nullopt}; }
    static DockerProvisioningOutcome failed(std::optional<QString> text)
    {
        return {Case::failed, std::move(text)};
    }
    static DockerProvisioningOutcome timedOut() { return {Case::timedOut, std::nullopt}; }
    bool operator==(const DockerProvisioningOutcome&) const = default;
};

// `compose` with "${VELMORA_API_PORT}" replaced by `primaryPort` and "${VELMORA_XTRA_PORTn}"
// by `primaryPort` + n for n = 1 … `extraPorts`; every other placeholder is left for the guest.
QString substituteVELMORAPorts(const QString& compose, qint64 primaryPort, qint64 extraPorts);

// The template's `externalPorts` sorted, when it lists any; else, when the user asked to expose
// the extra ports, the primary port and every extra port; else none.
QList<ReservationTarget> reservationOffsetsWithProtocol(const DeployTemplate& deployTemplate,
                                                        bool exposeExtraPortsChecked);

// What an install merges into the configuration file.
struct ConfigSettings {
    qint64 extraPorts = 0;
    QList<HostServiceDeclaration> hostServices;
    QList<TestCommand> testCommands;
    bool mailEnabled = false;
    bool genericMailEnvironment = false;
    std::optional<TemplateReadyCheck> readyCheck;
    QList<RunnerReservedPort> reservedPorts;
    QList<TemplateRequestFieldValue> fieldValues;
};

// The template's keys merged into the existing file's object (bytes that are not a JSON object
// start from an empty one): "type" "docker" when the file has no type, "runtime"."extraPorts",
// and each of the other settings when given; every other key stays. Pretty-printed with sorted
// keys; nothing when it cannot be serialised.
std::optional<QByteArray> configJSON(const std::optional<QByteArray>& existing,
                                     const ConfigSettings& settings);

// Readers of a configuration file at `path`. The file must be a regular file (not reached
// through a link) holding a JSON object; a key of the wrong shape reads as empty, and a list
// with one undecodable element reads as empty as a whole.
QList<RunnerReservedPort> reservedPortsFromConfigFile(const QString& path);
QList<TestCommand> testCommandsFromConfigFile(const QString& path);
qint64 extraPortsFromConfigFile(const QString& path);

// The "reservedPorts", "testCommands" and "runtime"."extraPorts" members of a configuration
// object, as above. Never fail.
QList<RunnerReservedPort> reservedPorts(const QJsonObject& config);
QList<TestCommand> testCommands(const QJsonObject& config);
qint64 extraPorts(const QJsonObject& config);

// `bytes` (a configuration object) with `port` appended to its reserved ports; an unreadable
// list is replaced. Nothing when the bytes are not a JSON object.
std::optional<QByteArray> addReservedPort(const RunnerReservedPort& port, const QByteArray& bytes);

// "This Runner will be allowed to reach Ollama (port 11434) on this computer."; nothing for no
// services.
std::optional<QString>
hostServiceConsentLine(const std::optional<QList<HostServiceDeclaration>>& services);

// The request-field answers an install writes: the user's answers (key -> text) in the order of
// the template's fields, then answers to keys the template does not ask for, in key order. A
// field the user left alone contributes its default when it has one, so a value the install
// options showed is the value the guest receives.
QList<TemplateRequestFieldValue> requestFieldValues(const DeployTemplate& deployTemplate,
                                                    const QMap<QString, QString>& answers);
// The labels of the required fields whose answer in `values` is missing or blank. An install
// must not start while any is left: the compose text hands these values (database and admin
// passwords…) to services that may face the internet.
QStringList missingRequiredFields(const DeployTemplate& deployTemplate,
                                  const QList<TemplateRequestFieldValue>& values);

// The starter app of a template whose compose runs code from its folder, as paths relative to
// the Runner folder and their text; empty for any other id (compared exactly).
QMap<QString, QString> starterFiles(const QString& templateId);

// Writes each starter file that is missing, atomically, creating its folders. A path where
// anything already is (a file, a folder, a link) is left alone. Nothing is followed through a
// link. Throws core::FileError on the first failure; what was written before stays.
void writeStarterFiles(const QString& templateId, const QString& runnerFolder);

} // namespace TemplateDeploy

// The check of a configuration file the user edited by hand.
namespace ConfigEdit {

// "Not valid text." when the text has no UTF-8 form, "Not valid JSON — fix the syntax before
// saving." when it is not one JSON object, else nothing.
std::optional<QString> saveError(const QString& text);

} // namespace ConfigEdit
