/*
 * Builds the column's widgets once in the constructor and afterwards redraws them from the
 * ConfigEditor, which holds the values shown. Edits travel from a widget's signal to a setter or
 * action of the editor; the editor's change signals come back to the draw methods. These block
 * widget signals where writing a value would otherwise look like an edit, so the round trip ends
 * there. The make methods have to run before the draw methods, which use the widgets they create.
 * Setting rows are the exception to building once: they are replaced when the runtime type
 * changes.
 */
#include "EditorLeftColumn.h"

#include "EditorWidgets.h"

#include "widgets/WrapFlow.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "core/Detach.h"
#include "platform/Desktop.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/EditorActions.h"
#include "runners/AppModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The colour is taken from the widget's palette at the time of the call, so the symbol matches
// button text.
QIcon symbolIcon(const QString& symbol, const QWidget* widget)
{
    return SymbolView::icon(symbol, widget->palette().color(QPalette::ButtonText));
}

} // namespace

EditorLeftColumn::EditorLeftColumn(ConfigEditor& editor, platform::Desktop* desktop,
                                   const EditorPanels& panels, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_desktop(desktop)
{
    setObjectName(QStringLiteral("editorLeftColumn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* upper = new QWidget(this);
    upper->setObjectName(QStringLiteral("leftColumnUpper"));
    auto* upperLayout = new QVBoxLayout(upper);
    // No bottom margin here, because the form below brings its own 12 px on all sides and that
    // makes the gap.
    upperLayout->setContentsMargins(12, 12, 12, 0);
    upperLayout->setSpacing(10);
    upperLayout->addWidget(EditorWidgets::group(makeToolbar(), upper));
    upperLayout->addWidget(EditorWidgets::group(makeAutoStart(), upper));
    // On the compose path makeLifecycleButtons() is not called, so m_run and m_stop stay null;
    // drawLifecycle() relies on that to do nothing.
    if (editor.isComposeType()) {
        // Run and Stop, Update, and the Danger Zone with Down and Recreate.
        upperLayout->addWidget(EditorPanels::make(panels.composeColumn, editor, upper));
    } else {
        upperLayout->addWidget(EditorWidgets::group(makeLifecycleButtons(), upper));
    }
    column->addWidget(upper);
    column->addWidget(makeForm());
    // Takes up spare height, so the groups and the form stay at the top of a tall column.
    column->addStretch(1);

    connect(&editor, &ConfigEditor::autoStartOnChanged, this, [this] {
        // Without the blocker, setChecked() would emit toggled and send the editor's own change
        // back to it through changeAutoStart().
        const QSignalBlocker blocker(m_autoStart);
        m_autoStart->setChecked(m_editor.autoStartOn());
    });
    connect(&editor, &ConfigEditor::hostVolumesChanged, this, &EditorLeftColumn::drawToolbarMenu);
    connect(&editor, &ConfigEditor::bucketChanged, this, &EditorLeftColumn::drawLifecycle);
    connect(&editor, &ConfigEditor::composeBusyChanged, this, &EditorLeftColumn::drawLifecycle);
    connect(&editor, &ConfigEditor::formChanged, this, &EditorLeftColumn::drawForm);
    // The connections above only report later changes, so the present state is drawn once here,
    // after all widgets exist.
    drawToolbarMenu();
    drawLifecycle();
    drawForm();
}

// The refresh is detached, so showing the column does not wait for its result. The menu keeps its
// entries until hostVolumesChanged makes drawToolbarMenu() run again.
void EditorLeftColumn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The host volumes are asked for each time the toolbar comes on screen.
    core::detach(m_editor.refreshHostVolumes(), "host volumes");
}

QWidget* EditorLeftColumn::makeToolbar()
{
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("runnerToolbar"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_folderMenu = new QToolButton(toolbar);
    m_folderMenu->setObjectName(QStringLiteral("openInFileManager"));
    m_folderMenu->setIcon(symbolIcon(QStringLiteral("folder"), this));
    m_folderMenu->setAccessibleName(QStringLiteral("Open in file manager"));
    m_folderMenu->setToolTip(QStringLiteral("Open this Runner's folder or host volumes."));
    m_folderMenu->setPopupMode(QToolButton::InstantPopup);
    // The button owns this one menu for its whole life; drawToolbarMenu() empties and refills it
    // instead of replacing it.
    m_folderMenu->setMenu(new QMenu(m_folderMenu));
    row->addWidget(m_folderMenu);
    row->addStretch(1);
    auto* remove = new QPushButton(symbolIcon(QStringLiteral("trash"), this), QString(), toolbar);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setAccessibleName(QStringLiteral("Delete"));
    remove->setToolTip(QStringLiteral("Delete this Runner (files, containers, data)."));
    connect(remove, &QPushButton::clicked, this, [this] {
        // The callback is optional: when none is set, a click does nothing. The column deletes
        // nothing itself.
        if (m_editor.inputs().onDelete)
            m_editor.inputs().onDelete();
    });
    row->addWidget(remove);
    return toolbar;
}

void EditorLeftColumn::drawToolbarMenu()
{
    QMenu* menu = m_folderMenu->menu();
    // Clearing also deletes the actions the menu owns, and their connections with them, so
    // repeated redraws do not pile up handlers.
    menu->clear();
    const auto open = [this](const QString& folder) {
        if (m_desktop)
            m_desktop->openUrl(QUrl::fromLocalFile(folder));
    };
    // Qt shows the text after the tab in the menu's shortcut column. The shortened path is for
    // display only; the click opens the full one.
    QAction* runnerFolder =
        menu->addAction(u"Runner Folder\t" + m_editor.truncatedPath(m_editor.runnerFolder()));
    runnerFolder->setObjectName(QStringLiteral("runnerFolderItem"));
    runnerFolder->setEnabled(!m_editor.runnerFolder().isEmpty());
    // The folder is asked for again at the click, so the item opens the one current then. The
    // local `open` is copied into the handler because it ends with this method.
    connect(runnerFolder, &QAction::triggered, this,
            [this, open] { open(m_editor.runnerFolder()); });
    if (m_editor.hostVolumes().isEmpty())
        return;
    menu->addSeparator();
    for (const HostVolumeInfo& volume : m_editor.hostVolumes()) {
        const QString access =
            volume.readOnly ? QStringLiteral("read-only") : QStringLiteral("read/write");
        QAction* item = menu->addAction(volume.target + u" (" + access + u")\t" +
                                        m_editor.truncatedVolumePath(volume));
        item->setObjectName(u"hostVolume-" + volume.key);
        // The volume is copied, since the editor's list may have been replaced by the time of the
        // click. A volume without a host path gives no folder, and nothing opens.
        connect(item, &QAction::triggered, this, [this, open, volume] {
            if (const std::optional<QString> folder =
                    ConfigEditor::macHostVolumePath(m_editor.bucket().id, volume))
                open(*folder);
        });
    }
}

QWidget* EditorLeftColumn::makeAutoStart()
{
    m_autoStart = new QCheckBox(QStringLiteral("Auto start"), this);
    m_autoStart->setObjectName(QStringLiteral("autoStartToggle"));
    m_autoStart->setIcon(symbolIcon(QStringLiteral("power"), this));
    m_autoStart->setToolTip(QStringLiteral("Start this Runner automatically when Ostrel starts."));
    // Set before the signal is connected, so the initial state is not reported to the editor as a
    // change.
    m_autoStart->setChecked(m_editor.autoStartOn());
    connect(m_autoStart, &QCheckBox::toggled, this,
            [this](bool on) { m_editor.changeAutoStart(on); });
    return m_autoStart;
}

QWidget* EditorLeftColumn::makeLifecycleButtons()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("lifecycleButtons"));
    auto* flow = new WrapFlow(8, box);
    m_run =
        new QPushButton(symbolIcon(QStringLiteral("play.fill"), this), QStringLiteral("Run"), box);
    m_run->setObjectName(QStringLiteral("runButton"));
    m_run->setDefault(true);
    m_stop =
        new QPushButton(symbolIcon(QStringLiteral("stop.fill"), this), QStringLiteral("Stop"), box);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    flow->addWidget(m_run);
    flow->addWidget(m_stop);
    // The bucket is copied at the click, so the task works on the Runner as it was then. The
    // editor is held through a QPointer and checked first, as it may be gone when the task starts.
    // Captures live in the lambda object, not in the coroutine's frame, so the lambda has to
    // outlast every use of them.
    connect(m_run, &QPushButton::clicked, this, [this] {
        EditorActions::startLifecycleAction(
            m_editor, QStringLiteral("Run"),
            [editor = QPointer(&m_editor),
             bucket = m_editor.bucket()]() -> QCoro::Task<std::optional<QString>> {
                if (!editor)
                    co_return std::nullopt;
                QCoro::Task<std::optional<QString>> run =
                    EditorActions::ensureRuntimeThenStart(*editor, bucket);
                co_return co_await std::move(run);
            });
    });
    // Stop needs the model and the copied bucket but not the editor, so it captures no pointer to
    // the editor. The model has to stay alive until the stop has finished. That call yields no
    // value, hence the empty result.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        EditorActions::startLifecycleAction(
            m_editor, QStringLiteral("Stop"),
            [model = &m_editor.model(),
             bucket = m_editor.bucket()]() -> QCoro::Task<std::optional<QString>> {
                QCoro::Task<> stop = model->stop(bucket);
                co_await std::move(stop);
                co_return std::nullopt;
            });
    });
    return box;
}

void EditorLeftColumn::drawLifecycle()
{
    // Null for a compose Runner, whose buttons come from the offered panel.
    if (!m_run)
        return;
    // At most one button is enabled: active and not busy gives Stop, inactive and not busy gives
    // Run, and busy disables both. The tooltips follow the active state alone.
    const bool active = EditorActions::isActiveState(m_editor.bucket().rollup());
    const bool busy = m_editor.composeBusy();
    m_run->setEnabled(!active && !busy);
    m_stop->setEnabled(active && !busy);
    m_run->setToolTip(active ? QStringLiteral("This Runner is already running.")
                             : QStringLiteral("Start this Runner on its allocated port."));
    m_stop->setToolTip(
        active ? QStringLiteral("Stop this Runner. Its files are kept — Run starts it again.")
               : QStringLiteral("This Runner is stopped."));
}

QWidget* EditorLeftColumn::makeForm()
{
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("configForm"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* top = new QFormLayout;
    m_typePicker = new QComboBox(form);
    m_typePicker->setObjectName(QStringLiteral("runtimeTypePicker"));
    m_typePicker->addItems(ConfigSchema::types());
    top->addRow(QStringLiteral("Runtime type"), m_typePicker);
    m_version = new QLineEdit(form);
    m_version->setObjectName(QStringLiteral("versionField"));
    top->addRow(QStringLiteral("version"), m_version);
    layout->addLayout(top);
    m_sectionHeader = ViewStyle::makeSectionHeader(QString(), form);
    m_sectionHeader->setObjectName(QStringLiteral("runtimeSectionHeader"));
    layout->addWidget(m_sectionHeader);
    m_rows = new QWidget(form);
    m_rows->setObjectName(QStringLiteral("fieldRows"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_rows);

    // Connected after the picker is filled, because the first item added becomes current and would
    // otherwise reach setType() as if the user had chosen it.
    connect(m_typePicker, &QComboBox::currentTextChanged, this,
            [this](const QString& type) { m_editor.setType(type); });
    // textEdited fires for the user's typing but not for setText(), so drawing the form does not
    // call setVersion().
    connect(m_version, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_editor.setVersion(text); });
    return form;
}

void EditorLeftColumn::drawForm()
{
    {
        const QSignalBlocker blocker(m_typePicker);
        // A type the picker does not offer (read from the file) is shown as it is.
        if (m_typePicker->findText(m_editor.type()) < 0)
            m_typePicker->addItem(m_editor.type());
        // A picker that is not editable can only select an entry it already has, so the type must
        // be in the list by this point.
        m_typePicker->setCurrentText(m_editor.type());
    }
    // setText() moves the cursor to the end. Leaving equal text alone keeps the cursor in place
    // when the user's own typing comes back through formChanged.
    if (m_version->text() != m_editor.version()) {
        const QSignalBlocker blocker(m_version);
        m_version->setText(m_editor.version());
    }
    m_sectionHeader->setText(u"runtime · " + m_editor.type());
    drawFieldRows();
}

// Works in two steps: the controls are rebuilt only if the type differs from the one they were
// built for, then their values are written on every call. Rebuilding on each formChanged would
// delete the field being typed in and lose its focus.
void EditorLeftColumn::drawFieldRows()
{
    if (m_rowsType != m_editor.type()) {
        m_rowsType = m_editor.type();
        // takeAt() hands over the layout item but does not delete its widget, so both are deleted
        // here, the widget first because it is reached through the item.
        while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const ConfigFieldDef& field : ConfigSchema::fields(m_rowsType).fields) {
            // These keys get no row, so the value loop below finds no control for them and passes
            // on.
            if (ConfigSchema::emailFieldKeys().contains(field.key))
                continue;
            // A required field titled "Port" becomes "Port *". A check box shows the plain title
            // and carries the starred one only in its fieldTitle property.
            const QString title = field.required ? field.title + u" *" : field.title;
            QWidget* control = nullptr;
            switch (field.kind.kind) {
            case FieldKind::Case::text: {
                // Free text, so that whatever the setting allows can be typed.
                auto* edit = new QLineEdit(m_rows);
                edit->setPlaceholderText(title);
                // The field definition is copied into the handler, which lives on after this loop.
                connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
                    m_editor.setStringValue(field, text);
                });
                control = edit;
                break;
            }
            case FieldKind::Case::choice: {
                auto* picker = new QComboBox(m_rows);
                // Filled before connecting, for the same reason as the type picker.
                picker->addItems(field.kind.choices);
                connect(
                    picker, &QComboBox::currentTextChanged, this,
                    [this, field](const QString& text) { m_editor.setStringValue(field, text); });
                control = picker;
                break;
            }
            case FieldKind::Case::toggle: {
                auto* toggle = new QCheckBox(field.title, m_rows);
                connect(toggle, &QCheckBox::toggled, this,
                        [this, field](bool on) { m_editor.setBoolValue(field, on); });
                control = toggle;
                break;
            }
            }
            // The key is the name the value loop looks the control up by. The label of key "port"
            // is named "portTitle", which keeps the two apart.
            control->setObjectName(field.key);
            control->setProperty("fieldTitle", title);
            if (field.kind.kind == FieldKind::Case::toggle) {
                m_rowsLayout->addWidget(control);
            } else {
                auto* label = new QLabel(title, m_rows);
                label->setObjectName(field.key + u"Title");
                label->setBuddy(control);
                m_rowsLayout->addWidget(label);
                m_rowsLayout->addWidget(control);
            }
        }
    }
    // The rows show the form's values; setting them never counts as an edit.
    for (const ConfigFieldDef& field : ConfigSchema::fields(m_rowsType).fields) {
        QWidget* control = m_rows->findChild<QWidget*>(field.key, Qt::FindDirectChildrenOnly);
        if (!control)
            continue;
        const QSignalBlocker blocker(control);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            if (edit->text() != m_editor.stringValue(field))
                edit->setText(m_editor.stringValue(field));
        } else if (auto* picker = qobject_cast<QComboBox*>(control)) {
            const QString value = m_editor.stringValue(field);
            // A value outside the offered choices is added so that it can be selected; it stays in
            // the list until the rows are rebuilt.
            if (picker->findText(value) < 0)
                picker->addItem(value);
            picker->setCurrentText(value);
        } else if (auto* toggle = qobject_cast<QCheckBox*>(control)) {
            toggle->setChecked(m_editor.boolValue(field));
        }
    }
}
