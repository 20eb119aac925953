/*
 * Shows the release feed in a dialog with three stacked pages: a busy indicator, a scrolling list
 * and a failure text. Each showing starts load through the keyed task; it empties the list, awaits
 * the injected fetch, then sets items, rows and page in that order. m_items keeps everything
 * fetched, and the rows are derived from it through visibleItems, so a change of the beta
 * preference rebuilds them without another fetch.
 */
#include "ReleaseHistoryView.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include "app/ReleaseHistoryFetcher.h"
#include "app/ReleaseNotesRenderer.h"
#include "app/UpdateChannels.h"
#include "platform/Preferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>

ReleaseHistoryRow::ReleaseHistoryRow(ReleaseHistoryItem item, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
{
    setObjectName(QStringLiteral("releaseHistoryRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(4);

    auto* line = new QHBoxLayout;
    auto* version = new QLabel(QStringLiteral("Version ") + m_item.version, this);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setTextFormat(Qt::PlainText);
    version->setFont(ViewStyle::headlineFont());
    line->addWidget(version, 0, Qt::AlignVCenter);
    if (m_item.beta) {
        auto* badge = new QLabel(QStringLiteral("BETA"), this);
        badge->setObjectName(QStringLiteral("betaBadge"));
        badge->setFont(ViewStyle::caption2BoldFont());
        // The alpha of 51 out of 255 makes the badge's background 20% opaque.
        badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(255, 149, 0, 51); "
                                            "border-radius: 7px; padding: 2px 6px; }"));
        line->addWidget(badge, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    // Without a date the label is left out. The time is converted to local time before the day is
    // taken: 23:30 UTC appears as the next day at UTC+2.
    if (m_item.pubDate) {
        auto* date = new QLabel(
            QLocale().toString(m_item.pubDate->toLocalTime().date(), QLocale::ShortFormat), this);
        date->setObjectName(QStringLiteral("dateLabel"));
        date->setFont(ViewStyle::captionFont());
        ViewStyle::setTextColor(date, ViewStyle::secondaryColor(date->palette()));
        line->addWidget(date, 0, Qt::AlignVCenter);
    }
    layout->addLayout(line);

    auto* notes = new QLabel(this);
    notes->setObjectName(QStringLiteral("notesLabel"));
    // Stops QLabel from detecting rich text, so markup left in the notes appears as characters and
    // is not rendered.
    notes->setTextFormat(Qt::PlainText);
    notes->setWordWrap(true);
    // Missing notes and empty notes are treated alike.
    if (m_item.notes && !m_item.notes->isEmpty()) {
        notes->setText(ReleaseNotesRenderer::attributed(*m_item.notes));
        ViewStyle::setTextColor(notes, ViewStyle::secondaryColor(notes->palette()));
    } else {
        notes->setText(QStringLiteral("No release notes for this version."));
        notes->setFont(ViewStyle::captionFont());
        ViewStyle::setTextColor(notes, ViewStyle::tertiaryColor(notes->palette()));
    }
    layout->addWidget(notes);
}

ReleaseHistoryView::Fetch ReleaseHistoryView::liveFetch(QNetworkAccessManager& client)
{
    // The feed address is asked for at each fetch, not once when the function is made.
    return [&client] {
        return ReleaseHistoryFetcher::fetch(ReleaseHistoryFetcher::liveFeedURL(), client);
    };
}

ReleaseHistoryView::ReleaseHistoryView(const platform::Preferences& preferences, Fetch fetch,
                                       QWidget* parent)
    : QDialog(parent)
    , m_preferences(preferences)
    , m_fetch(std::move(fetch))
    , m_pages(new QStackedWidget(this))
    , m_rows(nullptr)
    , m_load(this, "release history load")
{
    setObjectName(QStringLiteral("releaseHistoryView"));
    setWindowTitle(QStringLiteral("Release History"));
    setFixedSize(480, 520);

    auto* layout = new QVBoxLayout(this);
    auto* toolbar = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    // Push buttons in a QDialog are auto-default, so without this Enter could press Close.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    toolbar->addWidget(close);
    toolbar->addStretch(1);
    auto* title = new QLabel(QStringLiteral("Release History"), this);
    title->setFont(ViewStyle::headlineFont());
    toolbar->addWidget(title);
    toolbar->addStretch(1);
    // Matches the width of the Close button on the other side, so that the two equal stretches
    // centre the title.
    toolbar->addSpacing(close->sizeHint().width());
    layout->addLayout(toolbar);
    layout->addWidget(m_pages, 1);

    // Loading.
    auto* loading = new QWidget(m_pages);
    loading->setObjectName(QStringLiteral("loadingPage"));
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    auto* spinner = new QProgressBar(loading);
    // A range of 0 to 0 turns the progress bar into a busy indicator, as the fetch reports no
    // progress here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = new QLabel(QStringLiteral("Loading release history\u2026"), loading);
    loadingLayout->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    // Pages must be added in the order of LoadState, because setLoadState uses the enum value as
    // the index: loading is 0, the list 1 and the failure page 2.
    m_pages->addWidget(loading);

    // Loaded.
    auto* scroll = new QScrollArea(m_pages);
    scroll->setObjectName(QStringLiteral("releaseList"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(12, 6, 12, 6);
    // This stretch stays the last entry of the layout. It keeps a short list at the top, and
    // rebuildRows counts on it being there.
    m_rows->addStretch(1);
    scroll->setWidget(list);
    m_pages->addWidget(scroll);

    // Failed.
    auto* failed = new QWidget(m_pages);
    failed->setObjectName(QStringLiteral("failedPage"));
    auto* failedLayout = new QVBoxLayout(failed);
    failedLayout->addStretch(1);
    failedLayout->addWidget(new SymbolView(QStringLiteral("wifi.slash"),
                                           ViewStyle::secondaryColor(palette()), 40, failed),
                            0, Qt::AlignHCenter);
    auto* failedTitle = new QLabel(QStringLiteral("Couldn't load release history"), failed);
    failedTitle->setObjectName(QStringLiteral("failedTitle"));
    failedTitle->setFont(ViewStyle::headlineFont());
    failedLayout->addWidget(failedTitle, 0, Qt::AlignHCenter);
    auto* failedText =
        ViewStyle::makeCaption(QStringLiteral("Check your connection and try again."), failed);
    failedText->setObjectName(QStringLiteral("failedDescription"));
    failedText->setAlignment(Qt::AlignHCenter);
    failedLayout->addWidget(failedText);
    failedLayout->addStretch(1);
    m_pages->addWidget(failed);

    // Only the beta setting affects which rows exist, so other keys are ignored. Passing the view
    // as context ends the connection when the view is destroyed.
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        if (key == UpdateChannels::betaOptInSetting().key)
            rebuildRows();
    });
}

ReleaseHistoryView::~ReleaseHistoryView() = default;

QList<ReleaseHistoryItem> ReleaseHistoryView::visibleItems() const
{
    // Filters without reordering: a feed of 3.1 beta, 3.0 and 2.9 gives 3.0 and 2.9 while the beta
    // channel is not allowed.
    const bool betaAllowed = UpdateChannels::allowed(UpdateChannels::betaOptIn(m_preferences))
                                 .contains(QStringLiteral("beta"));
    QList<ReleaseHistoryItem> visible;
    for (const ReleaseHistoryItem& item : m_items)
        if (!item.beta || betaAllowed)
            visible.append(item);
    return visible;
}

void ReleaseHistoryView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Loading again then would clear a list the user is still reading.
    if (event->spontaneous())
        return;
    // The counter gives 1 for the first showing, 2 for the next and so on, so the key differs each
    // time and a reopened dialog does not count as the same load.
    m_load.setKey(++m_showings, [this](core::CancelToken token) { return load(token); });
}

QCoro::Task<void> ReleaseHistoryView::load(core::CancelToken token)
{
    // The dialog can be destroyed during the await. After it, members may be touched only if this
    // pointer is still set, and a cancelled load must not overwrite what a later one has put
    // there.
    QPointer<ReleaseHistoryView> self(this);
    m_items.clear();
    rebuildRows();
    setLoadState(LoadState::loading);
    QList<ReleaseHistoryItem> fetched = co_await m_fetch();
    if (!self || token.isCancelled())
        co_return;
    m_items = std::move(fetched);
    // The rows are rebuilt before the state changes, so a listener to loadStateChanged finds items
    // and list already up to date.
    rebuildRows();
    // Decided by all fetched items, not the visible ones: a feed of beta releases alone counts as
    // loaded even while the list shows none of them.
    setLoadState(m_items.isEmpty() ? LoadState::failed : LoadState::loaded);
}

void ReleaseHistoryView::setLoadState(LoadState state)
{
    // The page is set before the early return. On the first load the state is already loading, so
    // no signal goes out, yet the stack still gets its page.
    m_pages->setCurrentIndex(static_cast<int>(state));
    if (m_loadState == state)
        return;
    m_loadState = state;
    emit loadStateChanged(state);
}

void ReleaseHistoryView::rebuildRows()
{
    // Stops at one entry, the trailing stretch. takeAt hands the entry to the caller and deleting
    // a layout item does not delete its widget, so both are deleted here.
    while (m_rows->count() > 1) {
        QLayoutItem* entry = m_rows->takeAt(0);
        delete entry->widget();
        delete entry;
    }
    // The rising index puts each row before the stretch and keeps the order of the items.
    int index = 0;
    for (const ReleaseHistoryItem& item : visibleItems())
        m_rows->insertWidget(index++, new ReleaseHistoryRow(item, m_rows->parentWidget()));
}
