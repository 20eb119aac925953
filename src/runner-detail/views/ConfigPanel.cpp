/*
 * Builds the Config panel's widgets once and afterwards only redraws them. Clicks and typing go to
 * ConfigEditor or ConfigPanelState, and the change signals of those two call the draw functions,
 * which copy the current values back into the widgets. The raw text belongs to the editor, so the
 * text box is a view that sends each edit out and is rewritten only when the two differ. Checks
 * and saves are started detached, and their outcome comes back through the message signals. The
 * blocks at the bottom are created before the first draw, because drawBlocks uses two of them
 * without a null check.
 */
#include "ConfigPanel.h"

#include "ConfigBlocks.h"
#include "DetailStyle.h"
#include "EditorWidgets.h"
#include "TestsSection.h"

#include "widgets/ViewStyle.h"
#include "core/Detach.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/EditorActions.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

const QString ConfigPanel::hint = QStringLiteral(
    "The form above covers common fields; use Edit for advanced ones (shared computer services, "
    "test commands). This file is committed with your source — the deploy contract Quillet "
    "reuses on Marrowby.");

const QString ConfigPanel::formNote =
    QStringLiteral("The form has changes that are not in this text: Save writes the text "
                   "above. Save Form writes the form into the file instead.");

namespace {

// Shared by the read view and the raw editor, so both show the file in the same fixed-pitch font
// at caption size. Lines are not wrapped: a long line scrolls sideways and keeps its indentation
// readable.
QPlainTextEdit* fileText(QWidget* parent, int minimumHeight)
{
    auto* text = new QPlainTextEdit(parent);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(ViewStyle::captionFont().pointSizeF());
    text->setFont(mono);
    text->setMinimumHeight(minimumHeight);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    return text;
}

} // namespace

ConfigPanel::ConfigPanel(ConfigEditor& editor, platform::Desktop* desktop, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_desktop(desktop)
    , m_state(editor.part<ConfigPanelState>())
{
    setObjectName(QStringLiteral("configPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* validateRow = new QHBoxLayout;
    validateRow->addStretch(1);
    m_validation = ViewStyle::makeCaption(QString(), this);
    m_validation->setObjectName(QStringLiteral("validationMessage"));
    validateRow->addWidget(m_validation);
    auto* validate = new QPushButton(QStringLiteral("Validate"), this);
    validate->setObjectName(QStringLiteral("validateButton"));
    // The click returns at once. The result is drawn when validationMsgChanged or
    // validationOKChanged arrives, not by this handler.
    connect(validate, &QPushButton::clicked, this,
            [this] { core::detach(m_state.validate(), "configuration check"); });
    validateRow->addWidget(validate);
    layout->addLayout(validateRow);

    auto* header = new QHBoxLayout;
    auto* fileName = ViewStyle::makeCaption(ConfigEditor::configFileName, this);
    ViewStyle::setTextColor(fileName, ViewStyle::secondaryColor(this));
    header->addWidget(fileName);
    header->addStretch(1);
    // A QButtonGroup is exclusive by default, so one of Read and Edit stays checked and a second
    // click on the checked one does not clear it.
    auto* modes = new QButtonGroup(this);
    m_read = new QPushButton(QStringLiteral("Read"), this);
    m_read->setObjectName(QStringLiteral("configReadButton"));
    m_edit = new QPushButton(QStringLiteral("Edit"), this);
    m_edit->setObjectName(QStringLiteral("configEditButton"));
    for (QPushButton* mode : {m_read, m_edit}) {
        mode->setCheckable(true);
        modes->addButton(mode);
        header->addWidget(mode);
    }
    // These use clicked, which setChecked does not emit, so drawFileView can set the buttons
    // without writing the mode back into the state.
    connect(m_read, &QPushButton::clicked, this, [this] { m_state.setConfigRawEdit(false); });
    connect(m_edit, &QPushButton::clicked, this, [this] { m_state.setConfigRawEdit(true); });
    header->setSpacing(0);
    layout->addLayout(header);

    // Why the file is not shown, and the user's way to write over it.
    m_unreadable = new QWidget(this);
    m_unreadable->setObjectName(QStringLiteral("configUnreadable"));
    auto* unreadableLayout = new QHBoxLayout(m_unreadable);
    unreadableLayout->setContentsMargins(0, 0, 0, 0);
    m_unreadableText = ViewStyle::makeCaption(QString(), m_unreadable);
    m_unreadableText->setObjectName(QStringLiteral("configUnreadableText"));
    m_unreadableText->setWordWrap(true);
    // The reason is shown literally: with automatic format detection, text that looks like markup
    // would be rendered as rich text.
    m_unreadableText->setTextFormat(Qt::PlainText);
    ViewStyle::setTextColor(m_unreadableText, ViewStyle::failureRed());
    unreadableLayout->addWidget(m_unreadableText, 1);
    auto* replace = new QPushButton(QStringLiteral("Replace File"), m_unreadable);
    replace->setObjectName(QStringLiteral("configReplaceButton"));
    replace->setToolTip(QStringLiteral("Edit a new text; Save then writes it in place of the file."));
    connect(replace, &QPushButton::clicked, this, [this] {
        m_state.setConfigRawEdit(true);
        m_editor.replaceUnreadableConfig();
    });
    unreadableLayout->addWidget(replace, 0, Qt::AlignTop);
    layout->addWidget(m_unreadable);

    m_readView = fileText(this, 100);
    m_readView->setObjectName(QStringLiteral("configReadView"));
    m_readView->setReadOnly(true);
    // Must follow setReadOnly, which sets interaction flags of its own and would replace these.
    // Keyboard selection lets the text be copied without a mouse.
    m_readView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_readView);

    m_editArea = new QWidget(this);
    auto* editLayout = new QVBoxLayout(m_editArea);
    editLayout->setContentsMargins(0, 0, 0, 0);
    m_rawEditor = fileText(m_editArea, 160);
    m_rawEditor->setObjectName(QStringLiteral("configRawEditor"));
    editLayout->addWidget(m_rawEditor);
    // Save writes the raw text: said plainly while the form holds changes the text does not.
    m_formNote = new QWidget(m_editArea);
    m_formNote->setObjectName(QStringLiteral("configFormNote"));
    auto* noteLayout = new QHBoxLayout(m_formNote);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    auto* noteText = ViewStyle::makeCaption(formNote, m_formNote);
    noteText->setWordWrap(true);
    ViewStyle::setTextColor(noteText, ViewStyle::secondaryColor(this));
    noteLayout->addWidget(noteText, 1);
    auto* saveForm = new QPushButton(QStringLiteral("Save Form"), m_formNote);
    saveForm->setObjectName(QStringLiteral("configSaveFormButton"));
    connect(saveForm, &QPushButton::clicked, this,
            [this] { core::detach(m_editor.saveConfigForm(), "configuration form save"); });
    noteLayout->addWidget(saveForm, 0, Qt::AlignTop);
    editLayout->addWidget(m_formNote);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Save"), m_editArea);
    m_save = save;
    save->setObjectName(QStringLiteral("configSaveButton"));
    save->setDefault(true);
    save->setToolTip(QStringLiteral("Save (Ctrl+S)"));
    auto* revert = new QPushButton(QStringLiteral("Revert"), m_editArea);
    revert->setObjectName(QStringLiteral("configRevertButton"));
    m_saveMessage = ViewStyle::makeCaption(QString(), m_editArea);
    m_saveMessage->setObjectName(QStringLiteral("configSaveMessage"));
    buttons->addWidget(save);
    buttons->addWidget(revert);
    buttons->addWidget(m_saveMessage, 1);
    editLayout->addLayout(buttons);
    layout->addWidget(m_editArea);
    // Shared by the button and the shortcut. The button is hidden in Read and disabled for an
    // unreadable file, but the shortcut can still fire in both cases, so the conditions are tested
    // here again.
    const auto runSave = [this] {
        if (m_state.configRawEdit() && !m_editor.configUnreadable())
            core::detach(m_editor.saveConfigFile(), "configuration save");
    };
    connect(save, &QPushButton::clicked, this, runSave);
    // The panel's default action works from the keyboard as well, not only in a dialog.
    auto* saveShortcut = new QShortcut(QKeySequence::Save, this);
    // Limits the shortcut to times when the focus is on this panel or one of its children, so the
    // same keys pressed elsewhere in the window do not save this file.
    saveShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveShortcut, &QShortcut::activated, this, runSave);
    connect(revert, &QPushButton::clicked, this, [this] { m_editor.loadConfigFile(); });
    // Every change sends the whole text to the editor. If that raises configFileTextChanged,
    // drawFileView finds both texts equal and leaves the box alone, so the cursor stays where the
    // user is typing.
    connect(m_rawEditor, &QPlainTextEdit::textChanged, this,
            [this] { m_editor.setConfigFileText(m_rawEditor->toPlainText()); });

    auto* hintLabel = new QLabel(hint, this);
    hintLabel->setObjectName(QStringLiteral("configHint"));
    hintLabel->setWordWrap(true);
    QFont small = ViewStyle::captionFont();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    hintLabel->setFont(small);
    ViewStyle::setTextColor(hintLabel, ViewStyle::secondaryColor(this));
    layout->addWidget(hintLabel);

    m_blocks = new QWidget(this);
    m_blocksLayout = new QVBoxLayout(m_blocks);
    m_blocksLayout->setContentsMargins(0, 0, 0, 0);
    m_blocksLayout->setSpacing(6);
    layout->addWidget(m_blocks);
    // Has to run before drawBlocks is called or connected, since it sets m_sourceBlock and
    // m_testsBlock, which are null until then.
    makeBlocks();

    // Message and success flag are separate values with separate signals, so both lead to the same
    // function, which reads the two together. Otherwise a new text could keep the colour of the
    // previous outcome.
    connect(&editor, &ConfigEditor::validationMsgChanged, this, &ConfigPanel::drawValidation);
    connect(&m_state, &ConfigPanelState::validationOKChanged, this, &ConfigPanel::drawValidation);
    connect(&m_state, &ConfigPanelState::configRawEditChanged, this, &ConfigPanel::drawFileView);
    connect(&editor, &ConfigEditor::formChanged, this, &ConfigPanel::drawFileView);
    connect(&editor, &ConfigEditor::appeared, this, &ConfigPanel::drawFileView);
    connect(&editor, &ConfigEditor::configFileTextChanged, this, &ConfigPanel::drawFileView);
    connect(&editor, &ConfigEditor::configUnreadableChanged, this, &ConfigPanel::drawFileView);
    // A save outcome also redraws the file view, because the text shown in Read and the form note
    // are computed inside drawFileView and not stored in the panel.
    connect(&editor, &ConfigEditor::configSaveMsgChanged, this, &ConfigPanel::drawFileView);
    connect(&editor, &ConfigEditor::configSaveMsgChanged, this, &ConfigPanel::drawSaveMessage);
    connect(&editor, &ConfigEditor::testCommandsChanged, this, &ConfigPanel::drawBlocks);
    connect(&editor, &ConfigEditor::inputsChanged, this, &ConfigPanel::drawBlocks);
    connect(&editor, &ConfigEditor::bucketChanged, this, &ConfigPanel::drawBlocks);
    // The signals report later changes only, so each part is drawn once here from the values the
    // editor already holds.
    drawValidation();
    drawFileView();
    drawSaveMessage();
    drawBlocks();
}

// An empty message hides the label, so nothing is shown until there is an outcome. The colour
// follows validationOK and not the wording of the message.
void ConfigPanel::drawValidation()
{
    const QString& message = m_editor.validationMsg();
    m_validation->setText(message);
    m_validation->setVisible(!message.isEmpty());
    ViewStyle::setTextColor(m_validation, m_state.validationOK()
                                              ? ViewStyle::tintColor(RollupTint::green, palette())
                                              : ViewStyle::failureRed());
}

// Combines two independent values, the Edit mode and the optional reason the file is unreadable.
// Read with a readable file shows the read view; Read with an unreadable one shows only the reason
// row; Edit with an unreadable one shows the reason row above a read-only editor with Save
// disabled. It can be called at any time, as it derives everything from current state.
void ConfigPanel::drawFileView()
{
    const bool edit = m_state.configRawEdit();
    // An exclusive group ignores setChecked(false) on its checked button. Going from Read to Edit,
    // this line therefore changes nothing and checking m_edit below is what clears m_read; both
    // calls are needed to cover both directions.
    m_read->setChecked(!edit);
    m_edit->setChecked(edit);
    const std::optional<QString>& unreadable = m_editor.configUnreadable();
    m_unreadable->setVisible(unreadable.has_value());
    if (unreadable)
        m_unreadableText->setText(*unreadable + u' ' + ConfigEditor::configKeptText);
    m_readView->setVisible(!edit && !unreadable);
    m_editArea->setVisible(edit);
    m_rawEditor->setReadOnly(unreadable.has_value());
    m_save->setEnabled(!unreadable);
    // A text of only spaces or line breaks, such as " \n", counts as empty and gives no note. The
    // form comparison stands last, so it is not run when a cheaper condition already rules the
    // note out.
    m_formNote->setVisible(edit && !unreadable && !m_editor.configFileText().trimmed().isEmpty() &&
                           m_editor.formDiffersFromFile());
    if (edit) {
        // setPlainText resets the cursor and the undo history, so it is called only when the
        // editor's text really differs, as it may after Revert.
        if (m_rawEditor->toPlainText() != m_editor.configFileText()) {
            // Keeps this rewrite from emitting textChanged, which would send the text straight
            // back to the editor as if the user had typed it.
            const QSignalBlocker blocker(m_rawEditor);
            m_rawEditor->setPlainText(m_editor.configFileText());
        }
    } else {
        // Read shows the file as it is now, whatever was typed in Edit.
        const QString text = m_state.readViewText();
        // Skipping an equal text preserves the user's selection and scroll position across redraws
        // that do not concern the file.
        if (m_readView->toPlainText() != text)
            m_readView->setPlainText(text);
    }
}

void ConfigPanel::drawSaveMessage()
{
    EditorWidgets::showOutcome(m_saveMessage, m_editor.configSaveMsg());
}

// Moves the content into a wrapper and returns the wrapper, not the content. Callers hide the
// wrapper, so the divider disappears along with the block and no stray line is left behind.
QWidget* ConfigPanel::block(QWidget* content)
{
    // Each block comes with the divider above it.
    auto* wrapper = new QWidget(m_blocks);
    auto* layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(DetailStyle::divider(wrapper));
    content->setParent(wrapper);
    layout->addWidget(content);
    m_blocksLayout->addWidget(wrapper);
    return wrapper;
}

// The order of the calls is the order on screen. Only the wrappers that drawBlocks shows and hides
// are kept; the other two blocks are left to m_blocks, which owns them.
void ConfigPanel::makeBlocks()
{
    block(new EndpointBlock(m_editor, m_desktop, m_blocks));
    m_sourceBlock = block(new SourceFolderBlock(m_editor, m_blocks));
    m_testsBlock = block(new TestsSection(m_editor, m_blocks));
    block(new SampleContentBlock(m_editor, m_desktop, m_blocks));
}

// An unset type equals neither string, so the source block is hidden for it. The tests block needs
// both a public URL and at least one test command: with three commands but no URL it stays hidden.
void ConfigPanel::drawBlocks()
{
    const std::optional<QString>& type = m_editor.bucket().type;
    m_sourceBlock->setVisible(type == QStringLiteral("static") || type == QStringLiteral("nodejs"));
    m_testsBlock->setVisible(m_editor.inputs().publicURL.has_value() &&
                             !m_editor.testCommands().isEmpty());
}
