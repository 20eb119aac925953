// The configuration editor's file operations and its small guest tasks.

#include "ConfigEditor.h"

#include "core/AtomicFile.h"
#include "core/Detach.h"
#include "core/FileBelowRead.h"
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

#include <algorithm>

namespace {

// Decodes strictly: one invalid or cut-off sequence makes the whole result nullopt, instead of
// text with replacement characters that a later save would write back into the file.
std::optional<QString> utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Answers nullopt for bytes that do not parse as a JSON object, so callers can tell that apart
// from an object with no members.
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
    // Nothing to merge when there is no baseline (replaceUnreadableConfig clears it), when no
    // current bytes were read, or when the file still equals the loaded text.
    if (!baseline || !current || *current == baseline->toUtf8())
        return candidate;
    const std::optional<QJsonObject> loaded = objectOf(baseline->toUtf8());
    const std::optional<QJsonObject> now = objectOf(*current);
    std::optional<QJsonObject> typed = objectOf(candidate);
    // All three texts must be objects before their ports can be compared; half-typed JSON on any
    // side means the candidate goes out untouched.
    if (!loaded || !now || !typed)
        return candidate;
    const QJsonValue loadedPorts = loaded->value(reservedPortsKey);
    const QJsonValue currentPorts = now->value(reservedPortsKey);
    // Say the text was loaded with list A and the file now holds B. A text still holding A is
    // written with B, while one the user changed to C is written with C. Other members are not
    // merged: the typed text wins for those.
    if (currentPorts == loadedPorts || typed->value(reservedPortsKey) != loadedPorts)
        return candidate;
    // When the file no longer has the key, currentPorts is undefined, and inserting an undefined
    // value removes the key from the typed object too.
    typed->insert(reservedPortsKey, currentPorts);
    // Only this path serializes the text anew, so the user's own spacing is kept in all the other
    // cases.
    return configJSONData(*typed).value_or(candidate);
}

} // namespace

// Follows the reason in the message of a save that saveConfig refuses because the file is not
// shown.
const QString ConfigEditor::configKeptText = QStringLiteral(
    "The file is kept as it is; choose Replace File to write the text below over it.");

// Empty when the Runner has no folder on this computer.
QString ConfigEditor::configFilePath() const
{
    const std::optional<RunnerConfigFile> file = configFile();
    return file ? file->path() : QString();
}

std::optional<QByteArray> ConfigEditor::readConfigBytes() const
{
    const std::optional<RunnerConfigFile> file = configFile();
    if (!file)
        return std::nullopt;
    return file->readBytes();
}

core::FileBelowRead ConfigEditor::readConfig() const
{
    const std::optional<RunnerConfigFile> file = configFile();
    if (!file)
        return {}; // missing: there is no folder to hold it
    return file->read();
}

// Brings everything derived from the file in line with one read. A missing file is no error: the
// lists are emptied and the extra ports become 0. UTF-8 text that is not a JSON object does the
// same, without an unreadable reason.
void ConfigEditor::applyConfigRead(const core::FileBelowRead& read)
{
    std::optional<QJsonObject> object;
    std::optional<QString> unreadable;
    if (read.found()) {
        if (utf8(read.bytes))
            object = objectOf(read.bytes);
        else
            unreadable = configFileName + QStringLiteral(" is not shown: it is not UTF-8 text.");
    } else if (!read.missing()) {
        unreadable = configFileName + u" is not shown: " + read.reason(RunnerConfigFile::maxBytes);
    }
    // A file found unreadable cancels an earlier choice to replace it, and this comes before the
    // next line so that the reason is shown and the user has to choose again.
    if (unreadable)
        m_configReplaceChosen = false;
    setConfigUnreadable(m_configReplaceChosen ? std::nullopt : unreadable);
    setTestCommands(object ? TemplateDeploy::testCommands(*object) : QList<TestCommand>{});
    setReservedPorts(object ? TemplateDeploy::reservedPorts(*object)
                            : QList<RunnerReservedPort>{});
    // Clamped as a 64-bit number before the narrowing to int, so a huge value in the file cannot
    // wrap: 5000 gives 1000 and -3 gives 0.
    setRunnerExtraPorts(
        object ? int(std::clamp<qint64>(TemplateDeploy::extraPorts(*object), 0, 1000)) : 0);
}

// Drops whatever the user typed and starts again from the disk. Text and baseline end up equal,
// which is what followRawText takes as "not edited".
void ConfigEditor::loadConfigFile()
{
    const core::FileBelowRead read = readConfig();
    // Missing and unreadable files both give an empty text here; applyConfigRead, given the same
    // read, tells them apart.
    const QString text = read.found() ? utf8(read.bytes).value_or(QString()) : QString();
    m_configReplaceChosen = false;
    m_configFileBaseline = text;
    setConfigFileText(text);
    applyConfigRead(read);
    setConfigSaveMsg({});
}

void ConfigEditor::replaceUnreadableConfig()
{
    if (!m_configUnreadable)
        return;
    // Lets the next raw save pass the checks that refuse an unreadable file. The choice lasts
    // until a load, a successful save or another unreadable read clears it.
    m_configReplaceChosen = true;
    // The file's own text was never read: nothing the user types is taken for it.
    m_configFileBaseline.reset();
    setConfigUnreadable(std::nullopt);
}

// Signals only a real change, so the repeated reads through applyConfigRead do not notify
// listeners for nothing.
void ConfigEditor::setConfigUnreadable(const std::optional<QString>& reason)
{
    if (m_configUnreadable == reason)
        return;
    m_configUnreadable = reason;
    emit configUnreadableChanged();
}

// Built from the form's current values, not from the file; empty when they cannot be serialized.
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
    return saveConfig(false);
}

QCoro::Task<> ConfigEditor::saveConfigForm()
{
    return saveConfig(true);
}

// Saves in three stages: checks on the editor's state, the write in a closure run through
// core::offThread, then the editor's update from the bytes read back. A blank raw text is written
// like a form save, since there is no text to write, but afterwards the raw text is replaced as in
// a raw save.
QCoro::Task<> ConfigEditor::saveConfig(bool formOnly)
{
    QPointer<ConfigEditor> self(this);
    const QString candidate = m_configFileText;
    const bool blank = formOnly || candidate.trimmed().isEmpty();
    if (!blank) {
        // Refused text stops here, before the file is touched, and stays in the editor to be
        // corrected.
        if (const std::optional<QString> refused = ConfigEdit::saveError(candidate)) {
            setConfigSaveMsg(u"✕ " + *refused);
            co_return;
        }
    }
    const std::optional<RunnerConfigFile> configFile = this->configFile();
    if (!configFile) {
        setConfigSaveMsg(
            QStringLiteral("✕ Save failed: this Runner has no folder on this computer."));
        co_return;
    }
    // A file the editor could not show is never written over unless the user chose to.
    if (m_configUnreadable) {
        setConfigSaveMsg(u"✕ " + *m_configUnreadable + u' ' + configKeptText);
        co_return;
    }
    const RunnerConfigFile file = *configFile;
    // Form, baseline and replace choice are copied now, so the write uses the state at the time of
    // the call even if the user goes on editing.
    const ConfigEditorState form{m_type, m_version, m_values};
    const std::optional<QString> baseline = m_configFileBaseline;
    const bool replace = m_configReplaceChosen;
    std::optional<QByteArray> written;
    QString failure;
    // Captures copies only, never the editor, which may be deleted while the write is running.
    auto write = [file, form, blank, candidate, baseline, replace]() {
        if (blank) {
            // The form goes into the file's object: members it does not own stay. It takes
            // the file's write lock itself, and refuses a file it cannot read.
            file.writeForm(form);
        } else {
            // Read and written under the file's lock, so no reservation lands in between.
            const auto held = file.lockForWriting();
            const core::FileBelowRead current = file.read();
            // Made unreadable since it was shown (the guest shares the folder): kept.
            if (!replace && !current.found() && !current.missing())
                throw core::FileError(file.path(),
                                      u"The file is not shown: " +
                                          current.reason(RunnerConfigFile::maxBytes));
            // Stays empty for a missing file, and for an unreadable one the user chose to replace;
            // the text is then written as typed.
            std::optional<QByteArray> currentBytes;
            if (current.found())
                currentBytes = current.bytes;
            file.writeBytes(withCurrentReservations(candidate.toUtf8(), baseline, currentBytes));
        }
        return file.readBytes().value_or(QByteArray());
    };
    // A throw leaves `written` empty and its text in `failure`. The message is shown further down,
    // once the editor is known to exist.
    try {
        QCoro::Task<QByteArray> task = core::offThread(std::move(write));
        written = co_await std::move(task);
    } catch (const core::Error& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The editor may have been deleted during the wait; no member may be touched before this
    // check.
    if (!self)
        co_return;
    if (!written) {
        setConfigSaveMsg(u"✕ Save failed: " + failure);
        co_return;
    }
    const QString saved = utf8(*written).value_or(candidate);
    // A successful save uses up the choice to replace. After a failed one it still stands, so the
    // user can simply save again.
    m_configReplaceChosen = false;
    if (formOnly) {
        // Raw text the user has not edited shows the new file; edits stay.
        followRawText(written);
    } else {
        // The text takes what the file now holds, including reservations merged during the write,
        // and the equal baseline marks it as unedited.
        m_configFileBaseline = saved;
        setConfigFileText(saved);
    }
    // The form follows what was written (a form save writes exactly the form).
    if (formOnly)
        m_formBaseline = form;
    else
        takeFormFromFile(configEditorState(*written));
    setConfigSaveMsg(QStringLiteral("✓ Saved · Restart the Runner to apply."));
    // Presents the bytes read back as a found read, so ports and test commands are refreshed
    // without reading the disk again.
    core::FileBelowRead after;
    after.outcome = core::FileBelowRead::Outcome::found;
    after.bytes = *written;
    applyConfigRead(after);
}

// Reads, changes and writes the file as one step under its lock. The change gets nullopt for a
// missing file and runs inside the offThread closure, so it must not touch the editor. Unlike in
// saveConfig, errors are thrown on to the caller.
QCoro::Task<bool> ConfigEditor::changeConfigFile(ConfigFileChange change)
{
    QPointer<ConfigEditor> self(this);
    const std::optional<RunnerConfigFile> configFile = this->configFile();
    if (!configFile)
        co_return false;
    const RunnerConfigFile file = *configFile;
    auto write = [file, work = std::move(change)]() -> std::optional<QByteArray> {
        // Held to the end of the closure, so another holder of this lock cannot write between the
        // read and the write.
        const auto held = file.lockForWriting();
        const core::FileBelowRead current = file.read();
        // A file that is there but refused is not a missing one: it is never replaced here.
        if (!current.found() && !current.missing())
            throw core::FileError(file.path(),
                                  u"The file is not shown: " +
                                      current.reason(RunnerConfigFile::maxBytes));
        if (current.found() && !utf8(current.bytes))
            throw core::FileError(file.path(),
                                  QStringLiteral("The file is not shown: it is not UTF-8 text."));
        std::optional<QByteArray> currentBytes;
        if (current.found())
            currentBytes = current.bytes;
        const std::optional<QByteArray> updated = work(currentBytes);
        // A change that answers nullopt leaves the file as it was, and the caller gets false.
        if (!updated)
            return std::nullopt;
        file.writeBytes(*updated);
        return file.readBytes();
    };
    QCoro::Task<std::optional<QByteArray>> task = core::offThread(std::move(write));
    const std::optional<QByteArray> after = co_await std::move(task);
    // With the editor gone the result still tells whether the file was changed; only the updates
    // of the editor are skipped.
    if (!self || !after)
        co_return bool(after);
    followRawText(after);
    // If the new bytes are not a JSON object, the reserved ports shown so far stay.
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
    // The baseline moves only together with the text. Edited text keeps its old baseline, which
    // withCurrentReservations needs to notice that the ports changed.
    m_configFileBaseline = text;
    setConfigFileText(text);
}

// The switch shows the new value at once; the request runs detached and is not waited for here.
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

// Shortens for display only. The 80 characters are counted after the home folder became "~". A
// longer path keeps its last three pieces: /a/b/c/d/e would become …/c/d/e. Those pieces are not
// cut, so the result can still exceed 80.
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

// The key is lowercased before the check, so the name checked is the name used: Runner "web" with
// key "Data" gives <root>/web/data. Answers nullopt when either name is refused or there is no
// root folder.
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

// Falls back to the path inside the guest, not shortened, when no folder on this computer can be
// named.
QString ConfigEditor::truncatedVolumePath(const HostVolumeInfo& volume) const
{
    const std::optional<QString> folder = macHostVolumePath(m_bucket.id, volume);
    return folder ? truncatedPath(*folder) : volume.guestPath;
}
