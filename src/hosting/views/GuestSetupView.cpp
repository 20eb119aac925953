/*
 * Builds the setup screen once, with its running, failed and waiting parts stacked under one
 * header, and from then on just switches between them. State changes go through setState, which
 * stores the state, shows the part that fits, fills in its texts and resizes the view. The
 * constructor ends with such a call, and the one taking a model also forwards the model's change
 * signal to it. The two buttons lead back out: one calls the retry callback, the other reveals the
 * log file or opens its folder.
 */
#include "GuestSetupView.h"

#include "ActivitySpinner.h"

#include "hosting/RuntimeProvisioning.h"
#include "hosting/SetupLog.h"
#include "widgets/ViewStyle.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace hosting {

namespace {

const QColor systemBlue = ViewStyle::blue();
const QColor systemRed(255, 59, 48);

// The header icon: a pale blue rounded square with an upward arrow in a blue circle.
class SetupIcon final : public QWidget {
public:
    explicit SetupIcon(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(68, 68);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = systemBlue;
        fill.setAlphaF(0.14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 18, 18);

        // QRectF gives the exact middle, (34, 34) here; QRect's integer center() would give (33,
        // 33) and set the symbol off-centre.
        const QPointF centre = QRectF(rect()).center();
        constexpr double radius = 17; // a 34-point symbol
        painter.setBrush(systemBlue);
        painter.drawEllipse(centre, radius, radius);
        QPainterPath arrow;
        // Offsets from the centre, with y growing downwards: the tip lies 10 above it and the foot
        // 10 below, inside the circle of radius 17.
        arrow.moveTo(centre + QPointF(0, -10));
        arrow.lineTo(centre + QPointF(8, -1));
        arrow.lineTo(centre + QPointF(3, -1));
        arrow.lineTo(centre + QPointF(3, 10));
        arrow.lineTo(centre + QPointF(-3, 10));
        arrow.lineTo(centre + QPointF(-3, -1));
        arrow.lineTo(centre + QPointF(-8, -1));
        arrow.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(arrow);
    }
};

// Plain text keeps a message containing < or & from being read as rich text, and word wrap lets a
// long one grow downwards within the fixed width of the view.
QLabel* centredLabel(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Takes the font by value, so the caller's stays as it is. The size must be set in points: Qt
// reports -1 for a font sized in pixels.
QFont scaled(QFont font, double factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// Dims the text to 60 % opacity. setColor without a colour group sets all groups, so the label
// looks the same in an active and an inactive window.
void makeSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(0.6);
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QVBoxLayout* column(QWidget* widget)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->setAlignment(Qt::AlignHCenter);
    return layout;
}

} // namespace

// Keeps the log's path and not the log, so `log` need not outlive the view.
GuestSetupView::GuestSetupView(Provisioning state, const SetupLog& log,
                               std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
    , m_onRetry(std::move(onRetry))
    , m_setupLogFile(log.fileURL())
{
    setObjectName(QStringLiteral("guestSetupView"));
    setFixedWidth(screenWidth);
    auto* layout = column(this);
    layout->setContentsMargins(28, 28, 28, 28);

    auto* icon = new SetupIcon(this);
    icon->setObjectName(QStringLiteral("setupIcon"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = centredLabel(QStringLiteral("Setting up Velmora"), "setupTitle", this);
    title->setFont(scaled(font(), 1.5, true));
    layout->addWidget(title);

    // Running: the step, the bar and a reassurance.
    m_running = new QWidget(this);
    m_running->setObjectName(QStringLiteral("setupRunning"));
    auto* running = column(m_running);
    m_label = centredLabel({}, "setupLabel", m_running);
    makeSecondary(m_label);
    running->addWidget(m_label);
    m_progress = new QProgressBar(m_running);
    m_progress->setObjectName(QStringLiteral("setupProgress"));
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(progressMaxWidth);
    m_progress->setMinimumWidth(progressMaxWidth);
    running->addWidget(m_progress, 0, Qt::AlignHCenter);
    auto* caption = centredLabel(QStringLiteral("This happens once — getting things ready."),
                                 "setupCaption", m_running);
    caption->setFont(scaled(font(), 0.85));
    makeSecondary(caption);
    running->addWidget(caption);
    layout->addWidget(m_running);

    // Failed: the message, a retry and the way to the log.
    m_failed = new QWidget(this);
    m_failed->setObjectName(QStringLiteral("setupFailed"));
    auto* failed = column(m_failed);
    m_message = centredLabel({}, "setupMessage", m_failed);
    QPalette red = m_message->palette();
    red.setColor(QPalette::WindowText, systemRed);
    m_message->setPalette(red);
    failed->addWidget(m_message);
    m_retry = new QPushButton(QStringLiteral("Try again"), m_failed);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setDefault(true);
    m_retry->setFont(scaled(font(), 1.15));
    m_retry->setMinimumHeight(32);
    failed->addWidget(m_retry, 0, Qt::AlignHCenter);
    m_showLog = new QPushButton(QStringLiteral("Show setup log"), m_failed);
    m_showLog->setObjectName(QStringLiteral("showSetupLogButton"));
    m_showLog->setFlat(true);
    m_showLog->setCursor(Qt::PointingHandCursor);
    m_showLog->setFont(scaled(font(), 0.85));
    QPalette link = m_showLog->palette();
    link.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
    m_showLog->setPalette(link);
    failed->addWidget(m_showLog, 0, Qt::AlignHCenter);
    layout->addWidget(m_failed);
    // The callback may be empty; a click then does nothing. The click itself changes nothing on
    // screen: the failure stays until a new state arrives.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_onRetry)
            m_onRetry();
    });
    connect(m_showLog, &QPushButton::clicked, this, &GuestSetupView::showSetupLog);

    // Unknown or ready: just a spinner.
    m_waiting = new QWidget(this);
    m_waiting->setObjectName(QStringLiteral("setupWaiting"));
    auto* waiting = column(m_waiting);
    m_spinner = new ActivitySpinner(m_waiting);
    m_spinner->setObjectName(QStringLiteral("setupSpinner"));
    waiting->addWidget(m_spinner, 0, Qt::AlignHCenter);
    auto* waitingCaption =
        centredLabel(QStringLiteral("Getting things ready…"), "setupWaitingCaption", m_waiting);
    waitingCaption->setFont(scaled(font(), 0.85));
    waitingCaption->setWordWrap(false); // one short line, as wide as it needs
    makeSecondary(waitingCaption);
    waiting->addWidget(waitingCaption);
    layout->addWidget(m_waiting);

    // setState returns early on an equal state, which would leave all three parts in place. So
    // m_state starts with a different kind: Unknown is primed with Ready, and Running, Failed or
    // Ready with Unknown.
    m_state = state;
    m_state.kind = state.kind == Provisioning::Kind::Unknown ? Provisioning::Kind::Ready
                                                             : Provisioning::Kind::Unknown;
    setState(state); // differs from m_state, so every part is laid out
}

GuestSetupView::GuestSetupView(RuntimeProvisioning& model, std::function<void()> onRetry,
                               QWidget* parent)
    : GuestSetupView(model.provisioning(), model.setupLog(), std::move(onRetry), parent)
{
    // The view is the connection's context, so the connection ends with the view and no signal
    // reaches a destroyed one. The first state was read by the delegated constructor; later ones
    // come from the signal.
    connect(&model, &RuntimeProvisioning::provisioningChanged, this,
            [this](const Provisioning& state) { setState(state); });
}

void GuestSetupView::setState(const Provisioning& state)
{
    if (state == m_state)
        return;
    m_state = state;
    using Kind = Provisioning::Kind;
    const bool running = state.kind == Kind::Running;
    const bool failed = state.kind == Kind::Failed;
    m_running->setVisible(running);
    m_failed->setVisible(failed);
    // Whatever is neither running nor failed lands here, so exactly one of the three parts is
    // shown.
    m_waiting->setVisible(!running && !failed);
    if (running) {
        m_label->setText(state.label);
        if (state.fraction < 0) {
            m_progress->setRange(0, 0); // moving, with no value
        } else {
            m_progress->setRange(0, 1000);
            // Adding 0.5 before the cut to int rounds to the nearest thousandth: 0.4567 gives 457.
            // The clamp turns 1.2 into 1000.
            m_progress->setValue(int(std::clamp(state.fraction, 0.0, 1.0) * 1000 + 0.5));
        }
    }
    if (failed)
        m_message->setText(state.message);
    // The parts differ in height, and a wrapped text can take more lines than the last one, so the
    // view is refitted after the texts are set.
    adjustSize();
}

void GuestSetupView::showSetupLog()
{
    // path() cuts off the file name: for /a/b/setup.log it is /a/b that opens.
    if (m_reveal)
        m_reveal(m_setupLogFile);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_setupLogFile).path()));
}

} // namespace hosting
