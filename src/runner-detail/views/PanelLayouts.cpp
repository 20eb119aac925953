/*
 * Builds the contents of the editor's side panels, most of them a top-aligned column made by one
 * helper. The panels read from the ConfigEditor and follow its signals, and the switches of the
 * email panel write back to it. The Live App panel also ties a load to its visibility: showing it
 * starts LiveAppPanelState::load, the answer is kept in that state object, and its signal makes
 * the panel hand fresh inputs to the switch.
 */
#include "PanelLayouts.h"

#include "EditorPanels.h"
#include "EditorWidgets.h"
#include "ReservedPortsSection.h"

#include "account-ui/views/RunnerProtectionViews.h"
#include "core/KeyedTask.h"
#include "runner-detail/ConfigEditor.h"
#include "widgets/ViewStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Returns the panel and hands its layout back through the last argument, which must not be null.
// The panel owns the layout, and the parent owns the panel.
QWidget* stack(const QString& objectName, int spacing, QWidget* parent, QVBoxLayout** layout)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(objectName);
    *layout = new QVBoxLayout(panel);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    (*layout)->setAlignment(Qt::AlignTop);
    return panel;
}

// The Live App panel: its switch (built by the protection screens) and the load of the
// Runner's blocking variables, tied to the panel being on screen.
class LiveAppPanel final : public QWidget {
public:
    LiveAppPanel(ConfigEditor& editor, QWidget* parent)
        : QWidget(parent)
        , m_editor(editor)
    {
        setObjectName(QStringLiteral("liveAppPanel"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(EditorWidgets::heading(QStringLiteral("Live App"), this));
        layout->setAlignment(Qt::AlignTop);
        // Without a protection model there is no switch and m_toggle stays null. The connections
        // are made in this branch alone, so the update never runs against a null switch.
        if (ProtectionModel* protection = m_editor.inputs().protection) {
            m_toggle =
                new RunnerLiveAppToggle(*protection, m_editor.bucket().id, toggleInputs(), this);
            layout->addWidget(m_toggle);
            const auto update = [this] { m_toggle->setInputs(toggleInputs()); };
            // From the event loop: a change of the switch itself reaches the account, whose
            // answer changes the inputs while the switch's own signal still runs.
            connect(&m_editor, &ConfigEditor::inputsChanged, this, update, Qt::QueuedConnection);
            connect(&m_editor.part<LiveAppPanelState>(),
                    &LiveAppPanelState::loadedLiveAppBlockingVarsChanged, this, update,
                    Qt::QueuedConnection);
        }
    }

protected:
    // Starts the load for the current Runner, with the Runner's id as the key of the task.
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        m_load.setKey(m_editor.bucket().id, [this](core::CancelToken) -> QCoro::Task<void> {
            // The state part lives as long as the editor, which outlives this panel's runs
            // only as long as the page does: hold it through a pointer checked after the await.
            QPointer<LiveAppPanelState> state(&m_editor.part<LiveAppPanelState>());
            QCoro::Task<> load = state->load();
            co_await std::move(load);
        });
    }
    // Qt also sends hide and show events when the window is minimised and restored, so the load is
    // tied to that as well. Resetting here lets the next showEvent set its key afresh.
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        m_load.reset();
    }

private:
    // What the switch shows: the page's account values and the variables loaded for the Runner.
    LiveAppToggleInputs toggleInputs() const
    {
        const ConfigEditorInputs& inputs = m_editor.inputs();
        LiveAppToggleInputs shown;
        shown.liveAppSync = inputs.liveAppSync;
        shown.standbyResults = inputs.standbyResults;
        shown.activity = inputs.liveAppActivity;
        shown.allBucketIds = inputs.allBucketIds;
        shown.liveAppFailbackPending = inputs.liveAppFailbackPending;
        shown.standbyVerifying = inputs.standbyVerifying;
        shown.liveAppError = inputs.liveAppError;
        shown.liveAppBlockingVars = m_editor.part<LiveAppPanelState>().loadedLiveAppBlockingVars();
        return shown;
    }

    ConfigEditor& m_editor;
    RunnerLiveAppToggle* m_toggle = nullptr;
    core::KeyedTask<QString> m_load{this, "Live App blocking variables"};
};

} // namespace

LiveAppPanelState::LiveAppPanelState(ConfigEditor& editor)
    : m_editor(editor)
{
}

QCoro::Task<> LiveAppPanelState::load()
{
    // A copy, not a reference: the function has to stay alive in this coroutine through the await,
    // even if the editor's inputs are replaced meanwhile.
    const BlockingVarsFunction loader = m_editor.inputs().loadLiveAppBlockingVars;
    if (!loader)
        co_return;
    // Counts loads that were started, whether or not an answer comes; a call without a loader is
    // not counted.
    ++m_loads;
    // This object may be destroyed during the await. After it, self has to be tested before any
    // member is touched, which is why it comes first in the condition below.
    QPointer<LiveAppPanelState> self(this);
    QCoro::Task<QStringList> request = loader();
    const QStringList vars = co_await std::move(request);
    // Stored as soon as it comes, even when the panel has gone meanwhile.
    if (!self || vars == m_vars)
        co_return;
    // Reached when the answer differs from the stored list, so an unchanged answer sends no signal
    // and causes no redraw.
    m_vars = vars;
    emit loadedLiveAppBlockingVarsChanged();
}

namespace PanelLayouts {

// The column is made here, but the form inside it comes from the gitSource entry of the panels
// passed in.
QWidget* gitPanel(ConfigEditor& editor, const EditorPanels& panels, QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* panel = stack(QStringLiteral("gitPanel"), 8, parent, &layout);
    layout->addWidget(EditorPanels::make(panels.gitSource, editor, panel));
    return panel;
}

// The heading is there in any case; the switch needs a protection model at the time the panel is
// built.
QWidget* backupPanel(ConfigEditor& editor, QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* panel = stack(QStringLiteral("backupPanel"), 8, parent, &layout);
    layout->addWidget(EditorWidgets::heading(QStringLiteral("Backup"), panel));
    if (ProtectionModel* protection = editor.inputs().protection) {
        auto* toggle = new RunnerBackupToggle(*protection, editor.bucket().id, panel);
        toggle->setBackupProtected(editor.inputs().backupProtected);
        // The toggle is the context object, so the connection ends when the toggle is deleted. The
        // captured editor is the sender and therefore alive whenever this runs.
        QObject::connect(&editor, &ConfigEditor::inputsChanged, toggle, [toggle, &editor] {
            toggle->setBackupProtected(editor.inputs().backupProtected);
        });
        layout->addWidget(toggle);
    }
    return panel;
}

QWidget* liveAppPanel(ConfigEditor& editor, QWidget* parent)
{
    return new LiveAppPanel(editor, parent);
}

QWidget* portsPanel(ConfigEditor& editor, QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* panel = stack(QStringLiteral("portsPanel"), 8, parent, &layout);
    layout->addWidget(new ReservedPortsSection(editor, panel));
    return panel;
}

// Makes one check box per base field. A click writes to the editor, and the editor's formChanged
// brings the stored values back to the boxes and the note.
QWidget* emailPanel(ConfigEditor& editor, QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* panel = stack(QStringLiteral("emailPanel"), 10, parent, &layout);
    QList<QCheckBox*> toggles;
    for (const ConfigFieldDef& field : ConfigSchema::baseFields()) {
        auto* toggle = new QCheckBox(field.title, panel);
        // The object name doubles as the link to the field: draw finds the field of a box by
        // comparing this name with the keys.
        toggle->setObjectName(field.key);
        toggle->setToolTip(field.hint);
        toggle->setChecked(editor.boolValue(field));
        // The field is captured by value because the loop's reference does not outlive the loop,
        // while the click comes much later.
        QObject::connect(toggle, &QCheckBox::toggled, panel,
                         [&editor, field](bool on) { editor.setBoolValue(field, on); });
        layout->addWidget(toggle);
        toggles.append(toggle);
    }
    auto* note = ViewStyle::makeCaption(emailNote, panel);
    note->setObjectName(QStringLiteral("emailNote"));
    note->setWordWrap(true);
    layout->addWidget(note);
    const auto draw = [&editor, note, toggles] {
        for (QCheckBox* toggle : toggles) {
            // Without the blocker, setChecked would emit toggled and write the value just read
            // back into the editor as if the user had clicked.
            const QSignalBlocker blocker(toggle);
            for (const ConfigFieldDef& field : ConfigSchema::baseFields())
                if (field.key == toggle->objectName())
                    toggle->setChecked(editor.boolValue(field));
        }
        // Only a Bool true shows the note; the toggle's default does not.
        const ConfigValue mail =
            editor.values().value(QStringLiteral("mail"), ConfigValue::boolean(false));
        // A missing value falls back to false. The type is tested first, so boolValue is read from
        // a Bool alone; a text value leaves the note hidden.
        note->setVisible(mail.isBool() && mail.boolValue());
    };
    QObject::connect(&editor, &ConfigEditor::formChanged, panel, draw);
    // Sets the boxes and the note once, since formChanged may not come before the panel is seen.
    draw();
    return panel;
}

} // namespace PanelLayouts
