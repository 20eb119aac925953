/*
 * Builds the tray panel and keeps its status line, Runner rows and appearance picker in step with
 * the Runner model and the preferences. Their change signals lead to the show methods, which read
 * the current values afresh instead of taking them from the signal. User actions go the other way:
 * to a model refresh, a stored preference or a signal for the owner. The Runner rows are compared
 * with the lines shown last, so that only rows that differ are touched.
 */
#include "MenuBarView.h"

#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include "app/AppAppearance.h"
#include "core/Detach.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "runners/RollupPresentation.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

QFrame* makeDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

MenuBarView::MenuBarView(AppModel& model, platform::Preferences& preferences, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_preferences(preferences)
    , m_statusSymbol(new SymbolView(QString(), QColor(), 14, this))
    , m_statusLabel(new QLabel(this))
    , m_runners(new QVBoxLayout)
    , m_appearancePicker(new QComboBox(this))
{
    setObjectName(QStringLiteral("menuBarView"));
    // Only the height follows the content, so a long Runner name cannot widen the panel.
    setFixedWidth(260);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    auto* status = new QHBoxLayout;
    m_statusSymbol->setObjectName(QStringLiteral("statusSymbol"));
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setFont(ViewStyle::headlineFont());
    status->addWidget(m_statusSymbol);
    status->addWidget(m_statusLabel, 1);
    layout->addLayout(status);
    layout->addWidget(makeDivider(this));

    // The rows have a layout of their own, so they can come and go later without moving from their
    // place between the dividers.
    m_runners->setSpacing(6);
    layout->addLayout(m_runners);
    layout->addWidget(makeDivider(this));

    auto* appearance = new QHBoxLayout;
    appearance->addWidget(new QLabel(QStringLiteral("Appearance"), this));
    m_appearancePicker->setObjectName(QStringLiteral("appearancePicker"));
    // Items are added in the order of allCases(), so a picker index is also an index into that
    // list; storing a choice and showing the stored one both depend on this.
    for (AppAppearance option : AppAppearance::allCases())
        m_appearancePicker->addItem(option.label(), option.rawValue());
    appearance->addWidget(m_appearancePicker, 1);
    layout->addLayout(appearance);
    layout->addWidget(makeDivider(this));

    const auto addButton = [this, layout](const QString& title, const char* name) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFlat(true);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 4px;"));
        layout->addWidget(button);
        return button;
    };
    connect(addButton(QStringLiteral("Open Tarnwick\u2026"), "openButton"), &QPushButton::clicked,
            this, &MenuBarView::openRequested);
    connect(addButton(QStringLiteral("Refresh"), "refreshButton"), &QPushButton::clicked, this,
            &MenuBarView::refresh);
    connect(addButton(QStringLiteral("Quit"), "quitButton"), &QPushButton::clicked, this,
            &MenuBarView::quitRequested);

    connect(&m_model, &AppModel::serviceReachableChanged, this, &MenuBarView::showStatus);
    connect(&m_model, &AppModel::overallChanged, this, &MenuBarView::showStatus);
    connect(&m_model, &AppModel::bucketsChanged, this, &MenuBarView::showRunners);
    connect(&m_model, &AppModel::reservedPortsByBucketChanged, this, &MenuBarView::showRunners);
    // The signal reports a change of any preference, so other keys are filtered out here.
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        if (key == AppAppearance::setting().key)
            showAppearance();
    });
    // `activated` comes only from the user, so showing the stored value never writes it.
    connect(m_appearancePicker, &QComboBox::activated, this,
            [this](int index) { AppAppearance::allCases().at(index).store(m_preferences); });

    // The signals tell only of later changes; what the model and preferences already hold has to
    // be read once here.
    showStatus();
    showRunners();
    showAppearance();
}

void MenuBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a window is restored; only
    // a show made by the application starts a refresh. The panel appears at once with what it has,
    // and new data arrives through the model's signals.
    if (!event->spontaneous())
        refresh();
}

void MenuBarView::refresh()
{
    core::detach(m_model.refresh(), "menu-bar refresh");
}

// The symbol and the colour follow the overall state, the text follows only whether the service is
// reachable, so both signals lead here.
void MenuBarView::showStatus()
{
    const RollupState overall = m_model.overall();
    const QColor tint = ViewStyle::tintColor(RollupPresentation::tint(overall), palette());
    m_statusSymbol->setSymbol(RollupPresentation::symbol(overall), tint);
    m_statusLabel->setText(m_model.serviceReachable() ? QStringLiteral("Guest running")
                                                      : QStringLiteral("Guest not reachable"));
    ViewStyle::setTextColor(m_statusLabel, tint);
}

// The symbol, name and port are children of the row, so deleting the row removes all of them. The
// line is still blank when returned; showRunnerLine() fills it.
MenuBarView::RunnerLineWidgets MenuBarView::makeRunnerLine()
{
    RunnerLineWidgets widgets{};
    widgets.row = new QWidget(this);
    widgets.row->setObjectName(QStringLiteral("runnerRow"));
    auto* line = new QHBoxLayout(widgets.row);
    line->setContentsMargins(0, 0, 0, 0);
    widgets.symbol = new SymbolView(QString(), QColor(), 12, widgets.row);
    widgets.symbol->setObjectName(QStringLiteral("runnerSymbol"));
    line->addWidget(widgets.symbol);
    // A long name ends in "…" before the port.
    widgets.name = new app::LineLimitedLabel(1, widgets.row);
    widgets.name->setObjectName(QStringLiteral("runnerName"));
    line->addWidget(widgets.name, 1);
    widgets.port = new QLabel(widgets.row);
    widgets.port->setObjectName(QStringLiteral("runnerPortLabel"));
    widgets.port->setFont(ViewStyle::fixedDigitsFont());
    ViewStyle::setTextColor(widgets.port, ViewStyle::secondaryColor(widgets.port->palette()));
    line->addWidget(widgets.port);
    return widgets;
}

void MenuBarView::showRunnerLine(const RunnerLineWidgets& widgets, const RunnerLine& line)
{
    // Rows are reused by position, so the id must be set again along with the texts: the same row
    // can stand for another Runner after a change.
    widgets.row->setProperty("bucketId", line.id);
    widgets.symbol->setSymbol(line.symbol, line.tint);
    widgets.name->setFullText(line.name);
    widgets.port->setText(line.port);
}

// Works in two steps: first the wanted lines are computed as plain values, then the widgets are
// brought to match them.
void MenuBarView::showRunners()
{
    const QList<BucketSummary>& runners = m_model.buckets();
    QList<RunnerLine> lines;
    lines.reserve(runners.size());
    for (const BucketSummary& runner : runners) {
        const RollupState state = RollupPresentation::fromStateText(runner.state);
        // Each line holds its finished symbol, colour and port text, so comparing two lines tells
        // whether anything visible differs. A Runner without a reserved port entry gets a default
        // value from value().
        lines.append(
            {runner.id, runner.displayName(), RollupPresentation::symbol(state),
             ViewStyle::tintColor(RollupPresentation::tint(state), palette()),
             sidebarPortLabel(runner.ports, m_model.reservedPortsByBucket().value(runner.id))});
    }
    // A change that alters no line (an equal port entry stored again) leaves the panel alone.
    if (m_shownLines == lines)
        return;
    // Before the first call m_shownLines holds no list at all, which is not equal to an empty
    // list; so a start without Runners still gets past the comparison and shows the note. The old
    // lines are copied because the next statement overwrites them.
    const QList<RunnerLine> before = m_shownLines.value_or(QList<RunnerLine>{});
    m_shownLines = lines;

    if (lines.isEmpty()) {
        for (const RunnerLineWidgets& widgets : std::as_const(m_lineWidgets))
            delete widgets.row;
        // The entries point at widgets just deleted, so they must go before the next call counts
        // or fills rows.
        m_lineWidgets.clear();
        if (!m_emptyNote) {
            m_emptyNote = new QLabel(QStringLiteral("No Runners yet"), this);
            m_emptyNote->setObjectName(QStringLiteral("noRunnersLabel"));
            ViewStyle::setTextColor(m_emptyNote, ViewStyle::secondaryColor(m_emptyNote->palette()));
            m_runners->addWidget(m_emptyNote);
        }
        return;
    }
    delete m_emptyNote;
    // Reset so that the next empty list makes a new note.
    m_emptyNote = nullptr;
    // Lines keep their widgets by position; only the text of a changed line is set.
    while (m_lineWidgets.size() > lines.size())
        delete m_lineWidgets.takeLast().row;
    // Rows from this index on are new and blank, and need filling whatever the old lines say.
    const qsizetype kept = m_lineWidgets.size();
    while (m_lineWidgets.size() < lines.size()) {
        m_lineWidgets.append(makeRunnerLine());
        m_runners->addWidget(m_lineWidgets.last().row);
    }
    // Going from A, B to A, C, D keeps two rows: the first is left alone, the second is rewritten
    // and the third is new. Going from A, B, C to B, C drops the last row and rewrites both
    // others. The check against before.size() comes ahead of before[i] to keep the index in range.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (i >= kept || i >= before.size() || before[i] != lines[i])
            showRunnerLine(m_lineWidgets[i], lines[i]);
}

void MenuBarView::showAppearance()
{
    // A stored value not found in the list would give -1, which leaves the picker with no
    // selection.
    m_appearancePicker->setCurrentIndex(
        static_cast<int>(AppAppearance::allCases().indexOf(AppAppearance::stored(m_preferences))));
}
