/*
 * Builds the terminal page as a header row over a stack of layers placed by hand, and keeps both
 * in step with the runtime model. Changes of the model's running, shell and state text, and of the
 * app model's reachability when there is one, lead to refresh(), which works everything out again
 * from the current state and ends in layoutArea(). The terminal's own traffic bypasses refresh():
 * its callbacks go straight to the runtime model.
 */
#include "OstrelTerminalPage.h"

#include "OstrelTerminalView.h"

#include "hosting/RuntimeModel.h"
#include "hosting/views/ActivitySpinner.h"
#include "runners/AppModel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor green = ViewStyle::green();
const QColor orange = ViewStyle::orange();

// A black rounded rectangle; with `eatMouse`, clicks stop here.
class RoundedBlack final : public QWidget {
public:
    RoundedBlack(QWidget* parent, bool eatMouse, qreal opacity = 1.0)
        : QWidget(parent)
        , m_eatMouse(eatMouse)
        , m_opacity(opacity)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // At opacity 0 nothing is painted, but the widget still covers its area and receives the
        // clicks. The input blocker relies on this: the start-up output stays readable beneath it.
        if (m_opacity <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        QColor color(Qt::black);
        color.setAlphaF(float(m_opacity));
        painter.fillPath(path, color);
    }
    // An ignored press travels on to the parent widget; an accepted one ends here. The terminal is
    // a sibling below these layers, not their parent, so it sees the press in neither case.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(m_eatMouse); }

private:
    bool m_eatMouse;
    qreal m_opacity;
};

// The badge's capsule: black at 75 %.
class Capsule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A radius of half the height turns both ends into half circles at any text size. The
        // alpha below is 191 of 255, about 0.75.
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(path, QColor(0, 0, 0, 191));
    }
};

QFont captionFont(bool bold = false)
{
    QFont font = QApplication::font();
    // Relative to the application font, so captions follow its size: 10 pt becomes 8.5 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setBold(bold);
    return font;
}

} // namespace

QString OstrelTerminalPage::hint(bool shellReady)
{
    return shellReady ? QStringLiteral("Click in the terminal and type. Keystrokes go to Ostrel.")
                      : QStringLiteral("Startup console is read-only until Ostrel is ready.");
}

QString OstrelTerminalPage::placeholderMessage(OstrelPresentationState state)
{
    // The default also covers the states in which the machine runs; refresh() sets that text too,
    // but the placeholder is hidden then.
    switch (state) {
    case OstrelPresentationState::launching:
        return QStringLiteral("Preparing terminal…");
    case OstrelPresentationState::stopping:
        return QStringLiteral("Stopping terminal…");
    case OstrelPresentationState::shutdownUnconfirmed:
        return QStringLiteral("Ostrel is still shutting down.");
    default:
        return QStringLiteral("Start Ostrel to use the terminal.");
    }
}

bool OstrelTerminalPage::placeholderSpins(OstrelPresentationState state)
{
    return state == OstrelPresentationState::launching ||
           state == OstrelPresentationState::stopping;
}

QString OstrelTerminalPage::badgeText(OstrelPresentationState state)
{
    // An empty text means no badge, and refresh() hides the capsule for it.
    switch (state) {
    case OstrelPresentationState::startingService:
        return QStringLiteral("Runtime ready");
    case OstrelPresentationState::launching:
        return QStringLiteral("Startup console");
    default:
        return {};
    }
}

OstrelTerminalPage::OstrelTerminalPage(hosting::RuntimeModel& model, AppModel* appModel,
                                       OstrelTerminalHost& terminalHost, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_appModel(appModel)
{
    setObjectName(QStringLiteral("OstrelTerminalPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    m_hint = new QLabel(this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setObjectName(QStringLiteral("terminalHint"));
    m_hint->setFont(captionFont());
    ViewStyle::setTextColor(m_hint, ViewStyle::secondaryColor(m_hint));
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    m_clear->setObjectName(QStringLiteral("terminalClearButton"));
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.clearConsole(); });
    header->addWidget(m_hint);
    header->addStretch(1);
    header->addWidget(m_clear);
    column->addLayout(header);

    // The terminal area, back to front: black, the terminal, what blocks clicks before the
    // shell is ready, the placeholder while the machine does not run, the badge.
    m_area = new RoundedBlack(this, false);
    m_area->setObjectName(QStringLiteral("terminalArea"));
    m_area->setMinimumSize(200, 120);
    column->addWidget(m_area, 1);
    // The callbacks capture the model and not the page, so a callback that is still held after the
    // page has gone does not reach into a destroyed page. The model itself must outlive them.
    hosting::RuntimeModel* runtime = &m_model;
    // The constructor calls the first callback at once, so attachTerminal() runs here, before the
    // layers above the terminal exist and before any signal is connected to refresh().
    m_terminal = new OstrelTerminalView(
        terminalHost,
        [runtime](OstrelTerminalView::Feed feed, OstrelTerminalView::Clear clear) {
            runtime->attachTerminal(std::move(feed), std::move(clear));
        },
        [runtime](const QString& text) { runtime->sendConsole(text); },
        [runtime] { runtime->clearConsole(); },
        [runtime](int columns, int rows) { runtime->resizeConsole(columns, rows); }, m_area);
    // Like the other children of the area it is in no layout; layoutArea() gives it its place.
    m_inputBlocker = new RoundedBlack(m_area, true, 0.0);
    m_inputBlocker->setObjectName(QStringLiteral("terminalInputBlocker"));

    m_placeholder = new RoundedBlack(m_area, true);
    m_placeholder->setObjectName(QStringLiteral("terminalPlaceholder"));
    auto* placeholderColumn = new QVBoxLayout(m_placeholder);
    placeholderColumn->setSpacing(10);
    placeholderColumn->addStretch(1);
    m_spinner = new hosting::ActivitySpinner(m_placeholder);
    QPalette spinnerPalette = m_spinner->palette();
    spinnerPalette.setColor(QPalette::WindowText, green);
    m_spinner->setPalette(spinnerPalette);
    placeholderColumn->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_message = new QLabel(m_placeholder);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setObjectName(QStringLiteral("terminalPlaceholderMessage"));
    m_message->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, green);
    m_message->setPalette(messagePalette);
    placeholderColumn->addWidget(m_message, 0, Qt::AlignHCenter);
    placeholderColumn->addStretch(1);

    m_badge = new Capsule(m_area);
    m_badge->setObjectName(QStringLiteral("terminalBadge"));
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents); // clicks reach the terminal
    auto* badgeRow = new QHBoxLayout(m_badge);
    badgeRow->setContentsMargins(10, 6, 10, 6);
    badgeRow->setSpacing(4);
    m_badgeSymbol = new SymbolView(QString(), green, 12, m_badge);
    m_badgeText = new QLabel(m_badge);
    m_badgeText->setTextFormat(Qt::PlainText);
    m_badgeText->setFont(captionFont(true));
    badgeRow->addWidget(m_badgeSymbol);
    badgeRow->addWidget(m_badgeText);

    // Connected only now, because refresh() uses all the widgets made above.
    connect(&m_model, &hosting::RuntimeModel::isRunningChanged, this, &OstrelTerminalPage::refresh);
    connect(&m_model, &hosting::RuntimeModel::shellReadyChanged, this,
            &OstrelTerminalPage::refresh);
    connect(&m_model, &hosting::RuntimeModel::stateTextChanged, this, &OstrelTerminalPage::refresh);
    if (m_appModel)
        connect(m_appModel, &AppModel::serviceReachableChanged, this, &OstrelTerminalPage::refresh);
    // The signals report changes only, so the first state has to be read by hand.
    refresh();
}

void OstrelTerminalPage::refresh()
{
    const bool running = m_model.isRunning();
    const bool ready = m_model.shellReady();
    const OstrelPresentationState state = ostrelPresentationState(m_model, m_appModel.data());
    m_hint->setText(hint(ready));
    m_clear->setEnabled(running);

    // Three cases: not running shows the placeholder over everything; running without a shell
    // shows the terminal under the click blocker; running with a shell leaves the terminal open to
    // clicks.
    m_inputBlocker->setVisible(running && !ready);
    m_placeholder->setVisible(!running);
    m_spinner->setVisible(placeholderSpins(state));
    m_message->setText(placeholderMessage(state));

    // The badge also needs a running machine. While launching, a machine that does not run yet
    // gets the placeholder with "Preparing terminal…" and the spinner; once it runs, the same
    // state gives the orange "Startup console" badge over the live output.
    const QString badge = running ? badgeText(state) : QString();
    m_badge->setVisible(!badge.isEmpty());
    if (!badge.isEmpty()) {
        const bool runtimeReady = state == OstrelPresentationState::startingService;
        const QColor color = runtimeReady ? green : orange;
        m_badgeSymbol->setSymbol(runtimeReady ? QStringLiteral("checkmark.circle.fill")
                                              : QStringLiteral("wrench.and.screwdriver"),
                                 color);
        QPalette palette = m_badgeText->palette();
        palette.setColor(QPalette::WindowText, color);
        m_badgeText->setPalette(palette);
        m_badgeText->setText(badge);
    }
    // A new badge text changes the capsule's width, and as it is aligned to the right its position
    // has to be worked out again.
    layoutArea();
}

void OstrelTerminalPage::resizeEvent(QResizeEvent* event)
{
    // The layers have no layout to move them, so a new page size is passed on by hand.
    QWidget::resizeEvent(event);
    layoutArea();
}

void OstrelTerminalPage::layoutArea()
{
    const QRect area = m_area->rect();
    // Keeps the text off the rounded corners: a 400 by 200 area gives the terminal 384 by 188 at
    // (8, 6). The blocker covers just that, while the placeholder fills the whole area to hide the
    // margin too.
    const QRect inset = area.adjusted(8, 6, -8, -6);
    m_terminal->setGeometry(inset);
    m_inputBlocker->setGeometry(inset);
    m_placeholder->setGeometry(area);
    m_badge->adjustSize();
    // QRect::right() is left + width - 1, hence the + 1. In an area 400 wide, a badge 100 wide
    // goes to 399 - 10 - 100 + 1 = 290 and ends at 389, which leaves 10 pixels free.
    m_badge->move(area.right() - 10 - m_badge->width() + 1, area.top() + 10);
    // Each raise() puts its widget on top of its siblings, so the order of these calls is the
    // stacking order: terminal, blocker, placeholder, badge.
    m_inputBlocker->raise();
    m_placeholder->raise();
    m_badge->raise();
}
