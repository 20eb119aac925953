/*
 * Builds the log page of one Runner and keeps it current while it is on screen. Showing the page
 * starts a keyed coroutine that fetches the output, waits and fetches again; hiding it resets that
 * run. A fetch ends in either setRawOutput or an error text, and the toolbar's setters change one
 * field each; all of them then call render(), which redraws the widgets from the fields. The
 * filtered lines are computed anew from the raw output on each use, so the display and the
 * clipboard follow the same filters.
 */
#include "BucketLogsDetail.h"

#include "assist/LogLines.h"

#include "widgets/WrapFlow.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "core/CancelToken.h"
#include "core/Sleeper.h"
#include "hosting/views/ActivitySpinner.h"
#include "runners/AppModel.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QColor liveGreen = ViewStyle::green();

using ViewStyle::scaledFont;

QFont captionFont()
{
    return scaledFont(0.85);
}

QFont calloutFont()
{
    return scaledFont(0.95);
}

using ViewStyle::secondaryColor;

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// A bordered button tinted with `color`, or untinted; the "tint" property tells which.
void tintButton(QPushButton* button, const std::optional<QColor>& color, const QString& name)
{
    // Starting from the application's palette instead of the button's own drops an earlier tint,
    // so a button that is switched off returns to its normal colors.
    QPalette palette = QApplication::palette(button);
    if (color) {
        palette.setColor(QPalette::Button, *color);
        palette.setColor(QPalette::ButtonText, Qt::white);
    }
    button->setPalette(palette);
    button->setProperty("tint", color ? name : QString());
}

// The log area's ground: the quaternary style at 25 % opacity, rounded 8 points.
class LogArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The ground derives from the text color, so it contrasts with the window in light and
        // dark themes alike.
        QColor ground = palette().color(QPalette::WindowText);
        ground.setAlphaF(0.05f); // the quaternary style (about a fifth of the text) at 25 %
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, ground);
    }
};

} // namespace

// The sleeper is dereferenced in the initializer list, so it must be set by the time the page is
// constructed. The widgets are created first and render() comes last, because it uses the error
// row and both text widgets without checking them for null.
BucketLogsDetail::BucketLogsDetail(AppModel& model, BucketSummary bucket,
                                   std::function<void()> onOpenConfig, Dependencies dependencies,
                                   QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_bucket(std::move(bucket))
    , m_onOpenConfig(std::move(onOpenConfig))
    , m_sleeper(*dependencies.sleeper)
    , m_diagnosisServices(std::move(dependencies.diagnosis))
    , m_follow(this, "log follow")
{
    setObjectName(QStringLiteral("BucketLogsDetail"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    // The navigation title and subtitle.
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(m_bucket.displayName(), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("pageTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* subtitle = new QLabel(QStringLiteral("Logs"), this);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    setTextColor(subtitle, secondaryColor(this));
    titleRow->addWidget(title);
    titleRow->addWidget(subtitle);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);

    layout->addWidget(buildToolbar());

    // The fetch error line.
    m_errorRow = new QWidget(this);
    m_errorRow->setObjectName(QStringLiteral("logsFetchError"));
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(4);
    errorLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                          ViewStyle::failureRed(), 11, m_errorRow));
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setFont(captionFont());
    m_errorText->setWordWrap(true);
    setTextColor(m_errorText, ViewStyle::failureRed());
    errorLayout->addWidget(m_errorText, 1);
    m_errorRow->hide();
    layout->addWidget(m_errorRow);

    // The content row: the log area, then (while a diagnosis is shown) the drawer.
    auto* content = new QHBoxLayout;
    m_contentRow = content;
    content->setSpacing(0);
    auto* area = new LogArea(this);
    area->setObjectName(QStringLiteral("logsArea"));
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    m_text = new QPlainTextEdit(area);
    m_text->setObjectName(QStringLiteral("logsText"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    // The editor would otherwise fill its viewport and cover the rounded ground that LogArea
    // paints behind it.
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->document()->setDocumentMargin(8);
    m_text->setUndoRedoEnabled(false);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(captionFont().pointSizeF());
    m_text->setFont(mono);
    areaLayout->addWidget(m_text, 1);
    m_emptyText = new QLabel(area);
    m_emptyText->setTextFormat(Qt::PlainText);
    m_emptyText->setObjectName(QStringLiteral("logsEmptyText"));
    m_emptyText->setFont(calloutFont());
    m_emptyText->setWordWrap(true);
    m_emptyText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_emptyText->setContentsMargins(8, 8, 8, 8);
    setTextColor(m_emptyText, secondaryColor(this));
    // The text and this label share the area with equal stretch; renderText() shows exactly one of
    // them at a time.
    areaLayout->addWidget(m_emptyText, 1);
    content->addWidget(area, 1);
    m_drawerDivider = new QFrame(this);
    static_cast<QFrame*>(m_drawerDivider)->setFrameShape(QFrame::VLine);
    m_drawerDivider->hide();
    content->addWidget(m_drawerDivider);
    layout->addLayout(content, 1);

    render();
}

BucketLogsDetail::~BucketLogsDetail() = default;

QWidget* BucketLogsDetail::buildToolbar()
{
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("logsToolbar"));
    m_toolbarFlow = new WrapFlow(8, toolbar);

    m_search = new QLineEdit(toolbar);
    m_search->setObjectName(QStringLiteral("logsSearchField"));
    m_search->setPlaceholderText(QStringLiteral("Search\u2026"));
    m_search->setFixedWidth(170);
    m_search->setClearButtonEnabled(true);
    // render() may write the query back into this field, which emits textChanged again; setQuery()
    // then finds the value unchanged and returns, so the two don't call each other endlessly.
    connect(m_search, &QLineEdit::textChanged, this, &BucketLogsDetail::setQuery);
    m_toolbarFlow->addWidget(m_search);

    m_followButton = new QPushButton(toolbar);
    m_followButton->setObjectName(QStringLiteral("logsFollowButton"));
    connect(m_followButton, &QPushButton::clicked, this, [this] { setLive(!m_live); });
    m_toolbarFlow->addWidget(m_followButton);

    m_wrapButton = new QPushButton(QStringLiteral("Wrap"), toolbar);
    m_wrapButton->setObjectName(QStringLiteral("logsWrapButton"));
    m_wrapButton->setIcon(SymbolView::icon(QStringLiteral("text.word.spacing"),
                                           palette().color(QPalette::ButtonText)));
    connect(m_wrapButton, &QPushButton::clicked, this, [this] { setWrap(!m_wrap); });
    m_toolbarFlow->addWidget(m_wrapButton);

    m_tailPicker = new QComboBox(toolbar);
    m_tailPicker->setObjectName(QStringLiteral("logsTailPicker"));
    // Each item carries its count as data, so the picker is read and set by count and not by
    // position. With the initial tail of 200, findData gives index 1. A count outside this list
    // would give -1 and leave the picker without a selection.
    for (const int count : {100, 200, 500})
        m_tailPicker->addItem(u"Last " + QString::number(count), count);
    m_tailPicker->setCurrentIndex(m_tailPicker->findData(m_tail));
    m_tailPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The activated signal comes from the user's choice only, so the setCurrentIndex call in
    // render() does not lead back into setTail().
    connect(m_tailPicker, &QComboBox::activated, this,
            [this](int index) { setTail(m_tailPicker->itemData(index).toInt()); });
    m_toolbarFlow->addWidget(m_tailPicker);

    auto* copy = new QPushButton(QStringLiteral("Copy"), toolbar);
    copy->setObjectName(QStringLiteral("logsCopyButton"));
    connect(copy, &QPushButton::clicked, this, &BucketLogsDetail::copyShown);
    m_toolbarFlow->addWidget(copy);

    // A spacer of at least 8 points, then the diagnosis button.
    m_toolbarFlow->addItem(new QSpacerItem(8, 1, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_diagnoseButton = new QPushButton(toolbar);
    m_diagnoseButton->setObjectName(QStringLiteral("logsDiagnoseButton"));
    m_diagnoseButton->setDefault(true); // prominent
    m_diagnoseButton->setIcon(SymbolView::icon(QStringLiteral("sparkles"), Qt::white));
    m_diagnoseButton->setToolTip(QStringLiteral(
        "Send the logs + this Runner's config to the AI in Settings and get a diagnosis."));
    // The button gets a layout of its own so that the spinner can sit at its left edge, over the
    // space that the busy title leaves free.
    auto* diagnoseLayout = new QHBoxLayout(m_diagnoseButton);
    diagnoseLayout->setContentsMargins(6, 0, 0, 0);
    auto* spinner = new hosting::ActivitySpinner(m_diagnoseButton);
    spinner->setObjectName(QStringLiteral("logsDiagnoseSpinner"));
    spinner->hide();
    m_diagnoseSpinner = spinner;
    diagnoseLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    diagnoseLayout->addStretch(1);
    connect(m_diagnoseButton, &QPushButton::clicked, this, &BucketLogsDetail::runDiagnose);
    m_toolbarFlow->addWidget(m_diagnoseButton);
    return toolbar;
}

// Returns a button without a parent; renderChips() must give it one and place it in the toolbar.
// The chosen state is shown by the tint alone, which is why the button isn't checkable and has to
// be built again when the choice changes.
QPushButton* BucketLogsDetail::chip(const QString& title, bool isOn, std::function<void()> action)
{
    auto* button = new QPushButton(title);
    button->setFont(captionFont());
    button->setCheckable(false);
    tintButton(button, isOn ? std::optional(palette().color(QPalette::Highlight)) : std::nullopt,
               QStringLiteral("accent"));
    connect(button, &QPushButton::clicked, this, std::move(action));
    return button;
}

QStringList BucketLogsDetail::lines() const
{
    return LogLines::split(m_rawOutput);
}

// Applies the service and the search text together to the whole raw output. Nothing is cached, so
// a caller that needs the result more than once should keep it.
QStringList BucketLogsDetail::shownLines() const
{
    return LogLines::filterLogLines(lines(), m_service, m_query);
}

// Only sets the flag that the follow loop reads after each wait. Switching back to live therefore
// fetches at the next tick, up to followInterval later, and not at once.
void BucketLogsDetail::setLive(bool live)
{
    if (m_live == live)
        return;
    m_live = live;
    render();
}

void BucketLogsDetail::setWrap(bool wrap)
{
    if (m_wrap == wrap)
        return;
    m_wrap = wrap;
    render();
}

void BucketLogsDetail::setTail(int tail)
{
    if (m_tail == tail)
        return;
    m_tail = tail;
    render();
    // A hidden page only remembers the new count; the next showEvent() starts following with it. A
    // visible page has to start here, since the count is part of the key.
    if (isVisible())
        startFollowing();
}

void BucketLogsDetail::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    render();
}

void BucketLogsDetail::setService(const std::optional<QString>& service)
{
    if (m_service == service)
        return;
    m_service = service;
    render();
}

// Copies what the filters leave, joined by newlines as in the text widget and without a newline at
// the end. When no line is shown, the clipboard ends up empty.
void BucketLogsDetail::copyShown()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(shownLines().join(u'\n'));
}

void BucketLogsDetail::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startFollowing();
}

// Resetting the run here keeps a page that is off screen from polling the guest; showEvent()
// starts it again.
void BucketLogsDetail::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_follow.reset();
}

void BucketLogsDetail::startFollowing()
{
    // The key names both the Runner and the count, so a change of count makes a different key: for
    // a Runner with the id "web", going from 200 to 500 lines turns "web-200" into "web-500".
    const QString key = m_bucket.id + u'-' + QString::number(m_tail);
    m_follow.setKey(key, [this](core::CancelToken token) -> QCoro::Task<void> {
        const QPointer<BucketLogsDetail> self(this);
        // The first fetch ignores m_live, so a paused page still loads its output when it is shown
        // or when the count changes.
        co_await fetch();
        while (self && !token.isCancelled()) {
            try {
                // A cancelled wait throws. Catching it here lets the coroutine end normally
                // through the check below instead of passing the exception on.
                co_await m_sleeper.sleep(followInterval, token);
            } catch (const core::CancelledError&) {
                // the loop's condition ends the run
            }
            // The page may have been destroyed during the wait, so this check has to come before
            // m_live or any other member is read.
            if (!self || token.isCancelled())
                co_return;
            // While paused the loop keeps ticking without fetching, which lets setLive() resume it
            // without starting a new run.
            if (m_live)
                co_await fetch();
        }
    });
}

QCoro::Task<void> BucketLogsDetail::fetch()
{
    // The page can be deleted while the model is answering. The guard and the model pointer are
    // locals of the coroutine, so they stay valid after the await, and no member is touched until
    // the guard has been checked.
    const QPointer<BucketLogsDetail> self(this);
    AppModel* model = &m_model;
    const std::optional<RunnerLogs> logs = co_await model->logs(m_bucket, m_tail);
    if (!self)
        co_return;
    // A failure leaves m_rawOutput alone, so the last lines that loaded stay readable under the
    // error line.
    if (!logs) {
        // The reason, never an empty line.
        const QString reason = model->lastError().value_or(QString()).trimmed();
        m_fetchError = reason.isEmpty() ? QString::fromUtf8(fetchFailedText) : reason;
        render();
        co_return;
    }
    // Clearing the error must come before setRawOutput(), whose render() then hides the error
    // line. Absent output counts as empty text.
    m_fetchError.reset();
    setRawOutput(logs->output.value_or(QString()));
}

// New output scrolls to the end only while live; output equal to the last leaves the scroll
// position alone, so a reader who has scrolled up isn't pulled down by a fetch that brought
// nothing new. render() runs in both cases, because the error line may have to change even when
// the text does not.
void BucketLogsDetail::setRawOutput(const QString& output)
{
    const bool changed = m_rawOutput != output;
    m_rawOutput = output;
    if (changed)
        renderText(m_live);
    render();
}

// Brings the widgets in line with the fields and can be called after any change. It asks
// renderText() not to scroll, so toggling a button or changing a filter doesn't jump to the end.
void BucketLogsDetail::render()
{
    const QStringList all = lines();
    // The names come from all lines, not the filtered ones; otherwise choosing one service could
    // remove the other services' chips.
    const QStringList names = LogLines::composeServiceNames(all);
    // Chips appear only when there is something to choose between: one service gives none, two
    // give three chips, counting "all".
    renderChips(names.size() >= 2 ? names : QStringList());

    if (m_followButton) {
        m_followButton->setText(m_live ? QStringLiteral("Live") : QStringLiteral("Paused"));
        const QString symbol =
            m_live ? QStringLiteral("dot.radiowaves.left.and.right") : QStringLiteral("pause.fill");
        m_followButton->setIcon(
            SymbolView::icon(symbol, m_live ? liveGreen : secondaryColor(this)));
        tintButton(m_followButton, m_live ? std::optional(liveGreen) : std::nullopt,
                   QStringLiteral("green"));
    }
    if (m_wrapButton) {
        tintButton(m_wrapButton,
                   m_wrap ? std::optional(palette().color(QPalette::Highlight)) : std::nullopt,
                   QStringLiteral("accent"));
        m_wrapButton->setToolTip(
            m_wrap ? QStringLiteral(
                         "Wrapping long lines \u2014 click for horizontal scroll (raw formatting).")
                   : QStringLiteral("Raw formatting \u2014 click to wrap long lines."));
    }
    if (m_tailPicker)
        m_tailPicker->setCurrentIndex(m_tailPicker->findData(m_tail));
    // Writing only on a difference keeps the cursor where it is while the user types, since the
    // field then already holds the query.
    if (m_search && m_search->text() != m_query)
        m_search->setText(m_query);

    if (m_diagnoseButton) {
        m_diagnoseButton->setEnabled(!m_diagnosing);
        // The leading spaces make room for the spinner, which takes the place of the icon while a
        // diagnosis runs.
        m_diagnoseButton->setText(m_diagnosing ? QStringLiteral("      Diagnosing\u2026")
                                               : QStringLiteral("Diagnose with AI"));
        m_diagnoseButton->setIcon(m_diagnosing
                                      ? QIcon()
                                      : SymbolView::icon(QStringLiteral("sparkles"),
                                                         palette().color(QPalette::ButtonText)));
        m_diagnoseSpinner->setVisible(m_diagnosing);
    }
    m_errorRow->setVisible(m_fetchError.has_value());
    m_errorText->setText(m_fetchError.value_or(QString()));
    renderText(false);
}

// Replaces the whole row of chips when the names or the chosen service have changed. The row is
// otherwise kept, so regular fetches don't replace a button the user is about to click. The size
// test expects one chip more than there are names, for example three for two services, or no chips
// for no names.
void BucketLogsDetail::renderChips(const QStringList& names)
{
    if (names == m_chipNames && m_service == m_chipService &&
        m_chips.size() == (names.isEmpty() ? 0 : names.size() + 1))
        return;
    for (QPushButton* old : std::as_const(m_chips)) {
        m_toolbarFlow->removeWidget(old);
        // Deletion is deferred because this can run inside the click handler of the very chip
        // being removed: its action calls setService(), which renders.
        old->deleteLater();
    }
    m_chips.clear();
    m_chipNames = names;
    m_chipService = m_service;
    if (names.isEmpty())
        return;
    QPushButton* all =
        chip(QStringLiteral("all"), !m_service, [this] { setService(std::nullopt); });
    all->setObjectName(QStringLiteral("logsChip:all"));
    m_chips.append(all);
    for (const QString& name : names) {
        // Clicking the chip that is already chosen clears the service filter, just as "all" does.
        // The name is captured by value because the action outlives this loop.
        QPushButton* button = chip(name, m_service == name, [this, name] {
            setService(m_service == name ? std::nullopt : std::optional(name));
        });
        button->setObjectName(u"logsChip:" + name);
        m_chips.append(button);
    }
    QWidget* toolbar = m_toolbarFlow->parentWidget();
    // Inserting from index 0 upwards puts the chips in order before the search field and the other
    // tools, which were added earlier.
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setParent(toolbar);
        m_toolbarFlow->insertWidget(int(i), m_chips[i]);
        // Changing a widget's parent hides it, so each chip has to be shown explicitly.
        m_chips[i]->show();
    }
}

void BucketLogsDetail::renderText(bool scrollToEnd)
{
    const QStringList shown = shownLines();
    const bool empty = shown.isEmpty();
    m_text->setVisible(!empty);
    m_emptyText->setVisible(empty);
    // Tells an output that is empty from one whose lines are all filtered out; the label is hidden
    // when there are lines to show.
    m_emptyText->setText(m_rawOutput.isEmpty() ? QString::fromUtf8(noOutputText)
                                               : QString::fromUtf8(noMatchText));
    m_text->setLineWrapMode(m_wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    const QString text = shown.join(u'\n');
    QScrollBar* vertical = m_text->verticalScrollBar();
    QScrollBar* horizontal = m_text->horizontalScrollBar();
    // Setting the text again would drop the user's selection and scroll position, so it is done
    // only when the shown text differs.
    if (m_shownText != text) {
        const int v = vertical->value(), h = horizontal->value();
        m_shownText = text;
        m_text->setPlainText(text);
        // setPlainText() moves the view back to the start, so both positions are restored. If the
        // new text is shorter, the scroll bars limit the values to their new range.
        vertical->setValue(v);
        horizontal->setValue(h);
    }
    // This comes last, after the new text has set the range and the old position has been
    // restored, so that it overrides that position.
    if (scrollToEnd)
        vertical->setValue(vertical->maximum());
}
