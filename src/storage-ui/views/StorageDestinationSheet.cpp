/*
 * Offers places to move the Runner store to and reports the chosen path through the picked signal;
 * it moves no files itself. The constructor builds the fixed rows and then starts listing the
 * disks in the background, and showVolumes() fills the disk rows in when the list arrives. A path
 * can come from the default-location row, from a folder the user picks, or from a disk, which may
 * first pass through the encrypted-volume flow. The process runner, creation and sleeper are held
 * as references or pointers, so they must outlive their use here.
 */
#include "StorageDestinationSheet.h"

#include "EncryptedVolumeFlowView.h"
#include "StorageViewParts.h"

#include "core/Detach.h"
#include "storage/StorageProtection.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStorageInfo>
#include <QVBoxLayout>

using storage::RunnerStorage::VolumeChoice;

namespace {

using StorageViewParts::orange;
using StorageViewParts::plainLabel;

} // namespace

// Without a default path there is no "This computer" row. Creation and sleeper may be null, and
// protect() then leaves the encrypted flow out.
StorageDestinationSheet::StorageDestinationSheet(core::ProcessRunner& processes,
                                                 QString volumesRoot, qint64 storeBytes,
                                                 std::optional<QString> backToDefaultPath,
                                                 storage::EncryptedSpaceCreation* creation,
                                                 core::Sleeper* sleeper, QWidget* parent)
    : QDialog(parent)
    , m_processes(processes)
    , m_volumesRoot(std::move(volumesRoot))
    , m_storeBytes(storeBytes)
    , m_backToDefaultPath(std::move(backToDefaultPath))
    , m_creation(creation)
    , m_sleeper(sleeper)
{
    setObjectName(QStringLiteral("StorageDestinationSheet"));
    setWindowTitle(QStringLiteral("Move Runners to\u2026"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(480, 380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    StorageViewParts::addSheetHeader(this, column,
                                     plainLabel(QStringLiteral("Move Runners to\u2026"), this,
                                                QStringLiteral("destinationTitle")));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(14, 14, 14, 14);
    list->setSpacing(8);

    if (m_backToDefaultPath) {
        const QStorageInfo home(QDir::homePath());
        // An unreadable home volume counts as having no space. The lower bound matters because Qt
        // can give -1 for an unknown amount, and that must not be shown as a size.
        const qint64 free = home.isValid() ? std::max<qint64>(home.bytesAvailable(), 0) : 0;
        const bool room = homeHasRoom(free, m_storeBytes);
        QWidget* row = cardRow(
            QStringLiteral("internaldrive.fill"), QStringLiteral("This computer (default)"),
            room ? storage::formatBytes(free) + u" free \u00B7 back to the standard location"
                 : QStringLiteral("Not enough free space on this computer."),
            room, QStringLiteral("backHomeRow"));
        list->addWidget(row);
        if (room)
            connect(static_cast<QPushButton*>(row), &QPushButton::clicked, this,
                    [this] { emit picked(*m_backToDefaultPath); });
    }
    // An empty layout holds the place for the disks, so that rows arriving later appear above the
    // divider and not at the end of the list.
    m_volumes = new QVBoxLayout;
    m_volumes->setSpacing(8);
    list->addLayout(m_volumes);
    list->addSpacing(4);
    list->addWidget(StorageViewParts::divider(content));
    list->addSpacing(4);
    auto* other = new QPushButton(QStringLiteral("Other folder\u2026"), content);
    other->setObjectName(QStringLiteral("otherFolderButton"));
    other->setFlat(true);
    other->setIcon(
        SymbolView::icon(QStringLiteral("folder"), palette().color(QPalette::Highlight), 16));
    connect(other, &QPushButton::clicked, this, [this] {
        auto* dialog = new QFileDialog(this, QStringLiteral("Use This Folder"));
        dialog->setObjectName(QStringLiteral("folderPicker"));
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Use This Folder"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog is opened without blocking, so the choice comes back through this signal;
        // cancelling emits nothing and leaves the sheet as it was.
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
            if (!path.isEmpty())
                pickFolder(path);
        });
        dialog->open();
    });
    list->addWidget(other, 0, Qt::AlignLeft);
    m_problem = plainLabel(QString(), content, QStringLiteral("customProblem"));
    m_problem->setWordWrap(true);
    m_problem->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(m_problem, orange);
    // Hidden until pickFolder() has a problem to show, so it takes no room in the list before
    // that.
    m_problem->hide();
    list->addWidget(m_problem);
    auto* noteLabel = plainLabel(note, content, QStringLiteral("destinationNote"));
    noteLabel->setWordWrap(true);
    noteLabel->setFont(ViewStyle::scaledFont(0.8));
    ViewStyle::setTextColor(noteLabel, ViewStyle::secondaryColor(content));
    list->addSpacing(6);
    list->addWidget(noteLabel);
    list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    // This comes last because a QCoro task runs at once up to its first suspension, and
    // showVolumes() needs m_volumes to exist.
    loadVolumes();
}

// The comparison is strict: a disk with exactly the store's size plus the margin free is refused,
// and one byte more is accepted. For a store of 10 GB, the free space must exceed 10 GB plus the
// margin.
bool StorageDestinationSheet::homeHasRoom(qint64 freeBytes, qint64 storeBytes)
{
    return freeBytes > storeBytes + storage::RunnerStorage::freeSpaceMargin;
}

// Makes sure the store gets a folder of its own inside the chosen one. With NAME as the standard
// name, "/data" and "/data/" both become "/data/NAME", and "/data/NAME" is returned unchanged. The
// slash in the test keeps "/data/myNAME" from passing as already complete.
QString StorageDestinationSheet::completed(const QString& path)
{
    const QString name = storage::RunnerStorage::standardFolderName;
    if (path.endsWith(u'/' + name))
        return path;
    return (path.endsWith(u'/') ? path : path + u'/') + name;
}

// The folder is checked as the user chose it, before the standard name is added. On a problem
// nothing is emitted and the reason appears in the sheet, so another place can be tried; a good
// choice clears the earlier reason first.
void StorageDestinationSheet::pickFolder(const QString& path)
{
    if (const std::optional<QString> problem = storage::RunnerStorage::customPathProblem(path)) {
        m_customProblem = problem;
        m_problem->setText(*problem);
        m_problem->show();
        return;
    }
    m_customProblem.reset();
    m_problem->hide();
    emit picked(completed(path));
}

// Starts the listing and returns at once, leaving the other rows usable meanwhile.
void StorageDestinationSheet::loadVolumes()
{
    QPointer<StorageDestinationSheet> self(this);
    core::detach(
        [](QPointer<StorageDestinationSheet> sheet, core::ProcessRunner& processes, QString root,
           qint64 bytes) -> QCoro::Task<> {
            QList<VolumeChoice> volumes;
            try {
                QCoro::Task<QList<VolumeChoice>> listing =
                    storage::RunnerStorage::connectedVolumes(processes, root, bytes);
                volumes = co_await std::move(listing);
            } catch (const std::exception&) {
                // No disks to offer; the other rows stay.
            }
            // The user may have closed the sheet during the listing; the result is then dropped.
            if (sheet)
                sheet->showVolumes(volumes);
        }(self, m_processes, m_volumesRoot, m_storeBytes),
        "listing the disks for a move");
}

// Adds one row per disk. Disks that can't be used are listed too, greyed out with the reason in
// place of the free space. Rows are appended to those already there, so a second call would show
// the disks twice.
void StorageDestinationSheet::showVolumes(const QList<VolumeChoice>& volumes)
{
    for (const VolumeChoice& volume : volumes) {
        const bool eligible = volume.eligibility.isEligible();
        QWidget* row = cardRow(QStringLiteral("externaldrive.fill"), volume.facts.name,
                               eligible ? storage::formatBytes(volume.facts.freeBytes) +
                                              u" free \u00B7 Runners go in " +
                                              storage::RunnerStorage::standardFolderName + u'/'
                                        : volume.eligibility.reason(),
                               eligible, u"volumeRow-" + volume.facts.path);
        m_volumes->addWidget(row);
        if (eligible) {
            // Copied for the slot, since the list belongs to the coroutine that made it and is
            // gone before a click can come.
            const storage::RunnerStorage::VolumeFacts facts = volume.facts;
            connect(static_cast<QPushButton*>(row), &QPushButton::clicked, this,
                    [this, facts] { protect(facts); });
        }
    }
    // Set for an empty list and after a failed listing as well: it says that the search has ended,
    // not that disks were found.
    m_volumesLoaded = true;
    emit volumesShown();
}

// Handles a click on a usable disk. The encrypted flow needs both helpers; if one is missing, the
// disk's ordinary target path is picked at once.
void StorageDestinationSheet::protect(const storage::RunnerStorage::VolumeFacts& volume)
{
    if (!m_creation || !m_sleeper) {
        emit picked(storage::RunnerStorage::targetPath(volume.path));
        return;
    }
    // Each opening gets a newly generated recovery phrase, so going back and choosing the disk
    // again doesn't reuse the earlier one.
    auto* flow = new EncryptedVolumeFlowView(volume, m_storeBytes, *m_creation, *m_sleeper,
                                             storage::RecoveryPhrase::generate(), this);
    flow->setAttribute(Qt::WA_DeleteOnClose);
    // A cancelled sheet leaves this one as it was.
    connect(flow, &EncryptedVolumeFlowView::ready, this,
            [this](const std::optional<QString>& folder) {
                // An empty value means that there is no folder to report, so nothing is picked.
                if (folder)
                    emit picked(*folder);
            });
    flow->open();
}

// Builds a whole row as one button, with the symbol and both texts laid out inside it. The button
// starts as the sheet's child and moves to the list's content widget when it is added to a layout
// there. A disabled row is paler and has no chevron, but its detail text still tells why.
QWidget* StorageDestinationSheet::cardRow(const QString& symbol, const QString& title,
                                          const QString& detail, bool enabled, const QString& name)
{
    auto* button = new QPushButton(this);
    button->setObjectName(name);
    button->setFlat(true);
    button->setEnabled(enabled);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 9px; "
                                         "background: rgba(128,128,128,%1); }")
                              .arg(enabled ? 0.25 : 0.12));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(new SymbolView(
        symbol, enabled ? palette().color(QPalette::Highlight) : ViewStyle::secondaryColor(this),
        18, button));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* titleLabel = plainLabel(title, button, QStringLiteral("rowTitle"));
    QFont font = titleLabel->font();
    font.setWeight(QFont::DemiBold);
    titleLabel->setFont(font);
    texts->addWidget(titleLabel);
    auto* detailLabel = plainLabel(detail, button, QStringLiteral("rowDetail"));
    detailLabel->setFont(ViewStyle::captionFont());
    detailLabel->setWordWrap(true);
    ViewStyle::setTextColor(detailLabel, ViewStyle::secondaryColor(this));
    texts->addWidget(detailLabel);
    row->addLayout(texts, 1);
    if (enabled)
        row->addWidget(new SymbolView(QStringLiteral("chevron.right"),
                                      ViewStyle::tertiaryColor(palette()), 12, button));
    // The button's own hint knows nothing of its layout's children.
    button->setMinimumHeight(row->sizeHint().height());
    return button;
}
