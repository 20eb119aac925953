/*
 * Builds the runtime page as one scrolling column of cards and keeps it in step with the models.
 * Signals from the runtime model, its move guard and the optional app model lead to refresh(),
 * which derives the presentation state once and sets texts, colours, visibility and enabled
 * buttons from it. The storage card and the content of the move panel are costlier: they are made
 * or dropped only when their condition flips. Start and Stop go to the runtime model, and the
 * auto-start box is tied to the preferences in both directions.
 */
#include "RuntimeView.h"

#include "core/Detach.h"
#include "hosting/GuestStorage.h"
#include "hosting/HostingStoredItems.h"
#include "hosting/RuntimeModel.h"
#include "hosting/views/ActivitySpinner.h"
#include "hosting/views/MemoryCard.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "storage/MoveGuard.h"
#include "widgets/RoundedCard.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

const QString RuntimeView::autoStartHelp =
    QStringLiteral("Each Runner has its own Auto start switch in its Configuration.");
const QString RuntimeView::dockerWarningText = QStringLiteral(
    "Docker isn't responding inside Ostrel — Runners may be unreachable (Terminal, public URLs) "
    "even though they show as running. Try Stop then Start; if it keeps happening, raise memory "
    "below.");

namespace {

const QColor green = ViewStyle::green();
const QColor orange = ViewStyle::orange();

QFont scaled(qreal factor, bool bold = false)
{
    // Works on a copy of the application font, so widgets with a factor keep their proportion to
    // it: 0.85 turns 10 pt into 8.5 pt.
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

void setColor(QWidget* widget, const QColor& color)
{
    // Changes one role in a copy of the widget's palette, so its other colours stay as they are.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QColor secondary(const QWidget* widget)
{
    return ViewStyle::secondaryColor(widget);
}

// An orange warning with its triangle, wrapping to show every line.
QWidget* warningLabel(const QString& objectName, QLabel** text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), orange, 12, row), 0,
        Qt::AlignTop);
    auto* label = ViewParts::plainLabel({}, row);
    label->setWordWrap(true);
    label->setFont(scaled(0.85));
    setColor(label, orange);
    layout->addWidget(label, 1);
    // The row is returned so that the caller can show and hide text and triangle together; the
    // label goes out separately for callers that set its text. Null is allowed for those that do
    // not need it.
    if (text)
        *text = label;
    return row;
}

} // namespace

RuntimeView::RuntimeView(hosting::RuntimeModel& model, AppModel* appModel, Options options,
                         QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_appModel(appModel)
    , m_options(std::move(options))
{
    // The memory card, the auto-start box and the change signal below all use the preferences, so
    // the caller has to supply them and keep them alive as long as this page.
    Q_ASSERT(m_options.preferences);
    setObjectName(QStringLiteral("RuntimeView"));
    // Has to be settled before the move panel is built, as rebuildMovePanel() passes the folder
    // on.
    if (m_options.baseDir.isEmpty())
        m_options.baseDir =
            hosting::GuestStorage::projectDir(platform::Paths::applicationSupport());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("runtimeScroll"));
    // Lets the page follow the size of the viewport; otherwise it would keep its own size when the
    // window changes.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 24);
    m_content = new QWidget(page);
    m_content->setMaximumWidth(900);
    pageLayout->addWidget(m_content, 1, Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(page);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(18);

    // 1. The state card.
    auto* card = new RoundedCard(0.35, m_content);
    card->setObjectName(QStringLiteral("stateCard"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(14);
    auto* header = new QHBoxLayout;
    // The spinner and the mark share the place before the title: refresh() shows exactly one of
    // them.
    m_spinner = new hosting::ActivitySpinner(card);
    m_spinner->setObjectName(QStringLiteral("hostingSpinner"));
    m_spinner->setFixedSize(16, 16);
    m_mark = new SymbolView(QStringLiteral("circle"), secondary(this), 12, card);
    m_mark->setObjectName(QStringLiteral("hostingMark"));
    m_title = new QLabel(card);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("hostingTitle"));
    m_title->setFont(scaled(1.0, true));
    m_start = new QPushButton(QStringLiteral("Start"), card);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_start->setDefault(true); // the prominent style
    m_stop = new QPushButton(QStringLiteral("Stop"), card);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    header->addWidget(m_spinner);
    header->addWidget(m_mark);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_start);
    header->addWidget(m_stop);
    cardColumn->addLayout(header);
    m_lastError = new QLabel(card);
    m_lastError->setTextFormat(Qt::PlainText);
    m_lastError->setObjectName(QStringLiteral("hostingLastError"));
    m_lastError->setWordWrap(true);
    m_lastError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setColor(m_lastError, Qt::red);
    cardColumn->addWidget(m_lastError);
    m_securityWarning =
        warningLabel(QStringLiteral("securityWarning"), &m_securityWarningText, card);
    cardColumn->addWidget(m_securityWarning);
    // This warning's text is fixed, so the label is needed only here and just the row is kept for
    // refresh().
    QLabel* dockerText = nullptr;
    m_dockerWarning = warningLabel(QStringLiteral("dockerWarning"), &dockerText, card);
    dockerText->setText(dockerWarningText);
    cardColumn->addWidget(m_dockerWarning);
    m_description = new QLabel(card);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setObjectName(QStringLiteral("hostingDescription"));
    m_description->setWordWrap(true);
    setColor(m_description, secondary(this));
    cardColumn->addWidget(m_description);
    auto* divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    cardColumn->addWidget(divider);
    m_autoStart =
        new QCheckBox(QStringLiteral("Start Ostrel automatically when the app opens"), card);
    m_autoStart->setObjectName(QStringLiteral("autoStartSwitch"));
    m_autoStart->setToolTip(autoStartHelp);
    // Set before toggled is connected, so that showing the stored value does not write it back.
    m_autoStart->setChecked(autoStartHosting());
    cardColumn->addWidget(m_autoStart);
    m_column->addWidget(card);

    // 2. The memory card.
    auto* memory =
        new hosting::MemoryCard(*m_options.preferences, m_options.hostMemoryBytes, m_content);
    memory->setObjectName(QStringLiteral("memoryCard"));
    hosting::bindRuntime(memory, &m_model);
    m_column->addWidget(memory);

    // 3. The storage card (while online, with a Runner model), in its slot.
    m_storageSlot = new QWidget(m_content);
    m_storageSlot->setObjectName(QStringLiteral("storageCardSlot"));
    auto* slotLayout = new QVBoxLayout(m_storageSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_storageSlot);

    // 4. The storage-location panel.
    if (m_options.storageMoveView) {
        // Without a factory for its content there is no panel at all, which is why refresh() tests
        // m_movePanel first.
        auto* panel = new RoundedCard(0.35, m_content);
        panel->setObjectName(QStringLiteral("storageMovePanel"));
        auto* panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(16, 16, 16, 16);
        // Panel and layout must be in place before the rebuild, which adds the content to this
        // panel's layout.
        m_movePanel = panel;
        rebuildMovePanel();
        m_column->addWidget(panel);
    }

    // 5. The service error banner.
    m_bannerCard = new RoundedCard(0.20, m_content);
    m_bannerCard->setObjectName(QStringLiteral("serviceErrorBanner"));
    auto* bannerLayout = new QVBoxLayout(m_bannerCard);
    bannerLayout->setContentsMargins(16, 16, 16, 16);
    m_banner = new QLabel(m_bannerCard);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setObjectName(QStringLiteral("serviceErrorText"));
    m_banner->setWordWrap(true);
    m_banner->setFont(scaled(0.85));
    setColor(m_banner, Qt::red);
    bannerLayout->addWidget(m_banner);
    m_column->addWidget(m_bannerCard);
    // Takes up the spare height, so the cards stay together at the top.
    m_column->addStretch(1);

    connect(m_start, &QPushButton::clicked, this, [this] { m_model.start(); });
    connect(m_stop, &QPushButton::clicked, this,
            [this] { core::detach(m_model.stop(), "stopping Ostrel"); });
    // No endless loop with the handler below: ticking the box writes true, the change report sets
    // the box to true again, and a check box emits toggled only when its value really changes.
    connect(m_autoStart, &QCheckBox::toggled, this,
            [this](bool on) { hosting::autoStartSetting().write(*m_options.preferences, on); });
    // Keeps the box right when the setting is changed from somewhere else; other keys are ignored.
    connect(m_options.preferences, &platform::Preferences::changed, this,
            [this](const QString& key) {
                if (key == hosting::autoStartSetting().key)
                    m_autoStart->setChecked(autoStartHosting());
            });

    using hosting::RuntimeModel;
    // Several of these may fire for one transition. That is harmless, as refresh() reads the
    // current values each time and does not depend on which signal came or in what order.
    connect(&m_model, &RuntimeModel::stateTextChanged, this, &RuntimeView::refresh);
    connect(&m_model, &RuntimeModel::isRunningChanged, this, &RuntimeView::refresh);
    connect(&m_model, &RuntimeModel::shellReadyChanged, this, &RuntimeView::refresh);
    connect(&m_model, &RuntimeModel::lastErrorChanged, this, &RuntimeView::refresh);
    connect(&m_model, &RuntimeModel::securityWarningChanged, this, &RuntimeView::refresh);
    connect(&m_model.moveGuard(), &storage::MoveGuard::isMovingChanged, this,
            &RuntimeView::refresh);
    // The app model is optional. Without it the Docker warning, the storage card and the error
    // banner stay hidden.
    if (m_appModel) {
        connect(m_appModel, &AppModel::serviceReachableChanged, this, &RuntimeView::refresh);
        connect(m_appModel, &AppModel::healthChanged, this, &RuntimeView::refresh);
        connect(m_appModel, &AppModel::lastErrorChanged, this, &RuntimeView::refresh);
    }
    // Brings the widgets, which have no state of their own yet, to the current one; the signals
    // tell only of later changes.
    refresh();
}

OstrelPresentationState RuntimeView::presentationState() const
{
    return ostrelPresentationState(m_model, m_appModel.data());
}

bool RuntimeView::autoStartHosting() const
{
    return hosting::autoStartSetting().read(*m_options.preferences);
}

void RuntimeView::refresh()
{
    const OstrelPresentationState state = presentationState();
    // The three states in between, where something is under way and the spinner replaces the mark.
    const bool busy = state == OstrelPresentationState::launching ||
                      state == OstrelPresentationState::startingService ||
                      state == OstrelPresentationState::stopping;
    m_spinner->setVisible(busy);
    m_mark->setVisible(!busy);
    // Only online is green and filled. The mark is set even while the spinner hides it, so it is
    // right when it comes back.
    if (state == OstrelPresentationState::online)
        m_mark->setSymbol(QStringLiteral("circle.fill"), green);
    else
        m_mark->setSymbol(QStringLiteral("circle"), secondary(this));
    m_title->setText(ostrelPresentationTitle(state));
    setColor(m_title, state == OstrelPresentationState::online ? green : secondary(this));

    const bool moving = m_model.moveGuard().isMoving();
    // Only a fully stopped Ostrel can be started: with shutdownUnconfirmed the button stays off
    // although nothing is online. A storage move blocks it as well, and the tooltip then tells
    // why; the empty string removes that tooltip again.
    m_start->setEnabled(state == OstrelPresentationState::stopped && !moving);
    m_start->setToolTip(moving ? storage::MoveGuard::blockedMessage : QString());
    // Asked of the model and not derived from the state, so the model alone decides when stopping
    // is possible.
    m_stop->setEnabled(m_model.canStop());

    const std::optional<QString>& error = m_model.lastError();
    // Without an error the label is hidden and emptied too, so no old message is left behind. The
    // security warning below works the same way.
    m_lastError->setVisible(error.has_value());
    m_lastError->setText(error.value_or(QString()));
    const std::optional<QString>& warning = m_model.securityWarning();
    m_securityWarning->setVisible(warning.has_value());
    m_securityWarningText->setText(warning.value_or(QString()));
    // The null test comes first, as health() is read through the pointer.
    m_dockerWarning->setVisible(m_appModel && showsDockerWarning(state, m_appModel->health()));
    m_description->setText(ostrelPresentationDescription(state));

    refreshStorageCard(state);
    // Compares with the value the panel was last built for. Rebuilding on every refresh would
    // throw away what the user is doing in the panel each time, say, the state text changes.
    if (m_movePanel && m_model.isRunning() != m_movePanelRunning)
        rebuildMovePanel();

    const bool banner =
        m_appModel && showsServiceErrorBanner(m_appModel->lastError(), m_model.isRunning(),
                                              m_appModel->serviceReachable());
    m_bannerCard->setVisible(banner);
    // The error is dereferenced only when the banner shows, so showsServiceErrorBanner() must
    // answer true only if there is an error.
    m_banner->setText(banner ? userFriendlyOstrelError(*m_appModel->lastError()) : QString());
}

void RuntimeView::rebuildMovePanel()
{
    // The panel offers what fits whether hosting runs: it is made anew when that changes.
    m_movePanelRunning = m_model.isRunning();
    // Hidden and unparented at once so that old and new content never share the panel, but
    // destroyed only later, because the call may have come from a signal of that very content.
    if (m_movePanelContent) {
        m_movePanelContent->hide();
        m_movePanelContent->setParent(nullptr);
        m_movePanelContent->deleteLater();
    }
    StorageMoveOptions move;
    // A snapshot that decides what the panel offers, whereas isHostingLive asks again at the
    // moment it is called. The two differ if hosting starts after the panel was built.
    move.hostingRunning = m_movePanelRunning;
    move.isHostingLive = [weak = QPointer<hosting::RuntimeModel>(&m_model)] {
        // A model that is gone counts as live: when the answer cannot be known, the panel is told
        // that hosting may still be running.
        return !weak || weak->isRunning();
    };
    move.baseDir = m_options.baseDir;
    m_movePanelContent = m_options.storageMoveView(move);
    // Adding it to the layout makes the panel its parent and so its owner.
    m_movePanel->layout()->addWidget(m_movePanelContent);
}

void RuntimeView::refreshStorageCard(OstrelPresentationState state)
{
    // Needs an app model, a factory and the online state together; the dereference of m_appModel
    // below rests on this.
    const bool wanted =
        m_appModel && m_options.storageCard && state == OstrelPresentationState::online;
    // Acts only on a change. Wanted and present, or unwanted and absent, does nothing, so a card
    // on screen survives repeated refreshes.
    if (wanted && !m_storageCard) {
        m_storageCard = m_options.storageCard(*m_appModel);
        m_storageCard->setParent(m_storageSlot);
        m_storageSlot->layout()->addWidget(m_storageCard);
    } else if (!wanted && m_storageCard) {
        m_storageCard->deleteLater();
        // Cleared at once although the card is destroyed later, so that the slot hides now and a
        // quick return to online makes a new card.
        m_storageCard = nullptr;
    }
    // An empty slot that stayed visible would still cost the column's spacing of 18, leaving a
    // double gap after the memory card.
    m_storageSlot->setVisible(m_storageCard != nullptr);
}
