#include "MenuBarView.h"

#include "SymbolView.h"
#include "ViewStyle.h"

#include "app/AppAppearance.h"
#include "app/RollupPresentation.h"
#include "core/Detach.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"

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

    m_runners->setSpacing(6);
    layout->addLayout(m_runners);
    layout->addWidget(makeDivider(this));

    auto* appearance = new QHBoxLayout;
    appearance->addWidget(new QLabel(QStringLiteral("Appearance"), this));
    m_appearancePicker->setObjectName(QStringLiteral("appearancePicker"));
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
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        if (key == AppAppearance::preferenceKey)
            showAppearance();
    });
    // `activated` comes only from the user, so showing the stored value never writes it.
    connect(m_appearancePicker, &QComboBox::activated, this,
            [this](int index) { AppAppearance::allCases().at(index).store(m_preferences); });

    showStatus();
    showRunners();
    showAppearance();
}

void MenuBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        refresh();
}

void MenuBarView::refresh()
{
    core::detach(m_model.refresh(), "menu-bar refresh");
}

void MenuBarView::showStatus()
{
    const RollupState overall = m_model.overall();
    const QColor tint = ViewStyle::tintColor(RollupPresentation::tint(overall), palette());
    m_statusSymbol->setSymbol(RollupPresentation::symbol(overall), tint);
    m_statusLabel->setText(m_model.serviceReachable() ? QStringLiteral("Guest running")
                                                      : QStringLiteral("Guest not reachable"));
    ViewStyle::setTextColor(m_statusLabel, tint);
}

void MenuBarView::showRunners()
{
    while (QLayoutItem* entry = m_runners->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    const QList<BucketSummary>& runners = m_model.buckets();
    if (runners.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No Runners yet"), this);
        empty->setObjectName(QStringLiteral("noRunnersLabel"));
        ViewStyle::setTextColor(empty, ViewStyle::secondaryColor(empty->palette()));
        m_runners->addWidget(empty);
        return;
    }
    for (const BucketSummary& runner : runners) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("runnerRow"));
        row->setProperty("bucketId", runner.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        const RollupState state = RollupPresentation::fromStateText(runner.state);
        auto* symbol = new SymbolView(
            RollupPresentation::symbol(state),
            ViewStyle::tintColor(RollupPresentation::tint(state), palette()), 12, row);
        symbol->setObjectName(QStringLiteral("runnerSymbol"));
        line->addWidget(symbol);
        auto* name = new QLabel(runner.name, row);
        name->setObjectName(QStringLiteral("runnerName"));
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name, 1);
        auto* port = new QLabel(
            sidebarPortLabel(runner.ports, m_model.reservedPortsByBucket().value(runner.id)), row);
        port->setObjectName(QStringLiteral("runnerPortLabel"));
        port->setFont(ViewStyle::fixedDigitsFont());
        ViewStyle::setTextColor(port, ViewStyle::secondaryColor(port->palette()));
        line->addWidget(port);
        m_runners->addWidget(row);
    }
}

void MenuBarView::showAppearance()
{
    m_appearancePicker->setCurrentIndex(
        static_cast<int>(AppAppearance::allCases().indexOf(AppAppearance::stored(m_preferences))));
}
