/*
 * Shows the recent errors of Runner operations as a list of rows, or an empty state when there are
 * none. The first show event and the Refresh button both call load(), which starts a coroutine
 * that asks the model and hands the entries to finishLoad(). That rebuilds the rows and emits
 * loadFinished(). render() alone derives the button, the spinner and the visible page from
 * m_loading, m_loadedOnce and m_entries, so it has to run after each change of them.
 */
#include "ActivityLogView.h"

#include "core/Detach.h"
#include "hosting/views/ActivitySpinner.h"
#include "runners/AppModel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using ViewStyle::scaledFont;

using ViewStyle::secondaryColor;

// The size is a factor for scaledFont(), not a point size, and the colour comes from the parent's
// look.
QLabel* secondaryLabel(const QString& text, qreal size, QWidget* parent)
{
    auto* label = ViewParts::plainLabel(text, parent);
    label->setFont(scaledFont(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(parent));
    label->setPalette(palette);
    return label;
}

// A capsule badge: `text` on `ground`.
QLabel* badge(const QString& text, const QColor& ground, const QColor& foreground,
              QFont::Weight weight, QWidget* parent)
{
    auto* label = ViewParts::plainLabel(text, parent);
    QFont font = scaledFont(0.85, weight);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    label->setFont(font);
    // Half the label's height makes the ends round: the text height plus one pixel of padding
    // above and below. A text height of 16 gives (16 + 2) / 2 = 9. The font has to be set before
    // this, as the metrics depend on it.
    const int radius = (label->fontMetrics().height() + 2) / 2;
    // Qt style sheets take the alpha of rgba() as 0 to 255, which is what alpha() returns; the
    // status badge's 0.8 arrives as 204. The text colour is written as #AARRGGBB and so keeps its
    // own alpha.
    label->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(%1, %2, %3, %4); "
                                        "color: %5; border-radius: %6px; padding: 1px 6px; }")
                             .arg(ground.red())
                             .arg(ground.green())
                             .arg(ground.blue())
                             .arg(ground.alpha())
                             .arg(foreground.name(QColor::HexArgb))
                             .arg(radius));
    return label;
}

// Reads the log; the owner may be gone when it answers.
QCoro::Task<void> readLog(QPointer<ActivityLogView> view, AppModel* model,
                          std::function<void(QList<ActivityLogEntry>)> finish)
{
    // The pointer to the view is a parameter held by value, so it lives in the coroutine's frame
    // and can still be tested after the wait.
    QList<ActivityLogEntry> entries = co_await model->activityLog(std::nullopt);
    if (view)
        finish(std::move(entries));
}

} // namespace

ActivityLogRow::ActivityLogRow(ActivityLogEntry entry, QWidget* parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
{
    setObjectName(QStringLiteral("activityRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    QLabel* time = secondaryLabel(timeText(m_entry.timestamp), 0.85, this);
    time->setObjectName(QStringLiteral("activityTime"));
    top->addWidget(time);
    QColor red(255, 59, 48);
    red.setAlphaF(0.8f);
    QLabel* status = badge(QString::number(m_entry.status), red, Qt::white, QFont::DemiBold, this);
    status->setObjectName(QStringLiteral("activityStatus"));
    top->addWidget(status);
    // An entry without a bucket id gets no badge at all, rather than an empty capsule.
    if (m_entry.bucketId) {
        QColor grey = secondaryColor(this);
        grey.setAlphaF(0.15f);
        QLabel* runner = badge(*m_entry.bucketId, grey, palette().color(QPalette::WindowText),
                               QFont::Medium, this);
        runner->setObjectName(QStringLiteral("activityRunner"));
        top->addWidget(runner);
    }
    QLabel* method = secondaryLabel(m_entry.method, 0.85, this);
    method->setObjectName(QStringLiteral("activityMethod"));
    top->addWidget(method);
    top->addStretch(1);
    layout->addLayout(top);
    auto* message = new QLabel(m_entry.message, this);
    // Plain text keeps markup characters in an error message visible as they are, where QLabel's
    // automatic detection could render them as rich text.
    message->setTextFormat(Qt::PlainText);
    message->setObjectName(QStringLiteral("activityMessage"));
    message->setFont(scaledFont(0.95));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(message);
}

// Turns a timestamp into local date and time in the user's locale. Text that cannot be read comes
// back unchanged, so the row still shows what was recorded.
QString ActivityLogRow::timeText(const QString& timestamp)
{
    // Only the internet date-time with fractional seconds and a zone is read.
    static const QRegularExpression form(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+(Z|[+-]\d{2}:\d{2})$)"));
    // The pattern is tested first because Qt's ISO parser is more lenient: it also reads a time
    // without a fraction or a zone. So "2024-05-01T10:00:00Z" is returned as it stands, while
    // "2024-05-01T10:00:00.5Z" goes on to be converted.
    if (!form.match(timestamp).hasMatch())
        return timestamp;
    const QDateTime instant = QDateTime::fromString(timestamp, Qt::ISODateWithMs);
    // Digits can fit the pattern and still name no real date, such as month 13.
    if (!instant.isValid())
        return timestamp;
    const QDateTime local = instant.toLocalTime();
    const QLocale locale;
    // The short time format with seconds: the medium time style.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Seconds go in right after the minutes, so whatever follows them stays in place: "HH:mm"
    // becomes "HH:mm:ss" and "h:mm AP" becomes "h:mm:ss AP". A format that already has seconds, or
    // has no "mm", is used as it is.
    if (!timeFormat.contains(u's')) {
        const qsizetype minutes = timeFormat.indexOf(QStringLiteral("mm"));
        if (minutes >= 0)
            timeFormat.insert(minutes + 2, QStringLiteral(":ss"));
    }
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), timeFormat);
}

ActivityLogView::ActivityLogView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("ActivityLogView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    QLabel* caption = secondaryLabel(
        QStringLiteral("The most recent errors from starting, stopping, or restarting a Runner "
                       "\u2014 kept across app restarts."),
        0.85, this);
    caption->setObjectName(QStringLiteral("activityCaption"));
    caption->setWordWrap(true);
    header->addWidget(caption, 1);
    m_spinner = new hosting::ActivitySpinner(this);
    m_spinner->setObjectName(QStringLiteral("activitySpinner"));
    m_spinner->hide();
    header->addWidget(m_spinner);
    m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("activityRefresh"));
    m_refresh->setIcon(
        SymbolView::icon(QStringLiteral("arrow.clockwise"), palette().color(QPalette::ButtonText)));
    connect(m_refresh, &QPushButton::clicked, this, &ActivityLogView::load);
    header->addWidget(m_refresh);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // The order of the addWidget() calls sets the page numbers render() uses: the scrolling list
    // is 0 and the empty state is 1.
    m_content = new QStackedWidget(this);
    auto* scroll = new QScrollArea(m_content);
    scroll->setObjectName(QStringLiteral("activityList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_rows = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // This stretch pushes a short list to the top. It stays the last item of the layout for good,
    // and finishLoad() counts on it when it removes and inserts rows.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_rows);
    m_content->addWidget(scroll);

    auto* empty = new QWidget(m_content);
    empty->setObjectName(QStringLiteral("activityEmptyState"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto* symbol =
        new SymbolView(QStringLiteral("checkmark.circle"), secondaryColor(this), 40, empty);
    emptyLayout->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QString::fromUtf8(emptyTitle), empty);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("activityEmptyTitle"));
    title->setFont(scaledFont(1.3, QFont::Bold));
    emptyLayout->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* description = secondaryLabel(
        QStringLiteral("Nothing has failed to start, stop, or restart yet."), 1.0, empty);
    emptyLayout->addWidget(description, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    m_content->addWidget(empty);
    layout->addWidget(m_content, 1);
    // Brings the button, the spinner and the page in line with the starting state before the view
    // is first shown.
    render();
}

void ActivityLogView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show loads by itself. Returning to the view later keeps the rows as they are
    // until the user presses Refresh.
    if (!m_shownOnce) {
        m_shownOnce = true;
        load();
    }
}

void ActivityLogView::load()
{
    // One read runs at a time. A call during a read is dropped, not queued, so two answers can
    // never compete for the rows.
    if (m_loading)
        return;
    m_loading = true;
    // Disables Refresh and shows the spinner before the read begins. Entries from an earlier load
    // stay visible meanwhile.
    render();
    const QPointer<ActivityLogView> self(this);
    // The callback holds a guarded pointer instead of a bare this, since the view can be closed
    // while the model is still answering.
    core::detach(readLog(self, &m_model,
                         [self](QList<ActivityLogEntry> entries) {
                             if (self)
                                 self->finishLoad(std::move(entries));
                         }),
                 "activity log");
}

// Takes over the new entries and clears m_loading, which lets the next load() through. The old
// rows go first, down to the single stretch item.
void ActivityLogView::finishLoad(QList<ActivityLogEntry> entries)
{
    m_entries = std::move(entries);
    m_loading = false;
    m_loadedOnce = true;
    // The rows are made anew for each load.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        // Deleting a layout item does not delete the widget it manages, so the row is deleted
        // separately. It is fetched through the item, which therefore has to go second.
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        auto* row = new ActivityLogRow(m_entries.at(i), m_rows);
        // Row i goes in at position i, in front of the stretch, so the rows keep the order of the
        // entries.
        m_rowsLayout->insertWidget(int(i), row);
    }
    render();
    // Emitted last, so a listener finds the new rows and the right page already in place.
    emit loadFinished();
}

void ActivityLogView::render()
{
    m_refresh->setEnabled(!m_loading);
    m_spinner->setVisible(m_loading);
    // Until a first answer has come, the blank list is shown, because the empty state would claim
    // that nothing had failed. After that, no entries select page 1 and one or more select page 0.
    m_content->setCurrentIndex(!m_loadedOnce || !m_entries.isEmpty() ? 0 : 1);
}
