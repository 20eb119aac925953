/*
 * Draws a Runner's protection settings: a backup switch and a cloud fallback switch with its
 * status, both writing to ProtectionModel and redrawn when it reports a change. The backup half
 * keeps its checkbox and swaps one line, while the live app half empties its layout and builds its
 * rows anew in redraw(). Facts about the fallback arrive as a LiveAppToggleInputs snapshot, which
 * from() reads off the account model and setInputs() hands down. RunnerProtectionSection stacks
 * both halves, and after follow() it takes a new snapshot at each connected account signal.
 */
#include "RunnerProtectionViews.h"

#include "ScreenParts.h"

#include "account-client/LiveAppSyncPresentation.h"
#include "account-model/LiveAppBackendTruthLogic.h"
#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "account-ui/LiveAppBlockingMessage.h"
#include "account-ui/LiveAppLifecycleLog.h"
#include "widgets/SymbolView.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace ScreenParts;

namespace {

// Matches the Live App header in redraw(): a bolt of size 18 plus a spacing of 8 makes 26, so
// indented rows start under the header's words. Change the three numbers together.
constexpr int indent = 26;

QCheckBox* makeSwitch(QWidget* parent)
{
    auto* toggle = new QCheckBox(parent);
    toggle->setCursor(Qt::PointingHandCursor);
    return toggle;
}

// A dot and a label with a tooltip: checking, on, or off.
QWidget* statusPill(const QString& name, const QString& text, bool on, const QString& onHint,
                    const QString& offHint, bool checking, QWidget* parent)
{
    auto* pill = new QWidget(parent);
    pill->setObjectName(name);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The off look is the starting point, and the branches below override it. `checking` is tested
    // before `on`, so a pill that is both shows as checking; a caller that wants "on" to win must
    // pass checking as false.
    QColor dotColor = dimmed(parent);
    std::optional<QColor> textColor = secondary(parent);
    QString shown = text;
    QString tip = offHint;
    if (checking) {
        dotColor = orange();
        textColor.reset();
        shown = text + QStringLiteral("\u2026");
        tip = QStringLiteral("Checking\u2026");
    } else if (on) {
        dotColor = green();
        textColor.reset();
        tip = onHint;
    }
    auto* dot = new Dot(dotColor, 6, pill);
    dot->setObjectName(QStringLiteral("dot"));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    QLabel* words = label(shown, caption2(QFont::Medium), textColor, false, pill);
    words->setObjectName(QStringLiteral("text"));
    row->addWidget(words);
    pill->setToolTip(tip);
    return pill;
}

// Draws computer, direction, cloud in a row, with the accent colour on the side that serves. While
// the side is unknown both ends stay dimmed.
QWidget* activeSide(LiveAppActiveSide side, bool paused, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("activeSide"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const int size = QFontMetrics(caption2()).height();
    auto* computer = new SymbolView(
        QStringLiteral("laptopcomputer"),
        side == LiveAppActiveSide::mac ? accent(parent) : dimmed(parent), size, view);
    computer->setObjectName(QStringLiteral("computer"));
    QString glyph = QStringLiteral("arrow.right");
    QColor glyphColor = secondary(parent);
    // Unknown is tested first, so a paused sync does not hide that the side is unconfirmed:
    // unknown and paused still gives the question mark. With the computer serving and sync paused,
    // the computer keeps its accent and only the arrow becomes an orange pause sign.
    if (side == LiveAppActiveSide::unknown) {
        glyph = QStringLiteral("questionmark");
    } else if (side == LiveAppActiveSide::sidecar || paused) {
        glyph = QStringLiteral("pause.fill");
        glyphColor = orange();
    }
    auto* direction = new SymbolView(glyph, glyphColor, size, view);
    direction->setObjectName(QStringLiteral("direction"));
    auto* cloud = new SymbolView(
        QStringLiteral("cloud.fill"),
        side == LiveAppActiveSide::sidecar ? accent(parent) : dimmed(parent), size, view);
    cloud->setObjectName(QStringLiteral("cloud"));
    row->addWidget(computer);
    row->addWidget(direction);
    row->addWidget(cloud);
    row->addStretch(1);
    switch (side) {
    case LiveAppActiveSide::mac:
        view->setToolTip(
            paused ? QStringLiteral("This computer is serving. Continuous sync is paused.")
                   : QStringLiteral("This computer is serving and continuously syncing "
                                    "to the cloud fallback."));
        break;
    case LiveAppActiveSide::sidecar:
        view->setToolTip(
            QStringLiteral("The cloud fallback is currently serving (Force Failover is active)."));
        break;
    case LiveAppActiveSide::unknown:
        view->setToolTip(QStringLiteral("Active side not yet confirmed."));
        break;
    }
    return view;
}

// The dot's colour and the sentence come from the same report and the same `now`, so both judge
// the report's age at one instant and cannot disagree because time passed between the two calls.
QWidget* freshness(const std::optional<LiveAppSyncReport>& report, const QDateTime& now,
                   QWidget* parent)
{
    using Tint = LiveAppSyncPresentation::StatusTint;
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("freshness"));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    QColor color = secondary(parent);
    switch (LiveAppSyncPresentation::statusTint(report, now)) {
    case Tint::failed:
    case Tint::stale:
        color = red();
        break;
    case Tint::fresh:
        color = green();
        break;
    case Tint::paused:
        color = blue();
        break;
    // Off keeps the neutral secondary colour set before the switch.
    case Tint::off:
        break;
    }
    auto* dotBox = new QWidget(view);
    auto* dotLayout = new QVBoxLayout(dotBox);
    // The dot is aligned to the top because the text may wrap; the margin of 3 lowers it towards
    // the middle of the first line.
    dotLayout->setContentsMargins(0, 3, 0, 0);
    auto* dot = new Dot(color, 6, dotBox);
    dot->setObjectName(QStringLiteral("dot"));
    dotLayout->addWidget(dot);
    row->addWidget(dotBox, 0, Qt::AlignTop);
    QLabel* text = label(LiveAppSyncPresentation::summary(report, now), caption2(),
                         secondary(parent), true, view);
    text->setObjectName(QStringLiteral("text"));
    row->addWidget(text, 1);
    return view;
}

QWidget* lifecycle(const QStringList& lines, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("lifecycle"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(label(QStringLiteral("Lifecycle"), caption2(QFont::DemiBold),
                            secondary(parent), false, view));
    auto* scroll = new QScrollArea(view);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With the bar permanently present, the width left for the wrapped lines does not change when
    // the list grows past the height limit.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(2);
    // Takes the monospaced family but the size of the small caption, so the log matches the text
    // around it.
    QFont font = monospaced(true);
    font.setPointSizeF(caption2().pointSizeF());
    for (const QString& line : lines) {
        QLabel* text =
            label(line, font, line.contains(QStringLiteral("\u2715")) ? red() : secondary(parent),
                  true, body);
        text->setObjectName(QStringLiteral("lifecycleLine"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bodyColumn->addWidget(text);
    }
    bodyColumn->addStretch(1);
    // The body needs its layout before it is handed to the scroll area, which otherwise would not
    // show it properly.
    scroll->setWidget(body);
    // As tall as the lines, at most 140.
    scroll->setFixedHeight(std::min(140, body->sizeHint().height() + 2));
    column->addWidget(scroll);
    return view;
}

QWidget* indented(QWidget* child, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(indent, 0, 0, 0);
    row->addWidget(child);
    child->setParent(box);
    return box;
}

} // namespace

// Reads everything the live app toggle needs from the account in one go. The last error passes
// through LiveAppErrorDisplay::relevant() first, so the toggle receives what that filter returns
// and not the raw error. liveAppBlockingVars is not filled here and keeps its default. A field
// added here also needs its change signal in RunnerProtectionSection::follow().
LiveAppToggleInputs LiveAppToggleInputs::from(const VelmoraModel& account, QStringList allBucketIds)
{
    LiveAppToggleInputs inputs;
    inputs.liveAppSync = account.liveAppSync();
    inputs.standbyResults = account.standbyResults();
    inputs.activity = account.activity();
    inputs.allBucketIds = std::move(allBucketIds);
    inputs.liveAppFailbackPending = account.liveAppFailbackPending();
    inputs.standbyVerifying = account.standbyVerifying();
    inputs.liveAppError = LiveAppErrorDisplay::relevant(account.lastError());
    return inputs;
}

RunnerBackupToggle::RunnerBackupToggle(ProtectionModel& protection, QString bucketId,
                                       QWidget* parent)
    : QWidget(parent)
    , m_protection(protection)
    , m_bucketId(std::move(bucketId))
{
    setObjectName(QStringLiteral("runnerBackupToggle"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->addWidget(
        label(QStringLiteral("Backup"), callout(QFont::Medium), std::nullopt, false, this));
    words->addWidget(label(QStringLiteral("Restore this Runner if this computer loses its data. "
                                          "Encrypted, versioned."),
                           caption(), secondary(this), true, this));
    // This holder stays for the life of the toggle; draw() replaces only what is inside it, so the
    // line keeps its place under the words.
    m_protectedLine = new QWidget(this);
    m_protectedLayout = new QVBoxLayout(m_protectedLine);
    m_protectedLayout->setContentsMargins(0, 2, 0, 0);
    words->addWidget(m_protectedLine);
    row->addLayout(words, 1);
    m_toggle = makeSwitch(this);
    m_toggle->setObjectName(QStringLiteral("backupSwitch"));
    m_toggle->setAccessibleName(QStringLiteral("Backup"));
    row->addWidget(m_toggle, 0, Qt::AlignTop);
    // The click only writes to the model. What the switch then shows comes from draw(), which
    // reads the model again when stateChanged arrives.
    connect(m_toggle, &QCheckBox::toggled, this,
            [this](bool on) { m_protection.setBackup(m_bucketId, on); });
    // This needs no queued connection, unlike the live app toggle: draw() keeps the checkbox, so
    // it may run while that checkbox is still emitting toggled.
    connect(&m_protection, &ProtectionModel::stateChanged, this, &RunnerBackupToggle::draw);
    draw();
}

void RunnerBackupToggle::setBackupProtected(bool isProtected)
{
    if (isProtected == m_backupProtected)
        return;
    m_backupProtected = isProtected;
    draw();
}

void RunnerBackupToggle::draw()
{
    // setChecked() emits toggled when the value changes, which would send the model's own state
    // back to it through setBackup(). The blocker silences the checkbox until draw() returns.
    const QSignalBlocker blocker(m_toggle);
    const bool on = m_protection.protection(m_bucketId).backup;
    m_toggle->setChecked(on);
    clear(m_protectedLayout);
    QWidget* line =
        m_backupProtected
            ? symbolText(QStringLiteral("checkmark.shield.fill"),
                         QStringLiteral("Recovery key backed up: your recovery phrase restores "
                                        "this backup on another computer."),
                         green(), caption(), m_protectedLine)
            : symbolText(QStringLiteral("exclamationmark.triangle.fill"),
                         QStringLiteral("No backup since launch has kept the recovery key: "
                                        "another computer may not restore this backup."),
                         orange(), caption(), m_protectedLine);
    line->setObjectName(QStringLiteral("backupProtected"));
    line->setProperty("backupProtected", m_backupProtected);
    m_protectedLayout->addWidget(line);
    // The line speaks about an existing backup, so it is hidden while backup is off, whatever
    // m_backupProtected says.
    m_protectedLine->setVisible(on);
}

RunnerLiveAppToggle::RunnerLiveAppToggle(ProtectionModel& protection, QString bucketId,
                                         LiveAppToggleInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_protection(protection)
    , m_bucketId(std::move(bucketId))
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("runnerLiveAppToggle"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop);
    // The switch is redrawn after the model stored the change, never inside its own signal.
    connect(&m_protection, &ProtectionModel::stateChanged, this, &RunnerLiveAppToggle::redraw,
            Qt::QueuedConnection);
    redraw();
}

// Redraws without comparing old and new inputs, because the result also depends on the current
// time: the same report can be fresh at one call and stale at a later one.
void RunnerLiveAppToggle::setInputs(LiveAppToggleInputs inputs)
{
    m_inputs = std::move(inputs);
    redraw();
}

// Rebuilds the whole toggle from the stored wish, the inputs and the clock. m_toggle is a new
// checkbox after each run, so nothing may keep the old pointer or run this directly from the
// checkbox's own signal.
void RunnerLiveAppToggle::redraw()
{
    clear(m_layout);
    // One instant serves the switch state, the pills and the freshness line, so a report near its
    // age limit is not judged differently by each of them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool wish = m_protection.protection(m_bucketId).liveApp;
    // The switch does not show the wish alone: ledState() weighs it against the sync report and
    // the time. Every result but off draws the switch on, so settingUp appears as a switched-on
    // toggle with "Confirming…" beneath it.
    const auto led =
        LiveAppBackendTruthLogic::ledState(m_bucketId, wish, m_inputs.liveAppSync, now);
    const bool switchOn = led != LiveAppBackendTruthLogic::LEDState::off;
    const LiveAppBackendTruth truth = LiveAppBackendTruthLogic::compute(
        m_bucketId, m_inputs.liveAppSync, m_inputs.standbyResults, now);
    const std::optional<QString> blocking =
        LiveAppBlockingMessage::text(m_inputs.liveAppBlockingVars);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    auto* bolt = new SymbolView(QStringLiteral("bolt.horizontal.fill"),
                                switchOn ? accent(this) : secondary(this), 18, header);
    bolt->setObjectName(QStringLiteral("bolt"));
    headerRow->addWidget(bolt, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    words->addWidget(
        label(QStringLiteral("Live App"), callout(QFont::Medium), std::nullopt, false, header));
    words->addWidget(label(QStringLiteral("Keeps this Runner running in the cloud while your "
                                          "computer is offline; hands back when it returns."),
                           caption(), secondary(this), true, header));
    headerRow->addLayout(words, 1);
    headerRow->addSpacing(8);
    auto* switchColumn = new QVBoxLayout;
    switchColumn->setSpacing(2);
    m_toggle = makeSwitch(header);
    m_toggle->setObjectName(QStringLiteral("liveAppSwitch"));
    m_toggle->setAccessibleName(QStringLiteral("Live App"));
    // Set before toggled is connected, so building the switch does not call setLiveApp() and store
    // a wish the user never expressed.
    m_toggle->setChecked(switchOn);
    // A blocking message disables the switch but leaves its position as computed, and the same
    // text appears in a warning row below.
    m_toggle->setEnabled(!blocking);
    // Queuing the redraw lets this handler return before the checkbox that is emitting gets
    // replaced. If the model signals a change as well, redraw() simply runs twice, which is
    // harmless because it starts from an emptied layout.
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        m_protection.setLiveApp(m_bucketId, on);
        // The switch shows what the fallback reports: redrawn even when the wish was kept.
        QMetaObject::invokeMethod(this, &RunnerLiveAppToggle::redraw, Qt::QueuedConnection);
    });
    switchColumn->addWidget(m_toggle, 0, Qt::AlignRight);
    if (led == LiveAppBackendTruthLogic::LEDState::settingUp) {
        auto* confirming = new QWidget(header);
        confirming->setObjectName(QStringLiteral("confirming"));
        auto* row = new QHBoxLayout(confirming);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new Dot(orange(), 6, confirming), 0, Qt::AlignVCenter);
        row->addWidget(
            label(QStringLiteral("Confirming\u2026"), caption2(), orange(), false, confirming));
        switchColumn->addWidget(confirming, 0, Qt::AlignRight);
    }
    headerRow->addLayout(switchColumn);
    m_layout->addWidget(header);

    // Adds one indented warning row at the current end of the layout, so the calls below fix the
    // order: the blocking message comes before the live app error.
    const auto warning = [this](const QString& name, const QString& text) {
        QWidget* row = symbolText(QStringLiteral("exclamationmark.triangle.fill"), text, orange(),
                                  caption(), this);
        row->setObjectName(name);
        m_layout->addWidget(indented(row, this));
    };
    if (blocking)
        warning(QStringLiteral("blockingMessage"), *blocking);
    if (m_inputs.liveAppError)
        warning(QStringLiteral("liveAppError"), *m_inputs.liveAppError);

    // The pills and indicators describe a fallback in use, so they are left out while the switch
    // is off.
    if (switchOn) {
        auto* pills = new QWidget(this);
        pills->setObjectName(QStringLiteral("pills"));
        auto* pillRow = new QHBoxLayout(pills);
        pillRow->setContentsMargins(0, 0, 0, 0);
        pillRow->setSpacing(14);
        // statusPill() lets checking win over on, so checking is passed only while not ready. A
        // new verification of a Runner already confirmed thus keeps its green dot instead of
        // falling back to "Ready…".
        pillRow->addWidget(statusPill(QStringLiteral("readyPill"), QStringLiteral("Ready"),
                                      truth.ready,
                                      QStringLiteral("Verified serving on the fallback"),
                                      QStringLiteral("Not confirmed serving yet"),
                                      m_inputs.standbyVerifying && !truth.ready, pills));
        pillRow->addWidget(statusPill(QStringLiteral("activePill"), QStringLiteral("Active"),
                                      truth.active,
                                      QStringLiteral("Syncing now, within the freshness window"),
                                      QStringLiteral("Not currently syncing"), false, pills));
        pillRow->addStretch(1);
        m_layout->addWidget(indented(pills, this));

        auto* indicators = new QWidget(this);
        auto* column = new QVBoxLayout(indicators);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        // Paused needs a report, a status inside it and a paused value of true. If any of these is
        // missing, sync counts as not paused and the arrow stays.
        const bool paused = m_inputs.liveAppSync && m_inputs.liveAppSync->status &&
                            m_inputs.liveAppSync->status->paused.value_or(false);
        column->addWidget(
            activeSide(liveAppActiveSide(m_inputs.liveAppFailbackPending), paused, indicators));
        column->addWidget(freshness(m_inputs.liveAppSync, now, indicators));
        m_layout->addWidget(indented(indicators, this));
    }

    // Outside the switchOn block on purpose of reading: the lines remain visible after the live
    // app is turned off, and the box is dropped when there are none.
    const QStringList lines =
        LiveAppLifecycleLog::lines(m_inputs.activity, m_bucketId, m_inputs.allBucketIds);
    if (!lines.isEmpty())
        m_layout->addWidget(indented(lifecycle(lines, this), this));
    m_layout->addStretch(1);
    showAdded(m_layout);
}

RunnerProtectionSection::RunnerProtectionSection(ProtectionModel& protection, QString bucketId,
                                                 LiveAppToggleInputs inputs, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("runnerProtectionSection"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignTop);
    column->addWidget(label(QStringLiteral("Protection"), headline(), std::nullopt, false, this));
    // The backup toggle gets a copy of bucketId because the live app toggle below still needs it;
    // the move must stay with the last use.
    m_backup = new RunnerBackupToggle(protection, bucketId, this);
    column->addWidget(m_backup);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    // Whatever the caller put in, the toggle in this section gets no blocking variables.
    // setInputs() clears them too, so both ways in follow the same rule.
    inputs.liveAppBlockingVars.clear();
    m_liveApp = new RunnerLiveAppToggle(protection, std::move(bucketId), std::move(inputs), this);
    column->addWidget(m_liveApp);
    column->addStretch(1);
}

// Only the live app half takes inputs; the backup half reads its state from ProtectionModel
// itself.
void RunnerProtectionSection::setInputs(LiveAppToggleInputs inputs)
{
    inputs.liveAppBlockingVars.clear();
    m_liveApp->setInputs(std::move(inputs));
}

// Keeps the section in step with `account` from now on. Call it once for a section: a second call
// adds another set of connections, and each signal would then redraw twice.
void RunnerProtectionSection::follow(VelmoraModel& account,
                                     std::function<QStringList()> allBucketIds)
{
    // Holds the account by reference but its own copy of allBucketIds, which is called at each
    // update so that the list is current. An unset function gives an empty list.
    auto update = [this, &account, allBucketIds] {
        setInputs(
            LiveAppToggleInputs::from(account, allBucketIds ? allBucketIds() : QStringList()));
    };
    // These six signals match the six account values that from() reads. Being queued, an update
    // runs after the model's setter has returned, and since each one reads all values again, the
    // last of several in a row leaves the current state on screen.
    for (auto signal :
         {&VelmoraModel::liveAppSyncChanged, &VelmoraModel::standbyResultsChanged,
          &VelmoraModel::activityChanged, &VelmoraModel::liveAppFailbackPendingChanged,
          &VelmoraModel::standbyVerifyingChanged, &VelmoraModel::lastErrorChanged})
        connect(&account, signal, this, update, Qt::QueuedConnection);
    // The signals report only later changes, so the first snapshot is taken here.
    update();
}
