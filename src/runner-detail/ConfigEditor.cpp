/*
 * Holds the state behind one Runner's configuration editor: the form, the raw configuration text,
 * the compose text and the panel on show. Coming on screen runs appear(), which reads the
 * configuration file once, fills the form and the lists taken from it, lists the compose files,
 * chooses a panel and then lays a waiting fix over what was loaded. Unsaved edits are found by
 * comparing with a baseline, m_composeSavedText for the compose text and m_formBaseline for the
 * form. A load moves text and baseline together, while a fix moves just the text and so counts as
 * unsaved. Widgets follow through the change signals.
 */
#include "ConfigEditor.h"

#include "EditorActions.h"

#include "core/Assign.h"
#include "core/FileBelow.h"
#include "core/FileBelowRead.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "runners/RunnerConfig.h"
#include "storage/RunnerDataFolder.h"
#include "templates/TemplateDeploy.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// 4,194,304 bytes. The read and the refusal text both take this constant, so the message speaks of
// the limit that was applied.
constexpr qint64 maxComposeBytes = 4 * 1024 * 1024;

// UTF-8 text, or nothing when the bytes are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a later
    // call, so bytes that end in a lone 0xC3 are refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() means something only after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

using core::assign;

QString editorPanelTitle(EditorPanel panel)
{
    switch (panel) {
    case EditorPanel::compose:
        return QStringLiteral("Compose");
    case EditorPanel::config:
        return QStringLiteral("Config");
    case EditorPanel::ports:
        return QStringLiteral("Reserved Ports");
    case EditorPanel::git:
        return QStringLiteral("Source (Git)");
    case EditorPanel::backup:
        return QStringLiteral("Backup");
    case EditorPanel::liveApp:
        return QStringLiteral("Live App");
    case EditorPanel::email:
        return QStringLiteral("Email");
    }
    // Reached only for a value outside the enum. Without a default label, a compiler that warns
    // about switches can point out a panel added to the enum but not here.
    return {};
}

QString editorPanelSymbol(EditorPanel panel)
{
    switch (panel) {
    case EditorPanel::compose:
        return QStringLiteral("shippingbox");
    case EditorPanel::config:
        return QStringLiteral("gearshape");
    case EditorPanel::ports:
        return QStringLiteral("network");
    case EditorPanel::git:
        return QStringLiteral("arrow.triangle.branch");
    case EditorPanel::backup:
        return QStringLiteral("arrow.clockwise.icloud");
    case EditorPanel::liveApp:
        return QStringLiteral("bolt.horizontal");
    case EditorPanel::email:
        return QStringLiteral("envelope");
    }
    return {};
}

const QString ConfigEditor::configFileName = RunnerConfig::relativePath;
// The " (new)" ending keeps this apart from listed files: composeFileCandidates() accepts only
// names that end in ".yml" or ".yaml", so no folder entry can equal the placeholder.
const QString ConfigEditor::newComposePlaceholder = QStringLiteral("docker-compose.yml (new)");
const QString ConfigEditor::configFixLoadedText =
    QStringLiteral("✓ AI fix loaded — review, then Save.");
const QString ConfigEditor::newComposeFileName = QStringLiteral("docker-compose.yml");
// The ${…} references stay as literal text for Compose to substitute; nothing here fills them in.
// The second service is commented out, so the text defines just "web".
const QString ConfigEditor::starterComposeText =
    QStringLiteral("services:\n"
                   "  web:\n"
                   "    image: nginx:alpine\n"
                   "    ports:\n"
                   "      - \"${VELMORA_API_PORT}:80\"\n"
                   "  # Add more services on extra ports (set runtime.extraPorts in config.json):\n"
                   "  # api:\n"
                   "  #   image: your/backend\n"
                   "  #   ports:\n"
                   "  #     - \"${VELMORA_XTRA_PORT1}:8080\"\n");

// Reads no files. The form, the lists and the compose text keep their member defaults until
// setShown(true) runs the appearing steps.
ConfigEditor::ConfigEditor(AppModel& model, BucketSummary bucket, ConfigEditorInputs inputs,
                           platform::Preferences& preferences, core::ProcessRunner& processes,
                           QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_bucket(std::move(bucket))
    , m_inputs(std::move(inputs))
    , m_preferences(preferences)
    , m_processes(processes)
{
    // The width is one preference for all editors, so a change made through another editor arrives
    // here too, as does the editor's own write. With this as the context object, the connection
    // ends with the editor.
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        if (key == leftColumnWidthKey)
            emit leftColumnWidthChanged();
    });
}

QString ConfigEditor::runnerFolder() const
{
    // Test for the empty result before appending a name: an empty folder plus "/name" would be a
    // path at the root of the file system.
    return m_model.dataFolder().runnerFolder(m_bucket.id).value_or(QString());
}

QString ConfigEditor::dataDir() const
{
    return m_model.dataFolder().path();
}

std::optional<RunnerConfigFile> ConfigEditor::configFile() const
{
    if (!storage::RunnerDataFolder::isSafeRunnerId(m_bucket.id))
        return std::nullopt;
    return RunnerConfigFile(m_model.dataFolder(), m_bucket.id);
}

// Clearing in the body destroys the parts while the other members and the QObject base are still
// alive, so a part may still use the editor as it goes.
ConfigEditor::~ConfigEditor()
{
    // The parts refer to the editor: they go first.
    m_parts.clear();
}

void ConfigEditor::setBucket(const BucketSummary& bucket)
{
    // An entry for another id is ignored because the editor belongs to one Runner, and an equal
    // entry returns before any signal.
    if (bucket.id != m_bucket.id || bucket == m_bucket)
        return;
    // Remembered before the entry is replaced. If the user ticked the box while the list still
    // says false, an update that changes some other field leaves the tick alone; only a change of
    // the listed flag moves it.
    const std::optional<bool> oldAutoStart = m_bucket.autoStart;
    m_bucket = bucket;
    // The checkbox follows a change of the listed flag.
    if (m_bucket.autoStart != oldAutoStart)
        setAutoStartOn(m_bucket.autoStart.value_or(false));
    emit bucketChanged();
}

void ConfigEditor::setInputs(ConfigEditorInputs inputs)
{
    // Signals without comparing, since the inputs hold std::function members, which cannot be
    // compared for equality.
    m_inputs = std::move(inputs);
    emit inputsChanged();
}

bool ConfigEditor::isComposeType() const
{
    // Asks the listed type, not the form's m_type, so choosing another type in the form neither
    // adds nor removes the compose panels.
    return m_bucket.type == QStringLiteral("docker") ||
           m_bucket.type == QStringLiteral("docker-compose");
}

void ConfigEditor::setShown(bool shown)
{
    // A repeated call must not run appear() again, which would read the files again and choose the
    // panel anew.
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (!shown) {
        // Leaving the screen drops only this task; the texts, the form and the selection stay for
        // the next appearance.
        m_vibeSyncTask.reset();
        return;
    }
    appear();
    m_vibeSyncTask.setKey(m_bucket.id, [this](core::CancelToken) -> QCoro::Task<void> {
        // The model outlives the editor; the editor is not touched after the await.
        QCoro::Task<> refresh = m_model.refreshVibeSyncEnabled(m_bucket);
        co_await std::move(refresh);
    });
}

// The order of steps matters. The compose files are listed before the panel is chosen, because the
// choice depends on them. Fixes come after the loads, which would otherwise overwrite them. The
// page's own panel comes last, so that it wins.
void ConfigEditor::appear()
{
    setVibeSourceURL(m_model.vibeSourceURL(m_bucket.id));

    // One read of the configuration file feeds the form, the tests and the ports.
    const core::FileBelowRead configRead = readConfig();
    // Stays empty when the file is missing or refused; takeFormFromFile() then falls back on the
    // listed type.
    std::optional<ConfigEditorState> form;
    if (configRead.found())
        form = configEditorState(configRead.bytes);
    const QString oldType = m_type;
    takeFormFromFile(form);
    // A message about the form's present type stays; it is dropped only when the file brought
    // another type.
    if (m_type != oldType)
        setValidationMsg({});
    setAutoStartOn(m_bucket.autoStart.value_or(false));
    applyConfigRead(configRead);

    refreshComposeFiles();
    // Unsaved compose edits from an earlier appearance stay, with their file.
    const bool keepEdits = m_selectedFile != configFileName && composeHasUnsavedEdits();
    // Config is the fallback. A "docker" Runner with compose.yml and no unsaved edits opens on
    // Compose with that file loaded; the same Runner with an empty folder opens on Config.
    EditorPanel first = EditorPanel::config;
    if (keepEdits) {
        first = EditorPanel::compose;
    } else if (isComposeType() && !m_composeFiles.isEmpty()) {
        setSelectedFile(m_composeFiles.first());
        first = EditorPanel::compose;
    }
    setActivePanel(first);
    // Also covers a selection left from an earlier appearance, such as the placeholder: its text
    // is read again even when Config is the panel that opens.
    if (!keepEdits && m_selectedFile != configFileName)
        loadCompose();

    if (const std::optional<QString> fix = m_model.takePendingComposeFix(m_bucket.id)) {
        // Without a compose file the fix is for a new "docker-compose.yml".
        setSelectedFile(isComposeType() && !m_composeFiles.isEmpty() ? m_composeFiles.first()
                                                                     : newComposePlaceholder);
        setActivePanel(EditorPanel::compose);
        // Read first: a file the editor cannot show keeps Save off under the fix as well.
        loadCompose();
        // Set after loadCompose(), which leaves the file's own text in m_composeSavedText, so a
        // fix that differs from it counts as an unsaved edit. The banner has to follow as well,
        // since loadCompose() clears it.
        setComposeText(*fix);
        setComposeValidation(std::nullopt);
        setComposeBanner(ComposeBanner{
            true, QStringLiteral("AI fix loaded — review, then Save (then Run/Recreate).")});
    }
    if (const std::optional<QString> fix = m_model.takePendingConfigFix(m_bucket.id)) {
        // The log viewer's fix of the configuration file: shown in Edit for review; only Save
        // writes it (and a file the editor cannot show still asks for Replace File first).
        setActivePanel(EditorPanel::config);
        // Loading replaces the raw text and clears the save line, so it has to happen before the
        // fix and its message are set. When raw editing is already on, the load is asked for
        // directly.
        ConfigPanelState& panel = part<ConfigPanelState>();
        if (panel.configRawEdit())
            loadConfigFile();
        else
            panel.setConfigRawEdit(true);
        setConfigFileText(*fix);
        setConfigSaveMsg(configFixLoadedText);
    }
    // Overrides the panel chosen above, including one opened for a fix. The input is not cleared
    // here, so it applies at each appearance for as long as the page passes it.
    if (m_inputs.initialActivePanel)
        setActivePanel(*m_inputs.initialActivePanel);
    emit appeared();
}

void ConfigEditor::takeFormFromFile(const std::optional<ConfigEditorState>& form)
{
    // Unsaved form edits stay (the page may have been left and opened again); the file's form
    // becomes what they are compared with.
    const bool edited = formDiffersFromFile();
    // The comparison was made before the baseline moves below. With baseline version 1.0.0, an
    // edited form at 1.1.0 and a file now at 1.2.0, the form keeps 1.1.0 and is from then on
    // compared with 1.2.0.
    if (!edited) {
        if (form) {
            // The members are written directly because setType() would empty the values, and so
            // that one formChanged covers all four.
            m_type = form->type;
            m_loadedType = form->type;
            m_version = form->version;
            m_values = form->values;
            emit formChanged();
        } else if (m_bucket.type && (ConfigSchema::byType().contains(*m_bucket.type) ||
                                     *m_bucket.type == QStringLiteral("docker-compose"))) {
            // A compose Runner without a readable file keeps its own type, so that saving the
            // form never turns it into a static one.
            m_type = *m_bucket.type;
            m_loadedType = *m_bucket.type;
            emit formChanged();
        }
    }
    // Without a file, an untouched form becomes its own baseline and so shows no edits. An edited
    // form keeps the old baseline, so its edits still show.
    if (form)
        m_formBaseline = *form;
    else if (!edited)
        m_formBaseline = ConfigEditorState{m_type, m_version, m_values};
}

bool ConfigEditor::formDiffersFromFile() const
{
    // Before the first appearance there is nothing to compare with, so the form counts as unedited
    // and takeFormFromFile() may fill it.
    if (!m_formBaseline)
        return false;
    // Compared as the objects they write, so a value set to its default is no change.
    return buildConfigObject(m_type, m_version, m_values) !=
           buildConfigObject(m_formBaseline->type, m_formBaseline->version,
                             m_formBaseline->values);
}

double ConfigEditor::leftColumnWidth() const
{
    return leftColumnWidthSetting().read(m_preferences);
}

void ConfigEditor::setLeftColumnWidth(double width)
{
    // A width of 200 becomes 280, 700 becomes 640, and 320 stays.
    const double clamped = std::clamp(width, minimumLeftColumnWidth, maximumLeftColumnWidth);
    const platform::Setting<double> setting = leftColumnWidthSetting();
    // Dragging on past a limit writes nothing more: with 640 stored, 700 and 800 both clamp to 640
    // and return here.
    if (setting.stored(m_preferences) == clamped)
        return;
    setting.write(m_preferences, clamped); // notifies through Preferences::changed
}

void ConfigEditor::setActivePanel(EditorPanel panel)
{
    if (assign(m_activePanel, panel))
        emit activePanelChanged();
}

// Compose and Reserved Ports follow the listed type, Email the form's type. A Runner listed as
// "docker" whose form says "static" is offered six panels, all but Email.
QList<EditorPanel> ConfigEditor::availablePanels() const
{
    QList<EditorPanel> panels;
    if (isComposeType())
        panels.append(EditorPanel::compose);
    panels.append(EditorPanel::config);
    if (isComposeType())
        panels.append(EditorPanel::ports);
    panels << EditorPanel::git << EditorPanel::backup << EditorPanel::liveApp;
    if (m_type != QStringLiteral("static"))
        panels.append(EditorPanel::email);
    return panels;
}

void ConfigEditor::setType(const QString& type)
{
    if (!assign(m_type, type))
        return;
    // Compared before m_loadedType is updated below. Going from "static" to "docker" and back
    // empties the values both times, because each switch makes the new type the loaded one.
    // Calling setLoadedType() with the new type first keeps them.
    if (m_loadedType != type)
        m_values.clear();
    m_loadedType = type;
    emit formChanged();
    setValidationMsg({});
    // availablePanels() has no Email for "static", so the panel must not stay active.
    if (type == QStringLiteral("static") && m_activePanel == EditorPanel::email)
        setActivePanel(EditorPanel::config);
}

void ConfigEditor::setLoadedType(const std::optional<QString>& type)
{
    if (assign(m_loadedType, type))
        emit formChanged();
}

void ConfigEditor::setVersion(const QString& version)
{
    if (!assign(m_version, version))
        return;
    emit formChanged();
    setValidationMsg({});
}

void ConfigEditor::setValues(const QMap<QString, ConfigValue>& values)
{
    if (assign(m_values, values))
        emit formChanged();
}

QString ConfigEditor::stringValue(const ConfigFieldDef& field) const
{
    const auto found = m_values.constFind(field.key);
    if (found != m_values.constEnd() && found->isString())
        return found->stringValue();
    return field.defaultValue.isString() ? field.defaultValue.stringValue() : QString();
}

void ConfigEditor::setStringValue(const ConfigFieldDef& field, const QString& text)
{
    // The edit is made on a copy so that setValues() can compare it with the old map; inserting
    // into m_values directly would leave no difference to signal.
    QMap<QString, ConfigValue> values = m_values;
    values.insert(field.key, ConfigValue::string(text));
    setValues(values);
    setValidationMsg({});
}

bool ConfigEditor::boolValue(const ConfigFieldDef& field) const
{
    const auto found = m_values.constFind(field.key);
    if (found != m_values.constEnd() && found->isBool())
        return found->boolValue();
    return field.defaultValue.isBool() && field.defaultValue.boolValue();
}

void ConfigEditor::setBoolValue(const ConfigFieldDef& field, bool on)
{
    QMap<QString, ConfigValue> values = m_values;
    values.insert(field.key, ConfigValue::boolean(on));
    setValues(values);
    setValidationMsg({});
}

void ConfigEditor::setValidationMsg(const QString& message)
{
    if (assign(m_validationMsg, message))
        emit validationMsgChanged();
}

// Leaves m_configFileBaseline alone, so a text that differs from the file's counts as an unsaved
// edit. Code that loads the file has to move the baseline itself.
void ConfigEditor::setConfigFileText(const QString& text)
{
    if (assign(m_configFileText, text))
        emit configFileTextChanged();
}

void ConfigEditor::setConfigSaveMsg(const QString& message)
{
    if (assign(m_configSaveMsg, message))
        emit configSaveMsgChanged();
}

void ConfigEditor::setStatus(const std::optional<app::StatusKind>& status)
{
    if (assign(m_status, status))
        emit statusChanged();
}

void ConfigEditor::setComposeBusy(bool busy)
{
    if (assign(m_composeBusy, busy))
        emit composeBusyChanged();
}

void ConfigEditor::setTestCommands(const QList<TestCommand>& commands)
{
    if (assign(m_testCommands, commands))
        emit testCommandsChanged();
}

void ConfigEditor::setReservedPorts(const QList<RunnerReservedPort>& ports)
{
    // An equal list returns before the configuration file is read again below.
    if (!assign(m_reservedPorts, ports))
        return;
    emit reservedPortsChanged();
    // A reservation was written: raw text the user has not edited shows the file again.
    followRawText(readConfigBytes());
}

void ConfigEditor::setRunnerExtraPorts(int count)
{
    if (assign(m_runnerExtraPorts, count))
        emit runnerExtraPortsChanged();
}

void ConfigEditor::setVibeSourceURL(const std::optional<QString>& folder)
{
    if (assign(m_vibeSourceURL, folder))
        emit vibeSourceURLChanged();
}

void ConfigEditor::setHostVolumes(const QList<HostVolumeInfo>& volumes)
{
    if (assign(m_hostVolumes, volumes))
        emit hostVolumesChanged();
}

// Changes only what the checkbox shows and stores nothing, so it suits values that come from the
// Runner list; changeAutoStart() is for the user's own change.
void ConfigEditor::setAutoStartOn(bool on)
{
    if (assign(m_autoStartOn, on))
        emit autoStartOnChanged();
}

// Given compose.yaml, compose.dev.yml, Compose.yml, docker-compose.yml.bak and docker-compose.yml,
// the result is docker-compose.yml, compose.yaml, compose.dev.yml. Compose.yml fails the prefix
// test by its case and the .bak name fails the suffix test.
QStringList ConfigEditor::composeFileCandidates(const QStringList& names)
{
    static const QStringList preferred{
        QStringLiteral("docker-compose.yml"), QStringLiteral("docker-compose.yaml"),
        QStringLiteral("compose.yml"), QStringLiteral("compose.yaml")};
    QStringList result;
    // Walks the preferred names rather than the folder's, which gives the fixed order whatever
    // order the folder was listed in.
    for (const QString& name : preferred) {
        if (names.contains(name))
            result.append(name);
    }
    QStringList others;
    for (const QString& name : names) {
        // Names like "compose.yml" would also pass the pattern below, so the preferred ones are
        // skipped here to keep them from appearing twice.
        if (preferred.contains(name) || others.contains(name))
            continue;
        const bool prefix = name.startsWith(QStringLiteral("docker-compose.")) ||
                            name.startsWith(QStringLiteral("compose."));
        const bool suffix =
            name.endsWith(QStringLiteral(".yml")) || name.endsWith(QStringLiteral(".yaml"));
        if (prefix && suffix)
            others.append(name);
    }
    // Plain character order: upper case before lower case.
    std::sort(others.begin(), others.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    return result + others;
}

// Moves the selection only. Until loadCompose() follows, the text and its saved copy are still
// those of the file selected before.
void ConfigEditor::setSelectedFile(const QString& file)
{
    if (assign(m_selectedFile, file))
        emit selectedFileChanged();
}

QString ConfigEditor::currentComposeFileName() const
{
    if (m_selectedFile == newComposePlaceholder || m_selectedFile == configFileName)
        return newComposeFileName;
    return m_selectedFile;
}

void ConfigEditor::refreshComposeFiles()
{
    // Stays empty when the id cannot name a folder or the folder cannot be listed, which then
    // counts as having no compose files.
    QStringList names;
    if (const std::optional<QString> folder =
            storage::RunnerDataFolder::relativeRunnerFolder(m_bucket.id))
        names = core::listFolderBelow(dataDir(), *folder).value_or(QStringList{});
    const QStringList files = composeFileCandidates(names);
    if (assign(m_composeFiles, files))
        emit composeFilesChanged();
    // The configuration file and the placeholder are never in the compose list, so they are
    // exempt; without that, the placeholder would be dropped at each refresh.
    if (m_selectedFile != configFileName && m_selectedFile != newComposePlaceholder &&
        !m_composeFiles.contains(m_selectedFile))
        setSelectedFile(configFileName);
}

void ConfigEditor::loadCompose()
{
    const QString name = currentComposeFileName();
    core::FileBelowRead read;
    // A compose file is one entry of the Runner folder, never a path of its own.
    const std::optional<QString> folder =
        storage::RunnerDataFolder::relativeRunnerFolder(m_bucket.id);
    // A refused name is turned into a notReadable result rather than an early return, so it takes
    // the same path as a failed read: empty text, a reason, and the old results cleared. The slash
    // test stops "../x", and the two comparisons stop the bare dot names.
    if (!folder || name.contains(u'/') || name == u"." || name == u"..") {
        read.outcome = core::FileBelowRead::Outcome::notReadable;
        read.error = QStringLiteral("this Runner has no folder on this computer");
    } else {
        read = core::FileBelowRead::read(dataDir(), *folder + u'/' + name, maxComposeBytes);
    }
    std::optional<QString> text;
    std::optional<QString> unreadable;
    if (read.found()) {
        text = utf8Text(read.bytes);
        if (!text)
            unreadable = name + QStringLiteral(" is not shown: it is not UTF-8 text.");
    } else if (read.missing()) {
        // Only a file that is not there yet starts from the starter text.
        text = starterComposeText;
    } else {
        unreadable = name + u" is not shown: " + read.reason(maxComposeBytes);
    }
    // The text the file is known to hold: an unreadable file's is unknown, so nothing counts
    // as an edit until the user chooses to replace it.
    setComposeText(text.value_or(QString()));
    // Starter text counts as saved too, so opening a Runner without a compose file does not look
    // like an unsaved edit.
    m_composeSavedText = m_composeText;
    setComposeUnreadable(unreadable);
    setComposeValidation(std::nullopt);
    setComposeBanner(std::nullopt);
    setStatus(std::nullopt);
}

void ConfigEditor::replaceUnreadableCompose()
{
    // Without a reason the file was read or is missing, and its baseline must stay as it is.
    if (!m_composeUnreadable)
        return;
    setComposeUnreadable(std::nullopt);
    // Text already in the editor, such as a fix laid over the unreadable file, is kept. The
    // starter text fills only an empty editor, and against the empty baseline set below it counts
    // as an edit.
    if (m_composeText.isEmpty())
        setComposeText(starterComposeText);
    // The file's own text was never read: whatever the editor holds now is an edit.
    m_composeSavedText = QString();
}

void ConfigEditor::setComposeUnreadable(const std::optional<QString>& reason)
{
    if (assign(m_composeUnreadable, reason))
        emit composeUnreadableChanged();
}

void ConfigEditor::landOnAComposeFile()
{
    // Uses the list from the last refreshComposeFiles() and does not read the folder again.
    if (m_selectedFile == configFileName)
        setSelectedFile(m_composeFiles.isEmpty() ? newComposePlaceholder : m_composeFiles.first());
    // A compose file that was already selected is read again as well, which picks up a change made
    // on disk.
    if (m_selectedFile != configFileName && !composeHasUnsavedEdits())
        loadCompose();
}

// Does not touch m_composeSavedText, so code that loads a file has to set that baseline
// afterwards, as loadCompose() does.
void ConfigEditor::setComposeText(const QString& text)
{
    if (assign(m_composeText, text))
        emit composeTextChanged();
}

void ConfigEditor::setComposeBanner(const std::optional<ComposeBanner>& banner)
{
    if (assign(m_composeBanner, banner))
        emit composeBannerChanged();
}

// Loading a file or a fix passes none here, because a check's result speaks only for the text it
// was run on.
void ConfigEditor::setComposeValidation(const std::optional<ComposeValidation>& validation)
{
    if (assign(m_composeValidation, validation))
        emit composeValidationChanged();
}
