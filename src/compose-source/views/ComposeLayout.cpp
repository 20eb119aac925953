/*
 * Builds both arrangements of the compose screen once and moves the same panel and editor column
 * between them as the width changes. A resize only stores the new width in ComposeEditorState; its
 * composeLayoutWidthChanged signal leads to applyLayout, which asks isWideLayout and rearranges
 * when the answer differs. The left column's width travels in a similar way, from the divider
 * through ConfigEditor to applyLeftWidth. The overlay and the editor pass their status to each
 * other, with one signal for each direction.
 */
#include "ComposeLayout.h"

#include "ComposeEditorView.h"

#include "widgets/ResizableDivider.h"
#include "widgets/StatusOverlay.h"
#include "compose-source/ComposeEditorState.h"
#include "runner-detail/ConfigEditor.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int standardInset = 16;
constexpr int wideEditorMinHeight = 380;
constexpr int narrowEditorMinHeight = 280;

// Resizable content follows the viewport's width, and with the horizontal bar off, whatever cannot
// shrink or wrap to that width is cut off at the edge.
QScrollArea* scrollArea(QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return area;
}

// A holder that insets `content` on every side and keeps it at the top.
QWidget* inset(QWidget* content)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(standardInset, standardInset, standardInset, standardInset);
    layout->addWidget(content);
    return holder;
}

} // namespace

// The panel and column start without a parent; the applyLayout call that ends the constructor
// places them in a form, whose widget tree then owns them.
ComposeLayout::ComposeLayout(ConfigEditor& editor, const ComposeFrameParts& frame,
                             core::Sleeper& sleeper, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_panel(new ComposePanel(editor, frame))
    , m_column(new ComposeEditorView(editor, frame, wideEditorMinHeight))
{
    setObjectName(QStringLiteral("composeEditorLayout"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_wideForm = new QWidget(this);
    auto* row = new QHBoxLayout(m_wideForm);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_leftScroll = scrollArea(m_wideForm);
    m_leftScroll->setObjectName(QStringLiteral("composeLeftColumn"));
    row->addWidget(m_leftScroll, 0, Qt::AlignTop);
    m_leftScroll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_divider = new ResizableDivider(editor.leftColumnWidth(), ConfigEditor::minimumLeftColumnWidth,
                                     ConfigEditor::maximumLeftColumnWidth, m_wideForm);
    row->addWidget(m_divider);
    m_rightScroll = scrollArea(m_wideForm);
    row->addWidget(m_rightScroll, 1);
    layout->addWidget(m_wideForm);

    m_narrowScroll = scrollArea(this);
    m_narrowScroll->setObjectName(QStringLiteral("composeNarrowForm"));
    m_narrowContent = new QWidget;
    auto* stack = new QVBoxLayout(m_narrowContent);
    stack->setContentsMargins(standardInset, standardInset, standardInset, standardInset);
    stack->setSpacing(12);
    m_narrowScroll->setWidget(m_narrowContent);
    layout->addWidget(m_narrowScroll);

    connect(m_divider, &ResizableDivider::widthChanged, this,
            [this](double width) { m_editor.setLeftColumnWidth(width); });
    connect(&editor, &ConfigEditor::leftColumnWidthChanged, this, &ComposeLayout::applyLeftWidth);
    ComposeEditorState& state = editor.part<ComposeEditorState>();
    connect(&state, &ComposeEditorState::composeLayoutWidthChanged, this,
            &ComposeLayout::applyLayout);

    m_overlay = new app::StatusOverlay(this, 1.5, sleeper);
    m_overlay->setStatus(editor.status());
    // The inputs are looked up when the action fires, so a handler set after construction is still
    // found, and an empty one does nothing.
    m_overlay->setOnAction([target = &editor] {
        if (target->inputs().onOpenLogs)
            target->inputs().onOpenLogs();
    });
    connect(&editor, &ConfigEditor::statusChanged, this,
            [this] { m_overlay->setStatus(m_editor.status()); });
    // The overlay clears a card once its time is up: the editor's status follows.
    connect(m_overlay, &app::StatusOverlay::statusChanged, this,
            [this] { m_editor.setStatus(m_overlay->status()); });

    applyLeftWidth();
    applyLayout();
}

void ComposeLayout::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_editor.part<ComposeEditorState>().setComposeLayoutWidth(event->size().width());
}

void ComposeLayout::applyLeftWidth()
{
    const double width = m_editor.leftColumnWidth();
    m_divider->setBoundWidth(width);
    // The divider keeps the fractional width while the scroll area truncates it: 300.7 becomes
    // 300.
    m_leftScroll->setFixedWidth(int(width));
}

void ComposeLayout::applyLayout()
{
    const bool wide = m_editor.part<ComposeEditorState>().isWideLayout();
    // m_wide starts out true, so without m_laidOut a first pass that is already wide would return
    // here and leave both forms empty.
    if (m_laidOut && wide == m_wide)
        return;
    m_laidOut = true;
    m_wide = wide;
    // Take both out of wherever they stand, then place them for this form.
    auto takeOut = [](QScrollArea* area) {
        if (QWidget* holder = area->takeWidget()) {
            holder->deleteLater();
        }
    };
    // Both widgets must leave their parents before takeOut runs: it deletes the old inset holders,
    // and a panel or column still inside would go with them. On the first pass, or coming from the
    // narrow form, the scroll areas are empty and takeOut does nothing.
    m_panel->setParent(nullptr);
    m_column->setParent(nullptr);
    takeOut(m_leftScroll);
    takeOut(m_rightScroll);
    auto* stack = static_cast<QVBoxLayout*>(m_narrowContent->layout());
    if (wide) {
        m_leftScroll->setWidget(inset(m_panel));
        QWidget* right = inset(m_column);
        static_cast<QVBoxLayout*>(right->layout())->addStretch(0);
        m_rightScroll->setWidget(right);
        m_column->setEditorMinimumHeight(wideEditorMinHeight);
    } else {
        stack->addWidget(m_panel);
        stack->addWidget(m_column);
        stack->addStretch(1);
        m_column->setEditorMinimumHeight(narrowEditorMinHeight);
    }
    if (wide) {
        // The stack's stretch goes with the narrow form.
        while (QLayoutItem* item = stack->takeAt(0))
            delete item;
    }
    m_wideForm->setVisible(wide);
    m_narrowScroll->setVisible(!wide);
    // Changing a widget's parent hides it, so both need an explicit show after the move.
    m_panel->show();
    m_column->show();
    m_overlay->setStatus(m_editor.status());
}
