/*
 * Draws the storage figures by throwing the whole card body away and building a new one from the
 * members whenever one of them changes. The coroutines follow one pattern: change a member, call
 * rebuild(), await the service or a worker, check that the card still exists, then store the
 * result and rebuild again. Coming on screen runs load() and then checkProtection(); a clean-up
 * and a deletion both end in load(), so the figures come from a fresh report. Slots start these
 * coroutines through core::detach and don't wait for them.
 */
#include "StorageCard.h"

#include "NestedCapacityCard.h"
#include "ProtectionBadge.h"
#include "StorageViewParts.h"

#include "core/Detach.h"
#include "core/OffThread.h"
#include "core/VisibleText.h"
#include "guest-api/BucketService.h"
#include "hosting/views/ActivitySpinner.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "storage/CapacityLevels.h"
#include "storage/RunnerDataFolder.h"
#include "storage/RunnerStorage.h"
#include "storage/StorageCardFigures.h"
#include "widgets/RoundedCard.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "widgets/WrapFlow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using storage::formatBytes;
using storage::StorageCardFigures;

namespace {

using StorageViewParts::blue;
using StorageViewParts::green;
using StorageViewParts::orange;
using StorageViewParts::red;
using StorageViewParts::divider;
using StorageViewParts::plainLabel;

using ViewParts::withAlpha;

// The cap bar: Docker, then Runner files, from the leading edge, over a pale track.
QWidget* capBar(const StorageCardFigures& figures, QWidget* parent)
{
    // The bar calls this function later, with whatever width it has then, so the figures are
    // captured by value: the caller's object is a local of rebuild() and is gone by that time.
    // Both segments use the same scale, so their widths stay comparable. Over the cap both turn
    // red, and the Runner part is made paler so that the border between the two can still be seen.
    auto* bar = new ViewParts::CapacityBar(
        12, 0.25,
        [figures](double width) {
            const bool over = figures.overCap;
            return QList<ViewParts::CapacityBar::Segment>{
                {StorageCardFigures::segmentWidth(width, figures.dockerShare, figures.barScale),
                 over ? red : blue},
                {StorageCardFigures::segmentWidth(width, figures.runnerShare, figures.barScale),
                 over ? withAlpha(red, 0.7) : green}};
        },
        parent);
    bar->setObjectName(QStringLiteral("storageCapBar"));
    return bar;
}

// A 9-point swatch, radius 2.
class Swatch final : public QWidget {
public:
    Swatch(QColor color, QWidget* parent)
        : QWidget(parent)
        , m_color(std::move(color))
    {
        // The fixed size keeps the legend's layout from stretching the swatch into a bar.
        setFixedSize(9, 9);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 2, 2);
        painter.fillPath(path, m_color);
    }

private:
    QColor m_color;
};

// Builds one legend entry, a swatch followed by text joined as label, middle dot and formatted
// size. The item belongs to `parent`, so it goes away with the body it was built for.
QWidget* legendItem(const QString& label, const QColor& color, qint64 bytes, QWidget* parent)
{
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new Swatch(color, item));
    auto* text =
        plainLabel(label + u" \u00B7 " + formatBytes(bytes), item, QStringLiteral("legendText"));
    text->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(text, ViewStyle::secondaryColor(item));
    row->addWidget(text);
    return item;
}

// Builds a warning line whose object name is given by the caller, so that the host and guest
// warnings can be told apart in the widget tree.
QWidget* warningRow(const QString& text, const QString& name, QWidget* parent)
{
    auto* warning = new QWidget(parent);
    warning->setObjectName(name);
    auto* row = new QHBoxLayout(warning);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Aligned to the top, the symbol stays beside the first line when the text wraps over several.
    row->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), orange, 11, warning), 0,
        Qt::AlignTop);
    auto* label = plainLabel(text, warning, QStringLiteral("warningText"));
    label->setFont(ViewStyle::scaledFont(0.8));
    label->setWordWrap(true);
    ViewStyle::setTextColor(label, orange);
    // The stretch gives the label all the width that is left, which is the width its text wraps
    // in.
    row->addWidget(label, 1);
    return warning;
}

} // namespace

// The order matters here: rebuild() reads the model, the dependencies and m_column, so it can run
// only once the column exists. It draws a complete card with no report yet; the first load starts
// when the card is shown.
StorageCard::StorageCard(AppModel& model, Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("storageCard"));
    // Never squeezed below what its rows need: the page scrolls instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new RoundedCard(0.35, this);
    outer->addWidget(frame);
    m_column = new QVBoxLayout(frame);
    m_column->setContentsMargins(16, 16, 16, 16);
    // The stretch stays last in the column for the card's whole life. rebuild() puts each new body
    // at index 0, above it, so spare height gathers at the bottom.
    m_column->addStretch(1);
    rebuild();
    // A finished move of the store puts it elsewhere: its protection and disk change with it.
    connect(&m_model.dataFolder(), &storage::RunnerDataFolder::pathChanged, this, [this] {
        // The disk under the bars changes with it as well.
        if (isVisible())
            core::detach(appear(), "checking the moved store's disk and protection");
    });
    // The store's space went away (or came back) while hosting runs: the badge says so at once.
    connect(&m_model, &AppModel::storageProblemChanged, this, [this] {
        if (isVisible())
            core::detach(checkProtection(), "checking the store's protection again");
    });
}

// Reads the setting afresh on each call, so a cap chosen in the menu is picked up by the next
// rebuild() without a copy being kept here. Without preferences the default cap applies.
qint64 StorageCard::capGB() const
{
    if (!m_dependencies.preferences)
        return StorageCardFigures::defaultCapGB;
    return storage::storageCapSetting().read(*m_dependencies.preferences);
}

// The task runs detached, so the event returns without waiting for the guest's answer. load() has
// already redrawn the card once by then, as a QCoro task runs at once up to its first suspension.
void StorageCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    core::detach(appear(), "loading the storage card");
}

// Runs the two steps one after the other. A failed report doesn't stop the second step, since
// load() deals with the service's exceptions itself. The guarded pointer is needed because the
// card may be destroyed during the wait, and calling a member after that would touch freed memory.
QCoro::Task<> StorageCard::appear()
{
    QPointer<StorageCard> self(this);
    co_await load();
    if (!self)
        co_return;
    co_await checkProtection();
}

// Leaves the old badge in place while the check runs and replaces it only when the answer is
// there. The store's path is read at the start of each check, so a check started after a move
// looks at the new place.
QCoro::Task<> StorageCard::checkProtection()
{
    QPointer<StorageCard> self(this);
    QCoro::Task<storage::StorageProtection> checking = storage::StorageProtection::currentAsync(
        m_dependencies.protection, m_model.dataFolder().path());
    const storage::StorageProtection protection = co_await std::move(checking);
    if (!self)
        co_return;
    m_protection = protection;
    rebuild();
}

// Fetches the guest's report, measures this computer's side for it, and then swaps both in
// together. Until that swap the previous figures stay on screen, so Refresh doesn't blank the
// card.
QCoro::Task<> StorageCard::load()
{
    QPointer<StorageCard> self(this);
    // A counter and not a flag, because loads can overlap, for example Refresh during the load at
    // showing. With two running it goes 1, 2, 1, 0, so isLoading() stays true until the second one
    // ends; a flag would be cleared by the first.
    ++m_loading;
    rebuild();
    std::optional<StorageInfo> info;
    try {
        QCoro::Task<StorageInfo> loading = m_model.service().storage();
        info = co_await std::move(loading);
    } catch (const std::exception&) {
        // The card shows zero use until a later load succeeds.
    }
    if (!self)
        co_return;
    // This computer's side is measured with the report, once, and every figure the card draws
    // comes from the two together.
    storage::HostMeasurement host;
    if (info) {
        // The path is copied here so that the worker's function touches neither the card nor the
        // model from another thread.
        const QString base = m_model.dataFolder().path();
        QCoro::Task<storage::HostMeasurement> measuring =
            core::offThread([base] { return storage::HostMeasurement::of(base); });
        host = co_await std::move(measuring);
        if (!self)
            co_return;
    }
    --m_loading;
    // There is no suspension between these assignments, so no redraw can pair a new report with an
    // old measurement. After a failed request `info` is empty and `host` is default-made, which
    // replaces the earlier figures too.
    m_info = std::move(info);
    m_host = std::move(host);
    rebuild();
}

// Runs the Docker clean-up and leaves its outcome in m_message. Only this method writes that
// member, so the text stays through later loads until the next clean-up starts.
QCoro::Task<> StorageCard::prune()
{
    QPointer<StorageCard> self(this);
    QPointer<AppModel> model(&m_model);
    // The rebuild below turns this into a disabled button reading "Cleaning…". That is what stops
    // a second click from starting another clean-up, as the method itself doesn't test the flag.
    m_pruning = true;
    m_message.reset();
    rebuild();
    std::optional<PruneResult> result;
    std::optional<QString> failure;
    try {
        QCoro::Task<PruneResult> pruning = m_model.service().pruneDocker();
        result = co_await std::move(pruning);
    } catch (const std::exception& error) {
        failure = AppModel::friendlyServiceError(error);
    }
    // Both are checked, because the lines below use the card's members and the model, and either
    // may have gone during the wait.
    if (!self || !model)
        co_return;
    if (failure)
        m_model.setLastError(failure);
    m_pruning = false;
    // A result without a byte count is reported as zero bytes freed. On failure the text is read
    // back from the model's last error, which was set just above, so the order of these two steps
    // matters.
    m_message =
        result ? u"Freed " + formatBytes(result->reclaimedBytes.value_or(0)) + u" of docker space."
               : m_model.lastError().value_or(QString());
    rebuild();
    // The message is already drawn at this point, so the user sees the outcome while the new
    // report is still on its way.
    co_await load();
}

// Asks before deleting and returns at once; the deletion starts from the box's button. The box is
// a child of the card and not of the body, so a rebuild() while it is open doesn't take it away.
void StorageCard::confirmDelete(const RunnerUsage& runner)
{
    // At most one confirmation is open at a time. Closing the old one deletes nothing, since only
    // a click on its delete button starts a deletion.
    if (m_confirmation)
        m_confirmation->close();
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setObjectName(QStringLiteral("deleteRunnerConfirmation"));
    box->setWindowTitle(QStringLiteral("Delete Runner"));
    // The Runner's name is part of the text, and plain format keeps markup in a name from being
    // rendered.
    box->setTextFormat(Qt::PlainText);
    box->setText(u"Delete \u201C" + core::visibleText(runner.name) + u"\u201D?");
    box->setInformativeText(u"Frees " + formatBytes(runner.bytes) +
                            u" of files. Its containers and named volumes (data) are removed "
                            u"too. This can\u2019t be undone.");
    box->setWindowModality(Qt::WindowModal);
    // The box frees itself when closed, and m_confirmation, being a QPointer, then becomes null by
    // itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove =
        box->addButton(QStringLiteral("Delete Runner"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("deleteRunnerButton"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Return or Enter on the freshly opened box therefore cancels; deleting takes a deliberate
    // choice.
    box->setDefaultButton(cancel);
    // The Runner is captured by value: a load that ends while the box is open replaces m_info and
    // the list this record came from.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, runner](QAbstractButton* b) {
        if (b == remove)
            core::detach(deleteRunner(runner), "deleting a Runner from the storage card");
    });
    m_confirmation = box;
    box->open();
}

// Takes the Runner by value because the coroutine goes on after the calling slot has returned,
// when a reference could be dangling.
QCoro::Task<> StorageCard::deleteRunner(RunnerUsage runner)
{
    QPointer<StorageCard> self(this);
    BucketSummary summary;
    bool listed = false;
    for (const BucketSummary& bucket : m_model.buckets()) {
        if (bucket.id == runner.id) {
            summary = bucket;
            listed = true;
            break;
        }
    }
    // The guest's report can name a Runner that the model's list doesn't hold. If the report has
    // "a" and the list only "b", the loop ends with `listed` false and a minimal summary is made
    // from the report's id, name and type, so that "a" can still be deleted from here.
    if (!listed) {
        summary.id = runner.id;
        summary.name = runner.name;
        summary.type = runner.type;
        summary.pocId = QStringLiteral("local");
        summary.state = QStringLiteral("unknown");
    }
    QCoro::Task<bool> deleting = m_model.deleteBucket(summary);
    // The returned success value isn't used. The reload that follows shows what the guest holds
    // now, whichever way the deletion went.
    co_await std::move(deleting);
    if (!self)
        co_return;
    co_await load();
}

// Builds the top row from the current members. Its controls are made anew at each rebuild(), so no
// pointer to them should be kept.
QWidget* StorageCard::header(QWidget* parent)
{
    const StorageCardFigures figures(m_info, capGB(), m_host);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = plainLabel(QStringLiteral("Storage"), row, QStringLiteral("storageTitle"));
    title->setFont(ViewStyle::headlineFont());
    layout->addWidget(title);
    if (m_protection)
        layout->addWidget(new ProtectionBadge(*m_protection, row));
    layout->addStretch(1);
    // The spinner stands in the summary's place only while there is no report at all. With one on
    // screen, a reload leaves the summary readable, and after a failed first load the summary
    // appears with its zero figures.
    if (m_loading && !m_info) {
        auto* spinner = new hosting::ActivitySpinner(row);
        spinner->setObjectName(QStringLiteral("storageLoading"));
        layout->addWidget(spinner);
    } else {
        auto* summary = plainLabel(figures.summary(), row, QStringLiteral("storageSummary"));
        QFont font = ViewStyle::fixedDigitsFont();
        font.setPointSizeF(ViewStyle::captionFont().pointSizeF());
        summary->setFont(font);
        ViewStyle::setTextColor(summary, figures.overCap ? red : ViewStyle::secondaryColor(row));
        layout->addWidget(summary);
    }
    auto* cap = new QToolButton(row);
    cap->setObjectName(QStringLiteral("storageCapMenu"));
    cap->setText(u"Cap: " + QString::number(figures.capGB) + u" GB");
    cap->setFont(ViewStyle::captionFont());
    cap->setAutoRaise(true);
    cap->setPopupMode(QToolButton::InstantPopup);
    cap->setToolTip(QStringLiteral("How much disk space Velmora may use for Runners + Docker."));
    auto* menu = new QMenu(cap);
    for (const qint64 choice : StorageCardFigures::capChoices) {
        QAction* action = menu->addAction(QString::number(choice) + u" GB");
        // The value is written before the rebuild, because rebuild() reads the cap again through
        // capGB(). Without preferences nothing is written and the redraw shows the default cap
        // again. The figures are worked out anew from the report already held, so no request goes
        // to the guest.
        connect(action, &QAction::triggered, this, [this, choice] {
            if (m_dependencies.preferences)
                storage::storageCapSetting().write(*m_dependencies.preferences, choice);
            rebuild();
        });
    }
    cap->setMenu(menu);
    layout->addWidget(cap);
    auto* refresh = new QToolButton(row);
    refresh->setObjectName(QStringLiteral("storageRefresh"));
    refresh->setAutoRaise(true);
    refresh->setIcon(
        SymbolView::icon(QStringLiteral("arrow.clockwise"), ViewStyle::secondaryColor(row), 14));
    refresh->setToolTip(QStringLiteral("Refresh"));
    connect(refresh, &QToolButton::clicked, this,
            [this] { core::detach(load(), "reloading the storage card"); });
    layout->addWidget(refresh);
    return row;
}

// Replaces the body with one built from the members as they are now. It makes no request and waits
// for nothing, so it can be called after any change of state, including from a slot of a button
// inside the body.
void StorageCard::rebuild()
{
    if (m_body) {
        // Out of the tree at once (a button of it may be mid-click), deleted later.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = new QWidget(m_column->parentWidget());
    m_body->setObjectName(QStringLiteral("storageCardBody"));
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // One set of figures serves the bar, the legend and the warnings, so they agree with each
    // other within a redraw.
    const StorageCardFigures figures(m_info, capGB(), m_host);

    column->addWidget(header(m_body));
    column->addWidget(capBar(figures, m_body));

    auto* legend = new QWidget(m_body);
    legend->setObjectName(QStringLiteral("storageLegend"));
    auto* flow = new WrapFlow(14, legend);
    flow->addWidget(legendItem(QStringLiteral("Docker"), blue, figures.dockerBytes, legend));
    flow->addWidget(
        legendItem(QStringLiteral("Runner files"), green, figures.runnersBytes, legend));
    flow->addWidget(legendItem(QStringLiteral("Free in cap"),
                               withAlpha(ViewStyle::secondaryColor(legend), 0.4f),
                               figures.freeInCap, legend));
    column->addWidget(legend);

    // This stands outside the test for a report below, so the figures decide for themselves
    // whether there is something to warn about without one.
    if (const std::optional<QString> warning = figures.hostSpaceWarning(m_info))
        column->addWidget(warningRow(*warning, QStringLiteral("hostSpaceWarning"), m_body));

    // The parts from here on need the guest's report; without it the card ends after the legend,
    // apart from a host warning or a message.
    if (m_info) {
        if (const auto levels = figures.capacityLevels(m_info)) {
            column->addWidget(divider(m_body));
            column->addWidget(new NestedCapacityCard(*levels, m_body));
        }
        if (const std::optional<QString> warning = m_info->rootDiskWarning())
            column->addWidget(warningRow(*warning, QStringLiteral("rootDiskWarning"), m_body));
        if (!m_info->runners.isEmpty()) {
            column->addWidget(divider(m_body));
            // Each line takes its object name from the Runner's id, while the name is shown
            // through visibleText(). A Runner without a type gets a dash, so every line keeps its
            // two rows of text.
            for (const RunnerUsage& runner : m_info->runners) {
                auto* line = new QWidget(m_body);
                line->setObjectName(QStringLiteral("storageRunner-") + runner.id);
                auto* row = new QHBoxLayout(line);
                row->setContentsMargins(0, 3, 0, 3);
                row->setSpacing(10);
                const QColor secondary = ViewStyle::secondaryColor(line);
                row->addWidget(
                    new SymbolView(QStringLiteral("shippingbox.fill"), secondary, 12, line));
                auto* names = new QVBoxLayout;
                names->setSpacing(1);
                auto* name = plainLabel(core::visibleText(runner.name), line, QStringLiteral("runnerName"));
                QFont bold = name->font();
                bold.setWeight(QFont::DemiBold);
                name->setFont(bold);
                names->addWidget(name);
                auto* type = plainLabel(runner.type.value_or(QStringLiteral("\u2014")), line,
                                        QStringLiteral("runnerType"));
                type->setFont(ViewStyle::captionFont());
                ViewStyle::setTextColor(type, secondary);
                names->addWidget(type);
                row->addLayout(names);
                row->addStretch(1);
                auto* size =
                    plainLabel(formatBytes(runner.bytes), line, QStringLiteral("runnerBytes"));
                size->setFont(ViewStyle::fixedDigitsFont());
                ViewStyle::setTextColor(size, secondary);
                row->addWidget(size);
                auto* trash = new QToolButton(line);
                trash->setObjectName(QStringLiteral("deleteRunner"));
                trash->setAutoRaise(true);
                trash->setIcon(SymbolView::icon(QStringLiteral("trash"), red, 14));
                trash->setToolTip(QStringLiteral("Delete this Runner"));
                // The copy in the lambda keeps the record valid for as long as the button exists,
                // even when a load has replaced the list it came from.
                connect(trash, &QToolButton::clicked, this,
                        [this, runner] { confirmDelete(runner); });
                row->addWidget(trash);
                column->addWidget(line);
            }
        }
        // An absent Docker figure hides the whole row and with it the clean-up button; a figure of
        // zero still shows both.
        if (m_info->dockerBytes) {
            column->addWidget(divider(m_body));
            auto* docker = new QWidget(m_body);
            docker->setObjectName(QStringLiteral("dockerRow"));
            auto* row = new QHBoxLayout(docker);
            row->setContentsMargins(0, 0, 0, 0);
            auto* text = plainLabel(
                QStringLiteral("Docker images & volumes are shared across docker Runners."),
                docker);
            text->setFont(ViewStyle::captionFont());
            ViewStyle::setTextColor(text, ViewStyle::secondaryColor(docker));
            row->addWidget(text);
            row->addStretch(1);
            auto* clean = new QPushButton(m_pruning ? QStringLiteral("Cleaning\u2026")
                                                    : QStringLiteral("Clean up unused\u2026"),
                                          docker);
            clean->setObjectName(QStringLiteral("dockerCleanUp"));
            clean->setEnabled(!m_pruning);
            clean->setToolTip(QStringLiteral("Remove unused docker images, stopped containers and "
                                             "build cache. Keeps your data (named volumes)."));
            connect(clean, &QPushButton::clicked, this,
                    [this] { core::detach(prune(), "cleaning up Docker"); });
            row->addWidget(clean);
            column->addWidget(docker);
        }
    }
    if (m_message) {
        auto* message = plainLabel(*m_message, m_body, QStringLiteral("storageMessage"));
        message->setFont(ViewStyle::captionFont());
        message->setWordWrap(true);
        ViewStyle::setTextColor(message, green);
        column->addWidget(message);
    }
    m_body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Index 0 puts the body above the column's stretch. The signal follows once the new body is in
    // place, so a listener that looks through the widget tree finds the new one.
    m_column->insertWidget(0, m_body);
    emit changed();
}
