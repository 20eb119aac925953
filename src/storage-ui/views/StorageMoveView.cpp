/*
 * Draws its panel from state held in members and in a shared StoreMove, and redraws by throwing
 * the whole body away and building a new one in rebuild(). A change signal from the StoreMove, a
 * finished protection check and the steps of showing the phrase all end there. Control runs back
 * through the buttons: openSheet() leads to handlePicked() and a move, the ticked archives to
 * confirmReclaim(), the phrase link to revealPhrase(). The coroutines can outlast the view, so
 * they test a QPointer after a co_await before they touch members again. Whatever must survive a
 * redraw belongs in a member or in the StoreMove, not in a widget.
 */
#include "StorageMoveView.h"

#include "ProtectionBadge.h"
#include "StorageDestinationSheet.h"
#include "StorageViewParts.h"

#include "core/Detach.h"
#include "hosting/views/ActivitySpinner.h"
#include "platform/OwnerAuthentication.h"
#include "storage-ui/StoreMove.h"
#include "storage/EncryptedVolume.h"
#include "storage/RunnerStorage.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using storage::formatBytes;
using storage::RunnerStorage::DestinationChoice;

namespace {

using StorageViewParts::orange;
using StorageViewParts::green;
using StorageViewParts::plainLabel;

// The label takes the spare width and wraps, while the symbol is aligned to the top, so on a
// message of several lines it stays beside the first one. The text can be selected because callers
// pass paths and error messages that a user may want to copy.
QWidget* symbolRow(const QString& symbol, const QColor& color, const QString& text,
                   const QString& name, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(symbol, color, 12, row), 0, Qt::AlignTop);
    auto* label = plainLabel(text, row, QStringLiteral("rowText"));
    label->setWordWrap(true);
    label->setFont(ViewStyle::captionFont());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewStyle::setTextColor(label, color);
    layout->addWidget(label, 1);
    return row;
}

// A borderless button drawn as a link.
QPushButton* linkButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ViewStyle::scaledFont(0.8));
    // The link colour is put in the ButtonText role of this button's own palette, taken from the
    // parent, so other buttons keep their colour and the link follows the parent's palette at the
    // time it is built.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, parent->palette().color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

} // namespace

StorageMoveView::StorageMoveView(storage::StoreMove& move, Options options, QWidget* parent)
    : QWidget(parent)
    , m_move(move)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("StorageMoveView"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The column and its trailing stretch are made once and outlive each body. rebuild() inserts
    // the body at index 0, above the stretch, so spare height collects below the content. The
    // column must exist before the first rebuild() at the end of this constructor.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->addStretch(1);
    // Read before connecting, so a move that was already done when the view opens does not count
    // as a change; the first show loads the archives in that case.
    m_lastDone = m_move.moveDone();
    connect(&m_move, &storage::StoreMove::changed, this, [this] {
        // The archives and the protection follow each change of the done flag.
        if (m_move.moveDone() != m_lastDone) {
            // Stored before the reload starts, so further change signals with the same flag only
            // redraw. With the flag going false, true, true, false, the reload runs at the second
            // and the fourth value, not at the third.
            m_lastDone = m_move.moveDone();
            core::detach(reloadArchivesAndProtection(this), "reloading the archived copies");
        }
        rebuild();
    });
    rebuild();
}

// The first read waits until the panel is really shown, and hiding and showing it again does not
// repeat it. After that, the reload runs only when the done flag changes.
void StorageMoveView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    core::detach(reloadArchivesAndProtection(this), "loading the storage location");
}

// Static, with the view passed as a QPointer, because the view can be deleted while the archives
// are being read. The pointer must be valid on entry, since it is used before the first co_await;
// callers pass `this`. refreshProtection() makes a guard of its own, so nothing needs checking
// after the second wait.
QCoro::Task<> StorageMoveView::reloadArchivesAndProtection(QPointer<StorageMoveView> self)
{
    QCoro::Task<> reloading = self->m_move.reloadArchives();
    co_await std::move(reloading);
    if (!self)
        co_return;
    QCoro::Task<> refreshing = self->refreshProtection();
    co_await std::move(refreshing);
}

QString StorageMoveView::locationLine() const
{
    if (!m_move.isMoved())
        return QStringLiteral("This computer (default)");
    // The disk label comes from refreshProtection(), so until that has finished the line is the
    // path alone. A path /media/disk/Store with the label USB Disk gives "/media/disk/Store · on
    // USB Disk". A store in the default place never shows a label, even if one was found.
    QString line = m_move.livePath();
    if (m_hardwareLabel)
        line += u" \u00B7 on " + *m_hardwareLabel;
    return line;
}

QCoro::Task<> StorageMoveView::refreshProtection()
{
    QPointer<StorageMoveView> self(this);
    // Both the live path and the base folder are read before the first wait, so the check and the
    // disk lookup start from the same state even if a move changes it meanwhile.
    const QString live = m_move.livePath();
    QCoro::Task<storage::StorageProtection> checking =
        storage::StorageProtection::currentAsync(m_options.protection, m_move.baseDir());
    const storage::StorageProtection protection = co_await std::move(checking);
    if (!self)
        co_return;
    // The protection is stored before the slower path to the label is taken, but no redraw follows
    // until both are known. A redraw set off by the StoreMove in between shows the new protection
    // with the previous label.
    m_protection = protection;
    std::optional<QString> label;
    if (m_options.protection.runner) {
        QCoro::Task<std::optional<QString>> finding = storage::RunnerStorage::physicalDisk(
            *m_options.protection.runner, m_options.protection.volumesRoot, live,
            m_options.protection.encryptedMountPath);
        label = co_await std::move(finding);
    }
    // This covers the wait inside the block above. Without a runner there is no lookup and the
    // empty label replaces an earlier one, so a stale disk name does not stay on the location
    // line.
    if (!self)
        co_return;
    m_hardwareLabel = label;
    rebuild();
}

// At most one sheet is open at a time: m_sheet is a QPointer, and it turns null by itself once the
// closed sheet has been deleted, which lets the next press open a new one. Without a process
// runner the disks can't be listed, so nothing opens.
void StorageMoveView::openSheet()
{
    if (m_sheet || !m_options.protection.runner)
        return;
    auto* sheet = new StorageDestinationSheet(
        *m_options.protection.runner, m_options.protection.volumesRoot, m_options.storeBytes,
        m_move.isMoved() ? std::optional(m_move.baseDir()) : std::nullopt, m_options.creation,
        m_options.sleeper, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &StorageDestinationSheet::picked, this, [this, sheet](const QString& path) {
        // close() hides the sheet at once and leaves its deletion to the event loop, so closing it
        // from inside its own signal is possible. It goes first so that the question about
        // existing data is not opened over a sheet that is still up.
        sheet->close();
        core::detach(handlePicked(path), "starting a move of the Runner store");
    });
    m_sheet = sheet;
    sheet->open();
}

// Looks at the destination before anything is moved. An empty answer means there is nothing to
// choose between, so the move starts straight away; otherwise the coroutine ends after opening the
// question, and the button handler starts the move.
QCoro::Task<> StorageMoveView::handlePicked(QString path)
{
    QPointer<StorageMoveView> self(this);
    QCoro::Task<std::optional<storage::RunnerStorage::ExistingData>> measuring =
        m_move.existingDataAt(path);
    const std::optional<storage::RunnerStorage::ExistingData> existing =
        co_await std::move(measuring);
    if (!self)
        co_return;
    if (!existing) {
        QCoro::Task<> moving = m_move.move(path, DestinationChoice::replace);
        co_await std::move(moving);
        co_return;
    }
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("existingDataChoice"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The texts contain a path, which may hold characters such as < or &. Plain text shows them as
    // they are instead of reading them as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Reintegrate or replace the existing data?"));
    box->setInformativeText(
        existing->path + u" already has " + formatBytes(existing->bytes) +
        u" of Runner data on it \u2014 from a previous install, or a Reset. Reintegrate adopts "
        u"it as-is (nothing from this computer is copied over). Replace archives it first, "
        u"then copies what's on this computer now. Either way, nothing is ever deleted.");
    QPushButton* reintegrate = box->addButton(
        QStringLiteral("Reintegrate \u2014 keep what's there"), QMessageBox::AcceptRole);
    reintegrate->setObjectName(QStringLiteral("reintegrateButton"));
    QPushButton* replace =
        box->addButton(QStringLiteral("Replace \u2014 archive it, copy from this computer"),
                       QMessageBox::DestructiveRole);
    replace->setObjectName(QStringLiteral("replaceButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Return and Escape both land on Cancel, so a stray key starts no move.
    box->setDefaultButton(cancel);
    // Copied because open() returns at once and this coroutine's locals are gone before a button
    // is pressed. It is the path the message names, so the move goes to the folder the user was
    // asked about, even where that differs from the one picked. Cancel matches neither branch and
    // leaves the store alone.
    const QString target = existing->path;
    connect(box, &QMessageBox::buttonClicked, this,
            [this, reintegrate, replace, target](QAbstractButton* button) {
                if (button == reintegrate)
                    core::detach(m_move.move(target, DestinationChoice::reintegrate),
                                 "reintegrating Runner data");
                else if (button == replace)
                    core::detach(m_move.move(target, DestinationChoice::replace),
                                 "moving the Runner store");
            });
    m_choice = box;
    box->open();
}

// Works in a fixed order: find the space, check that the owner can be asked, ask, and only then
// read the passphrase. A missing space therefore costs no prompt, and the key is not loaded for
// someone who was not verified. Once m_revealing is set, each exit with the view still alive goes
// through finishReveal(), which clears it; an exit that skipped it would leave the link disabled
// for good.
QCoro::Task<> StorageMoveView::revealPhrase()
{
    // One prompt at a time.
    if (m_revealing)
        co_return;
    QPointer<StorageMoveView> self(this);
    m_revealError.reset();
    storage::EncryptedVolume* volume = m_options.volume;
    platform::OwnerAuthentication* authentication = m_options.authentication;
    if (!volume) {
        finishReveal(noSpaceMessage);
        co_return;
    }
    // Set before the redraw, which then draws the link disabled and drops the previous error. This
    // part still runs inside the link's click, up to the first real wait.
    m_revealing = true;
    rebuild();
    // The preference, else the mounted space, else the keyring's item; one found by the
    // last two is written back to the preference.
    QCoro::Task<std::optional<QString>> resolving = volume->configuredUUID();
    const std::optional<QString> uuid = co_await std::move(resolving);
    if (!self)
        co_return;
    if (!uuid || uuid->isEmpty()) {
        finishReveal(noSpaceMessage);
        co_return;
    }
    // Stays false when no authentication was supplied, so that case ends in a refusal and not in a
    // phrase shown unasked.
    bool canAsk = false;
    if (authentication) {
        QCoro::Task<bool> checking = authentication->canEvaluate();
        canAsk = co_await std::move(checking);
        if (!self)
            co_return;
    }
    if (!canAsk) {
        finishReveal(cannotAuthenticateMessage);
        co_return;
    }
    QCoro::Task<platform::OwnerAuthentication::Outcome> asking =
        authentication->evaluate(revealReason);
    const platform::OwnerAuthentication::Outcome outcome = co_await std::move(asking);
    if (!self)
        co_return;
    // Only success leaves the switch. A dismissed prompt and a failed one get the same message,
    // while an outcome of unavailable is reported like a computer that could not ask at all.
    switch (outcome) {
    case platform::OwnerAuthentication::Outcome::success:
        break;
    case platform::OwnerAuthentication::Outcome::unavailable:
        finishReveal(cannotAuthenticateMessage);
        co_return;
    case platform::OwnerAuthentication::Outcome::cancelled:
    case platform::OwnerAuthentication::Outcome::failed:
        finishReveal(notVerifiedMessage);
        co_return;
    }
    QCoro::Task<std::optional<QString>> loading = volume->loadPassphrase(*uuid);
    std::optional<QString> passphrase = co_await std::move(loading);
    if (!self)
        co_return;
    // An empty passphrase counts as a missing one, so the panel never shows an empty phrase box.
    if (!passphrase || passphrase->isEmpty()) {
        finishReveal(keyMissingMessage);
        co_return;
    }
    // The passphrase form joins the words with "-"; shown, they stand apart.
    m_revealedPhrase = passphrase->replace(u'-', u' ');
    // The phrase has to be stored before this call, because the redraw in it is what puts the
    // phrase on screen. A stored oak-river-stone appears as "oak river stone".
    finishReveal(std::nullopt);
}

void StorageMoveView::finishReveal(std::optional<QString> error)
{
    // Cleared before the redraw so the new link is enabled again. The error is replaced in every
    // case, and nullopt removes an old one.
    m_revealing = false;
    m_revealError = std::move(error);
    rebuild();
}

void StorageMoveView::hidePhrase()
{
    // Forgets the phrase as well as its row, so showing it again means going through
    // revealPhrase() and the owner check once more.
    m_revealedPhrase.reset();
    rebuild();
}

// Adds one to three rows to the body being built: the link row always, the phrase and the error
// only while their members are set. It uses m_body as the parent, so rebuild() must have replaced
// that first.
void StorageMoveView::addRecoveryPhraseRows(QVBoxLayout* column)
{
    const QColor secondary = ViewStyle::secondaryColor(m_body);
    auto* row = new QWidget(m_body);
    row->setObjectName(QStringLiteral("recoveryPhraseRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(QStringLiteral("key.fill"), secondary, 11, row));
    auto* where = plainLabel(QStringLiteral("Recovery phrase in your keyring \u00B7"), row,
                             QStringLiteral("recoveryPhraseText"));
    where->setFont(ViewStyle::scaledFont(0.8));
    ViewStyle::setTextColor(where, secondary);
    layout->addWidget(where);
    QPushButton* show =
        linkButton(QStringLiteral("Show again\u2026"), QStringLiteral("showPhraseButton"), row);
    show->setEnabled(!m_revealing);
    connect(show, &QPushButton::clicked, this,
            [this] { core::detach(revealPhrase(), "showing the recovery phrase"); });
    layout->addWidget(show);
    layout->addStretch(1);
    column->addWidget(row);

    if (m_revealedPhrase) {
        auto* shown = new QWidget(m_body);
        shown->setObjectName(QStringLiteral("revealedPhraseRow"));
        auto* line = new QHBoxLayout(shown);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* phrase = plainLabel(*m_revealedPhrase, shown, QStringLiteral("revealedPhrase"));
        QFont mono = ViewStyle::fixedDigitsFont();
        mono.setPointSizeF(ViewStyle::captionFont().pointSizeF());
        mono.setWeight(QFont::DemiBold);
        phrase->setFont(mono);
        phrase->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A faint tint of the text colour suits light and dark palettes alike. The alpha must be
        // written into the style sheet: black at 0.06 becomes #0f000000, whereas a name without
        // alpha would give an opaque black box.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.06);
        phrase->setStyleSheet(u"QLabel { background: " + fill.name(QColor::HexArgb) +
                              u"; border-radius: 7px; padding: 6px; }");
        line->addWidget(phrase);
        QPushButton* hide =
            linkButton(QStringLiteral("Hide"), QStringLiteral("hidePhraseButton"), shown);
        connect(hide, &QPushButton::clicked, this, &StorageMoveView::hidePhrase);
        line->addWidget(hide);
        line->addStretch(1);
        column->addWidget(shown);
    }
    if (m_revealError) {
        auto* error = plainLabel(*m_revealError, m_body, QStringLiteral("revealError"));
        error->setWordWrap(true);
        error->setFont(ViewStyle::scaledFont(0.8));
        ViewStyle::setTextColor(error, orange);
        column->addWidget(error);
    }
}

void StorageMoveView::confirmReclaim()
{
    // The reclaim button is disabled under the same two conditions; checking again here covers a
    // direct call and a move that began after the button was drawn.
    const int count = int(m_move.selectedArchives().size());
    if (count == 0 || m_move.isMoving())
        return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("reclaimConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    // One selected archive gives "1 archived copy", three give "3 archived copies", followed by
    // their total size in brackets.
    box->setText(u"Permanently remove " + QString::number(count) + u" archived cop" +
                 (count == 1 ? u"y"_qs : u"ies"_qs) + u" (" + formatBytes(m_move.selectedBytes()) +
                 u")?");
    box->setInformativeText(QStringLiteral("These are backup copies from previous moves \u2014 "
                                           "your live Runners are not touched. This cannot be "
                                           "undone."));
    QPushButton* remove =
        box->addButton(QStringLiteral("Remove permanently"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("removeButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(cancel);
    // reclaimSelected() takes no list, so it works on the selection the StoreMove holds when the
    // button is pressed. The window-modal box keeps the user from changing the ticks behind it,
    // which keeps the count in the question true.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            core::detach(m_move.reclaimSelected(), "removing archived copies");
    });
    m_reclaimBox = box;
    box->open();
}

QWidget* StorageMoveView::archivesSection(QWidget* parent)
{
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("archivedCopies"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 2, 0, 0);
    column->addWidget(StorageViewParts::divider(section));
    auto* title = plainLabel(QStringLiteral("Archived copies from previous moves"), section);
    QFont font = ViewStyle::captionFont();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    ViewStyle::setTextColor(title, ViewStyle::secondaryColor(section));
    column->addWidget(title);
    // Selection is kept in the StoreMove by archive path, not in the check boxes, so the ticks
    // come back after a redraw.
    for (const storage::RunnerStorage::Archive& archive : m_move.archives()) {
        auto* row = new QWidget(section);
        row->setObjectName(u"archive-" + QFileInfo(archive.path).fileName());
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("archiveCheck"));
        // Set before the connection below, so restoring a tick does not report itself as a user's
        // choice.
        check->setChecked(m_move.selectedArchives().contains(archive.path));
        // A copy for the handler, which runs long after the loop's reference has ended.
        const QString path = archive.path;
        connect(check, &QCheckBox::toggled, this,
                [this, path](bool on) { m_move.setSelected(path, on); });
        layout->addWidget(check);
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* name =
            plainLabel(QFileInfo(archive.path).fileName(), row, QStringLiteral("archiveName"));
        name->setFont(ViewStyle::captionFont());
        names->addWidget(name);
        if (archive.targetPath) {
            auto* target =
                plainLabel(u"data at " + *archive.targetPath, row, QStringLiteral("archiveTarget"));
            target->setFont(ViewStyle::scaledFont(0.8));
            ViewStyle::setTextColor(target, ViewStyle::secondaryColor(row));
            names->addWidget(target);
        }
        layout->addLayout(names, 1);
        auto* bytes = plainLabel(formatBytes(archive.bytes), row, QStringLiteral("archiveBytes"));
        bytes->setFont(ViewStyle::fixedDigitsFont());
        ViewStyle::setTextColor(bytes, ViewStyle::secondaryColor(row));
        layout->addWidget(bytes);
        column->addWidget(row);
    }
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    // With nothing ticked the button keeps a general text and is disabled. With archives ticked it
    // names the space they take, and a running move still disables it.
    const bool selected = !m_move.selectedArchives().isEmpty();
    auto* reclaim =
        new QPushButton(selected ? u"Reclaim " + formatBytes(m_move.selectedBytes()) + u"\u2026"
                                 : QStringLiteral("Reclaim space\u2026"),
                        section);
    reclaim->setObjectName(QStringLiteral("reclaimButton"));
    reclaim->setIcon(SymbolView::icon(QStringLiteral("trash"), QColor(0xd7, 0x3a, 0x2f), 14));
    reclaim->setEnabled(selected && !m_move.isMoving());
    connect(reclaim, &QPushButton::clicked, this, &StorageMoveView::confirmReclaim);
    actions->addWidget(reclaim);
    auto* hint =
        plainLabel(QStringLiteral("Removes the selected archived copies permanently."), section);
    hint->setFont(ViewStyle::scaledFont(0.8));
    ViewStyle::setTextColor(hint, ViewStyle::secondaryColor(section));
    actions->addWidget(hint);
    actions->addStretch(1);
    column->addLayout(actions);
    if (m_move.reclaimError())
        column->addWidget(symbolRow(QStringLiteral("exclamationmark.triangle.fill"), orange,
                                    *m_move.reclaimError(), QStringLiteral("reclaimError"),
                                    section));
    return section;
}

void StorageMoveView::rebuild()
{
    // The old body often contains the button whose click led here, so it is deleted later from the
    // event loop; deleting it now would destroy the sender during its own signal. Detaching it at
    // once takes it out of the layout and out of lookups by object name, so old and new widgets
    // are not mixed.
    if (m_body) {
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("storageMoveBody"));
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QColor secondary = ViewStyle::secondaryColor(m_body);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolView(QStringLiteral("externaldrive"), secondary, 18, m_body), 0,
                      Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(7);
    auto* title = plainLabel(QStringLiteral("Where Runners live"), m_body,
                             QStringLiteral("storageMoveTitle"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titleRow->addWidget(title);
    // Empty until the first refreshProtection() has finished, so a fresh panel has neither badge
    // nor caption instead of a wrong state.
    if (m_protection)
        titleRow->addWidget(new ProtectionBadge(*m_protection, m_body));
    titleRow->addStretch(1);
    lines->addLayout(titleRow);
    auto* location = plainLabel(QString(), m_body, QStringLiteral("locationLine"));
    location->setFont(ViewStyle::captionFont());
    location->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The tooltip keeps the full line, since the label's text is cut to 560 pixels. The explicit
    // minimum width lets the panel shrink below the text's own width, which a label would
    // otherwise claim.
    location->setToolTip(locationLine());
    location->setMinimumWidth(120);
    // One line, shortened in the middle (the elided text is what the label holds).
    location->setText(
        QFontMetrics(location->font()).elidedText(locationLine(), Qt::ElideMiddle, 560));
    ViewStyle::setTextColor(location, secondary);
    lines->addWidget(location);
    if (m_protection) {
        auto* caption =
            plainLabel(m_protection->caption(), m_body, QStringLiteral("protectionCaption"));
        caption->setWordWrap(true);
        caption->setFont(ViewStyle::scaledFont(0.8));
        ViewStyle::setTextColor(caption, m_protection->isProtected() ? secondary : orange);
        lines->addWidget(caption);
    }
    header->addLayout(lines, 1);
    auto* moveButton = new QPushButton(QStringLiteral("Move\u2026"), m_body);
    moveButton->setObjectName(QStringLiteral("moveButton"));
    // hostingRunning is the value given when the view was made and does not change here, so a
    // start or stop of hosting needs a new view. The moving state is read afresh at each redraw.
    moveButton->setEnabled(!m_options.hostingRunning && !m_move.isMoving());
    moveButton->setToolTip(m_options.hostingRunning
                               ? QStringLiteral("Stop Ostrel first \u2014 Runner files can't move "
                                                "while they're in use.")
                               : QStringLiteral("Move all Runner storage to another disk."));
    connect(moveButton, &QPushButton::clicked, this, &StorageMoveView::openSheet);
    header->addWidget(moveButton, 0, Qt::AlignTop);
    column->addLayout(header);

    if (m_options.hostingRunning) {
        auto* stop = plainLabel(QStringLiteral("Stop Ostrel to move Runner storage."), m_body,
                                QStringLiteral("stopToMove"));
        stop->setFont(ViewStyle::scaledFont(0.8));
        ViewStyle::setTextColor(stop, secondary);
        column->addWidget(stop);
    }
    if (m_options.volume && m_protection &&
        m_protection->kind() == storage::StorageProtection::Kind::encrypted)
        addRecoveryPhraseRows(column);
    // Offered only where a move could start now; during hosting or a move the button is left out,
    // not disabled. It opens the same sheet as the move button, and the encryption itself is
    // chosen there.
    if (m_protection &&
        m_protection->kind() == storage::StorageProtection::Kind::notProtectedExternal &&
        !m_options.hostingRunning && !m_move.isMoving()) {
        auto* encrypt = new QPushButton(QStringLiteral("Encrypt now\u2026"), m_body);
        encrypt->setObjectName(QStringLiteral("encryptNowButton"));
        encrypt->setToolTip(QStringLiteral(
            "Create the encrypted \u201CVelmora\u201D space on a disk and move your Runners into "
            "it \u2014 same copy, verify, archive guarantees as any move."));
        connect(encrypt, &QPushButton::clicked, this, &StorageMoveView::openSheet);
        column->addWidget(encrypt, 0, Qt::AlignLeft);
    }
    // The folder is looked up at each redraw and not watched, so plugging the disk in or out shows
    // only after something else causes a redraw.
    if (m_move.isMoved() && !QFileInfo::exists(m_move.livePath()))
        column->addWidget(
            symbolRow(QStringLiteral("externaldrive.badge.questionmark"), orange,
                      u"Your Runners live at " + m_move.livePath() +
                          u", which isn't connected. Plug the disk back in \u2014 nothing is lost.",
                      QStringLiteral("disconnectedWarning"), m_body));
    if (m_move.stepTitle()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new hosting::ActivitySpinner(m_body));
        auto* step = plainLabel(*m_move.stepTitle(), m_body, QStringLiteral("stepTitle"));
        step->setFont(ViewStyle::captionFont());
        ViewStyle::setTextColor(step, secondary);
        row->addWidget(step, 1);
        column->addLayout(row);
    }
    if (m_move.moveError())
        column->addWidget(symbolRow(QStringLiteral("exclamationmark.triangle.fill"), orange,
                                    *m_move.moveError(), QStringLiteral("moveError"), m_body));
    if (m_move.moveDone())
        column->addWidget(symbolRow(QStringLiteral("checkmark.circle.fill"), green,
                                    QStringLiteral("Runners moved. Start Ostrel to continue "
                                                   "\u2014 the original stays archived until you "
                                                   "remove it."),
                                    QStringLiteral("moveDone"), m_body));
    if (!m_move.archives().isEmpty())
        column->addWidget(archivesSection(m_body));
    m_body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Index 0 puts the body above the constructor's stretch.
    m_column->insertWidget(0, m_body);
    // Comes last, so listeners find the finished new body. One that causes another redraw from
    // here would recurse.
    emit changed();
}
