/*
 * Draws the fallback panel from one set of values and reports button presses through the caller's
 * callbacks. The constructor and setInputs both end in redraw, which empties the layout and builds
 * the rows again, so no row keeps state of its own. Nothing changes on screen because a button was
 * pressed: the caller acts on the callback and then hands in new inputs. Forcing a failover is the
 * one action that first passes through a confirmation box, which lives outside the rebuilt layout.
 */
#include "LiveAppFallbackPanel.h"

#include "AccountStyle.h"
#include "MiddleElidedLabel.h"
#include "ScreenParts.h"

#include "account-client/LiveAppSyncPresentation.h"
#include "widgets/LineLimitedLabel.h"
#include "widgets/SymbolView.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace ScreenParts;

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a tint added
// later. The off state breaks out and shares the secondary colour with a value outside the enum.
QColor tintColor(LiveAppSyncPresentation::StatusTint tint, const QWidget* widget)
{
    using Tint = LiveAppSyncPresentation::StatusTint;
    switch (tint) {
    case Tint::failed:
        return red();
    case Tint::stale:
        return orange();
    case Tint::fresh:
        return green();
    case Tint::paused:
        return blue();
    case Tint::off:
        break;
    }
    return secondary(widget);
}

QPushButton* smallButton(const QString& title, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFont(caption());
    return button;
}

} // namespace

LiveAppFallbackPanel::LiveAppFallbackPanel(Inputs inputs, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("liveAppFallbackPanel"));
    setFixedWidth(320);
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    redraw();
}

void LiveAppFallbackPanel::setInputs(Inputs inputs)
{
    // The confirmation box is a child of the panel but not an item of m_layout, so rebuilding the
    // rows leaves it alone.
    m_inputs = std::move(inputs);
    redraw();
}

QString LiveAppFallbackPanel::intervalText(const std::optional<LiveAppSyncReport>& report)
{
    // A missing report, a missing interval and an interval of zero or less all give the empty
    // text, which the caller can append without a check.
    if (!report || !report->intervalMs || *report->intervalMs <= 0)
        return {};
    // Integer division rounds down and the lower bound of 1 avoids "every 0 min": 300000 ms gives
    // 5, 150000 ms gives 2, and 30000 ms gives 0, raised to 1.
    const qint64 minutes = std::max<qint64>(1, *report->intervalMs / 60000);
    return QStringLiteral(" \u00b7 every %1 min").arg(minutes);
}

void LiveAppFallbackPanel::redraw()
{
    clear(m_layout);
    const std::optional<LiveAppSyncReport>& report = m_inputs.report;
    // Read once, so that the dot's tint and the summary are judged at the same moment and cannot
    // disagree about how old the report is.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool enabled = report && report->enabled;
    // A present but empty lastError counts as no error. The flag only turns the summary red and
    // does not depend on the fallback being enabled.
    const bool failed = report && report->status && report->status->lastError &&
                        !report->status->lastError->isEmpty();

    // Header: the state's dot, the title and the test button.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(7);
    auto* dot =
        new Dot(tintColor(LiveAppSyncPresentation::statusTint(report, now), this), 8, header);
    dot->setObjectName(QStringLiteral("statusDot"));
    headerRow->addWidget(dot, 0, Qt::AlignVCenter);
    headerRow->addWidget(
        label(QStringLiteral("Fallback"), headline(), std::nullopt, false, header));
    headerRow->addStretch(1);
    QPushButton* test =
        smallButton(m_inputs.testing ? QStringLiteral("Testing\u2026") : QStringLiteral("Test"),
                    QStringLiteral("testButton"), header);
    // Testing needs an enabled fallback, and the button stays disabled while a test runs so that a
    // second one cannot be started from here.
    test->setEnabled(enabled && !m_inputs.testing);
    connect(test, &QPushButton::clicked, this, [this] {
        // An action left unset is skipped, since calling an empty std::function would throw.
        if (m_actions.onTest)
            m_actions.onTest();
    });
    headerRow->addWidget(test);
    m_layout->addWidget(header);

    QLabel* summary = label(LiveAppSyncPresentation::summary(report, now), callout(),
                            failed ? std::optional<QColor>(red()) : std::nullopt, true, this);
    summary->setObjectName(QStringLiteral("summary"));
    m_layout->addWidget(summary);

    if (enabled) {
        QLabel* replication =
            label(QStringLiteral("Replication: this computer \u2192 cloud fallback") +
                      intervalText(report),
                  caption(), secondary(this), true, this);
        replication->setObjectName(QStringLiteral("replication"));
        m_layout->addWidget(replication);
        m_layout->addWidget(divider(this));
        // The optional has three meanings here: no value means the serving side is not known and
        // the row is left out, true means the cloud fallback serves and the row offers the return,
        // false means this computer serves and the row offers the forced failover. The test is for
        // presence; the value is read below.
        if (m_inputs.failbackPending) {
            auto* side = new QWidget(this);
            side->setObjectName(QStringLiteral("servingSide"));
            auto* row = new QHBoxLayout(side);
            row->setContentsMargins(0, 0, 0, 0);
            const bool fallbackServes = *m_inputs.failbackPending;
            if (fallbackServes) {
                row->setSpacing(7);
                row->addWidget(new SymbolView(
                    QStringLiteral("arrow.triangle.2.circlepath.circle.fill"), orange(), 16, side));
                auto* words = new QVBoxLayout;
                words->setSpacing(1);
                words->addWidget(label(QStringLiteral("Failover forced"), caption(QFont::DemiBold),
                                       std::nullopt, false, side));
                // Wrapped at the width the row gives it into two lines at most, so that its
                // height never depends on the row being asked for its height at a width (it
                // would be clipped and drawn over the title).
                auto* explain = new app::LineLimitedLabel(2, side);
                explain->setObjectName(QStringLiteral("servingCaption"));
                explain->setFont(caption2());
                AccountStyle::setTextColor(explain, secondary(this));
                explain->setFullText(
                    QStringLiteral("Serving from the cloud fallback, not this computer."));
                words->addWidget(explain);
                row->addLayout(words, 1);
            } else {
                row->addWidget(label(QStringLiteral("Serving from this computer."), caption2(),
                                     secondary(this), false, side));
                row->addStretch(1);
            }
            row->addSpacing(4);
            // While a failover change is under way the button shows only an ellipsis and is
            // disabled, but its object name still follows the serving side.
            QPushButton* action = smallButton(
                m_inputs.settingFailover ? QStringLiteral("\u2026")
                                         : (fallbackServes ? QStringLiteral("Return to Computer")
                                                           : QStringLiteral("Force Failover")),
                fallbackServes ? QStringLiteral("returnButton") : QStringLiteral("forceButton"),
                side);
            action->setEnabled(!m_inputs.settingFailover);
            // Returning calls the action at once, while forcing goes through askToForce, because
            // it moves live traffic away from a computer that is online.
            if (fallbackServes)
                connect(action, &QPushButton::clicked, this, [this] {
                    if (m_actions.onReturnToMac)
                        m_actions.onReturnToMac();
                });
            else
                connect(action, &QPushButton::clicked, this, &LiveAppFallbackPanel::askToForce);
            row->addWidget(action);
            m_layout->addWidget(side);
        }
    }

    // The results are drawn whether or not the fallback is enabled, so an earlier check stays
    // readable until the caller passes an empty list.
    if (!m_inputs.results.isEmpty()) {
        m_layout->addWidget(divider(this));
        m_layout->addWidget(label(QStringLiteral("Standby check"), caption(QFont::DemiBold),
                                  secondary(this), false, this));
        for (const LiveAppStandbyTest& result : m_inputs.results) {
            auto* entry = new QWidget(this);
            entry->setObjectName(QStringLiteral("standby:") + result.bucketId);
            auto* row = new QHBoxLayout(entry);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            row->addWidget(new SymbolView(result.ready ? QStringLiteral("checkmark.circle.fill")
                                                       : QStringLiteral("xmark.octagon.fill"),
                                          result.ready ? green() : red(), 12, entry),
                           0, Qt::AlignTop);
            auto* words = new QVBoxLayout;
            words->setSpacing(1);
            // Cut in the middle, so a long id keeps both its beginning and its end readable within
            // the fixed panel width.
            auto* id = new MiddleElidedLabel(result.bucketId, entry);
            id->setObjectName(QStringLiteral("bucketId"));
            id->setFont(caption());
            words->addWidget(id);
            // The reason is shown only for a standby that is not ready; a ready entry is one line
            // high.
            if (!result.ready) {
                QLabel* reason = label(result.reason, caption2(), secondary(this), true, entry);
                reason->setObjectName(QStringLiteral("reason"));
                words->addWidget(reason);
            }
            row->addLayout(words, 1);
            row->addSpacing(4);
            m_layout->addWidget(entry);
        }
    }
    showAdded(m_layout);
}

void LiveAppFallbackPanel::askToForce()
{
    // One confirmation at a time. The box deletes itself on closing and m_confirmation is a
    // QPointer, so it falls back to null by itself and the next press can ask again.
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("forceFailoverConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Force failover to the cloud fallback?"));
    box->setText(QStringLiteral("Force failover to the cloud fallback?"));
    box->setInformativeText(QStringLiteral(
        "Live traffic moves to the cloud fallback right now, even though this computer is online. "
        "Use Return to Computer when you're done."));
    QPushButton* force =
        box->addButton(QStringLiteral("Force Failover"), QMessageBox::DestructiveRole);
    force->setObjectName(QStringLiteral("confirmForce"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelForce"));
    // Return and Escape both land on Cancel, so forcing the failover takes a deliberate press of
    // the other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Compares the clicked button itself rather than a result code, so Cancel falls through
    // without any action.
    connect(box, &QMessageBox::buttonClicked, this, [this, force](QAbstractButton* clicked) {
        if (clicked == force && m_actions.onForceFailover)
            m_actions.onForceFailover();
    });
    m_confirmation = box;
    // Unlike exec(), open() returns at once. The answer arrives through the connection above, and
    // setInputs can keep updating the panel meanwhile.
    box->open();
}
