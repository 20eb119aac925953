/*
 * Places a left column, a draggable divider and one editor panel side by side, with a row of
 * buttons that selects the panel. Width, active panel and status live in ConfigEditor: user
 * actions write to it, and its signals make the tab redraw. When the compose panel is active and
 * the tab is narrow, the left column moves into the panel's scrolling column, and it moves back
 * when either condition ends. The tab also tells the editor whether it is shown.
 */
#include "ConfigTab.h"

#include "ConfigPanel.h"
#include "EditorLeftColumn.h"
#include "EditorWidgets.h"
#include "PanelLayouts.h"

#include "widgets/ResizableDivider.h"
#include "widgets/StatusOverlay.h"
#include "widgets/SymbolView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These names end up in the buttons' object names and the panels' "editorPanel" property, so
// renaming one affects whatever looks widgets up by them.
QString panelName(EditorPanel panel)
{
    switch (panel) {
    case EditorPanel::compose:
        return QStringLiteral("compose");
    case EditorPanel::config:
        return QStringLiteral("config");
    case EditorPanel::ports:
        return QStringLiteral("ports");
    case EditorPanel::git:
        return QStringLiteral("git");
    case EditorPanel::backup:
        return QStringLiteral("backup");
    case EditorPanel::liveApp:
        return QStringLiteral("liveApp");
    case EditorPanel::email:
        return QStringLiteral("email");
    }
    return {};
}

constexpr int panelMinimumWidth = 300;

// The content follows the viewport's width, which is why no horizontal bar is needed. The vertical
// bar is permanent, so growing content does not narrow the viewport and shift the layout.
QScrollArea* scrollArea(QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return area;
}

} // namespace

ConfigTab::ConfigTab(ConfigEditor& editor, Options options, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_options(options)
{
    setObjectName(QStringLiteral("ConfigTab"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_leftScroll = scrollArea(this);
    m_leftScroll->setObjectName(QStringLiteral("leftColumnScroll"));
    m_leftColumn = new EditorLeftColumn(editor, m_options.desktop, m_options.panels, m_leftScroll);
    m_leftScroll->setWidget(m_leftColumn);
    row->addWidget(m_leftScroll);

    m_divider = new ResizableDivider(editor.leftColumnWidth(), ConfigEditor::minimumLeftColumnWidth,
                                     ConfigEditor::maximumLeftColumnWidth, this);
    m_divider->setObjectName(QStringLiteral("leftColumnDivider"));
    row->addWidget(m_divider);
    // Dragging only stores the width in the editor; the column itself is resized by
    // applyLeftColumnWidth when leftColumnWidthChanged comes back.
    connect(m_divider, &ResizableDivider::widthChanged, this,
            [this](double width) { m_editor.setLeftColumnWidth(width); });

    auto* panelScroll = scrollArea(this);
    m_panelScroll = panelScroll;
    panelScroll->setObjectName(QStringLiteral("panelScroll"));
    panelScroll->setMinimumWidth(panelMinimumWidth);
    auto* panelArea = new QWidget(panelScroll);
    panelArea->setObjectName(QStringLiteral("panelArea"));
    m_panelLayout = new QVBoxLayout(panelArea);
    m_panelLayout->setSpacing(8);
    m_panelLayout->setAlignment(Qt::AlignTop);
    m_selector = new QWidget(panelArea);
    m_selector->setObjectName(QStringLiteral("editorPanelSelector"));
    m_selectorLayout = new QHBoxLayout(m_selector);
    m_selectorLayout->setContentsMargins(0, 0, 0, 0);
    m_selectorLayout->setSpacing(6);
    m_panelLayout->addWidget(m_selector);
    panelScroll->setWidget(panelArea);
    row->addWidget(panelScroll, 1);

    // The sleeper is dereferenced here, so Options must carry a non-null one.
    m_overlay = new app::StatusOverlay(this, dismissAfter, *m_options.sleeper);
    m_overlay->setOnAction([this] {
        if (m_editor.inputs().onOpenLogs)
            m_editor.inputs().onOpenLogs();
    });
    // Set before the overlay's own signal is connected, so the starting status is not written back
    // to the editor.
    m_overlay->setStatus(editor.status());
    connect(&editor, &ConfigEditor::statusChanged, m_overlay,
            [this] { m_overlay->setStatus(m_editor.status()); });
    // The overlay clears a HUD or toast when its time is up.
    connect(m_overlay, &app::StatusOverlay::statusChanged, this,
            [this] { m_editor.setStatus(m_overlay->status()); });

    connect(&editor, &ConfigEditor::leftColumnWidthChanged, this, &ConfigTab::applyLeftColumnWidth);
    connect(&editor, &ConfigEditor::activePanelChanged, this, [this] {
        drawSelector();
        drawPanel();
        applyComposeForm();
    });
    connect(&editor, &ConfigEditor::formChanged, this, &ConfigTab::drawSelector);
    connect(&editor, &ConfigEditor::bucketChanged, this, &ConfigTab::drawSelector);
    applyLeftColumnWidth();
    drawSelector();
    drawPanel();
    applyComposeForm();
}

ConfigTab::~ConfigTab()
{
    // The editor may belong to the window's store and go before a page that waits for its
    // deferred deletion.
    if (!m_editorAlive)
        return;
    // Comes before setShown, so that no editor signal calls into a tab that is already being
    // destroyed.
    m_editor.disconnect(this);
    m_editor.setShown(false);
}

void ConfigTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_editor.setShown(true);
}

void ConfigTab::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_editor.setShown(false);
}

void ConfigTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applyComposeForm();
}

// Runs on each resize and panel change, but moves widgets only when the form really switches. The
// limit is exclusive: one pixel below composeStackWidth stacks the compose panel, and exactly that
// width keeps the columns side by side.
void ConfigTab::applyComposeForm()
{
    const bool compose = m_editor.activePanel() == EditorPanel::compose;
    // The compose panel narrows to its stacked form; the others keep their minimum width.
    m_panelScroll->setMinimumWidth(compose ? 0 : panelMinimumWidth);
    const bool stacked = compose && width() < composeStackWidth;
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    if (stacked) {
        // The lifecycle column goes first in the panel's own scrolling column.
        m_leftScroll->takeWidget();
        // takeWidget leaves the column without a parent; inserting it gives it one again, at index
        // 0 above the selector. The explicit show is needed because changing a widget's parent
        // hides it.
        m_panelLayout->insertWidget(0, m_leftColumn);
        m_leftColumn->show();
    } else {
        m_panelLayout->removeWidget(m_leftColumn);
        m_leftScroll->setWidget(m_leftColumn);
    }
    m_leftScroll->setVisible(!stacked);
    m_divider->setVisible(!stacked);
}

// The pixel width is truncated while the divider receives the full value: 300.7 gives a column of
// 300 pixels and a divider width of 300.7.
void ConfigTab::applyLeftColumnWidth()
{
    const double width = m_editor.leftColumnWidth();
    m_leftScroll->setFixedWidth(int(width));
    m_divider->setBoundWidth(width);
}

QList<QToolButton*> ConfigTab::panelButtons() const
{
    return m_panelButtons;
}

void ConfigTab::drawSelector()
{
    const QList<EditorPanel> panels = m_editor.availablePanels();
    const QColor accent = palette().color(QPalette::Highlight);
    const auto paint = [this, accent](QToolButton* button, EditorPanel panel) {
        const bool active = panel == m_editor.activePanel();
        button->setChecked(active);
        button->setIcon(SymbolView::icon(editorPanelSymbol(panel),
                                         active ? accent : palette().color(QPalette::ButtonText)));
    };
    // With the same panels on offer, only the checked state and icon colour are refreshed and the
    // buttons survive. The separator line is not in m_panelButtons, so index i means the same
    // panel in both lists.
    if (panels == m_selectorPanels) {
        const QList<QToolButton*> buttons = panelButtons();
        for (qsizetype i = 0; i < buttons.size() && i < panels.size(); ++i)
            paint(buttons[i], panels[i]);
        return;
    }
    // Rebuilt whole when the offered panels change (listed type, form type).
    m_selectorPanels = panels;
    m_panelButtons.clear();
    while (QLayoutItem* item = m_selectorLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A rebuild may be started by a click on one of these buttons, so they are deleted
            // later, not while their signal is still running. Hiding them first keeps them from
            // showing beside the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const EditorPanel panel : panels) {
        if (panel == EditorPanel::backup) {
            auto* line = new QFrame(m_selector);
            line->setFrameShape(QFrame::VLine);
            line->setFixedHeight(20);
            m_selectorLayout->addWidget(line);
        }
        auto* button = new QToolButton(m_selector);
        button->setObjectName(u"editorPanelButton-" + panelName(panel));
        button->setIconSize(QSize(20, 20));
        button->setToolTip(editorPanelTitle(panel));
        button->setAccessibleName(editorPanelTitle(panel));
        button->setCheckable(true);
        button->setAutoRaise(false);
        paint(button, panel);
        m_panelButtons.append(button);
        // The panel is captured by value, since the loop variable is gone when the click comes.
        // The compose selection moves first, so it is in place before the panel switches.
        connect(button, &QToolButton::clicked, this, [this, panel] {
            // Compose also moves the compose selection off the configuration file.
            if (panel == EditorPanel::compose)
                m_editor.landOnAComposeFile();
            m_editor.setActivePanel(panel);
        });
        m_selectorLayout->addWidget(button);
    }
    m_selectorLayout->addStretch(1);
}

// Only one panel exists at a time. The old one is deleted before the new one is made, so whatever
// must survive a switch has to live in the editor, not in the panel's widgets.
void ConfigTab::drawPanel()
{
    const EditorPanel active = m_editor.activePanel();
    // m_shownPanel has a meaning only once a panel exists, hence the test of m_panel first.
    if (m_panel && m_shownPanel == active)
        return;
    if (m_panel) {
        m_panelLayout->removeWidget(m_panel);
        delete m_panel.data();
    }
    m_shownPanel = active;
    m_panel = makePanel(active, m_panelLayout->parentWidget());
    // Appending keeps the panel below the selector and, in the stacked form, below the left column
    // too. The explicit show matters when the tab is already visible, since a child added then
    // stays hidden by default.
    m_panelLayout->addWidget(m_panel);
    m_panel->show();
}

// Each case must set widget, because it is dereferenced after the switch; a new EditorPanel value
// needs a case here and a name in panelName.
QWidget* ConfigTab::makePanel(EditorPanel panel, QWidget* parent)
{
    QWidget* widget = nullptr;
    switch (panel) {
    case EditorPanel::compose:
        widget = EditorPanels::make(m_options.panels.composeEditor, m_editor, parent);
        break;
    case EditorPanel::config:
        widget = new ConfigPanel(m_editor, m_options.desktop, parent);
        break;
    case EditorPanel::ports:
        widget = PanelLayouts::portsPanel(m_editor, parent);
        break;
    case EditorPanel::git:
        widget = PanelLayouts::gitPanel(m_editor, m_options.panels, parent);
        break;
    case EditorPanel::backup:
        widget = PanelLayouts::backupPanel(m_editor, parent);
        break;
    case EditorPanel::liveApp:
        widget = PanelLayouts::liveAppPanel(m_editor, parent);
        break;
    case EditorPanel::email:
        widget = PanelLayouts::emailPanel(m_editor, parent);
        break;
    }
    widget->setProperty("editorPanel", panelName(panel));
    return widget;
}
