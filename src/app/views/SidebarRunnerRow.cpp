/*
 * Shows one Runner from a RunnerRowModel and turns clicks into changes of the window's state. The
 * constructor builds all the widgets once, and showTopLine and showPills then fill them from
 * m_model; apply swaps in a new model and runs them again, so the widgets survive updates. Clicks
 * on the row and its pills read m_model when they happen, while the context menu copies what it
 * needs when it is built. Selection is not drawn directly on a click: it comes back through a
 * later model.
 */
#include "SidebarRunnerRow.h"

#include "LiveAppLEDDot.h"
#include "SidebarActionPill.h"
#include "SidebarWidgets.h"
#include "app/MainWindowState.h"
#include "platform/WebLinks.h"
#include "runners/RollupPresentation.h"
#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using app::SidebarSelection;

// Keeps references to the state and the desktop, so both must outlive the row. The model is
// copied.
SidebarRunnerRow::SidebarRunnerRow(const RunnerRowModel& model, app::MainWindowState& state,
                                   platform::Desktop& desktop, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_state(state)
    , m_desktop(desktop)
{
    setObjectName(QStringLiteral("runnerRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(6);

    // Top line: the whole of it selects the Runner's configuration.
    auto* top = new sidebar::SidebarClickable(this);
    top->setObjectName(QStringLiteral("runnerTopLine"));
    auto* line = new QHBoxLayout(top);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* indicators = new QVBoxLayout;
    indicators->setSpacing(3);
    m_stateSymbol = new SymbolView(QString(), QColor(), 14, top);
    m_stateSymbol->setObjectName(QStringLiteral("runnerStateSymbol"));
    m_led = new LiveAppLEDDot(model.led, top);
    indicators->addWidget(m_stateSymbol, 0, Qt::AlignHCenter);
    indicators->addWidget(m_led, 0, Qt::AlignHCenter);
    line->addLayout(indicators);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // A long name ends in "…" where the row ends; names and types come from the guest: shown
    // as they are, never as markup.
    m_name = new app::LineLimitedLabel(1, top);
    m_name->setObjectName(QStringLiteral("runnerName"));
    QFont semibold = m_name->font();
    semibold.setWeight(QFont::DemiBold);
    m_name->setFont(semibold);
    m_type = new QLabel(top);
    m_type->setObjectName(QStringLiteral("runnerType"));
    m_type->setTextFormat(Qt::PlainText);
    m_type->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(m_type, ViewStyle::secondaryColor(m_type->palette()));
    texts->addWidget(m_name);
    texts->addWidget(m_type);
    line->addLayout(texts, 1);
    m_port = new QLabel(top);
    m_port->setObjectName(QStringLiteral("runnerPortLabel"));
    m_port->setTextFormat(Qt::PlainText);
    QFont digits = ViewStyle::fixedDigitsFont();
    // Takes the caption's size, so the port matches the type line in height while its digits keep
    // a fixed width.
    digits.setPointSizeF(ViewStyle::captionFont().pointSizeF());
    m_port->setFont(digits);
    ViewStyle::setTextColor(m_port, ViewStyle::secondaryColor(m_port->palette()));
    line->addWidget(m_port);
    // A click on the row opens the Runner's overview; its configuration is the pill's.
    connect(top, &sidebar::SidebarClickable::clicked, this,
            [this] { m_state.setSelection(SidebarSelection::bucket(bucketId())); });
    column->addWidget(top);

    // Pills, indented under the name.
    auto* pills = new QHBoxLayout;
    pills->setContentsMargins(24, 0, 0, 0);
    pills->setSpacing(6);
    // Starts without a label because showPills supplies it from the model before the constructor
    // ends. The click handler looks up the link's form at that moment, so one connection serves
    // all forms.
    m_linkPill = new SidebarActionPill(
        QStringLiteral("link"), QString(), false, [this] { linkPillClicked(); }, this);
    m_linkPill->setObjectName(QStringLiteral("linkPill"));
    m_configPill = new SidebarActionPill(
        QStringLiteral("slider.horizontal.3"), QStringLiteral("Config"), false,
        [this] { m_state.setSelection(SidebarSelection::bucketConfig(bucketId())); }, this);
    m_configPill->setObjectName(QStringLiteral("configPill"));
    m_logsPill = new SidebarActionPill(
        QStringLiteral("text.alignleft"), QStringLiteral("Logs"), false,
        [this] { m_state.setSelection(SidebarSelection::bucketLogs(bucketId())); }, this);
    m_logsPill->setObjectName(QStringLiteral("logsPill"));
    m_terminalPill = new SidebarActionPill(
        QStringLiteral("terminal.fill"), QStringLiteral("Terminal"), false,
        [this] { m_state.setSelection(SidebarSelection::bucketTerminal(bucketId())); }, this);
    m_terminalPill->setObjectName(QStringLiteral("terminalPill"));
    for (SidebarActionPill* pill : {m_linkPill, m_configPill, m_logsPill, m_terminalPill})
        pills->addWidget(pill);
    pills->addStretch(1);
    column->addLayout(pills);

    showTopLine();
    showPills();
}

// Compares whole models first, so an unchanged row costs one comparison and no repaint.
bool SidebarRunnerRow::apply(const RunnerRowModel& model)
{
    if (model == m_model)
        return false;
    // The new model must be in place before the show methods run, since they read m_model; the old
    // one is kept to tell what changed.
    const RunnerRowModel before = std::exchange(m_model, model);
    // These are the fields showTopLine reads. A further field shown there must be compared here
    // too, or its changes will not appear.
    if (before.bucket.name != model.bucket.name || before.bucket.type != model.bucket.type ||
        before.bucket.state != model.bucket.state || before.portLabel != model.portLabel ||
        before.led != model.led || before.storageProblem != model.storageProblem)
        showTopLine();
    // Needs no comparison of its own, because the pill's setters for label, active and dimmed
    // ignore equal values.
    showPills();
    // The highlight is painted by the row itself, so no child widget's update would refresh it.
    if (before.highlighted != model.highlighted)
        update();
    return true;
}

void SidebarRunnerRow::showTopLine()
{
    RollupState rollup = RollupPresentation::fromStateText(m_model.bucket.state);
    // Only a Runner that runs or is starting is shown as degraded by a storage problem. With the
    // problem set, a running one turns degraded and gets the reason as its tooltip; one in another
    // state keeps its own symbol and an empty tooltip.
    const bool cutOff = m_model.storageProblem &&
                        (rollup == RollupState::running || rollup == RollupState::starting);
    if (cutOff)
        rollup = RollupState::degraded;
    m_stateSymbol->setSymbol(RollupPresentation::symbol(rollup),
                             ViewStyle::tintColor(RollupPresentation::tint(rollup), palette()));
    m_stateSymbol->setAccessibleName(RollupPresentation::label(rollup));
    m_stateSymbol->setToolTip(cutOff ? *m_model.storageProblem : QString());
    m_led->setState(m_model.led);
    m_name->setFullText(m_model.bucket.displayName());
    m_type->setText(m_model.bucket.type.value_or(QStringLiteral("—")));
    m_port->setText(m_model.portLabel);
    // Hidden when empty, so the layout reserves neither width nor spacing for it.
    m_port->setVisible(!m_model.portLabel.isEmpty());
}

void SidebarRunnerRow::showPills()
{
    const app::LinkPill& link = m_model.linkPill;
    const bool linkShown = link.form != app::LinkPill::Form::none;
    // With no link the pill is only hidden and keeps its previous label; the next shown form
    // overwrites it.
    if (linkShown) {
        m_linkPill->setLabel(link.label);
        // Must follow setLabel, which sets the tooltip to the label whenever the label changes.
        m_linkPill->setToolTip(link.tooltip);
        m_linkPill->setEnabled(link.enabled);
        m_linkPill->setDimmed(link.dimmed);
        // An open picker lights the pill only in the picker form; a pill that opens an address
        // stays inactive even if pickerOpen is set.
        m_linkPill->setActive(link.form == app::LinkPill::Form::picker && m_model.pickerOpen);
    }
    m_linkPill->setVisible(linkShown);
    m_configPill->setActive(m_model.configActive);
    m_logsPill->setActive(m_model.logsActive);
    m_logsPill->setVisible(m_model.logsShown);
    m_terminalPill->setActive(m_model.terminalActive);
    m_terminalPill->setVisible(m_model.terminalShown);
}

// Acts on the form the model holds at the time of the click. The picker form only records in the
// state whose picker is open, and the open form does nothing when the model carries no address.
void SidebarRunnerRow::linkPillClicked()
{
    switch (m_model.linkPill.form) {
    case app::LinkPill::Form::picker:
        m_state.setOpenLinkPickerFor(bucketId());
        break;
    case app::LinkPill::Form::open:
        if (m_model.linkPill.url)
            platform::openWebAddress(m_desktop, m_model.linkPill.url->toString(QUrl::FullyEncoded));
        break;
    case app::LinkPill::Form::starting:
    case app::LinkPill::Form::link:
    case app::LinkPill::Form::none:
        break; // the disabled forms do nothing
    }
}

// Builds a new menu from the current model on each call, leaving out logs and the public address
// when the model has none. The menu belongs to `parent`. The connections use the row as context,
// so they end with the row even if the menu lives longer.
QMenu* SidebarRunnerRow::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("runnerContextMenu"));
    const QColor ink = palette().color(QPalette::WindowText);
    // A copy, because bucketId() returns a reference into m_model and apply may replace the model
    // while the menu is open. The actions then still concern the Runner the menu was opened for.
    const QString id = bucketId();
    QAction* config = menu->addAction(SymbolView::icon(QStringLiteral("slider.horizontal.3"), ink),
                                      QStringLiteral("Open Configuration"));
    config->setObjectName(QStringLiteral("openConfigurationAction"));
    connect(config, &QAction::triggered, this,
            [this, id] { m_state.setSelection(SidebarSelection::bucketConfig(id)); });
    if (m_model.logsShown) {
        QAction* logs = menu->addAction(SymbolView::icon(QStringLiteral("text.alignleft"), ink),
                                        QStringLiteral("Open Logs"));
        logs->setObjectName(QStringLiteral("openLogsAction"));
        connect(logs, &QAction::triggered, this,
                [this, id] { m_state.setSelection(SidebarSelection::bucketLogs(id)); });
    }
    if (m_model.publicAddress) {
        QAction* open = menu->addAction(SymbolView::icon(QStringLiteral("link"), ink),
                                        QStringLiteral("Open public URL"));
        open->setObjectName(QStringLiteral("openPublicURLAction"));
        const QString address = m_model.publicAddress->toString(QUrl::FullyEncoded);
        connect(open, &QAction::triggered, this,
                [this, address] { platform::openWebAddress(m_desktop, address); });
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(
        SymbolView::icon(QStringLiteral("trash"), ViewStyle::tintColor(RollupTint::red, palette())),
        QStringLiteral("Delete Runner…"));
    remove->setObjectName(QStringLiteral("deleteRunnerAction"));
    remove->setProperty("destructive", true);
    // The whole summary is copied for the same reason as the id: the deletion must concern the
    // Runner seen when the menu opened. The action deletes nothing itself; it hands the summary to
    // the state as the pending deletion.
    const BucketSummary runner = m_model.bucket;
    connect(remove, &QAction::triggered, this,
            [this, runner] { m_state.setPendingDelete(runner); });
    return menu;
}

void SidebarRunnerRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu cannot be deleted here. Without this attribute each
    // right click would leave another closed menu as a child of the row until the row itself goes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// Paints only the highlight; the child widgets draw themselves on top of it afterwards. Without a
// highlight nothing is drawn and the sidebar's background shows.
void SidebarRunnerRow::paintEvent(QPaintEvent*)
{
    if (!m_model.highlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, sidebar::accentColor(palette(), 0.15));
}
