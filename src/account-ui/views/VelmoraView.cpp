/*
 * Shows the account's connection screen: status header, offline banner, connection steps and
 * buttons, fallback card, diagnostics and activity log. Model signals, the setters and the view's
 * own toggles end in one deferred request, and the redraw rebuilds the widgets from current
 * values, keeping just the fallback card. Buttons that act on the account start a model coroutine
 * and return at once; what it changes comes back through the model's signals, and signing out or
 * retiring asks first. While the view is shown, one task refreshes the account and another polls
 * the connection. The model and the sleeper are held by reference and pointer, so both must
 * outlive the view.
 */
#include "VelmoraView.h"

#include "AccountComponents.h"
#include "AccountStyle.h"
#include "LiveAppFallbackPanel.h"

#include "account-model/VelmoraModel.h"
#include "core/CancelToken.h"
#include "core/Detach.h"
#include "core/Sleeper.h"
#include "widgets/SymbolMarks.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/WrapFlow.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ScreenParts;

namespace {

// The look of the header for one state. Icon and badge are chosen together by presentation(), so
// they cannot tell different stories.
struct Presentation {
    QString icon;
    QColor iconTint;
    qreal tileOpacity = 0.14;
    QString badgeSymbol;
    std::optional<QColor> badgeTint; // none: secondary
    QString badgeText;
};

// There is no default label, so a compiler that checks enum switches can point out a stage added
// later. The error stage leaves the switch and shares the last return with any value outside the
// enum.
QString stageBadge(VelmoraStage stage)
{
    switch (stage) {
    case VelmoraStage::signedOut:
        return QStringLiteral("Signed out");
    case VelmoraStage::appleAuthenticated:
        return QStringLiteral("Signed in with Apple");
    case VelmoraStage::accountReady:
        return QStringLiteral("Account ready");
    case VelmoraStage::linkReady:
        return QStringLiteral("Disconnected");
    case VelmoraStage::configApplied:
        return QStringLiteral("Connection applied");
    case VelmoraStage::connected:
        return QStringLiteral("Online");
    case VelmoraStage::error:
        break;
    }
    return QStringLiteral("Error");
}

// The order of the checks is the priority. Hosting that is off wins over whatever the model says:
// with hostingReady false and isOnline() true the badge still reads "Ostrel off". A lost
// connection comes next, then online, and the stage is named when none of these applies.
Presentation presentation(const VelmoraModel& model, bool hostingReady)
{
    // The badge tint stays empty here because the secondary colour depends on a widget, which this
    // function does not have; header() fills it in.
    if (!hostingReady)
        return {QStringLiteral("link.circle.fill"), blue(),       0.14,
                QStringLiteral("circle.dashed"),    std::nullopt, QStringLiteral("Ostrel off")};
    if (model.connectionDown())
        return {QStringLiteral("exclamationmark.triangle.fill"),
                red(),
                0.14,
                QStringLiteral("exclamationmark.circle.fill"),
                red(),
                QStringLiteral("Connection down")};
    if (model.isOnline())
        return {QStringLiteral("checkmark.shield.fill"), green(), 0.18,
                QStringLiteral("circle.fill"),           green(), QStringLiteral("Online")};
    return {QStringLiteral("link.circle.fill"), blue(),       0.14,
            QStringLiteral("circle.dashed"),    std::nullopt, stageBadge(model.stage())};
}

// A rounded tile with a tinted fill under a symbol.
class IconTile final : public QWidget {
public:
    // The tint is used twice: as given for the symbol, and with the tile's opacity for the fill
    // painted behind it.
    IconTile(const QString& symbol, const QColor& tint, qreal opacity, QWidget* parent)
        : QWidget(parent)
        , m_tint(tint)
        , m_opacity(opacity)
    {
        // A symbol of 30 centred in a tile of 62 leaves 16 on each side.
        setFixedSize(62, 62);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SymbolView(symbol, tint, 30, this);
        view->setObjectName(QStringLiteral("headerIcon"));
        layout->addWidget(view, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_tint;
        // Replaces the alpha of a copy, so m_tint keeps its own and repainting does not fade the
        // tile further.
        fill.setAlphaF(m_opacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 16, 16);
    }

private:
    QColor m_tint;
    qreal m_opacity;
};

// A filled, optionally outlined, rounded background behind its content.
class Backdrop final : public QWidget {
public:
    // Paints just the background. The caller installs a layout on it and picks margins that keep
    // the content clear of the rounded corners.
    Backdrop(QColor fill, std::optional<QColor> stroke, int radius, QWidget* parent)
        : QWidget(parent)
        , m_fill(fill)
        , m_stroke(stroke)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(m_fill);
        if (m_stroke)
            painter.setPen(QPen(*m_stroke, 1));
        else
            painter.setPen(Qt::NoPen);
        // A pen one pixel wide is centred on the path, so the path is moved in by half a pixel on
        // each side. For a widget 100 wide it runs from 0.5 to 99.5, and the outline is neither
        // cut off at the edge nor smeared over two pixels.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    QColor m_fill;
    std::optional<QColor> m_stroke;
    int m_radius;
};

using ViewParts::withAlpha;

QPushButton* button(const QString& title, const QString& name, QWidget* parent,
                    bool prominent = false)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    if (prominent)
        button->setDefault(true);
    return button;
}

} // namespace

// The sleeper is read from m_options and not from the parameter, which has been moved from by
// then. For this to work m_options must be declared before m_sleeper in the class, since members
// are initialised in the order of their declaration.
VelmoraView::VelmoraView(VelmoraModel& model, bool hostingReady,
                         QList<BucketSummary> runningBuckets, Options options, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_hostingReady(hostingReady)
    , m_buckets(std::move(runningBuckets))
    , m_options(std::move(options))
    , m_sleeper(m_options.sleeper)
    , m_redraw(this, [this] { redraw(); })
{
    Q_ASSERT(m_sleeper);
    setObjectName(QStringLiteral("VelmoraView"));
    setWindowTitle(QStringLiteral("Velmora"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    // The header band lies outside the scroll area, so the status stays in view while the panels
    // below it scroll.
    auto* headerBand = new QWidget(this);
    m_headerLayout = new QVBoxLayout(headerBand);
    m_headerLayout->setContentsMargins(24, 24, 24, 16);
    frame->addWidget(headerBand);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.5);"));
    frame->addWidget(line);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport and there is no horizontal bar, so long labels
    // have to wrap instead of running out sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(m_scroll);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    // The column stops growing at 920. With 1200 to share, the margins leave 1152, the column
    // takes 920 and the stretch on its right gets the other 232.
    auto* columnBox = new QWidget(content);
    columnBox->setMaximumWidth(920);
    m_column = new QVBoxLayout(columnBox);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(18);
    m_column->setAlignment(Qt::AlignTop);
    outer->addWidget(columnBox, 1, Qt::AlignTop);
    outer->addStretch(0);
    m_scroll->setWidget(content);
    frame->addWidget(m_scroll, 1);

    // A value that redraw() reads needs its signal in this list, or the screen goes on showing the
    // old value until something else asks for a redraw. Several signals from one model call still
    // give one redraw. The loop compiles because the listed signals share one signature.
    for (auto signal :
         {&VelmoraModel::stageChanged, &VelmoraModel::accountIdChanged, &VelmoraModel::linkChanged,
          &VelmoraModel::busyChanged, &VelmoraModel::activityChanged,
          &VelmoraModel::defaultPortSelectionChanged, &VelmoraModel::defaultPortErrorChanged,
          &VelmoraModel::liveAppSyncChanged, &VelmoraModel::standbyResultsChanged,
          &VelmoraModel::testingStandbyChanged, &VelmoraModel::liveAppFailbackPendingChanged,
          &VelmoraModel::settingForcedFailoverChanged, &VelmoraModel::connectionLiveChanged,
          &VelmoraModel::statusTextChanged, &VelmoraModel::isGreenChanged,
          &VelmoraModel::lastErrorChanged})
        connect(&m_model, signal, this, [this] { m_redraw.request(); });
    // The first drawing is done directly, so the view has its content and size hint before it is
    // shown and need not wait for the event loop.
    redraw();
}

VelmoraView::~VelmoraView() = default;

// The same value again changes nothing, so running tasks are left alone. A new value is also the
// new key of the tasks; they are started here just for a visible view, since showEvent does it for
// a hidden one.
void VelmoraView::setHostingReady(bool ready)
{
    if (m_hostingReady == ready)
        return;
    m_hostingReady = ready;
    m_redraw.request();
    if (isVisible())
        startTasks();
}

// The list is not compared with the old one, so each call asks for a redraw. The new buckets count
// at once for chooseDefaultPort, even before the menu is rebuilt.
void VelmoraView::setBuckets(QList<BucketSummary> buckets)
{
    m_buckets = std::move(buckets);
    m_redraw.request();
}

// Gives one option for each port, in the order of the buckets. A running bucket with ports 8080
// and 9090 gives two options; one that is not running, or has no ports, gives none.
QList<DefaultPortOption> VelmoraView::portOptions(const QList<BucketSummary>& buckets)
{
    QList<DefaultPortOption> options;
    for (const BucketSummary& bucket : buckets) {
        if (bucket.rollup() != RollupState::running || bucket.ports.isEmpty())
            continue;
        for (qint64 port : bucket.ports)
            options.append({bucket, port});
    }
    return options;
}

void VelmoraView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startTasks();
}

// Both tasks are let go with the screen, so polling is not kept up for a view that is hidden.
// Showing it again goes through startTasks().
void VelmoraView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_refreshTask.reset();
    m_pollTask.reset();
}

// Neither coroutine captures the view. They hold copies of the readiness, a guarded pointer to the
// model and the sleeper, so they can be suspended while the view goes away. After a wait the model
// may be gone or the task cancelled, so both are checked before the model is used again.
void VelmoraView::startTasks()
{
    const bool ready = m_hostingReady;
    QPointer<VelmoraModel> model(&m_model);
    // The three refreshes run one after the other, each starting when the one before it is done.
    // Without hosting or a link there is nothing to ask for and the task ends at once.
    m_refreshTask.setKey(ready, [ready, model](core::CancelToken token) -> QCoro::Task<void> {
        if (!ready || !model || !model->link())
            co_return;
        co_await model->refreshUnasked();
        if (!model || token.isCancelled())
            co_return;
        co_await model->refreshLiveAppSync();
        if (!model || token.isCancelled())
            co_return;
        co_await model->refreshDefaultPort();
    });
    core::Sleeper* sleeper = m_sleeper;
    // Polls first and waits afterwards, so a screen that has just been shown learns the state of
    // the connection now and not one interval later. The wait gets the token too, so that it can
    // take part in the cancellation.
    m_pollTask.setKey(ready, [ready, model, sleeper](core::CancelToken token) -> QCoro::Task<void> {
        if (!ready)
            co_return;
        while (model && !token.isCancelled()) {
            co_await model->pollConnection();
            if (!model || token.isCancelled())
                co_return;
            co_await sleeper->sleep(pollInterval, token);
        }
    });
}

// Starts the action and returns without waiting for it. The lambdas given to it are plain
// functions that return a coroutine of the model. A lambda that is itself a coroutine with
// captures would not do: its captures live inside `action`, which is destroyed when this function
// returns.
void VelmoraView::run(std::function<QCoro::Task<>(VelmoraModel&)> action, const char* what)
{
    core::detach(action(m_model), what);
}

// Draws without going through the event loop. A request that is already queued still runs later.
// It must not be called from a handler of one of the view's own buttons, because the redraw
// deletes them.
void VelmoraView::redrawNow()
{
    redraw();
}

void VelmoraView::redraw()
{
    // Emptying the column can shrink the content and move the scroll bar, so the position is
    // remembered before anything is removed and set again at the end.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    clear(m_headerLayout);
    m_headerLayout->addWidget(header());
    // The fallback card is kept across redraws, so a confirmation it shows stays open.
    if (m_fallbackCard)
        m_column->removeWidget(m_fallbackCard);
    // clear() deletes every widget it finds in the layout, so the fallback card has to be out of
    // the column by now.
    clear(m_column);
    // With hosting off the header already says so, and a banner about the connection would name
    // the wrong cause.
    if (m_hostingReady && m_model.connectionDown())
        m_column->addWidget(banner());
    m_column->addWidget(connectionPanel());
    const std::optional<LiveAppSyncReport> sync = m_model.liveAppSync();
    // The card exists just while there is a report and it says enabled. Otherwise it is deleted
    // together with the panel inside it. Neither member is reset by hand, so both must be pointers
    // that become null by themselves when their widget is deleted.
    if (sync && sync->enabled) {
        const LiveAppFallbackPanel::Inputs inputs{
            sync, m_model.standbyResults(), m_model.testingStandby(),
            m_model.liveAppFailbackPending(), m_model.settingForcedFailover()};
        // A panel that is already there gets new inputs and nothing else. Its actions reach the
        // model directly and need no renewal.
        if (m_fallbackPanel) {
            m_fallbackPanel->setInputs(inputs);
        } else {
            delete m_fallbackCard;
            m_fallbackCard = new Backdrop(palette().color(QPalette::Base), std::nullopt, 10, this);
            m_fallbackCard->setObjectName(QStringLiteral("fallbackCard"));
            auto* layout = new QVBoxLayout(m_fallbackCard);
            layout->setContentsMargins(0, 0, 0, 0);
            LiveAppFallbackPanel::Actions actions;
            // The actions are kept by a panel that outlasts many redraws, so they hold a guarded
            // pointer to the model and do nothing once it is gone.
            QPointer<VelmoraModel> model(&m_model);
            actions.onTest = [model] {
                if (model)
                    core::detach(model->testLiveAppStandby(), "fallback test");
            };
            actions.onForceFailover = [model] {
                if (model)
                    core::detach(model->setForcedFailover(true), "forced failover");
            };
            actions.onReturnToMac = [model] {
                if (model)
                    core::detach(model->setForcedFailover(false), "return from the fallback");
            };
            m_fallbackPanel = new LiveAppFallbackPanel(inputs, std::move(actions), m_fallbackCard);
            layout->addWidget(m_fallbackPanel);
        }
        m_column->addWidget(m_fallbackCard, 0, Qt::AlignLeft);
    } else {
        delete m_fallbackCard;
    }
    m_column->addWidget(diagnostics());
    m_column->addWidget(activityPanel());
    // The new widgets are shown before the scroll position is restored, so that the column is no
    // longer made of hidden widgets when the position is applied.
    showAdded(m_headerLayout);
    showAdded(m_column);
    // The scroll bar limits the value to its current range: a remembered 400 becomes 250 if the
    // bar now ends at 250.
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

// Makes a new header for each redraw; the caller puts it into the header layout, from which the
// next redraw deletes it. Nothing the user changes may therefore be kept in these widgets.
QWidget* VelmoraView::header()
{
    const Presentation look = presentation(m_model, m_hostingReady);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setMaximumWidth(920);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new IconTile(look.icon, look.iconTint, look.tileOpacity, header), 0,
                   Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(7);
    column->addWidget(label(QStringLiteral("Velmora"), largeTitle(), std::nullopt, false, header));
    column->addWidget(
        label(QStringLiteral("Serve your Runners from this computer at your public URL."), QFont(),
              secondary(this), true, header));
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    // The badge: symbol and text on a tinted capsule.
    const QColor tint = look.badgeTint.value_or(secondary(this));
    auto* badge = new Backdrop(withAlpha(tint, 0.12), std::nullopt, 12, header);
    badge->setObjectName(QStringLiteral("statusBadge"));
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(10, 6, 10, 6);
    badgeRow->setSpacing(5);
    auto* badgeSymbol = new SymbolView(look.badgeSymbol, tint, 11, badge);
    badgeSymbol->setObjectName(QStringLiteral("badgeSymbol"));
    badgeRow->addWidget(badgeSymbol);
    QLabel* badgeText = label(look.badgeText, caption(QFont::Bold), tint, false, badge);
    badgeText->setObjectName(QStringLiteral("badgeText"));
    badgeRow->addWidget(badgeText);
    // Without a fixed policy the row could stretch the capsule. This way it stays as wide as its
    // symbol, text and margins.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    statusRow->addWidget(badge);
    const std::optional<VelmoraLink> link = m_model.link();
    if (link) {
        auto* url = new PublicURLRow(std::nullopt, link->publicURL, header);
        url->setObjectName(QStringLiteral("publicURL"));
        // The view does not open addresses itself but passes them to the function in its options.
        // If none was given, a click does nothing.
        connect(url, &PublicURLRow::openRequested, this, [this](const QUrl& address) {
            if (m_options.openURL)
                m_options.openURL(address);
        });
        statusRow->addWidget(url);
    }
    statusRow->addStretch(1);
    column->addLayout(statusRow);
    // The menu needs hosting, an online connection, a link to store the choice for, and buckets.
    // Even then portSelector() may return null, when no running bucket has a port, and the header
    // goes without it.
    if (m_hostingReady && m_model.isOnline() && link && !m_buckets.isEmpty())
        if (QWidget* selector = portSelector())
            column->addWidget(selector);
    row->addLayout(column, 1);
    QPushButton* signOut =
        button(QStringLiteral("Sign out"), QStringLiteral("signOutButton"), header);
    signOut->setIcon(SymbolView::icon(QStringLiteral("rectangle.portrait.and.arrow.right"),
                                      palette().color(QPalette::ButtonText)));
    signOut->setToolTip(
        QStringLiteral("Disconnect this computer and lock the app. Your public URL is kept."));
    // Disabled while the model is busy, so signing out is not started on top of another action.
    // The busy signal brings the redraw that enables it again.
    signOut->setEnabled(!m_model.busy());
    connect(signOut, &QPushButton::clicked, this, &VelmoraView::confirmSignOut);
    row->addWidget(signOut, 0, Qt::AlignTop);
    return header;
}

// Builds the menu for the port that answers without a prefix. The entries carry the port as text,
// and the first one carries an invalid value, which stands for the default. Returns null instead
// of a menu that would hold the default alone.
QWidget* VelmoraView::portSelector()
{
    const QList<DefaultPortOption> options = portOptions(m_buckets);
    if (options.isEmpty())
        return nullptr;
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("defaultPortSelector"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(label(QStringLiteral("No prefix \u2192"), QFont(), secondary(this), false, box));
    auto* menu = new QComboBox(box);
    menu->setObjectName(QStringLiteral("defaultPortMenu"));
    menu->setMaximumWidth(180);
    menu->addItem(QStringLiteral("6000 (default)"), QVariant());
    // A long name ends in "…" so that the port stays in view; the whole entry is its tip.
    QStyleOptionComboBox frame;
    // The style is asked how wide the text field of a combo box is at the greatest width the menu
    // may take. Arrow and frame differ between styles, so the room for text cannot be a fixed
    // number.
    frame.initFrom(menu);
    frame.rect = QRect(0, 0, menu->maximumWidth(), menu->sizeHint().height());
    const int room =
        menu->style()
            ->subControlRect(QStyle::CC_ComboBox, &frame, QStyle::SC_ComboBoxEditField, menu)
            .width();
    for (const DefaultPortOption& option : options) {
        const QString port = QStringLiteral(" (") + QString::number(option.port) + u')';
        // The port is measured first and the name gets what is left. With room for 150 and a port
        // text 50 wide, the name is cut to 100. If the port alone is wider than the room, the name
        // gets 0 and not a negative width.
        const QString name = menu->fontMetrics().elidedText(
            option.bucket.displayName(), Qt::ElideRight,
            std::max(0, room - menu->fontMetrics().horizontalAdvance(port)));
        menu->addItem(name + port, QString::number(option.port));
        menu->setItemData(menu->count() - 1, QString(option.bucket.displayName() + port),
                          Qt::ToolTipRole);
    }
    const std::optional<VelmoraDefaultPort> selection = m_model.defaultPortSelection();
    int current = 0;
    if (selection && selection->port) {
        // The text must be made the same way as the data of the entries, or the search finds
        // nothing. A stored port that no running bucket offers gives -1, and the menu then has no
        // current entry.
        current = menu->findData(QString::number(*selection->port));
    }
    menu->setCurrentIndex(current);
    // activated is sent when the user picks an entry and not when the code sets the index, so
    // rebuilding the menu does not write the selection back to the model. An invalid value is
    // turned into "no port" here.
    connect(menu, &QComboBox::activated, this, [this, menu](int index) {
        const QVariant value = menu->itemData(index);
        chooseDefaultPort(value.isValid() ? std::optional<QString>(value.toString())
                                          : std::nullopt);
    });
    row->addWidget(menu);
    row->addStretch(1);
    column->addLayout(row);
    if (const std::optional<QString> error = m_model.defaultPortError()) {
        QLabel* text = label(*error, caption(), red(), true, box);
        text->setObjectName(QStringLiteral("defaultPortError"));
        column->addWidget(text);
    }
    return box;
}

// Looks the port up in the present buckets and not in the menu, whose entries may be older. The
// text "8080" becomes the number 8080, and the option with that port supplies the bucket to store.
// Without a link there is nothing to store the choice for.
void VelmoraView::chooseDefaultPort(const std::optional<QString>& value)
{
    const std::optional<VelmoraLink> link = m_model.link();
    if (!link)
        return;
    if (value && !value->isEmpty()) {
        bool ok = false;
        const qint64 port = value->toLongLong(&ok);
        if (ok)
            for (const DefaultPortOption& option : portOptions(m_buckets))
                if (option.port == port) {
                    m_model.setDefaultPort(*link, option.bucket, port);
                    return;
                }
    }
    // Reached for the default entry, and also for an empty text, one that is not a number, or a
    // port that no running bucket offers any more.
    m_model.clearDefaultPort(*link);
}

QWidget* VelmoraView::banner()
{
    auto* banner = new Backdrop(withAlpha(red(), 0.1), withAlpha(red(), 0.3), 12, this);
    banner->setObjectName(QStringLiteral("connectionDownBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), red(), 18, banner), 0,
        Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    words->addWidget(
        label(QStringLiteral("Your public URL is offline"), headline(), red(), false, banner));
    words->addWidget(
        label(QStringLiteral("This computer\u2019s connection isn\u2019t up, so anything "
                             "deployed here isn\u2019t reachable at your public URL "
                             "right now."),
              callout(), secondary(this), true, banner));
    row->addLayout(words, 1);
    row->addSpacing(8);
    // Calls the same model function as the Connect button of the connection panel. That button is
    // missing once the connection is applied, so this one offers the way back when an applied
    // connection fails.
    QPushButton* reconnect =
        button(QStringLiteral("Reconnect"), QStringLiteral("reconnectButton"), banner, true);
    reconnect->setEnabled(!m_model.busy() && m_hostingReady);
    connect(reconnect, &QPushButton::clicked, this,
            [this] { run([](VelmoraModel& model) { return model.connect(); }, "reconnect"); });
    row->addWidget(reconnect, 0, Qt::AlignTop);
    return banner;
}

// Link and busy state are read once at the top, so the buttons below are all judged by the same
// values.
QWidget* VelmoraView::connectionPanel()
{
    const std::optional<VelmoraLink> link = m_model.link();
    const bool busy = m_model.busy();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* pills = new QWidget(body);
    pills->setObjectName(QStringLiteral("steps"));
    auto* flow = new WrapFlow(8, pills);
    const auto pill = [pills, flow](const QString& title, const QString& name, bool ok) {
        auto* step = new StepPill(title, ok, pills);
        step->setObjectName(name);
        flow->addWidget(step);
    };
    // The pills follow the order of the setup. The last two also need hosting, so they go out when
    // Ostrel stops even if the model still holds an applied connection; account and public URL do
    // not depend on it and stay lit.
    pill(QStringLiteral("Ostrel"), QStringLiteral("stepOstrel"), m_hostingReady);
    pill(QStringLiteral("Account"), QStringLiteral("stepAccount"), m_model.accountId().has_value());
    pill(QStringLiteral("Public URL"), QStringLiteral("stepPublicURL"), link.has_value());
    pill(QStringLiteral("Computer connected"), QStringLiteral("stepConnected"),
         m_hostingReady && link && link->connectionApplied);
    pill(QStringLiteral("Online"), QStringLiteral("stepOnline"),
         m_hostingReady && m_model.isOnline());
    column->addWidget(pills);

    // The model's own text is shown just when hosting is on and the connection is not online. The
    // other two cases replace it, and hosting that is off comes first.
    QString status = m_model.statusText();
    if (!m_hostingReady)
        status = QStringLiteral("Start Ostrel first.");
    else if (m_model.isOnline())
        status = QStringLiteral("Ready to serve Runners from this computer.");
    // The same condition that selects the "Ready to serve" text, so the line is green exactly when
    // it says so.
    const bool good = m_hostingReady && m_model.isOnline();
    QLabel* statusLine = label(status, headline(), good ? green() : secondary(this), true, body);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    column->addWidget(statusLine);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Connect is there just while the link is not applied, and Disconnect below can be pressed
    // just when it is, so the two are not offered at the same time.
    if (link && !link->connectionApplied) {
        QPushButton* connectButton =
            button(QStringLiteral("Connect"), QStringLiteral("connectButton"), body, true);
        connectButton->setEnabled(!busy && m_hostingReady);
        connect(connectButton, &QPushButton::clicked, this,
                [this] { run([](VelmoraModel& model) { return model.connect(); }, "connect"); });
        buttons->addWidget(connectButton);
    }
    QPushButton* check =
        button(QStringLiteral("Check connection"), QStringLiteral("checkButton"), body);
    // Needs a link but not hosting, as do Disconnect and Retire, so the account can still be
    // checked or given up while Ostrel is off.
    check->setEnabled(!busy && link);
    connect(check, &QPushButton::clicked, this, [this] {
        run([](VelmoraModel& model) { return model.refresh(); }, "check connection");
    });
    buttons->addWidget(check);
    QPushButton* disconnectButton =
        button(QStringLiteral("Disconnect"), QStringLiteral("disconnectButton"), body);
    disconnectButton->setEnabled(!busy && link && link->connectionApplied);
    connect(disconnectButton, &QPushButton::clicked, this,
            [this] { run([](VelmoraModel& model) { return model.disconnect(); }, "disconnect"); });
    buttons->addWidget(disconnectButton);
    QPushButton* retire = button(QStringLiteral("Retire"), QStringLiteral("retireButton"), body);
    QPalette retirePalette = retire->palette();
    // Red while it can be pressed; disabled, it greys like the others.
    retirePalette.setColor(QPalette::Active, QPalette::ButtonText, red());
    retirePalette.setColor(QPalette::Inactive, QPalette::ButtonText, red());
    retire->setPalette(retirePalette);
    retire->setEnabled(!busy && link);
    // Goes to the confirmation and not to run(), because retiring the address cannot be undone.
    connect(retire, &QPushButton::clicked, this, &VelmoraView::confirmRetire);
    buttons->addWidget(retire);
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto* panel = new Panel(QStringLiteral("Connection"),
                            QStringLiteral("Green means this computer is connected and ready to "
                                           "serve your Runners."),
                            body, this);
    panel->setObjectName(QStringLiteral("connectionPanel"));
    return panel;
}

// The button and its details are rebuilt with each redraw, so whether they are open is remembered
// in m_showDiagnostics. The rows are made just while it is open.
QWidget* VelmoraView::diagnostics()
{
    auto* group = new Backdrop(withAlpha(secondary(this), 0.08), std::nullopt, 16, this);
    group->setObjectName(QStringLiteral("diagnostics"));
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* disclosure = new QToolButton(group);
    disclosure->setObjectName(QStringLiteral("diagnosticsDisclosure"));
    disclosure->setText(QStringLiteral("Advanced diagnostics"));
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(m_showDiagnostics ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setCheckable(true);
    // Must come before the connect below. Otherwise restoring an open state would call the
    // handler, which asks for a redraw, which would restore the state again, and so on without
    // end.
    disclosure->setChecked(m_showDiagnostics);
    disclosure->setAutoRaise(true);
    connect(disclosure, &QToolButton::toggled, this, [this](bool on) {
        m_showDiagnostics = on;
        // Asked for and not done here, since a redraw deletes the very button whose signal is
        // being handled.
        m_redraw.request();
    });
    column->addWidget(disclosure, 0, Qt::AlignLeft);
    if (m_showDiagnostics) {
        auto* details = new QWidget(group);
        details->setObjectName(QStringLiteral("diagnosticsDetails"));
        auto* rows = new QVBoxLayout(details);
        rows->setContentsMargins(0, 8, 0, 0);
        rows->setSpacing(8);
        rows->addWidget(label(QStringLiteral("Connection details for troubleshooting."), QFont(),
                              secondary(this), true, details));
        if (const std::optional<VelmoraLink> link = m_model.link()) {
            rows->addWidget(new KeyValueRow(QStringLiteral("Project"), link->projectName, details));
            rows->addWidget(
                new KeyValueRow(QStringLiteral("Connection address"), link->address, details));
            // A link that has not been checked yet has no last check and shows "waiting".
            rows->addWidget(new KeyValueRow(QStringLiteral("Last check"),
                                            link->lastCheck.value_or(QStringLiteral("waiting")),
                                            details));
            rows->addWidget(new KeyValueRow(
                QStringLiteral("Applied"),
                link->connectionApplied ? QStringLiteral("yes") : QStringLiteral("no"), details));
        } else {
            rows->addWidget(label(QStringLiteral("No connection details yet."), QFont(),
                                  secondary(this), false, details));
        }
        column->addWidget(details);
    }
    return group;
}

// Shows the model's lines in the order it gives them. The label and symbol of the copy button come
// from m_activityCopied, so the acknowledgement survives a redraw that happens while it is shown.
QWidget* VelmoraView::activityPanel()
{
    const QStringList lines = m_model.activity();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* copy = new QToolButton(body);
    copy->setObjectName(QStringLiteral("copyActivityButton"));
    copy->setAutoRaise(true);
    copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copy->setFont(caption());
    copy->setText(m_activityCopied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy->setIcon(SymbolView::icon(m_activityCopied ? QStringLiteral("checkmark")
                                                    : QStringLiteral("doc.on.doc"),
                                   palette().color(QPalette::ButtonText)));
    // An icon does not tell which symbol it was made from, so the name is kept beside it as a
    // property and must be chosen by the same condition.
    copy->setProperty("symbol", m_activityCopied ? QStringLiteral("checkmark")
                                                 : QStringLiteral("doc.on.doc"));
    copy->setToolTip(QStringLiteral("Copy the whole Activity log to the clipboard."));
    copy->setEnabled(!lines.isEmpty());
    connect(copy, &QToolButton::clicked, this, &VelmoraView::copyActivity);
    top->addWidget(copy);
    column->addLayout(top);
    if (lines.isEmpty()) {
        QLabel* none =
            label(QStringLiteral("No activity yet."), QFont(), secondary(this), false, body);
        none->setObjectName(QStringLiteral("noActivity"));
        column->addWidget(none);
    } else {
        for (const QString& line : lines) {
            // A mark the desktop's fonts may lack is drawn as the application's own symbol.
            const SymbolMarks::Marked marked = SymbolMarks::take(line);
            // The colour is decided from the untouched line, because marked.text may no longer
            // contain the mark that is looked for.
            const QColor color = line.contains(QStringLiteral("\u2715")) ? red() : secondary(this);
            QLabel* text = label(marked.text, monospaced(true), color, true, body);
            text->setObjectName(QStringLiteral("activityLine"));
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Without a symbol the label goes into the column by itself; the row below is needed
            // just to put a mark beside it.
            if (marked.symbol.isEmpty()) {
                column->addWidget(text);
                continue;
            }
            auto* row = new QHBoxLayout;
            row->setSpacing(4);
            // The mark takes the line height of the text's font and its colour, and is aligned to
            // the top so that it stays beside the first line when the text wraps.
            auto* mark =
                new SymbolView(marked.symbol, color, QFontMetrics(monospaced(true)).height(), body);
            mark->setObjectName(QStringLiteral("activityMark"));
            row->addWidget(mark, 0, Qt::AlignTop);
            row->addWidget(text, 1);
            column->addLayout(row);
        }
    }
    auto* panel =
        new Panel(QStringLiteral("Activity"), QStringLiteral("Setup progress"), body, this);
    panel->setObjectName(QStringLiteral("activityPanel"));
    return panel;
}

// Copies the model's lines and not the labels, so marks that are drawn as symbols are still in the
// copied text. Lines are separated by one newline, with none after the last.
void VelmoraView::copyActivity()
{
    copyToClipboard(m_model.activity().join(u'\n'));
    // Copying again while acknowledged copies again without prolonging the acknowledgement.
    if (m_activityCopied)
        return;
    m_activityCopied = true;
    m_redraw.request();
    // The view and the sleeper are passed as parameters because a coroutine keeps its parameters
    // in its own frame. Captures would stay in the lambda, a temporary that is gone after this
    // statement, long before the wait ends.
    core::detach(
        [](QPointer<VelmoraView> self, core::Sleeper* sleeper) -> QCoro::Task<void> {
            try {
                co_await sleeper->sleep(copiedFor);
            } catch (const core::CancelledError&) {
            }
            // The view may have been destroyed during the wait, and then there is no flag left to
            // reset.
            if (!self)
                co_return;
            self->m_activityCopied = false;
            self->m_redraw.request();
        }(QPointer<VelmoraView>(this), m_sleeper),
        "activity copied acknowledgement");
}

// Asks before signing out. The box is a child of the view but lies in none of its layouts, so
// redraws behind it do not delete it.
void VelmoraView::confirmSignOut()
{
    if (m_signOutConfirmation)
        return;
    auto* box = new QMessageBox(this);
    // The box deletes itself when closed. The check at the top relies on the member becoming null
    // at that moment; a plain pointer would block the next question or dangle.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("signOutConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Sign out of Velmora?"));
    box->setText(QStringLiteral("Sign out of Velmora?"));
    box->setInformativeText(QStringLiteral(
        "This computer is disconnected and the app locks until you sign in again. Your public "
        "URL is kept \u2014 sign back in with the same Apple account to reconnect."));
    QPushButton* confirm = box->addButton(QStringLiteral("Sign Out"), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmSignOut"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelSignOut"));
    // Escape and Return both end at Cancel, so signing out takes a deliberate choice.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    // The box stays open after this function has returned, so the answer arrives through this
    // signal. Any button but the confirming one leaves the account as it is.
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked == confirm)
            run([](VelmoraModel& model) { return model.signOut(); }, "sign out");
    });
    m_signOutConfirmation = box;
    // open() does not block: it makes the box modal to its window and returns, so polling and
    // redraws go on while the question stands.
    box->open();
}

// Works like confirmSignOut() with a member of its own, so a second click while the question is
// open does not stack another box on top.
void VelmoraView::confirmRetire()
{
    if (m_retireConfirmation)
        return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("retireConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Retire this public URL?"));
    box->setText(QStringLiteral("Retire this public URL?"));
    box->setInformativeText(QStringLiteral(
        "This permanently deletes the Velmora URL. You will need to create a new one."));
    // The destructive role counts as neither accepting nor rejecting, so the box's accepted signal
    // would not report this button. Comparing the clicked button works for it all the same.
    QPushButton* confirm =
        box->addButton(QStringLiteral("Retire Public URL"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmRetire"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelRetire"));
    box->setEscapeButton(cancel);
    // Return must not retire the address by accident, so Cancel is the default as well as the
    // answer to Escape.
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked == confirm)
            run([](VelmoraModel& model) { return model.retire(); }, "retire");
    });
    m_retireConfirmation = box;
    box->open();
}
