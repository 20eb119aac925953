#pragma once

#include "ConfigSchema.h"

#include "core/Error.h"
#include "core/FileBelowRead.h"
#include "guest-api/RunnerReservedPort.h"
#include "templates/TemplateDeploy.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace storage {
class RunnerDataFolder;
}

// The Runner configuration file ".tovel/config.json" and its translation to and from the
// configuration form. None of these four functions throws.

// Builds the file's object from the form: "type" and "version" as given, the top-level "spa"
// only when on, and a "runtime" object (absent when empty) with the type's settings and "mail".
QJsonObject buildConfigObject(const QString& type, const QString& version,
                              const QMap<QString, ConfigValue>& values);

// Reads a file back into form state; nothing when the bytes are not a JSON object with a
// string "type". A "version" that is not a string reads as "1.0.0".
std::optional<ConfigEditorState> configEditorState(const QByteArray& bytes);

// The checks run before asking the guest to validate: the version's form, then every required
// setting in schema order. Empty when all is well.
QStringList localConfigErrors(const QString& type, const QString& version,
                              const QMap<QString, ConfigValue>& values);

// Pretty-printed JSON with sorted keys; nothing when the object cannot be serialised.
std::optional<QByteArray> configJSONData(const QJsonObject& object);

// A configuration file that a form save must not overwrite.
class ConfigFileError final : public core::Error {
public:
    // The file holds something other than one JSON object.
    static ConfigFileError notAnObject(QString path);
    const QString& path() const { return m_path; }
    // "Not valid JSON — fix the syntax before saving."
    QString description() const override;

private:
    explicit ConfigFileError(QString path)
        : m_path(std::move(path))
    {
    }
    QString m_path;
};

// A Runner id, as the guest reports it, that cannot name a folder of its own: empty, "." or
// "..", or holding "/" or NUL.
class UnsafeRunnerIdError final : public core::Error {
public:
    explicit UnsafeRunnerIdError(QString runnerId)
        : m_runnerId(std::move(runnerId))
    {
    }
    const QString& runnerId() const { return m_runnerId; }
    QString description() const override;

private:
    QString m_runnerId;
};

namespace RunnerConfig {

inline const QString relativePath = QStringLiteral(".tovel/config.json");
inline const QString defaultVersion = QStringLiteral("1.0.0");

// The members of a configuration object that the form of a type edits: at the top level
// "type", "version" and, when the type has that setting, "spa"; inside "runtime" the type's
// settings, with "mail" standing for the two e-mail settings. A form save replaces exactly
// these; everything else in the file, settings of other types included, stays as it was.
bool formOwnsTopLevelKey(const QString& type, const QString& key);
bool formOwnsRuntimeKey(const QString& type, const QString& key);

// The existing object with the form's members put in place of the ones the form owns.
// Throws core::json::DecodingError when the existing "runtime" is not an object.
QJsonObject mergeForm(const QJsonObject& existing, const ConfigEditorState& form);

} // namespace RunnerConfig

// The configuration file of one Runner folder, below the Runners' data folder. The file has
// this one writer: every write holds the file's lock in the data folder for the whole of its
// read-change-write, so writes from the GUI thread and from worker threads never interleave.
class RunnerConfigFile final {
public:
    // The file of Runner `runnerId` below `dataFolder`, which must outlive this object. Throws
    // UnsafeRunnerIdError for an id that would not name exactly one folder inside "buckets".
    RunnerConfigFile(const storage::RunnerDataFolder& dataFolder, const QString& runnerId);

    const QString& runnerId() const { return m_runnerId; }
    // The Runner's own folder and the file, where the data folder is now.
    QString runnerFolder() const;
    QString path() const;
    // The file relative to the data folder ("buckets/<id>/.tovel/config.json").
    QString relativePath() const;

    // The file's bytes, or nothing when it is missing, is not a regular file (a link, a FIFO…)
    // or holds more than `maxBytes`. The Runner folder is shared with the guest: the file and
    // the folders on its way are opened from the data folder down without following a link.
    std::optional<QByteArray> readBytes() const;
    static constexpr qint64 maxBytes = 1024 * 1024;
    // The same read, telling a missing file apart from one that is there but refused, and why.
    core::FileBelowRead read() const;

    // The form state of the file; nothing when the file is missing, unreadable or not a
    // configuration object (the editor then starts from the Runner's type and the defaults).
    std::optional<ConfigEditorState> readForm() const;

    // Saves the form into the file, creating ".tovel" when missing: the members the form owns
    // are replaced, all others ("testCommands", "reservedPorts", "readyCheck", "requestFields",
    // "runtime"."extraPorts", members unknown to this program…) are kept. A missing file starts
    // empty. The write is atomic. Throws without touching the file when the file exists but
    // cannot be read (core::FileError), is not a JSON object (ConfigFileError with "Not valid
    // JSON — fix the syntax before saving.") or has a "runtime" that is not an object
    // (core::json::DecodingError).
    void writeForm(const ConfigEditorState& form) const;

    // Replaces the file with `data` as it stands (text the user edited), atomically, creating
    // ".tovel" when missing, without following a link. The caller holds lockForWriting() around
    // its read-compare-write. Throws core::FileError.
    void writeBytes(const QByteArray& data) const;
    // Appends `port` to the file's "reservedPorts" (made when absent); a missing file starts
    // from an empty object, ".tovel" included. False, and the file untouched, when it exists but
    // cannot be read, is not a JSON object, or the write fails. Never throws; may run on any
    // thread.
    bool appendReservedPort(const RunnerReservedPort& port) const;
    // Merges a template's settings into the file the guest wrote (TemplateDeploy::configJSON:
    // bytes that are not a JSON object start empty). False, and nothing written, when the file
    // is missing or unreadable, or the write fails. Never throws; may run on any thread.
    bool mergeTemplateSettings(const TemplateDeploy::ConfigSettings& settings) const;
    static constexpr qint64 maxTemplateMergeBytes = 4 * 1024 * 1024;

    // The file's write lock. writeForm, appendReservedPort and mergeTemplateSettings take it
    // themselves; a writer of its own (the raw-text save) takes it around its write.
    std::unique_lock<std::mutex> lockForWriting() const;

private:
    const storage::RunnerDataFolder* m_dataFolder;
    QString m_runnerId;
};
