/*
 * Builds the sidebar's widgets once, in the constructor, and from then on brings them up to date
 * by reading the models and the window state again. Signals from the models and the state lead to
 * refresh(), which works out the hosting state and passes it to the Hosting rows, the placeholder,
 * the Runner list and the link picker, in that order. Clicks travel the other way: a handler
 * writes a selection or a flag to the window state, and the state's change signal brings the
 * redraw. Runner rows are made and bound by a lazy list through two callbacks, both fed by
 * rowModel(). Rows are therefore looked up through the list each time and not held in the view.
 */
#include "SidebarView.h"

#include "widgets/LazyRowList.h"
#include "LinkPickerPopover.h"
#include "SidebarActionPill.h"
#include "SidebarRunnerRow.h"
#include "SidebarWidgets.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "app/LogsSupported.h"
#include "app/MainWindowState.h"
#include "app/RunnerLinks.h"
#include "hosting/RuntimeModel.h"
#include "platform/WebLinks.h"
#include "runners/AppModel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

using app::SidebarSelection;
using LEDState = LiveAppBackendTruthLogic::LEDState;

namespace {

// Makes a label owned by `parent`; the caller still has to add it to a layout. The colour is
// worked out from the label's own palette, so the label has to exist first.
QLabel* sectionHeader(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    QFont font = ViewStyle::captionFont();
    font.setBold(true);
    label->setFont(font);
    ViewStyle::setTextColor(label, ViewStyle::secondaryColor(label->palette()));
    label->setContentsMargins(8, 10, 8, 2);
    return label;
}

// The hosting rows, in order, with what a click selects; the first is always available.
struct HostingRowSpec {
    // Points at a string literal, so copies of the struct can share it without owning it.
    const char* objectName;
    sidebar::SidebarRow::Look look;
    SidebarSelection selection;
};

// Built anew on each call: once to make the rows and again in each showHosting(), which pairs row
// i with entry i. The order must therefore be the same in every call, and no entry may be left out
// depending on state.
std::vector<HostingRowSpec> hostingRowSpecs()
{
    const QColor secondary; // invalid: the row takes the secondary colour
    const QColor blue = sidebar::blueColor();
    return {
        {"ostrelRow",
         {QStringLiteral("server.rack"), secondary, QStringLiteral("Ostrel"),
          QStringLiteral("Secure your Runners"), 0, -1},
         SidebarSelection::runtime()},
        {"mcpServerRow",
         {QStringLiteral("puzzlepiece.extension"),
          secondary,
          QStringLiteral("MCP Server"),
          {},
          18,
          8},
         SidebarSelection::mcpServer()},
        {"activityLogRow",
         {QStringLiteral("list.bullet.rectangle"),
          secondary,
          QStringLiteral("Activity Log"),
          {},
          18,
          8},
         SidebarSelection::activityLog()},
        {"terminalRow",
         {QStringLiteral("terminal"), secondary, QStringLiteral("Terminal"), {}, 18, -1},
         SidebarSelection::terminal()},
        {"velmoraRow",
         {QStringLiteral("bolt.horizontal.circle.fill"), blue, QStringLiteral("Velmora"),
          QStringLiteral("Public URL to Runners on your computer"), 0, -1},
         SidebarSelection::velmora()},
        {"emailRow",
         {QStringLiteral("envelope.fill"), blue, QStringLiteral("Email"), {}, 24, 8},
         SidebarSelection::velmoraEmail()},
    };
}

// Counted from zero in hostingRowSpecs(): Ostrel 0, MCP Server 1, Activity Log 2, Terminal 3. A
// row added or moved above the Terminal needs this number changed too, or another row is shown and
// hidden by the terminal grant.
constexpr int terminalRowIndex = 3;

QColor statusDotColor(OstrelPresentationState state, const QPalette& palette)
{
    // There is no default label, so a compiler that checks switches can point out a newly added
    // state; until it is handled, such a state falls through to the secondary colour, as stopped
    // does.
    switch (state) {
    case OstrelPresentationState::launching:
    case OstrelPresentationState::startingService:
    case OstrelPresentationState::stopping:
        return ViewStyle::tintColor(RollupTint::orange, palette);
    case OstrelPresentationState::online:
        return ViewStyle::tintColor(RollupTint::green, palette);
    case OstrelPresentationState::shutdownUnconfirmed:
        return ViewStyle::tintColor(RollupTint::red, palette);
    case OstrelPresentationState::stopped:
        break;
    }
    return ViewStyle::secondaryColor(palette);
}

} // namespace

// The widgets are made first, then the signals are connected, and refresh() runs last, because it
// dereferences the status dot, the Runner list, the notice and the picker without checking them.
SidebarView::SidebarView(AppModel& model, hosting::RuntimeModel& runtime, VelmoraModel& account,
                         ProtectionModel& protection, app::MainWindowState& state,
                         platform::Desktop& desktop, Options options, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_runtime(runtime)
    , m_account(account)
    , m_protection(protection)
    , m_state(state)
    , m_desktop(desktop)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("sidebar"));
    setWindowTitle(QStringLiteral("Buckets")); // the list's navigation title
    setMinimumWidth(sidebarMinimumWidth);
    setMaximumWidth(sidebarMaximumWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("sidebarList"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which the rows need since the horizontal
    // scroll bar is switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(6, 0, 6, 8);
    list->setSpacing(2);
    scroll->setWidget(content);

    // Each build step appends to the same layout, so the order of these calls is the order on
    // screen: Hosting, the Runners header, placeholder, rows, notice, Design.
    buildHostingSection(list);
    buildRunnersHeader(list);
    // An empty layout that holds the placeholder's position between the header and the rows.
    // showPlaceholder() fills and empties it later without having to know an index in the outer
    // layout.
    m_placeholderHost = new QVBoxLayout;
    list->addLayout(m_placeholderHost);
    // The first callback makes a row already bound to its Runner; the second binds an existing row
    // to an index again and counts it only if apply() reports a change. The cast in the second is
    // sound because the first makes nothing but SidebarRunnerRow objects.
    m_runnerList = new LazyRowList(
        [this](int index, QWidget* host) -> QWidget* {
            ++m_rowsBuilt;
            return new SidebarRunnerRow(rowModel(index), m_state, m_desktop, host);
        },
        [this](QWidget* row, int index) {
            if (static_cast<SidebarRunnerRow*>(row)->apply(rowModel(index)))
                ++m_rowsUpdated;
        },
        content);
    m_runnerList->setObjectName(QStringLiteral("runnerList"));
    m_runnerList->setSpacing(2);
    m_runnerList->setScrollArea(scroll);
    m_runnerList->hide();
    list->addWidget(m_runnerList);
    // What the guest's list held that is not shown (ids listed twice, Runners past the cap).
    m_listNotice = ViewStyle::makeCaption(QString(), content);
    m_listNotice->setObjectName(QStringLiteral("runnerListNotice"));
    m_listNotice->setWordWrap(true);
    // Keeps characters that look like markup from being rendered as rich text.
    m_listNotice->setTextFormat(Qt::PlainText);
    m_listNotice->setContentsMargins(8, 2, 8, 4);
    m_listNotice->hide();
    list->addWidget(m_listNotice);
    buildDesignSection(list);
    // Takes up the spare height, so that the sections stay together at the top when the list is
    // short.
    list->addStretch(1);

    m_picker = new LinkPickerPopover(this);
    connect(m_picker, &LinkPickerPopover::chosen, this, &SidebarView::linkChosen);
    // The state is cleared only if it still names the Runner whose picker went away. If it has
    // moved from Runner A to Runner B, a dismissal reported for A must not cancel the request for
    // B.
    connect(m_picker, &LinkPickerPopover::dismissed, this, [this](const QString& bucketId) {
        if (m_state.openLinkPickerFor() == bucketId)
            m_state.setOpenLinkPickerFor(std::nullopt);
    });

    // Every observed input redraws what depends on it.
    const auto redraw = [this] { refresh(); };
    // Passing `this` as the context ends each connection together with the view, so the captured
    // pointer is not used after it.
    connect(&m_runtime, &hosting::RuntimeModel::stateTextChanged, this, redraw);
    connect(&m_runtime, &hosting::RuntimeModel::isRunningChanged, this, redraw);
    connect(&m_runtime, &hosting::RuntimeModel::shellReadyChanged, this, redraw);
    connect(&m_model, &AppModel::bucketsChanged, this, redraw);
    connect(&m_model, &AppModel::listNoticeChanged, this, redraw);
    connect(&m_model, &AppModel::serviceReachableChanged, this, redraw);
    connect(&m_model, &AppModel::storageProblemChanged, this, redraw);
    connect(&m_model, &AppModel::reservedPortsByBucketChanged, this, redraw);
    connect(&m_model, &AppModel::httpPortsByBucketChanged, this, redraw);
    connect(&m_account, &VelmoraModel::terminalAccessGrantedChanged, this, redraw);
    connect(&m_account, &VelmoraModel::liveAppSyncChanged, this, redraw);
    connect(&m_account, &VelmoraModel::isGreenChanged, this, redraw);
    connect(&m_account, &VelmoraModel::linkChanged, this, redraw);
    // A backup that waits for the user's word on the backup key asks for it at once.
    connect(&m_account, &VelmoraModel::backupKeyProblemChanged, this, [this] {
        if (m_account.backupKeyProblem() != VelmoraModel::BackupKeyProblem::none)
            m_state.setShowRecovery(true);
    });
    connect(&m_protection, &ProtectionModel::stateChanged, this, redraw);
    connect(&m_state, &app::MainWindowState::selectionChanged, this, redraw);
    connect(&m_state, &app::MainWindowState::openLinkPickerForChanged, this, redraw);
    // These flags concern the sheets alone and refresh() does not read them, so they go to
    // syncSheets() directly.
    connect(&m_state, &app::MainWindowState::showNewBucketPopoverChanged, this,
            &SidebarView::syncSheets);
    connect(&m_state, &app::MainWindowState::showRecoveryChanged, this, &SidebarView::syncSheets);
    connect(&m_state, &app::MainWindowState::sheetsHeldChanged, this, &SidebarView::syncSheets);

    // Signals tell only of later changes, so what already holds at construction has to be read
    // once here.
    refresh();
    syncSheets();
}

SidebarView::~SidebarView() = default;

QSize SidebarView::sizeHint() const
{
    // Asks for the ideal width whatever the content would like, 260 between the limits of 240 and
    // 360; the height is still the layout's.
    return {sidebarIdealWidth, QWidget::sizeHint().height()};
}

void SidebarView::buildHostingSection(QVBoxLayout* list)
{
    list->addWidget(sectionHeader(QStringLiteral("Hosting"), QStringLiteral("hostingHeader"),
                                  list->parentWidget()));
    for (const HostingRowSpec& spec : hostingRowSpecs()) {
        auto* row = new sidebar::SidebarRow(spec.look, list->parentWidget());
        row->setObjectName(QString::fromLatin1(spec.objectName));
        // Copied because `spec` refers into a temporary vector that is gone after the loop, while
        // the click handler runs much later.
        const SidebarSelection selection = spec.selection;
        // The click does not mark the row itself. It writes the selection, and selectionChanged
        // leads through refresh() to showHosting(), which sets the mark on all rows together.
        connect(row, &sidebar::SidebarClickable::clicked, this,
                [this, selection] { m_state.setSelection(selection); });
        // Appended in the order of the specs; showHosting() relies on equal indexes in both lists.
        m_hostingRows.append(row);
        list->addWidget(row);
    }
    sidebar::SidebarRow* ostrel = m_hostingRows.first();
    // Made with an invalid colour, which the refresh at the end of the constructor replaces with
    // the one for the current state.
    m_statusDot = new SymbolView(QStringLiteral("circle.fill"), QColor(), 10);
    m_statusDot->setObjectName(QStringLiteral("ostrelStatusDot"));
    ostrel->setTrailing(m_statusDot);
    // A note that is absent and one that is empty are treated alike: no accessory label is made.
    if (m_options.backendNote && !m_options.backendNote->isEmpty()) {
        auto* note = new QLabel(*m_options.backendNote);
        note->setObjectName(QStringLiteral("backendNote"));
        note->setFont(ViewStyle::captionFont());
        ViewStyle::setTextColor(note, ViewStyle::tertiaryColor(note->palette()));
        ostrel->setTitleAccessory(note);
    }
}

// The button asks for the sheet by setting a flag in the window state. Its enabled state and
// tooltip are left to showHosting(), since both depend on whether hosting is online.
void SidebarView::buildRunnersHeader(QVBoxLayout* list)
{
    auto* header = new QWidget(list->parentWidget());
    header->setObjectName(QStringLiteral("runnersHeader"));
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 4, 0);
    QLabel* title =
        sectionHeader(QStringLiteral("Runners"), QStringLiteral("runnersTitle"), header);
    line->addWidget(title);
    line->addStretch(1);
    m_newRunnerButton = new QToolButton(header);
    m_newRunnerButton->setObjectName(QStringLiteral("newRunnerButton"));
    m_newRunnerButton->setAutoRaise(true);
    m_newRunnerButton->setIcon(
        SymbolView::icon(QStringLiteral("plus"), palette().color(QPalette::WindowText)));
    // The button shows an icon without text, so assistive tools need a name given to them.
    m_newRunnerButton->setAccessibleName(QStringLiteral("New Runner"));
    connect(m_newRunnerButton, &QToolButton::clicked, this,
            [this] { m_state.setShowNewBucketPopover(true); });
    line->addWidget(m_newRunnerButton, 0, Qt::AlignBottom);
    list->addWidget(header);
}

// Unlike most Hosting rows, this one is not tied to the hosting state: showHosting() updates its
// selection mark but not its availability.
void SidebarView::buildDesignSection(QVBoxLayout* list)
{
    list->addWidget(sectionHeader(QStringLiteral("Design"), QStringLiteral("designHeader"),
                                  list->parentWidget()));
    m_cavrelRow = new sidebar::SidebarRow(
        {QStringLiteral("paintbrush.pointed"), QColor(), QStringLiteral("Cavrel"),
         QStringLiteral("Deploy from the free design app"), 0, -1},
        list->parentWidget());
    m_cavrelRow->setObjectName(QStringLiteral("cavrelRow"));
    connect(m_cavrelRow, &sidebar::SidebarClickable::clicked, this,
            [this] { m_state.setSelection(SidebarSelection::cavrel()); });
    list->addWidget(m_cavrelRow);
}

// Derived from both models at each call and not cached, so a caller between two redraws gets the
// present state.
OstrelPresentationState SidebarView::hostingState() const
{
    return ostrelPresentationState(m_runtime, &m_model);
}

// Passes no moment to the logic, whereas rowModel() hands it the time of the last refresh that
// showed rows.
LEDState SidebarView::liveAppLedState(const QString& bucketId) const
{
    return LiveAppBackendTruthLogic::ledState(bucketId, m_protection.protection(bucketId).liveApp,
                                              m_account.liveAppSync());
}

// Safe to call repeatedly, as each step compares or overwrites. With three Runners and hosting
// online, the placeholder is none and the rows are bound and shown; once hosting is stopping, the
// stopping placeholder appears and the same rows are hidden without being bound again.
void SidebarView::refresh()
{
    const OstrelPresentationState state = hostingState();
    showHosting(state);

    const bool online = state == OstrelPresentationState::online;
    Placeholder placeholder = Placeholder::none;
    switch (state) {
    case OstrelPresentationState::stopped:
        placeholder = Placeholder::stopped;
        break;
    case OstrelPresentationState::launching:
        placeholder = Placeholder::launching;
        break;
    case OstrelPresentationState::startingService:
        placeholder = Placeholder::startingService;
        break;
    case OstrelPresentationState::online:
        // Only here does the Runner list matter. In the other states an empty list says nothing
        // about whether Runners exist, so the hosting state picks the placeholder alone.
        placeholder = m_model.buckets().isEmpty() ? Placeholder::noRunners : Placeholder::none;
        break;
    case OstrelPresentationState::stopping:
        placeholder = Placeholder::stopping;
        break;
    case OstrelPresentationState::shutdownUnconfirmed:
        placeholder = Placeholder::shutdownUnconfirmed;
        break;
    }
    showPlaceholder(placeholder);
    // The rows stay while hosting is away and catch up when it is back.
    if (online && placeholder == Placeholder::none) {
        // Set before showRunners(), because rowModel() reads it while binding. Rows bound later by
        // scrolling use the same moment, so all indicators are judged against one time.
        m_rowsTime = QDateTime::currentDateTimeUtc();
        showRunners();
    }
    // Has to come before syncLinkPicker(), which finds no rows while the list is hidden.
    m_runnerList->setVisible(online && placeholder == Placeholder::none);
    const std::optional<QString>& notice = m_model.listNotice();
    m_listNotice->setText(notice.value_or(QString()));
    // Does not depend on the placeholder: with hosting online and no Runners to list, a notice
    // appears beneath "No Runners yet".
    m_listNotice->setVisible(online && notice.has_value());
    // Comes last because the picker is attached to a row, so the rows must be bound and their
    // visibility settled.
    syncLinkPicker();
}

void SidebarView::showHosting(OstrelPresentationState state)
{
    const bool online = state == OstrelPresentationState::online;
    const std::optional<SidebarSelection>& selection = m_state.selection();
    const std::vector<HostingRowSpec> specs = hostingRowSpecs();
    // While launching, for instance, rows 1, 2, 4 and 5 become unavailable, and rows 0 and 3 stay
    // as they are. With nothing selected, the comparison is false for each row and none is marked.
    for (qsizetype i = 0; i < m_hostingRows.size(); ++i) {
        sidebar::SidebarRow* row = m_hostingRows[i];
        row->setSelected(selection == specs[std::size_t(i)].selection);
        // The Terminal opens in every state: while the machine starts, its start-up output
        // and placeholders are what that page is for.
        if (i > 0 && i != terminalRowIndex)
            row->setAvailable(online);
    }
    // Follows the account's grant and not the hosting state. The row is hidden, not removed, so
    // the indexes of the rows after it do not shift.
    m_hostingRows[terminalRowIndex]->setVisible(m_account.terminalAccessGranted());
    m_cavrelRow->setSelected(selection == SidebarSelection::cavrel());

    m_statusDot->setSymbol(QStringLiteral("circle.fill"), statusDotColor(state, palette()));
    // The accessible name carries the prefix because a dot read out alone would lack context; the
    // tooltip gives just the title.
    const QString status = QStringLiteral("Ostrel status: ") + ostrelPresentationTitle(state);
    m_statusDot->setAccessibleName(status);
    m_statusDot->setToolTip(ostrelPresentationTitle(state));

    m_newRunnerButton->setEnabled(online);
    // The tooltip changes along with the enabled state, so that a disabled button tells what has
    // to be done first.
    m_newRunnerButton->setToolTip(online ? QStringLiteral("New Runner")
                                         : QStringLiteral("Start Ostrel to create Runners"));
}

void SidebarView::showPlaceholder(Placeholder placeholder)
{
    // refresh() comes here on each observed change, so an unchanged placeholder is kept instead of
    // rebuilt, which would also start its spinner afresh. The second condition tells a repeat from
    // the very first call, when the member already holds none by default.
    if (placeholder == m_placeholder && m_placeholderShown)
        return;
    m_placeholder = placeholder;
    m_placeholderShown = true;
    // Deleting the widget also takes it out of its layout, and deleting null on the first call
    // does nothing. The pointer is cleared at once because the return for none below would
    // otherwise leave it dangling.
    delete m_placeholderWidget;
    m_placeholderWidget = nullptr;
    if (placeholder == Placeholder::none)
        return;

    struct Look {
        QString symbol; // empty: a spinner
        QColor tint;
        QString title;
        QString caption;
    };
    const QColor secondary = ViewStyle::secondaryColor(palette());
    Look look;
    switch (placeholder) {
    case Placeholder::stopped:
        look = {QStringLiteral("power"), secondary, QStringLiteral("Ostrel is stopped"),
                QStringLiteral("Click Start to load your Runners.")};
        break;
    case Placeholder::launching:
        // The empty symbol selects the spinner further down, which is why no tint is given either.
        look = {{},
                {},
                QStringLiteral("Starting Ostrel…"),
                QStringLiteral("Please wait while Runners become available.")};
        break;
    case Placeholder::startingService:
        look = {{},
                {},
                QStringLiteral("Starting the Runner service…"),
                QStringLiteral("The runtime and terminal are ready.")};
        break;
    case Placeholder::noRunners:
        look = {QStringLiteral("shippingbox"), secondary, QStringLiteral("No Runners yet"),
                QStringLiteral("Click + above to create one.")};
        break;
    case Placeholder::stopping:
        // With no caption, the caption label is left out altogether and takes no space.
        look = {{}, {}, QStringLiteral("Stopping Ostrel…"), {}};
        break;
    case Placeholder::shutdownUnconfirmed:
        look = {QStringLiteral("exclamationmark.triangle.fill"),
                ViewStyle::tintColor(RollupTint::red, palette()),
                QStringLiteral("Shutdown not confirmed"),
                QStringLiteral("Open Ostrel and retry Stop.")};
        break;
    // Already handled by the early return; listed so that the switch covers each enumerator.
    case Placeholder::none:
        break;
    }

    // Takes the list's parent, the scrolled content, as its own parent, so the placeholder scrolls
    // along with the sections around it.
    auto* widget = new QWidget(m_runnerList->parentWidget());
    widget->setObjectName(QStringLiteral("runnersPlaceholder"));
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(look.symbol.isEmpty() ? 10 : 6);
    if (look.symbol.isEmpty()) {
        auto* spinner = new sidebar::ProgressSpinner(widget);
        spinner->setObjectName(QStringLiteral("placeholderSpinner"));
        line->addWidget(spinner, 0, Qt::AlignTop);
    } else {
        auto* symbol = new SymbolView(look.symbol, look.tint, 14, widget);
        symbol->setObjectName(QStringLiteral("placeholderSymbol"));
        line->addWidget(symbol, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(look.title, widget);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    title->setTextFormat(Qt::PlainText);
    texts->addWidget(title);
    if (!look.caption.isEmpty()) {
        QLabel* caption = ViewStyle::makeCaption(look.caption, widget);
        caption->setObjectName(QStringLiteral("placeholderCaption"));
        texts->addWidget(caption);
    }
    line->addLayout(texts, 1);
    m_placeholderHost->addWidget(widget);
    m_placeholderWidget = widget;
}

// Called only while hosting is online and there are Runners. Setting the count makes the list call
// back into rowModel(), so m_rowsTime has to be current by then.
void SidebarView::showRunners()
{
    // Binds the rows in sight again; a row whose Runner shows the same is left alone.
    m_runnerList->setCount(int(m_model.buckets().size()));
}

// Gathers everything one row shows into a value, from which the row can tell whether anything
// changed. An input added here also needs its change signal connected to the redraw in the
// constructor, or rows will show it late.
RunnerRowModel SidebarView::rowModel(int index) const
{
    const QList<BucketSummary>& buckets = m_model.buckets();
    if (index < 0 || index >= buckets.size())
        return {}; // the list shrank while hosting was away; the rows wait hidden
    const BucketSummary& bucket = buckets[index];
    const bool green = m_account.isGreen();
    const std::optional<VelmoraLink> link = m_account.link();
    const std::optional<SidebarSelection>& selection = m_state.selection();

    RunnerRowModel model;
    model.bucket = bucket;
    model.portLabel =
        sidebarPortLabel(bucket.ports, m_model.reservedPortsByBucket().value(bucket.id));
    model.led = LiveAppBackendTruthLogic::ledState(
        bucket.id, m_protection.protection(bucket.id).liveApp, m_account.liveAppSync(), m_rowsTime);
    // Tests that a selection exists before looking into it, and so guards the dereferences below.
    // If the logs page of Runner A is selected, A's row gets logsActive and highlighted, while B's
    // row gets neither.
    const bool selected = selection && selection->bucketId() == bucket.id;
    model.configActive = selected && *selection == SidebarSelection::bucketConfig(bucket.id);
    model.logsActive = selected && *selection == SidebarSelection::bucketLogs(bucket.id);
    model.terminalActive = selected && *selection == SidebarSelection::bucketTerminal(bucket.id);
    // The row is highlighted for each of its three pages and also for the Runner itself; in that
    // last case none of the page flags is set.
    model.highlighted = model.configActive || model.logsActive ||
                        (selected && *selection == SidebarSelection::bucket(bucket.id));
    model.logsShown = app::logsSupported(bucket.type);
    model.terminalShown = AppModel::isDockerRunner(bucket);
    // The options come first because the pill is derived from them together with the public URL.
    model.linkOptions = app::runnerLinkOptions(bucket, m_model.httpPortsByBucket(), green, link);
    const std::optional<QString> publicURL = app::runnerPublicURL(bucket, green, link);
    model.linkPill = app::linkPillFor(model.linkOptions, publicURL, green);
    // With no picker asked for, the empty optional equals no id, so this is false in each row.
    model.pickerOpen = m_state.openLinkPickerFor() == bucket.id;
    model.publicAddress = app::publicWebAddress(publicURL);
    // Comes from the model as a whole and not from this Runner, so all rows receive the same
    // value.
    model.storageProblem = m_model.storageProblem();
    return model;
}

QList<SidebarRunnerRow*> SidebarView::runnerRows() const
{
    QList<SidebarRunnerRow*> rows;
    // isHidden() tells whether the list itself was hidden, not whether it is on screen. Rows are
    // therefore found even before the window is first shown, which isVisible() would prevent.
    if (m_runnerList->isHidden())
        return rows;
    for (QWidget* row : m_runnerList->rows())
        rows.append(static_cast<SidebarRunnerRow*>(row));
    return rows;
}

// Null does not mean that the Runner is gone: it may be too far out of sight to have a row, or the
// list may be hidden. scrollToRunner() brings a listed Runner's row into being.
SidebarRunnerRow* SidebarView::runnerRow(const QString& bucketId) const
{
    for (SidebarRunnerRow* row : runnerRows())
        if (row->bucketId() == bucketId)
            return row;
    return nullptr;
}

// An id that is not in the list leaves the scroll position and the picker untouched.
void SidebarView::scrollToRunner(const QString& bucketId)
{
    const QList<BucketSummary>& buckets = m_model.buckets();
    for (qsizetype i = 0; i < buckets.size(); ++i)
        if (buckets[i].id == bucketId) {
            m_runnerList->ensureVisible(int(i));
            // The scrolling may have given the Runner a row, so a picker already asked for can now
            // be attached to it.
            syncLinkPicker();
            return;
        }
}

// Brings the popover in line with the state's wish. It needs a row to attach to and a pill in
// picker form; if the Runner scrolled away, hosting went offline or its links no longer offer a
// choice, the popover is withdrawn.
void SidebarView::syncLinkPicker()
{
    const std::optional<QString>& wanted = m_state.openLinkPickerFor();
    SidebarRunnerRow* row = wanted ? runnerRow(*wanted) : nullptr;
    if (!row || row->model().linkPill.form != app::LinkPill::Form::picker) {
        if (m_picker->shownFor())
            m_picker->withdraw();
        return;
    }
    // When the wish moves from one Runner to another, the popover leaves the first before it is
    // presented at the second.
    if (m_picker->shownFor() && m_picker->shownFor() != wanted)
        m_picker->withdraw();
    // Reached on each refresh while the picker is wanted, also when it is already shown for this
    // Runner, so it is handed the row's present options and pill.
    m_picker->present(*wanted, row->model().linkOptions, row->linkPill());
}

// Clearing the state is what closes the picker: the change signal runs refresh(), and
// syncLinkPicker() then finds nothing wanted.
void SidebarView::linkChosen(const QUrl& url)
{
    // The fully encoded form keeps special characters percent-encoded, so a space in the path is
    // passed on as %20.
    platform::openWebAddress(m_desktop, url.toString(QUrl::FullyEncoded));
    m_state.setOpenLinkPickerFor(std::nullopt);
}
