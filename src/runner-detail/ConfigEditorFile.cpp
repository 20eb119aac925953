// The configuration editor's file operations and its small guest tasks.

#include "ConfigEditor.h"

#include "core/AtomicFile.h"
#include "core/Detach.h"
#include "core/Json.h"
#include "core/OffThread.h"
#include "hosting/GuestStorage.h"
#include "platform/Paths.h"
#include "runners/AppModel.h"
#include "runners/RunnerConfig.h"
#include "templates/TemplateDeploy.h"

#include <QDir>
#include <QPointer>
#include <QStringDecoder>

namespace {

std::optional<QString> utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QJsonObject> objectOf(const QByteArray& bytes)
{
    const std::optional<core::json::Object> object = core::json::Object::tryParse(bytes);
    if (!object)
        return std::nullopt;
    return object->raw();
}

const QString reservedPortsKey = QStringLiteral("reservedPorts");

// The raw text to write. When the file's "reservedPorts" changed since the text was loaded
// (a reservation was written meanwhile) and the text still holds the loaded ones, the text's
// object takes the file's current list; any other text is written as typed.
QByteArray withCurrentReservations(const QByteArray& candidate,
                                   const std::optional<QString>& baseline,
                                   const std::optional<QByteArray>& current)
{
    if (!baseline || !current || *current == baseline->toUtf8())
        return candidate;
    const std::optional<QJsonObject> loaded = objectOf(baseline->toUtf8());
    const std::optional<QJsonObject> now = objectOf(*current);
    std::optional<QJsonObject> typed = objectOf(candidate);
    if (!loaded || !now || !typed)
        return candidate;
    const QJsonValue loadedPorts = loaded->value(reservedPortsKey);
    const QJsonValue currentPorts = now->value(reservedPortsKey);
    if (currentPorts == loadedPorts || typed->value(reservedPortsKey) != loadedPorts)
        return candidate;
    typed->insert(reservedPortsKey, currentPorts);
    return configJSONData(*typed).value_or(candidate);
}

} // namespace

QString ConfigEditor::configFilePath() const
{
    return m_runnerFolder.isEmpty() ? QString()
                                    : m_runnerFolder + u'/' + RunnerConfig::relativePath;
}

std::optional<QByteArray> ConfigEditor::readConfigBytes() const
{
    if (m_runnerFolder.isEmpty())
        return std::nullopt;
    return RunnerConfigFile(m_runnerFolder).readBytes();
}

void ConfigEditor::loadConfigFile()
{
    const std::optional<QByteArray> bytes = readConfigBytes();
    const QString text = bytes ? utf8(*bytes).value_or(QString()) : QString();
    m_configFileBaseline = text;
    setConfigFileText(text);
    setConfigSaveMsg({});
}

QString ConfigEditor::jsonText() const
{
    const std::optional<QByteArray> data =
        configJSONData(buildConfigObject(m_type, m_version, m_values));
    if (!data)
        return {};
    return utf8(*data).value_or(QStringLiteral("{}"));
}

QCoro::Task<> ConfigEditor::saveConfigFile()
{
    QPointer<ConfigEditor> self(this);
    const QString candidate = m_configFileText;
    const bool blank = candidate.trimmed().isEmpty();
    if (!blank) {
        if (const std::optional<QString> refused = ConfigEdit::saveError(candidate)) {
            setConfigSaveMsg(u"✕ " + *refused);
            co_return;
        }
    }
    if (m_runnerFolder.isEmpty()) {
        setConfigSaveMsg(
            QStringLiteral("✕ Save failed: this Runner has no folder on this computer."));
        co_return;
    }
    const RunnerConfigFile file(m_runnerFolder);
    const ConfigEditorState form{m_type, m_version, m_values};
    const std::optional<QString> baseline = m_configFileBaseline;
    std::optional<QByteArray> written;
    QString failure;
    // Named, not temporaries in the co_await: GCC 12 mishandles awaited temporaries.
    auto write = [file, form, blank, candidate, baseline]() {
        if (blank) {
            // The form goes into the file's object: members it does not own stay. It takes
            // the file's write lock itself.
            file.writeForm(form);
        } else {
            // Read and written under the file's lock, so no reservation lands in between.
            const auto held = file.lockForWriting();
            file.writeBytes(
                withCurrentReservations(candidate.toUtf8(), baseline, file.readBytes()));
        }
        return file.readBytes().value_or(QByteArray());
    };
    try {
        QCoro::Task<QByteArray> task = core::offThread(std::move(write));
        written = co_await std::move(task);
    } catch (const core::Error& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!written) {
        setConfigSaveMsg(u"✕ Save failed: " + failure);
        co_return;
    }
    const QString saved = utf8(*written).value_or(candidate);
    m_configFileBaseline = saved;
    setConfigFileText(saved);
    setConfigSaveMsg(QStringLiteral("✓ Saved · Restart the Runner to apply."));
    setTestCommands(TemplateDeploy::testCommandsFromConfigFile(configFilePath()));
}

QCoro::Task<bool> ConfigEditor::changeConfigFile(ConfigFileChange change)
{
    QPointer<ConfigEditor> self(this);
    if (m_runnerFolder.isEmpty())
        co_return false;
    const RunnerConfigFile file(m_runnerFolder);
    auto write = [file, work = std::move(change)]() -> std::optional<QByteArray> {
        const auto held = file.lockForWriting();
        const std::optional<QByteArray> updated = work(file.readBytes());
        if (!updated)
            return std::nullopt;
        file.writeBytes(*updated);
        return file.readBytes();
    };
    QCoro::Task<std::optional<QByteArray>> task = core::offThread(std::move(write));
    const std::optional<QByteArray> after = co_await std::move(task);
    if (!self || !after)
        co_return bool(after);
    followRawText(after);
    if (const std::optional<QJsonObject> object = objectOf(*after))
        setReservedPorts(TemplateDeploy::reservedPorts(*object));
    co_return true;
}

void ConfigEditor::followRawText(const std::optional<QByteArray>& bytes)
{
    // Unedited raw text shows the new file; edits stay, and a save keeps the new reservations.
    if (!bytes || !m_configFileBaseline || m_configFileText != *m_configFileBaseline)
        return;
    const QString text = utf8(*bytes).value_or(QString());
    m_configFileBaseline = text;
    setConfigFileText(text);
}

void ConfigEditor::changeAutoStart(bool on)
{
    setAutoStartOn(on);
    core::detach(m_model.setAutoStart(m_bucket, on), "auto start");
}

QCoro::Task<> ConfigEditor::refreshHostVolumes()
{
    QPointer<ConfigEditor> self(this);
    QCoro::Task<QList<HostVolumeInfo>> request = m_model.hostVolumeInfos(m_bucket);
    const QList<HostVolumeInfo> volumes = co_await std::move(request);
    if (self)
        setHostVolumes(volumes);
}

QString ConfigEditor::truncatedPath(const QString& path, const QString& home)
{
    QString shown = path;
    if (!home.isEmpty())
        shown.replace(home, QStringLiteral("~"));
    if (shown.size() <= 80)
        return shown;
    const QStringList pieces = shown.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() <= 3)
        return shown;
    return u"…/" + pieces.mid(pieces.size() - 3).join(u'/');
}

QString ConfigEditor::truncatedPath(const QString& path) const
{
    return truncatedPath(path, QDir::homePath());
}

std::optional<QString> ConfigEditor::macHostVolumePath(const QString& runnerId,
                                                       const HostVolumeInfo& volume,
                                                       const std::optional<QString>& documents)
{
    // Both names come from the guest and become folder names on this computer.
    const QString key = volume.key.toLower();
    if (!hosting::GuestStorage::isSafeRunnerId(runnerId) ||
        !hosting::GuestStorage::isSafeRunnerId(key))
        return std::nullopt;
    const std::optional<QString> root = hosting::HostVolumesRoot::ensureRoot(documents);
    if (!root)
        return std::nullopt;
    return *root + u'/' + runnerId + u'/' + key;
}

QString ConfigEditor::truncatedVolumePath(const HostVolumeInfo& volume) const
{
    const std::optional<QString> folder = macHostVolumePath(m_bucket.id, volume);
    return folder ? truncatedPath(*folder) : volume.guestPath;
}
