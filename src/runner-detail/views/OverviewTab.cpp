/*
 * Fills a scroll area with stat cards, an optional block of reserved ports and a list of
 * instances, all read from the controller. The constructor builds the lasting widgets once;
 * afterwards controller and model signals call the draw methods, which fetch the current values
 * themselves instead of taking them from the signal. The port and instance parts keep a copy of
 * what they last drew and rebuild their rows when the new list differs. The cards are never
 * rebuilt: they get new values in place, and a resize moves them between grid cells when the
 * column count changes.
 */
#include "OverviewTab.h"

#include "DetailStyle.h"
#include "StatCard.h"

#include "runner-detail/BucketDetailController.h"
#include "runner-detail/OverviewFormat.h"
#include "runners/AppModel.h"
#include "runners/RollupPresentation.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr int cardMinimumWidth = 130;
constexpr int cardSpacing = 10;

// A frame that paints a rounded fill under its content.
class FilledFrame final : public QWidget {
public:
    // The fill is a function rather than a colour, so each paint works it out from the palette in
    // force at that moment.
    FilledFrame(QColor (*fill)(const QPalette&), qreal radius, QWidget* parent)
        : QWidget(parent)
        , m_fill(fill)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        DetailStyle::paintPanel(painter, rect(), m_fill(palette()), m_radius);
    }

private:
    QColor (*m_fill)(const QPalette&);
    qreal m_radius;
};

using ViewParts::plainLabel;

// Builds one port line: a symbol, then the address and the label where the port has them. Both are
// optional and no empty widget stands in for a missing one, so code that looks a part up by object
// name must expect null.
QWidget* reservedPortRow(const RunnerReservedPort& port, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("reservedPort"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    const QColor accent = row->palette().color(QPalette::Highlight);
    auto* symbol = new SymbolView(OverviewFormat::reservedPortSymbol(port), accent, 18, row);
    symbol->setObjectName(QStringLiteral("reservedPortSymbol"));
    layout->addWidget(symbol);
    if (const std::optional<QString> address = OverviewFormat::reservedPortAddress(port)) {
        QLabel* text = plainLabel(*address, row);
        text->setObjectName(QStringLiteral("reservedPortAddress"));
        QFont font = DetailStyle::title3DigitsFont();
        font.setBold(true);
        text->setFont(font);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(text);
    }
    if (port.label) {
        auto* capsule = new FilledFrame(DetailStyle::quaternaryFill, 8, row);
        capsule->setObjectName(QStringLiteral("reservedPortLabel"));
        auto* inner = new QHBoxLayout(capsule);
        inner->setContentsMargins(8, 2, 8, 2);
        QLabel* text = plainLabel(*port.label, capsule);
        text->setFont(ViewStyle::captionFont());
        inner->addWidget(text);
        layout->addWidget(capsule);
    }
    // The stretch takes the spare width, which keeps the symbol, address and capsule together at
    // the left.
    layout->addStretch(1);
    return row;
}

// Builds one instance line. The words come ready from OverviewFormat, while the symbol and its
// tint both derive from the same RollupState, so the two cannot disagree about the state.
QWidget* instanceRow(const BucketInstance& instance, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("instanceRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    const OverviewFormat::InstanceRowText text = OverviewFormat::instanceRow(instance);
    const RollupState state = RollupPresentation::fromStateText(instance.actualState);
    auto* symbol = new SymbolView(
        RollupPresentation::symbol(state),
        ViewStyle::tintColor(RollupPresentation::tint(state), row->palette()), 12, row);
    symbol->setObjectName(QStringLiteral("instanceState"));
    layout->addWidget(symbol);
    QLabel* number = plainLabel(text.number, row);
    number->setObjectName(QStringLiteral("instanceNumber"));
    number->setFont(ViewStyle::fixedDigitsFont());
    layout->addWidget(number);
    QLabel* state_ = plainLabel(text.state, row);
    state_->setObjectName(QStringLiteral("instanceStateText"));
    layout->addWidget(state_);
    // Placed between the state and the pid, the stretch splits the line: symbol, number and state
    // stay left, pid and port go to the right edge.
    layout->addStretch(1);
    QLabel* pid = plainLabel(text.pid, row);
    pid->setObjectName(QStringLiteral("instancePid"));
    ViewStyle::setTextColor(pid, ViewStyle::secondaryColor(pid->palette()));
    layout->addWidget(pid);
    QLabel* port = plainLabel(text.port, row);
    port->setObjectName(QStringLiteral("instancePort"));
    port->setFont(ViewStyle::fixedDigitsFont());
    ViewStyle::setTextColor(port, ViewStyle::secondaryColor(port->palette()));
    layout->addWidget(port);
    return row;
}

} // namespace

// The order matters here: the cards must exist before layOutCards, and setWidget must run before
// drawTcpAccess, which uses widget() as the parent of its block.
OverviewTab::OverviewTab(BucketDetailController& controller, QWidget* parent)
    : QScrollArea(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("OverviewTab"));
    // The content follows the width of the viewport. With the horizontal scroll bar switched off,
    // anything wider would be cut off, which is why the cards wrap by viewport width.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("overviewContent"));
    m_layout = new QVBoxLayout(content);
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(16);

    m_grid = new QWidget(content);
    m_grid->setObjectName(QStringLiteral("statGrid"));
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(cardSpacing);
    grid->setVerticalSpacing(cardSpacing);
    // The number of cards and their keys are fixed here. drawCards later sets values by position,
    // so statCards must keep giving the same cards in the same order.
    for (const OverviewFormat::StatCardText& card :
         OverviewFormat::statCards(controller.bucket(), controller.status()))
        m_cards.append(new StatCard(card.key, card.value, m_grid));
    m_layout->addWidget(m_grid);
    // m_columns is still 0, so the computed count of at least 1 differs and this first call really
    // puts the cards into the grid.
    layOutCards();

    // The TCP access block goes in at index 1, when there is one.
    m_instancesHeading = plainLabel(QStringLiteral("Instances"), content);
    m_instancesHeading->setObjectName(QStringLiteral("instancesHeading"));
    m_instancesHeading->setFont(ViewStyle::headlineFont());
    m_layout->addWidget(m_instancesHeading);
    m_instanceList = new QWidget(content);
    m_instanceList->setObjectName(QStringLiteral("instanceList"));
    auto* list = new QVBoxLayout(m_instanceList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    m_layout->addWidget(m_instanceList);
    m_loading = plainLabel(OverviewFormat::loadingStatusText, content);
    m_loading->setObjectName(QStringLiteral("loadingStatus"));
    ViewStyle::setTextColor(m_loading, ViewStyle::secondaryColor(m_loading->palette()));
    m_layout->addWidget(m_loading);
    m_layout->addStretch(1);
    setWidget(content);

    // A new status can change both the card values and the instances; a changed bucket, connected
    // below, redraws the cards alone.
    connect(&controller, &BucketDetailController::statusChanged, this, [this] {
        drawCards();
        drawInstances();
    });
    connect(&controller, &BucketDetailController::bucketChanged, this, &OverviewTab::drawCards);
    connect(&controller.model(), &AppModel::reservedPortsByBucketChanged, this,
            &OverviewTab::drawTcpAccess);
    // The first draw must not wait for a signal. m_drawnPorts holds no value yet, which differs
    // even from an empty list, so this call runs past its early return.
    drawTcpAccess();
    drawInstances();
}

// Finds the rows by object name among the direct children, so there is no second list to keep in
// step with drawInstances. The name set in instanceRow must match the one used here.
QList<QWidget*> OverviewTab::instanceRows() const
{
    return m_instanceList->findChildren<QWidget*>(QStringLiteral("instanceRow"),
                                                  Qt::FindDirectChildrenOnly);
}

void OverviewTab::drawCards()
{
    const QList<OverviewFormat::StatCardText> texts =
        OverviewFormat::statCards(m_controller.bucket(), m_controller.status());
    // Both sizes bound the loop, so a list of another length leaves the surplus cards or texts
    // alone.
    for (qsizetype i = 0; i < texts.size() && i < m_cards.size(); ++i)
        m_cards[i]->setValue(texts[i].value);
}

// Qt delivers this event for the viewport, so it also comes when the vertical scroll bar appears
// or goes and changes the usable width.
void OverviewTab::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    layOutCards();
}

void OverviewTab::layOutCards()
{
    // As many columns of at least 130 pixels as the width holds, 10 apart.
    const int available = qMax(0, viewport()->width() - 32);
    // n cards need n * 130 + (n - 1) * 10 pixels, hence one spacing is added before dividing by
    // 140. With four cards, a viewport of 582 leaves 550, and 560 / 140 gives 4 columns; one pixel
    // less gives 3. The bounds keep at least one column and no more columns than cards.
    const int columns = qBound(1, (available + cardSpacing) / (cardMinimumWidth + cardSpacing),
                               int(m_cards.size()));
    if (columns == m_columns)
        return;
    m_columns = columns;
    auto* grid = static_cast<QGridLayout*>(m_grid->layout());
    // All cards leave the grid before any is added again, so none keeps its old cell beside the
    // new one. Removing a card from the layout does not delete it.
    for (StatCard* card : std::as_const(m_cards))
        grid->removeWidget(card);
    // Fills row by row: with 3 columns, card 3 lands in row 1, column 0.
    for (int i = 0; i < m_cards.size(); ++i)
        grid->addWidget(m_cards[i], i / columns, i % columns);
    // QGridLayout does not lower its column count when cells empty. After going from 4 columns to
    // 2, columns 2 and 3 still exist and must lose their stretch, or they would keep taking width.
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, c < columns ? 1 : 0);
}

// Replaces the whole block when the port list differs from the one drawn last, and leaves no block
// at all for an empty list.
void OverviewTab::drawTcpAccess()
{
    const QList<RunnerReservedPort> ports = m_controller.reservedPorts();
    if (m_drawnPorts == ports)
        return;
    m_drawnPorts = ports;
    // Deleting the block also takes it out of the layout and sets the QPointer to null, so
    // tcpAccess() gives null after the early return below. On the first call the pointer is null
    // and the delete does nothing.
    delete m_tcpAccess.data();
    if (ports.isEmpty())
        return;
    auto* block = new FilledFrame(DetailStyle::accentFill, 10, widget());
    block->setObjectName(QStringLiteral("tcpAccess"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(new SymbolView(QStringLiteral("network"),
                                      block->palette().color(QPalette::WindowText), 16, block));
    QLabel* title = plainLabel(QStringLiteral("TCP Access"), block);
    title->setFont(ViewStyle::headlineFont());
    heading->addWidget(title);
    heading->addStretch(1);
    layout->addLayout(heading);
    for (const RunnerReservedPort& port : ports)
        layout->addWidget(reservedPortRow(port, block));
    QLabel* note = ViewStyle::makeCaption(OverviewFormat::tcpAccessNote, block);
    note->setObjectName(QStringLiteral("tcpAccessNote"));
    layout->addWidget(note);
    // The old block is already gone, so index 1 is again the place between the card grid and the
    // instances heading.
    m_layout->insertWidget(1, block);
    m_tcpAccess = block;
}

// Shows either the heading with the list or the loading text. A missing status and a status
// without instances are treated alike.
void OverviewTab::drawInstances()
{
    const std::optional<BucketStatus>& status = m_controller.status();
    const bool any = status && !status->instances.isEmpty();
    m_instancesHeading->setVisible(any);
    m_instanceList->setVisible(any);
    m_loading->setVisible(!any);
    // Stays without a value unless there are instances, so going from no status to an empty one
    // compares equal and rebuilds nothing.
    std::optional<QList<BucketInstance>> instances;
    if (any)
        instances = status->instances;
    // Visibility is set before this return because it must be right even on the first call, where
    // both sides are without a value.
    if (instances == m_drawnInstances)
        return;
    m_drawnInstances = instances;
    // The null name matches any child, so dividers go as well as rows. The layout is not a widget
    // and stays for the new rows.
    qDeleteAll(m_instanceList->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    if (!instances)
        return;
    auto* list = static_cast<QVBoxLayout*>(m_instanceList->layout());
    for (const BucketInstance& instance : *instances) {
        list->addWidget(instanceRow(instance, m_instanceList));
        // Each row is followed by a divider, the last one too: 3 instances add 6 widgets.
        list->addWidget(DetailStyle::divider(m_instanceList));
    }
}
