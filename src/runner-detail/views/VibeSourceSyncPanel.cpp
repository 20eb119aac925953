/*
 * Shows the link between a Runner and its source folder, with controls to connect a folder, switch
 * automatic sync and copy the files now. The host passes what it knows through `setInputs` and
 * hears of the user's wishes through callbacks, each of which may be empty. The panel itself keeps
 * two things: the path typed so far and whether the sync confirmation is open. Each change of the
 * inputs or of these two ends in `redraw`, which works out what is visible, enabled and written
 * from them. A sync is reported to the host only after the confirmation is pressed.
 */
#include "VibeSourceSyncPanel.h"

#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The object name and the accessible name take the texts as passed, so a screen reader does not
// get the doubled "&".
QPushButton* syncButton(const QString& title, const QString& identifier, QWidget* parent)
{
    // "&" is a mnemonic marker in button titles: doubled, it shows as itself.
    auto* b = new QPushButton(QString(title).replace(u'&', QStringLiteral("&&")), parent);
    b->setObjectName(identifier);
    b->setAccessibleName(title);
    b->setAutoDefault(false);
    // Fixed in both directions, so a button keeps its natural width while the texts beside it take
    // the rest.
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// A wrapping label of the small system size: secondary colour for status texts, the primary
// one for warnings.
QLabel* wrappingLabel(const QString& identifier, bool warning, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(identifier);
    // Paths and messages from the host end up in these labels; as plain text, a "<" in them is
    // shown and not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ViewStyle::captionFont());
    if (!warning)
        ViewStyle::setTextColor(label, ViewStyle::secondaryColor(label->palette()));
    return label;
}

void paintRounded(QWidget& widget, qreal radius, const QColor& fill)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget.rect()), radius, radius);
    painter.fillPath(path, fill);
}

// Tabs and every Unicode space separator, such as the no-break space, count as blank. Line breaks
// do not, since they are control characters.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The confirmation box: orange at 8 %, corner radius 8.
class ConfirmBox final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Taken from the palette at each paint, so the box follows a change of theme.
        QColor confirmFill = ViewStyle::tintColor(RollupTint::orange, palette());
        confirmFill.setAlphaF(0.08f);
        paintRounded(*this, 8, confirmFill);
        QFrame::paintEvent(event);
    }
};

} // namespace

const QString VibeSourceSyncPanel::noFolderText =
    QStringLiteral("Connect the original project folder to enable one-click updates.");
const QString VibeSourceSyncPanel::confirmText = QStringLiteral(
    "Runner files not in the source folder will be removed. Velmora settings are preserved. "
    "Restart begins only after the copy succeeds.");
const QString VibeSourceSyncPanel::autoSyncOnText =
    QStringLiteral("Editing a file in the source folder restarts this Runner automatically.");
// Also the text for a flag that is not set, though the block that holds it is hidden in that case.
const QString VibeSourceSyncPanel::autoSyncOffText =
    QStringLiteral("Off — use “Sync from folder & restart” below to update manually.");

// Builds every part once, including those that start out hidden. Nothing is created or destroyed
// afterwards: `redraw` only shows, hides and fills what is made here. The callbacks are taken over
// for the panel's whole life.
VibeSourceSyncPanel::VibeSourceSyncPanel(Callbacks callbacks, QWidget* parent)
    : QFrame(parent)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("VibeSourceSyncPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // Header: symbol, title with the folder or the invitation, the connect/change button.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* symbol =
        new SymbolView(QStringLiteral("folder.badge.gearshape"), ViewStyle::blue(), 20, this);
    header->addWidget(symbol, 0, Qt::AlignTop);
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(3);
    auto* title = new QLabel(QStringLiteral("Source folder"), this);
    title->setFont(ViewStyle::headlineFont());
    titleColumn->addWidget(title);
    // The invitation and the folder's path share this place in the header; `redraw` shows one of
    // them, depending on whether a folder is connected.
    m_headerText = wrappingLabel(QStringLiteral("vibe-source-invitation"), false, this);
    m_headerText->setText(noFolderText);
    titleColumn->addWidget(m_headerText);
    // Two lines at most; a longer path is cut in its middle, so its folder's name stays in
    // view, and reads whole in the tooltip.
    m_path = new app::LineLimitedLabel(2, this);
    m_path->setObjectName(QStringLiteral("vibe-source-folder"));
    m_path->setElideMode(Qt::ElideMiddle);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(ViewStyle::captionFont().pointSizeF());
    m_path->setFont(mono);
    ViewStyle::setTextColor(m_path, ViewStyle::secondaryColor(m_path->palette()));
    titleColumn->addWidget(m_path);
    header->addLayout(titleColumn, 1);
    header->addSpacing(8);
    m_choose = syncButton(QStringLiteral("Connect source folder…"),
                          QStringLiteral("vibe-source-choose"), this);
    header->addWidget(m_choose, 0, Qt::AlignTop);
    column->addLayout(header);

    // The path row.
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(8);
    m_pathField = new QLineEdit(this);
    m_pathField->setObjectName(QStringLiteral("vibe-source-path"));
    m_pathField->setPlaceholderText(QStringLiteral("Or paste a folder path…"));
    m_pathField->setAccessibleName(m_pathField->placeholderText());
    m_usePath =
        syncButton(QStringLiteral("Use this path"), QStringLiteral("vibe-source-use-path"), this);
    pathRow->addWidget(m_pathField, 1);
    pathRow->addWidget(m_usePath);
    column->addLayout(pathRow);
    // Stands outside the path row, because the host can report a path error whether or not it
    // takes pasted paths.
    m_pathError = wrappingLabel(QStringLiteral("vibe-source-path-error"), true, this);
    column->addWidget(m_pathError);
    // A host that takes no pasted paths gets no path row rather than one that does nothing.
    m_pathField->setVisible(bool(m_callbacks.onSubmitPath));
    m_usePath->setVisible(bool(m_callbacks.onSubmitPath));

    // Sync on save.
    m_autoSyncBlock = new QWidget(this);
    auto* autoColumn = new QVBoxLayout(m_autoSyncBlock);
    autoColumn->setContentsMargins(0, 0, 0, 0);
    autoColumn->setSpacing(3);
    m_autoSync = new QCheckBox(QStringLiteral("Auto-sync on save"), m_autoSyncBlock);
    m_autoSync->setObjectName(QStringLiteral("vibe-source-auto-sync"));
    m_autoSync->setAccessibleName(m_autoSync->text());
    m_autoSyncText =
        wrappingLabel(QStringLiteral("vibe-source-auto-sync-text"), false, m_autoSyncBlock);
    autoColumn->addWidget(m_autoSync);
    autoColumn->addWidget(m_autoSyncText);
    column->addWidget(m_autoSyncBlock);

    // The sync button, or the confirmation in its place.
    m_syncBlock = new QWidget(this);
    auto* syncColumn = new QVBoxLayout(m_syncBlock);
    syncColumn->setContentsMargins(0, 0, 0, 0);
    m_syncButton = syncButton(QStringLiteral("Sync from folder & restart"),
                              QStringLiteral("vibe-source-sync"), m_syncBlock);
    syncColumn->addWidget(m_syncButton, 0, Qt::AlignLeft);
    m_confirmBox = new ConfirmBox(m_syncBlock);
    m_confirmBox->setObjectName(QStringLiteral("vibe-source-confirmation"));
    auto* confirmColumn = new QVBoxLayout(m_confirmBox);
    confirmColumn->setContentsMargins(10, 10, 10, 10);
    confirmColumn->setSpacing(8);
    QLabel* warning = wrappingLabel(QStringLiteral("vibe-source-confirm-text"), true, m_confirmBox);
    warning->setText(confirmText);
    confirmColumn->addWidget(warning);
    auto* confirmRow = new QHBoxLayout;
    m_confirm = syncButton(QStringLiteral("Sync files & restart"),
                           QStringLiteral("vibe-source-confirm"), m_confirmBox);
    m_confirm->setDefault(true);
    // Turns on again what `syncButton` switched off: this is the one button of the panel that
    // Return is meant to press.
    m_confirm->setAutoDefault(true);
    m_cancel =
        syncButton(QStringLiteral("Cancel"), QStringLiteral("vibe-source-cancel"), m_confirmBox);
    confirmRow->addWidget(m_confirm);
    confirmRow->addWidget(m_cancel);
    confirmRow->addStretch(1);
    confirmColumn->addLayout(confirmRow);
    syncColumn->addWidget(m_confirmBox);
    column->addWidget(m_syncBlock);

    // The status line: progress while syncing, else the host's message.
    m_progressRow = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    m_progress = new QProgressBar(m_progressRow);
    m_progress->setRange(0, 0); // indeterminate
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 10);
    m_progressText = wrappingLabel(QStringLiteral("vibe-source-progress"), false, m_progressRow);
    progressLayout->addWidget(m_progress, 0, Qt::AlignVCenter);
    progressLayout->addWidget(m_progressText, 1);
    column->addWidget(m_progressRow);

    m_statusRow = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    // Starts without a symbol or colour; `redraw` sets both before the row is shown with a
    // message.
    m_statusSymbol = new SymbolView(QString(), QColor(), 12, m_statusRow);
    m_statusSymbol->setObjectName(QStringLiteral("vibe-source-status-symbol"));
    m_statusText = new QLabel(m_statusRow);
    m_statusText->setObjectName(QStringLiteral("vibe-source-status"));
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setWordWrap(true);
    m_statusText->setFont(ViewStyle::captionFont());
    // Selectable, so that an error message can be copied.
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addWidget(m_statusSymbol, 0, Qt::AlignTop);
    statusLayout->addWidget(m_statusText, 1);
    column->addWidget(m_statusRow);

    connect(m_choose, &QPushButton::clicked, this, [this] {
        // An empty callback makes the click do nothing; calling an empty std::function would
        // throw.
        if (m_callbacks.onChooseSource)
            m_callbacks.onChooseSource();
    });
    // `textEdited` reports only what the user types or pastes. The `setText` in `redraw` does not
    // trigger it, so the two cannot call each other in a loop.
    connect(m_pathField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_pastedPath = text;
        redraw();
    });
    // Return submits whatever the field holds, blank or not.
    connect(m_pathField, &QLineEdit::returnPressed, this, &VibeSourceSyncPanel::submitPath);
    connect(m_usePath, &QPushButton::clicked, this, &VibeSourceSyncPanel::submitPath);
    // The box shows the flag the host passes; a click only reports the wish.
    connect(m_autoSync, &QCheckBox::clicked, this, [this](bool on) {
        if (m_callbacks.onToggleAutoSync)
            m_callbacks.onToggleAutoSync(on);
        // The click has already flipped the box. This puts it back to the host's flag: if the host
        // calls `setInputs` from the callback the new value stays, otherwise the old one returns
        // until it does.
        redraw();
    });
    connect(m_syncButton, &QPushButton::clicked, this, [this] {
        // Only opens the confirmation; the host hears nothing yet.
        m_confirmsSync = true;
        // Comes before the focus, as the confirmation has to be visible for its button to take it.
        redraw();
        m_confirm->setFocus(); // Return presses the confirmation
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // The confirmation closes before the host is called. If the host then passes inputs with a
        // sync under way, the panel goes straight to the progress row, with the sync button back
        // in its place but disabled.
        m_confirmsSync = false;
        redraw();
        if (m_callbacks.onSync)
            m_callbacks.onSync();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_confirmsSync = false;
        redraw();
    });
    redraw();
}

// True as soon as one character is not blank: a tab and two spaces are not usable, " /data" is,
// and an empty string is not. The text is not trimmed, so the host gets leading spaces as typed.
bool VibeSourceSyncPanel::pathUsable(const QString& path)
{
    for (QChar c : path)
        if (!isBlank(c))
            return true;
    return false;
}

// Replaces all inputs at once, so the host has to pass the full state each time. A half-typed path
// and an open confirmation are not part of the inputs and survive the call.
void VibeSourceSyncPanel::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    redraw();
}

// Hands over the stored text rather than the field's, which are the same because each edit is
// stored. The button comes here only with a usable path and no sync under way, while Return comes
// here at any time.
void VibeSourceSyncPanel::submitPath()
{
    if (m_callbacks.onSubmitPath)
        m_callbacks.onSubmitPath(m_pastedPath);
}

// Derives every changing part from the inputs, the typed path and the confirmation flag, never
// from what the widgets showed before. It can therefore run any number of times with the same
// result. State added to the panel needs its line here and a call after each change.
void VibeSourceSyncPanel::redraw()
{
    const Inputs& in = m_inputs;
    const bool connected = in.sourceURL.has_value();
    m_headerText->setVisible(!connected);
    m_path->setVisible(connected);
    // Compares with the full text because the label may show a shortened path. The tooltip is set
    // in the same step, so the two never differ. After a disconnect the old path stays in the
    // hidden label.
    if (connected && m_path->fullText() != *in.sourceURL) {
        m_path->setFullText(*in.sourceURL);
        // Rich text holding only the escaped path: a tooltip shows it as written, never as
        // markup.
        m_path->setToolTip(u"<p style='white-space:pre-wrap'>" + in.sourceURL->toHtmlEscaped() +
                           u"</p>");
    }
    m_choose->setText(connected ? QStringLiteral("Change source folder…")
                                : QStringLiteral("Connect source folder…"));
    m_choose->setAccessibleName(m_choose->text());
    m_choose->setEnabled(!in.isSyncing);

    // After a keystroke both are equal and the field is left alone; setting the same text again
    // would throw the cursor to the end while the user types in the middle.
    if (m_pathField->text() != m_pastedPath)
        m_pathField->setText(m_pastedPath);
    m_usePath->setEnabled(!in.isSyncing && pathUsable(m_pastedPath));
    m_pathError->setVisible(in.pathError.has_value());
    m_pathError->setText(in.pathError.value_or(QString()));

    // The flag has three cases: not set hides the whole block, while on and off show it with the
    // matching text. Without a connected folder it stays hidden whatever the flag says.
    m_autoSyncBlock->setVisible(connected && in.autoSyncEnabled.has_value());
    m_autoSync->setChecked(in.autoSyncEnabled.value_or(false));
    m_autoSync->setEnabled(!in.isSyncing);
    m_autoSyncText->setText(in.autoSyncEnabled.value_or(false) ? autoSyncOnText : autoSyncOffText);

    // A hidden block keeps an open confirmation for when a folder is connected again.
    m_syncBlock->setVisible(connected);
    // The button and the confirmation replace each other, so exactly one of them is there whenever
    // the block is.
    m_syncButton->setVisible(!m_confirmsSync);
    m_syncButton->setEnabled(!in.isSyncing);
    m_confirmBox->setVisible(m_confirmsSync);

    m_progressRow->setVisible(in.isSyncing);
    // The host's message takes the place of the standard text during a sync. When the sync ends,
    // the same field goes to the status row instead; without a message neither row is shown.
    m_progressText->setText(in.statusMessage.value_or(copyingText));
    const bool showsStatus = !in.isSyncing && in.statusMessage.has_value();
    m_statusRow->setVisible(showsStatus);
    if (showsStatus) {
        m_statusText->setText(*in.statusMessage);
        QColor color;
        QString symbol;
        // An error wins if the host sets both flags. With neither set the message is plain
        // information.
        if (in.statusIsError) {
            symbol = QStringLiteral("xmark.circle.fill");
            color = ViewStyle::tintColor(RollupTint::red, palette());
        } else if (in.statusIsSuccess) {
            symbol = QStringLiteral("checkmark.circle.fill");
            color = ViewStyle::tintColor(RollupTint::green, palette());
        } else {
            symbol = QStringLiteral("info.circle.fill");
            color = ViewStyle::secondaryColor(palette());
        }
        m_statusSymbol->setSymbol(symbol, color);
        // The text takes the symbol's colour for an error or a success. A neutral message has a
        // muted symbol, but its text keeps the normal colour so that it stays easy to read.
        ViewStyle::setTextColor(m_statusText, in.statusIsError || in.statusIsSuccess
                                                  ? color
                                                  : palette().color(QPalette::WindowText));
    }
}

void VibeSourceSyncPanel::paintEvent(QPaintEvent* event)
{
    // Made from the text colour, so the fill darkens a light theme and lightens a dark one.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05f); // a faint fill
    paintRounded(*this, 10, fill);
    QFrame::paintEvent(event);
}
