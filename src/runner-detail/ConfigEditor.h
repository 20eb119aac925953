#pragma once

#include "account-client/LiveAppSyncReport.h"
#include "account-client/VelmoraRecords.h"
#include "status/StatusKind.h"
#include "core/KeyedTask.h"
#include "core/StoredItems.h"
#include "platform/Setting.h"
#include "guest-api/BucketRecords.h"
#include "guest-api/CheckRecords.h"
#include "guest-api/StorageRecords.h"
#include "runners/ConfigSchema.h"
#include "runners/RunnerConfig.h"
#include "guest-api/RunnerReservedPort.h"
#include "templates/TemplateRecords.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

class AppModel;
class ProtectionModel;

namespace core {
class ProcessRunner;
struct FileBelowRead;
} // namespace core

namespace hosting {
class SetupLog;
}
namespace platform {
class Preferences;
}

// The panels of a Runner's configuration editor, in the order of its panel selector.
enum class EditorPanel { compose, config, ports, git, backup, liveApp, email };

// "Compose", "Config", "Reserved Ports", "Source (Git)", "Backup", "Live App", "Email".
QString editorPanelTitle(EditorPanel panel);
// The panel button's symbol name ("shippingbox", "gearshape", …).
QString editorPanelSymbol(EditorPanel panel);

// Reserves a public port for one of the Runner's own ports through the account; throws the
// account's error (LiveVelmoraError) when it cannot.
using ReservePortFunction = std::function<QCoro::Task<RunnerReservedPort>(
    qint64 containerPort, QString protocolName, std::optional<QString> label)>;
// The names of the Runner's compose variables that keep Live App from running.
using BlockingVarsFunction = std::function<QCoro::Task<QStringList>()>;

// What the configuration page hands the editor. The page passes fresh values whenever the
// account or the Runner list changes (ConfigEditor::setInputs); the editor's own state stays.
struct ConfigEditorInputs {
    // The Runner's public address, when the page has one.
    std::optional<QString> publicURL;
    // The account's connection is up.
    bool velmoraConnected = false;
    // Opens the Runner's logs (the status toast's "Logs" button).
    std::function<void()> onOpenLogs;
    // The per-Runner Backup and Live App switches; outlives the editor when set.
    ProtectionModel* protection = nullptr;
    // Whether the last backup also kept the recovery key, shown at the Backup switch.
    bool backupProtected = false;
    // Asks the page to delete the Runner (the page confirms first).
    std::function<void()> onDelete;
    // What the Live App panel shows.
    std::optional<LiveAppSyncReport> liveAppSync;
    QList<LiveAppStandbyTest> standbyResults;
    QStringList liveAppActivity;
    QStringList allBucketIds;
    std::optional<bool> liveAppFailbackPending;
    bool standbyVerifying = false;
    std::optional<QString> liveAppError;
    BlockingVarsFunction loadLiveAppBlockingVars;
    ReservePortFunction onReservePort;
    // Where a reservation that could not be written to the configuration file is noted; may
    // be null (nothing is noted). Outlives the editor when set.
    const hosting::SetupLog* setupLog = nullptr;
    // The panel to show once the editor is on screen, instead of the first-panel rule.
    std::optional<EditorPanel> initialActivePanel;
};

// A banner above the compose editor: success style when `ok`, else failure style.
struct ComposeBanner {
    bool ok = true;
    QString text;
    bool operator==(const ComposeBanner&) const = default;
};

// The state of one Runner's configuration editor, apart from the widgets that show it: the
// configuration page makes one per Runner and the widgets may be rebuilt over it. It holds the
// state several panels share; each panel keeps the state only it uses in a part of its own
// (part<T>()), which lives as long as the editor.
//
// Everything lives on the GUI thread. The Runner model and the preferences must outlive the
// editor.
class ConfigEditor final : public QObject {
    Q_OBJECT
public:
    // The preference that holds the left column's width, shared by every Runner's editor.
    static constexpr double defaultLeftColumnWidth = 320;
    static platform::Setting<double> leftColumnWidthSetting()
    {
        return {QStringLiteral("configPanelLeftColumnWidth"), defaultLeftColumnWidth};
    }
    static inline const QString leftColumnWidthKey = leftColumnWidthSetting().key;
    static constexpr double minimumLeftColumnWidth = 280;
    static constexpr double maximumLeftColumnWidth = 640;

    // Compose file names with a meaning of their own: the configuration file as the selection
    // means no compose file is selected; the placeholder stands for "docker-compose.yml" while
    // the Runner has no compose file yet.
    static const QString configFileName;        // ".tovel/config.json"
    static const QString newComposePlaceholder; // "docker-compose.yml (new)"
    static const QString newComposeFileName;    // "docker-compose.yml"
    // What the compose editor starts from when the selected file does not exist yet.
    static const QString starterComposeText;

    // The Runner's folder lies in the model's data folder (AppModel::dataFolder).
    // `processes` runs the Runner's test commands and reachability tests; it and the
    // preferences must outlive the editor.
    ConfigEditor(AppModel& model, BucketSummary bucket, ConfigEditorInputs inputs,
                 platform::Preferences& preferences, core::ProcessRunner& processes,
                 QObject* parent = nullptr);
    ~ConfigEditor() override;

    AppModel& model() const { return m_model; }
    platform::Preferences& preferences() const { return m_preferences; }
    core::ProcessRunner& processes() const { return m_processes; }

    // The Runner's latest entry of the Runner model's list; the editor keeps its id for life.
    const BucketSummary& bucket() const { return m_bucket; }
    void setBucket(const BucketSummary& bucket);

    const ConfigEditorInputs& inputs() const { return m_inputs; }
    void setInputs(ConfigEditorInputs inputs);

    // The Runner folder on this computer (data folder + "/buckets/" + id, where the data folder
    // is now); empty when the id cannot name a folder.
    QString runnerFolder() const;
    QString dataDir() const;
    // The Runner's configuration file; none when the id cannot name a folder.
    std::optional<RunnerConfigFile> configFile() const;

    // The listed type is "docker" or "docker-compose".
    bool isComposeType() const;

    // The editor came on screen or left it. Coming on screen runs the appearing steps (the
    // files are read again, the first panel is chosen) and emits appeared().
    void setShown(bool shown);
    bool isShown() const { return m_shown; }

    // The left column's width in points, from the shared preference.
    double leftColumnWidth() const;
    // Clamped to 280 … 640 and written to the preference at once.
    void setLeftColumnWidth(double width);

    // Shared view state. Each setter notifies only on a change.
    EditorPanel activePanel() const { return m_activePanel; }
    void setActivePanel(EditorPanel panel);
    // The panels the selector offers, in order, for this Runner and form type.
    QList<EditorPanel> availablePanels() const;

    const QString& type() const { return m_type; }
    const std::optional<QString>& loadedType() const { return m_loadedType; }
    const QString& version() const { return m_version; }
    const QMap<QString, ConfigValue>& values() const { return m_values; }
    // A type chosen in the form: a type other than the loaded one starts from its defaults
    // (values emptied), the validation line is cleared, and the Email panel gives way to Config
    // for "static".
    void setType(const QString& type);
    void setLoadedType(const std::optional<QString>& type);
    // A version edit clears the validation line.
    void setVersion(const QString& version);
    void setValues(const QMap<QString, ConfigValue>& values);

    // The form's field bindings. Reading gives the form value of the field's kind, else the
    // field's default of that kind, else "" or false; writing stores the value under the
    // field's key (text as typed) and clears the validation line.
    QString stringValue(const ConfigFieldDef& field) const;
    void setStringValue(const ConfigFieldDef& field, const QString& text);
    bool boolValue(const ConfigFieldDef& field) const;
    void setBoolValue(const ConfigFieldDef& field, bool on);

    const QString& validationMsg() const { return m_validationMsg; }
    void setValidationMsg(const QString& message);
    const QString& configFileText() const { return m_configFileText; }
    void setConfigFileText(const QString& text);
    const QString& configSaveMsg() const { return m_configSaveMsg; }
    void setConfigSaveMsg(const QString& message);

    const std::optional<app::StatusKind>& status() const { return m_status; }
    void setStatus(const std::optional<app::StatusKind>& status);
    bool composeBusy() const { return m_composeBusy; }
    void setComposeBusy(bool busy);

    const QList<TestCommand>& testCommands() const { return m_testCommands; }
    void setTestCommands(const QList<TestCommand>& commands);
    const QList<RunnerReservedPort>& reservedPorts() const { return m_reservedPorts; }
    void setReservedPorts(const QList<RunnerReservedPort>& ports);
    int runnerExtraPorts() const { return m_runnerExtraPorts; }
    void setRunnerExtraPorts(int count);
    const std::optional<QString>& vibeSourceURL() const { return m_vibeSourceURL; }
    void setVibeSourceURL(const std::optional<QString>& folder);
    const QList<HostVolumeInfo>& hostVolumes() const { return m_hostVolumes; }
    void setHostVolumes(const QList<HostVolumeInfo>& volumes);
    bool autoStartOn() const { return m_autoStartOn; }
    void setAutoStartOn(bool on);

    // The configuration file ".tovel/config.json" of the Runner folder. Every write of it holds
    // the file's write lock (RunnerConfigFile::lockForWriting), so a save and a reserved-port
    // write never interleave.
    QString configFilePath() const;
    std::optional<QByteArray> readConfigBytes() const;
    // The same read, telling a missing file apart from one that is there but refused.
    core::FileBelowRead readConfig() const;
    // Reads the file into configFileText (empty when it cannot be read) and clears
    // configSaveMsg.
    void loadConfigFile();
    // Why the configuration file is not shown (".tovel/config.json is not shown: it is larger
    // than 1 MB."); none when it was read or is missing. Every reader of the file goes through
    // RunnerConfigFile with its one limit. While set, Save refuses and the file stays as it is.
    const std::optional<QString>& configUnreadable() const { return m_configUnreadable; }
    // The user chose to write the raw text over the file that is not shown.
    void replaceUnreadableConfig();
    // What the editor says after the reason a configuration file is not shown.
    static const QString configKeptText;
    // The save line while a fix staged by the log viewer waits in Edit for review.
    static const QString configFixLoadedText;
    // The form as the configuration object: pretty-printed JSON with sorted keys.
    QString jsonText() const;
    // Saves configFileText as typed, or the form merged into the file's object when the text
    // is blank, and reports in configSaveMsg. A raw text whose "reservedPorts" the user left as
    // loaded keeps the reservations written since then.
    QCoro::Task<> saveConfigFile();
    // Saves the form merged into the file's object, whatever the raw text holds.
    QCoro::Task<> saveConfigForm();
    // The form holds changes the file does not (compared as the objects they write).
    bool formDiffersFromFile() const;
    // The raw configuration text differs from the file as last loaded or saved.
    bool configTextHasUnsavedEdits() const
    {
        return m_configFileBaseline ? m_configFileText != *m_configFileBaseline
                                    : !m_configFileText.isEmpty();
    }
    // Compose text, raw configuration text or form edits that no file holds yet.
    bool hasUnsavedEdits() const
    {
        return composeHasUnsavedEdits() || configTextHasUnsavedEdits() || formDiffersFromFile();
    }
    // A read-modify-write of the file under the file's write lock, off the GUI thread: `change`
    // gets the file's bytes (none when missing) and answers the new ones (none: no write). The
    // raw text, when the user has not changed it since it was loaded, and the reserved ports
    // follow the new file. Answers whether it wrote; throws what reading or writing throws.
    using ConfigFileChange =
        std::function<std::optional<QByteArray>(const std::optional<QByteArray>& current)>;
    QCoro::Task<bool> changeConfigFile(ConfigFileChange change);

    // The auto-start checkbox changed by the user: shown at once, then stored by the guest.
    void changeAutoStart(bool on);
    // Asks the guest for the Runner's host volumes (an empty list when it cannot tell).
    QCoro::Task<> refreshHostVolumes();
    // A path for display: the home folder as "~"; longer than 80 characters and with more
    // than three pieces, "…/" and the last three pieces.
    static QString truncatedPath(const QString& path, const QString& home);
    QString truncatedPath(const QString& path) const;
    // The folder of a host volume on this computer: "Velmora Volumes" (made when missing) in
    // `documents`, the Runner id, the key in lower case. None when the root cannot be made or
    // the names cannot form a folder of their own.
    static std::optional<QString> macHostVolumePath(const QString& runnerId,
                                                    const HostVolumeInfo& volume,
                                                    const std::optional<QString>& documents = {});
    // The menu's second line for a volume: its shortened folder, or its guest path.
    QString truncatedVolumePath(const HostVolumeInfo& volume) const;

    // The compose files and the compose editor's text.
    // The compose files among a folder's entry names, in display order: the four preferred
    // names in their fixed order, then every other "docker-compose.*" or "compose.*" name that
    // ends with ".yml" or ".yaml", sorted. Case matters.
    static QStringList composeFileCandidates(const QStringList& names);
    const QStringList& composeFiles() const { return m_composeFiles; }
    const QString& selectedFile() const { return m_selectedFile; }
    void setSelectedFile(const QString& file);
    // The compose file the editor's text belongs to: "docker-compose.yml" while the placeholder
    // or the configuration file is selected (a compose text never goes into the configuration
    // file), else the selection.
    QString currentComposeFileName() const;
    // Lists the Runner folder into composeFiles(); a selection that is no longer listed falls
    // back to the configuration file. The editor text is not reloaded.
    void refreshComposeFiles();
    // Reads the selected compose file into the editor (the starter text when it is missing)
    // and clears the check result, the banner and the status. A file that is there but cannot
    // be shown (a link, a FIFO, too large, not UTF-8) leaves the text empty and sets
    // composeUnreadable: it is never taken for missing.
    void loadCompose();
    // Why the selected compose file is not shown ("docker-compose.yml is not shown: it is a
    // symbolic link."); none when it was read or is missing. While set, Save refuses, so the
    // file stays as it is.
    const std::optional<QString>& composeUnreadable() const { return m_composeUnreadable; }
    // The user chose to replace the file that is not shown: the editor's text (the starter
    // text when empty) becomes an unsaved edit that Save writes in its place.
    void replaceUnreadableCompose();
    // Moves the selection off the configuration file (to the first compose file, or the
    // placeholder) and loads it, unless the text holds unsaved edits, which are kept.
    void landOnAComposeFile();
    const QString& composeText() const { return m_composeText; }
    void setComposeText(const QString& text);
    // The text differs from what was last loaded from or saved to the selected file.
    bool composeHasUnsavedEdits() const { return m_composeText != m_composeSavedText; }
    // The text now stands as it is in its file (it was just saved).
    void markComposeSaved() { m_composeSavedText = m_composeText; }
    const std::optional<ComposeBanner>& composeBanner() const { return m_composeBanner; }
    void setComposeBanner(const std::optional<ComposeBanner>& banner);
    const std::optional<ComposeValidation>& composeValidation() const
    {
        return m_composeValidation;
    }
    void setComposeValidation(const std::optional<ComposeValidation>& validation);

    // The state only one panel uses, made on first use and kept as long as the editor. `Part`
    // is a QObject constructible from (ConfigEditor&).
    template <typename Part> Part& part()
    {
        auto& slot = m_parts[std::type_index(typeid(Part))];
        if (!slot)
            slot = std::make_unique<Part>(*this);
        return static_cast<Part&>(*slot);
    }

signals:
    void bucketChanged();
    void inputsChanged();
    // The appearing steps ran (the editor came on screen).
    void appeared();
    void leftColumnWidthChanged();
    void activePanelChanged();
    // The form: type, loaded type, version or values.
    void formChanged();
    void validationMsgChanged();
    void configFileTextChanged();
    void configUnreadableChanged();
    void configSaveMsgChanged();
    void statusChanged();
    void composeBusyChanged();
    void testCommandsChanged();
    void reservedPortsChanged();
    void runnerExtraPortsChanged();
    void vibeSourceURLChanged();
    void hostVolumesChanged();
    void autoStartOnChanged();
    void composeFilesChanged();
    void selectedFileChanged();
    void composeTextChanged();
    void composeUnreadableChanged();
    void composeBannerChanged();
    void composeValidationChanged();

private:
    void appear();
    void followRawText(const std::optional<QByteArray>& bytes);
    void setComposeUnreadable(const std::optional<QString>& reason);
    // Takes what the editor shows from the configuration file (its tests, reserved ports and
    // extra ports) and why it is not shown, from one read of it.
    void applyConfigRead(const core::FileBelowRead& read);
    void setConfigUnreadable(const std::optional<QString>& reason);
    // The form as the file holds it: shown unless the form holds unsaved edits, which stay.
    void takeFormFromFile(const std::optional<ConfigEditorState>& form);
    QCoro::Task<> saveConfig(bool formOnly);

    AppModel& m_model;
    BucketSummary m_bucket;
    ConfigEditorInputs m_inputs;
    platform::Preferences& m_preferences;
    core::ProcessRunner& m_processes;
    bool m_shown = false;

    EditorPanel m_activePanel = EditorPanel::config;
    QString m_type = QStringLiteral("static");
    std::optional<QString> m_loadedType;
    QString m_version = QStringLiteral("1.0.0");
    QMap<QString, ConfigValue> m_values;
    QString m_validationMsg;
    QString m_configFileText;
    QString m_configSaveMsg;
    std::optional<app::StatusKind> m_status;
    bool m_composeBusy = false;
    QList<TestCommand> m_testCommands;
    QList<RunnerReservedPort> m_reservedPorts;
    int m_runnerExtraPorts = 0;
    std::optional<QString> m_vibeSourceURL;
    QList<HostVolumeInfo> m_hostVolumes;
    bool m_autoStartOn = false;

    QStringList m_composeFiles;
    QString m_selectedFile = configFileName;
    QString m_composeText;
    QString m_composeSavedText;
    std::optional<QString> m_composeUnreadable;
    std::optional<ComposeBanner> m_composeBanner;
    std::optional<ComposeValidation> m_composeValidation;

    // The file's text as last loaded or saved: a raw text still equal to it has no edits.
    std::optional<QString> m_configFileBaseline;
    std::optional<QString> m_configUnreadable;
    // The form as last read from or written to the file.
    std::optional<ConfigEditorState> m_formBaseline;
    // The user chose Replace File for a configuration file that was not shown.
    bool m_configReplaceChosen = false;
    // Reads the Runner's sync-on-save flag while the editor is on screen.
    core::KeyedTask<QString> m_vibeSyncTask{this, "source-folder sync flag"};

    std::map<std::type_index, std::unique_ptr<QObject>> m_parts;
};

// What the Runner detail pages keep in the preferences (nothing in the keyring).
inline core::StoredItems runnerDetailStoredItems()
{
    return {{ConfigEditor::leftColumnWidthSetting().item()}, {}};
}
