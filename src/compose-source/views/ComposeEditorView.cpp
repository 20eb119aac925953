/*
 * Shows the compose file of one Runner as an editable text with its buttons, banner, unreadable
 * notice and validator findings. The editor and its parts hold the state: presses and typing go to
 * them, and their change signals call the sync methods, which redraw from that state. The file
 * picker, the text and the template sheet need care against echoes, so programmatic updates there
 * are blocked, flagged or guarded. Opening another file or loading a template goes through
 * askToDiscard when the text has unsaved edits, and m_dialog marks the one dialog that is open.
 */
#include "ComposeEditorView.h"

#include "library/views/AppLibrarySheet.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "widgets/WrapFlow.h"
#include "compose-source/ComposeAIFix.h"
#include "compose-source/ComposeEditorState.h"
#include "hosting/views/ActivitySpinner.h"
#include "runner-detail/ConfigEditor.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor green = ViewStyle::green();
const QColor findingOrange = ViewStyle::orange();

// Builds one line of the findings list. The symbol and the label are children of the row, so
// deleting the row removes them too. The text can be selected, so that a finding can be copied.
QWidget* findingRow(const QString& symbol, const QColor& color, const QString& text,
                    QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(new SymbolView(symbol, color, 12, row), 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setObjectName(QStringLiteral("compose-finding"));
    label->setTextFormat(Qt::PlainText); // names and values from the compose file
    label->setFont(ViewStyle::captionFont());
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewStyle::setTextColor(label, color);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// Builds the widgets first, then connects the signals, then syncs once from the current state,
// because the editor may already hold a text, a banner or findings when the view is created.
ComposeEditorView::ComposeEditorView(ConfigEditor& editor, const ComposeFrameParts& frame,
                                     int editorMinHeight, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_state(editor.part<ComposeEditorState>())
    , m_aiFix(editor.part<ComposeAIFix>())
    , m_library(frame.library)
{
    setObjectName(QStringLiteral("composeEditorColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The selector is optional: with an empty function the row is left out and the buttons come
    // first.
    if (frame.panelSelector) {
        auto* fileSelector = new QWidget(this);
        auto* selectorLayout = new QHBoxLayout(fileSelector);
        selectorLayout->setContentsMargins(0, 0, 0, 0);
        selectorLayout->setSpacing(6);
        selectorLayout->addWidget(frame.panelSelector(fileSelector), 1);
        layout->addWidget(fileSelector);
    }

    // The button row.
    auto* buttons = new QWidget(this);
    auto* flow = new WrapFlow(8, buttons);
    m_picker = new QComboBox(buttons);
    m_picker->setObjectName(QStringLiteral("compose-file-picker"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // `activated` reports only the user's choices, so the index that syncPicker sets does not come
    // back here as a pick.
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { pickFile(m_picker->itemText(index)); });
    flow->addWidget(m_picker);
    m_templates = new QPushButton(QStringLiteral("Templates"), buttons);
    m_templates->setObjectName(QStringLiteral("compose-templates"));
    m_templates->setIcon(SymbolView::icon(QStringLiteral("square.grid.2x2"),
                                          palette().color(QPalette::ButtonText), 16));
    // Only raises the flag in the state. The sheet itself opens from the flag's change signal,
    // connected further down, so other code that raises the flag opens it as well.
    connect(m_templates, &QPushButton::clicked, this,
            [this] { m_state.setShowTemplateGallery(true); });
    flow->addWidget(m_templates);
    m_revert = new QPushButton(QStringLiteral("Revert"), buttons);
    m_revert->setObjectName(QStringLiteral("compose-revert"));
    m_revert->setToolTip(QStringLiteral("Restore the compose file as it was before the AI fix."));
    connect(m_revert, &QPushButton::clicked, this, [this] { m_aiFix.revertAIFix(); });
    flow->addWidget(m_revert);
    m_fix = new QPushButton(buttons);
    m_fix->setObjectName(QStringLiteral("compose-fix-ai"));
    m_fix->setToolTip(QStringLiteral("Sends this compose file (plus validator findings) to the AI "
                                     "configured in Settings and applies the corrected version."));
    // A layout inside the button holds the spinner at the left edge, and the stretch keeps it
    // there. The button still draws its own text beneath, which is why the "Fixing…" text starts
    // with spaces.
    auto* fixLayout = new QHBoxLayout(m_fix);
    fixLayout->setContentsMargins(6, 0, 0, 0);
    auto* spinner = new hosting::ActivitySpinner(m_fix);
    spinner->setObjectName(QStringLiteral("compose-fix-spinner"));
    spinner->setFixedSize(14, 14);
    // Hidden until syncButtons finds a fix running.
    spinner->hide();
    m_fixSpinner = spinner;
    fixLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    fixLayout->addStretch(1);
    connect(m_fix, &QPushButton::clicked, this, [this] { m_aiFix.runAIFix(); });
    flow->addWidget(m_fix);
    m_validate = new QPushButton(QStringLiteral("Validate"), buttons);
    m_validate->setObjectName(QStringLiteral("compose-validate"));
    // The busy flag is read again at the press, besides the disabling in syncButtons, so a
    // validation cannot start over another compose action.
    connect(m_validate, &QPushButton::clicked, this, [this] {
        if (!m_editor.composeBusy())
            m_state.runComposeValidate();
    });
    flow->addWidget(m_validate);
    m_save = new QPushButton(QStringLiteral("Save"), buttons);
    m_save->setObjectName(QStringLiteral("compose-save"));
    m_save->setDefault(true); // the prominent style
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (!m_editor.composeBusy())
            m_state.saveCompose();
    });
    flow->addWidget(m_save);
    layout->addWidget(buttons);

    // The banner.
    m_banner = new ComposeRoundedBox(Qt::transparent, std::nullopt, this);
    m_banner->setObjectName(QStringLiteral("compose-banner"));
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(10, 10, 10, 10);
    bannerLayout->setSpacing(8);
    m_bannerSymbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), green, 14, m_banner);
    bannerLayout->addWidget(m_bannerSymbol, 0, Qt::AlignTop);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("compose-banner-text"));
    // Plain text keeps a message with angle brackets from being read as markup.
    m_bannerText->setTextFormat(Qt::PlainText);
    m_bannerText->setFont(ViewStyle::captionFont());
    m_bannerText->setWordWrap(true);
    m_bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bannerLayout->addWidget(m_bannerText, 1);
    auto* dismiss = new QToolButton(m_banner);
    dismiss->setObjectName(QStringLiteral("compose-banner-dismiss"));
    dismiss->setAutoRaise(true);
    dismiss->setIcon(
        SymbolView::icon(QStringLiteral("xmark"), ViewStyle::secondaryColor(this), 12));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    // Clears the banner in the editor rather than hiding the box. The change signal then hides it
    // through syncBanner, so the view and the state stay in step.
    connect(dismiss, &QToolButton::clicked, this,
            [this] { m_editor.setComposeBanner(std::nullopt); });
    bannerLayout->addWidget(dismiss, 0, Qt::AlignTop);
    layout->addWidget(m_banner);

    // Why the file is not shown, and the user's way to write a new one over it.
    m_unreadable = new ComposeRoundedBox(Qt::transparent, std::nullopt, this);
    m_unreadable->setObjectName(QStringLiteral("compose-unreadable"));
    m_unreadable->setColors(composeWithAlpha(findingOrange, 0.12), std::nullopt);
    auto* unreadableLayout = new QHBoxLayout(m_unreadable);
    unreadableLayout->setContentsMargins(10, 10, 10, 10);
    unreadableLayout->setSpacing(8);
    unreadableLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                               findingOrange, 14, m_unreadable),
                                0, Qt::AlignTop);
    m_unreadableText = new QLabel(m_unreadable);
    m_unreadableText->setObjectName(QStringLiteral("compose-unreadable-text"));
    m_unreadableText->setFont(ViewStyle::captionFont());
    m_unreadableText->setWordWrap(true);
    m_unreadableText->setTextFormat(Qt::PlainText); // the name comes from the shared folder
    m_unreadableText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unreadableLayout->addWidget(m_unreadableText, 1);
    auto* replace = new QPushButton(QStringLiteral("Replace File"), m_unreadable);
    replace->setObjectName(QStringLiteral("compose-replace"));
    replace->setToolTip(QStringLiteral("Start a new text here; Save then writes it in place of "
                                       "the file."));
    connect(replace, &QPushButton::clicked, this, [this] { m_editor.replaceUnreadableCompose(); });
    unreadableLayout->addWidget(replace, 0, Qt::AlignTop);
    layout->addWidget(m_unreadable);

    // The text.
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("compose-editor"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(ViewStyle::captionFont().pointSizeF());
    m_text->setFont(mono);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setTabChangesFocus(false);
    // Zero or a negative height means that the caller has no wish of its own, and the default
    // applies.
    m_text->setMinimumHeight(editorMinHeight > 0 ? editorMinHeight : defaultEditorMinHeight);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Forwards typing to the editor. While syncText writes, the flag is set and nothing is sent
    // back, so a loaded file does not count as an edit by the user.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_writingText)
            m_editor.setComposeText(m_text->toPlainText());
    });
    layout->addWidget(m_text, 1);

    // The findings.
    m_findingsArea = new QScrollArea(this);
    m_findingsArea->setObjectName(QStringLiteral("compose-findings"));
    m_findingsArea->setWidgetResizable(true);
    m_findingsArea->setFrameShape(QFrame::NoFrame);
    // A long list of findings scrolls within 140 pixels instead of squeezing the text.
    m_findingsArea->setMaximumHeight(140);
    // Created without a parent because setWidget hands it to the scroll area, which then owns it.
    m_findings = new QWidget;
    m_findingsLayout = new QVBoxLayout(m_findings);
    m_findingsLayout->setContentsMargins(0, 0, 0, 0);
    m_findingsLayout->setSpacing(3);
    m_findingsArea->setWidget(m_findings);
    layout->addWidget(m_findingsArea);

    connect(&editor, &ConfigEditor::composeTextChanged, this, &ComposeEditorView::syncText);
    connect(&editor, &ConfigEditor::composeFilesChanged, this, &ComposeEditorView::syncPicker);
    connect(&editor, &ConfigEditor::selectedFileChanged, this, &ComposeEditorView::syncPicker);
    connect(&editor, &ConfigEditor::composeBannerChanged, this, &ComposeEditorView::syncBanner);
    connect(&editor, &ConfigEditor::composeValidationChanged, this,
            &ComposeEditorView::syncFindings);
    connect(&editor, &ConfigEditor::composeBusyChanged, this, &ComposeEditorView::syncButtons);
    connect(&editor, &ConfigEditor::composeUnreadableChanged, this,
            &ComposeEditorView::syncUnreadable);
    connect(&m_state, &ComposeEditorState::deployTemplatesChanged, this,
            &ComposeEditorView::syncButtons);
    connect(&m_aiFix, &ComposeAIFix::aiFixingChanged, this, &ComposeEditorView::syncButtons);
    connect(&m_aiFix, &ComposeAIFix::composeFixBackupChanged, this,
            &ComposeEditorView::syncButtons);
    // Acts only on the change to true; the change back to false, made when the sheet closes, needs
    // nothing here.
    connect(&m_state, &ComposeEditorState::showTemplateGalleryChanged, this, [this] {
        if (m_state.showTemplateGallery())
            openTemplateChooser();
    });

    // The text goes in before the findings, because syncFindings checks line numbers against the
    // lines in the text widget. The buttons have no call of their own here: syncUnreadable ends
    // with syncButtons.
    syncText();
    syncPicker();
    syncBanner();
    syncFindings();
    syncUnreadable();
}

void ComposeEditorView::setEditorMinimumHeight(int height)
{
    m_text->setMinimumHeight(height);
}

// Line numbers counted from 1, in the order of the errors they come from and without repeats.
// Empty when there is no validation or no error names a usable line.
QList<int> ComposeEditorView::markedLines() const
{
    return m_markedLines;
}

// This view asks for the templates when it is shown, not when it is built, so a view that stays
// hidden asks for none.
void ComposeEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state.loadTemplatesIfNeeded();
}

void ComposeEditorView::syncText()
{
    // Typing comes back here through composeTextChanged with the text already equal. Without this
    // test each keystroke would set the whole text again, which moves the caret to the start and
    // clears the undo history.
    if (m_text->toPlainText() == m_editor.composeText())
        return;
    m_writingText = true;
    m_text->setPlainText(m_editor.composeText());
    m_writingText = false;
}

// Makes the picker show the file that is really open. The list is rebuilt only when the names
// differ. A selected file that is missing from the list gives index -1, which leaves the picker
// with no choice shown. With fewer than two files there is nothing to pick and it is hidden.
void ComposeEditorView::syncPicker()
{
    const QStringList& files = m_editor.composeFiles();
    const QSignalBlocker blocker(m_picker);
    QStringList shown;
    for (int i = 0; i < m_picker->count(); ++i)
        shown.append(m_picker->itemText(i));
    if (shown != files) {
        m_picker->clear();
        m_picker->addItems(files);
    }
    m_picker->setCurrentIndex(int(files.indexOf(m_editor.selectedFile())));
    m_picker->setVisible(files.size() >= 2);
}

void ComposeEditorView::syncBanner()
{
    const std::optional<ComposeBanner>& banner = m_editor.composeBanner();
    m_banner->setVisible(banner.has_value());
    if (!banner)
        return;
    // One colour serves both the symbol and, at 12 % strength, the box behind it.
    const QColor color = banner->ok ? green : ViewStyle::failureRed();
    m_banner->setColors(composeWithAlpha(color, 0.12), std::nullopt);
    m_bannerSymbol->setSymbol(banner->ok ? QStringLiteral("checkmark.circle.fill")
                                         : QStringLiteral("exclamationmark.triangle.fill"),
                              color);
    m_bannerText->setText(banner->text);
}

// Rebuilds the list and the line marks from the last validation. Errors come first, then warnings,
// then the summary when the file is valid, so a valid file can show warnings and a summary
// together. Without a validation the area is hidden and the old marks are cleared.
void ComposeEditorView::syncFindings()
{
    // takeAt hands the item over, so both the row and its layout item are deleted here. The
    // stretch at the end has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_findingsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::optional<ComposeValidation>& validation = m_editor.composeValidation();
    m_findingsArea->setVisible(validation.has_value());
    QList<QTextEdit::ExtraSelection> marks;
    m_markedLines.clear();
    if (validation) {
        const QColor red = ViewStyle::failureRed();
        for (const QString& error : validation->errors) {
            m_findingsLayout->addWidget(
                findingRow(QStringLiteral("xmark.circle.fill"), red, error, m_findings));
            const std::optional<int> line = ComposeEditorState::findingLine(error);
            if (!line || *line > m_text->document()->blockCount() || m_markedLines.contains(*line))
                continue;
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(m_text->document()->findBlockByNumber(*line - 1));
            mark.format.setBackground(composeWithAlpha(red, 0.18));
            // Colours the whole width of the line. This works with a cursor that selects nothing,
            // as the one above.
            mark.format.setProperty(QTextFormat::FullWidthSelection, true);
            mark.format.setToolTip(error);
            marks.append(mark);
            m_markedLines.append(*line);
        }
        for (const QString& warning : validation->warnings)
            m_findingsLayout->addWidget(findingRow(QStringLiteral("exclamationmark.triangle.fill"),
                                                   findingOrange, warning, m_findings));
        if (validation->valid)
            m_findingsLayout->addWidget(findingRow(QStringLiteral("checkmark.circle.fill"), green,
                                                   ComposeEditorState::validSummary(*validation),
                                                   m_findings));
    }
    // Keeps a short list at the top of the area. The next rebuild removes it along with the rows.
    m_findingsLayout->addStretch(1);
    // Replaces the earlier marks; an empty list takes them all away.
    m_text->setExtraSelections(marks);
    // The first finding's line comes into view.
    if (!m_markedLines.isEmpty()) {
        QTextCursor cursor(m_text->document()->findBlockByNumber(m_markedLines.first() - 1));
        m_text->setTextCursor(cursor);
        m_text->ensureCursorVisible();
    }
}

// Derives the state of the buttons afresh from the editor, the state and the AI fix, so it can be
// called after any change to them and in any order.
void ComposeEditorView::syncButtons()
{
    const bool busy = m_editor.composeBusy();
    const bool fixing = m_aiFix.aiFixing();
    // A file the editor does not show cannot take a template: Save could not write it.
    m_templates->setEnabled(!m_state.deployTemplates().isEmpty() &&
                            !m_editor.composeUnreadable().has_value());
    // Revert appears only while there is something to go back to, and waits for a running action
    // or fix to end.
    m_revert->setVisible(m_aiFix.canRevert());
    m_revert->setEnabled(!busy && !fixing);
    // The leading spaces leave room for the 14-pixel spinner, which takes the place of the icon
    // while a fix runs.
    m_fix->setText(fixing ? QStringLiteral("      Fixing…") : QStringLiteral("Fix with AI"));
    m_fix->setIcon(fixing ? QIcon()
                          : SymbolView::icon(QStringLiteral("wand.and.stars"),
                                             palette().color(QPalette::ButtonText), 16));
    m_fixSpinner->setVisible(fixing);
    const bool unreadable = m_editor.composeUnreadable().has_value();
    m_fix->setEnabled(!busy && !fixing && !unreadable);
    m_validate->setEnabled(!busy && !unreadable);
    m_save->setEnabled(!busy && !unreadable);
}

// With a reason set, the notice appears and the text becomes read-only, so nothing can be typed
// that Save could not write. Once the reason is cleared, the text can be edited again. The buttons
// depend on the same reason and are updated last.
void ComposeEditorView::syncUnreadable()
{
    const std::optional<QString>& reason = m_editor.composeUnreadable();
    m_unreadable->setVisible(reason.has_value());
    if (reason)
        m_unreadableText->setText(*reason + u' ' + ComposeEditorState::keptText);
    m_text->setReadOnly(reason.has_value());
    syncButtons();
}

void ComposeEditorView::pickFile(const QString& file)
{
    // Choosing the entry that is already shown also reports a pick, and must neither reload the
    // file nor ask a question.
    if (file == m_editor.selectedFile())
        return;
    if (!m_editor.composeHasUnsavedEdits()) {
        m_state.selectComposeFile(file);
        return;
    }
    // Unsaved edits never go without a question.
    syncPicker();
    askToDiscard(u"Opening " + file + u" replaces the editor's text. Save first to keep it.",
                 [this, file] { m_state.selectComposeFile(file); });
}

// Asks without blocking: the method returns at once, and `discard` runs later, only if the user
// presses Discard Changes. Cancel, Escape and closing the box leave the text as it is.
void ComposeEditorView::askToDiscard(const QString& informative, std::function<void()> discard)
{
    auto* question = new QMessageBox(QMessageBox::Warning, QStringLiteral("Unsaved changes"),
                                     u"Discard the unsaved changes to " +
                                         m_editor.currentComposeFileName() + u'?',
                                     QMessageBox::NoButton, this);
    question->setObjectName(QStringLiteral("compose-discard-question"));
    question->setInformativeText(informative);
    QPushButton* discardButton =
        question->addButton(QStringLiteral("Discard Changes"), QMessageBox::DestructiveRole);
    discardButton->setObjectName(QStringLiteral("compose-discard"));
    question->addButton(QMessageBox::Cancel);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    m_dialog = question;
    connect(question, &QMessageBox::finished, this,
            [this, question, discardButton, discard = std::move(discard)] {
                // Cleared before `discard` runs, so the closed question no longer counts as the
                // open dialog.
                m_dialog = nullptr;
                if (question->clickedButton() == discardButton)
                    discard();
                // Runs after either answer: the picker then shows the newly opened file, or stays
                // on the old one after a cancel.
                syncPicker();
            });
    question->open();
}

void ComposeEditorView::openTemplateChooser()
{
    // One dialog at a time: neither a second sheet nor a sheet over an open question.
    if (m_dialog)
        return;
    // The app library in its sheet: a memory-blocked template cannot be chosen from here.
    auto* library = new AppLibrarySheet(m_state.deployTemplates(), m_library.allocatedMemoryGB(),
                                        m_library.services, this);
    library->setObjectName(QStringLiteral("compose-template-chooser"));
    library->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = library;
    // Without unsaved edits the template is applied at once, with the sheet still open. Otherwise
    // a copy is kept, and the question waits until the sheet has finished, so that two dialogs do
    // not overlap.
    connect(library, &AppLibrarySheet::templateChosen, this, [this](const DeployTemplate& chosen) {
        if (m_editor.composeHasUnsavedEdits())
            m_pendingTemplate = chosen; // asked once the library has closed
        else
            m_state.applyTemplate(chosen);
    });
    connect(library, &QDialog::finished, this, [this] {
        // Must come before askToDiscard, which stores its own dialog in m_dialog; cleared
        // afterwards, the open question would go untracked.
        m_dialog = nullptr;
        // Lowers the flag that opened the sheet; otherwise it would still say that the gallery is
        // showing after the sheet has closed.
        m_state.setShowTemplateGallery(false);
        if (!m_pendingTemplate)
            return;
        // Copied out and reset before the question, so a cancelled template does not come up again
        // when the sheet is next closed without a choice.
        const DeployTemplate chosen = *m_pendingTemplate;
        m_pendingTemplate.reset();
        // Unsaved edits never go without a question, as when another file is opened.
        askToDiscard(u"Loading " + chosen.name +
                         u" replaces the editor's text. Save first to keep it.",
                     [this, chosen] { m_state.applyTemplate(chosen); });
    });
    library->open();
}
