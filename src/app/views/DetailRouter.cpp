/*
 * Turns the window's selection into the one page shown in the detail column. The setters store
 * their input and, where it can change the page, call route(), which keeps the current page,
 * builds another from its offer or falls back to the empty state. Replacement goes through
 * showPage(), which also announces a changed title. Pages never move the selection themselves:
 * their actions emit selectionRequested, and the change comes back through setSelection().
 */
#include "DetailRouter.h"

#include "widgets/ViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace app {

namespace {

QWidget* emptyState()
{
    auto* page = ViewStyle::makeTitledPage(QString::fromLatin1(DetailRouter::emptyStateTitle),
                                           QStringLiteral("detailEmptyState"));
    page->findChild<QLabel*>()->setEnabled(false); // the muted look of an unavailable view
    return page;
}

// The page that stands in while a builder builds nothing: the page's title (a Runner page's is
// the Runner's name) under its view's name.
QWidget* titledPage(const DetailPageOffer& offer, const BucketSummary* bucket)
{
    return ViewStyle::makeTitledPage(bucket ? bucket->displayName() : offer.title, offer.viewName);
}

} // namespace

DetailRouter::DetailRouter(DetailPages pages, DetailPageContext context, QWidget* parent)
    : QWidget(parent)
    , m_pages(std::move(pages))
    , m_context(std::move(context))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("detailColumn"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    // With no selection yet this shows the empty state, so there is a page from the start. No
    // titleChanged is emitted, as both titles are none.
    route();
}

void DetailRouter::setSelection(const std::optional<SidebarSelection>& selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    route();
}

void DetailRouter::setBuckets(const QList<BucketSummary>& buckets)
{
    m_context.buckets = buckets;
    // Routing comes first: it may replace the page, and the update below must reach the one now on
    // show. The cast gives null for a page that takes no updates.
    route();
    if (auto* updates = dynamic_cast<DetailPageUpdates*>(m_page.data()))
        updates->bucketsChanged(m_context.buckets);
}

void DetailRouter::setHostingReady(bool ready)
{
    if (ready == m_context.hostingReady)
        return;
    // Stored as well as announced, so pages built later start with the current value. Readiness
    // does not decide which page shows, so there is no routing.
    m_context.hostingReady = ready;
    if (auto* updates = dynamic_cast<DetailPageUpdates*>(m_page.data()))
        updates->hostingReadyChanged(ready);
}

std::optional<QString> DetailRouter::title() const
{
    // Follows the page on show, not m_selection: a selection whose Runner is missing shows the
    // empty state, which has no title.
    if (!m_pageKey)
        return std::nullopt;
    const DetailPageOffer* offer = m_pages.find(m_pageKey->name());
    if (!offer)
        return std::nullopt;
    switch (offer->windowTitle) {
    case DetailPageOffer::WindowTitle::none:
        return std::nullopt;
    case DetailPageOffer::WindowTitle::pageTitle:
        return offer->title;
    case DetailPageOffer::WindowTitle::runnerName:
        for (const BucketSummary& entry : m_context.buckets)
            if (entry.id == m_pageKey->bucketId())
                return entry.name;
        return std::nullopt;
    }
    Q_UNREACHABLE();
}

void DetailRouter::route()
{
    const DetailPageOffer* offer = m_selection ? m_pages.find(m_selection->name()) : nullptr;
    if (!offer) {
        showEmptyState();
        return;
    }
    // Points into m_context.buckets, so it holds only until setBuckets replaces the list.
    const BucketSummary* bucket = nullptr;
    if (m_selection->isRunnerPage()) {
        for (const BucketSummary& entry : std::as_const(m_context.buckets)) {
            if (entry.id == m_selection->bucketId()) {
                bucket = &entry;
                break;
            }
        }
        if (!bucket) {
            showEmptyState();
            return;
        }
    }
    if (m_page && m_pageKey == m_selection) {
        // Same page: it keeps its view state and learns the Runner's current entry.
        if (bucket)
            if (auto* updates = dynamic_cast<DetailPageUpdates*>(m_page.data()))
                updates->bucketChanged(*bucket);
        // The selection is unchanged, but the title may come from the Runner's entry: if its name
        // goes from "a" to "b", the page stays and only the title is announced.
        if (title() != m_shownTitle) {
            m_shownTitle = title();
            emit titleChanged(); // a renamed Runner
        }
        return;
    }
    showPage(build(*offer, *m_selection, bucket), m_selection);
}

QWidget* DetailRouter::build(const DetailPageOffer& offer, const SidebarSelection& selection,
                             const BucketSummary* bucket)
{
    DetailRoute route{selection.name(), bucket, {}};
    if (bucket) {
        // Copied into the callbacks, because the list entry behind `bucket` may be gone when they
        // run.
        const QString id = selection.bucketId();
        // The callbacks hold the router weakly: a page may outlive a routing turn briefly.
        const QPointer<DetailRouter> self(this);
        route.actions.openLogs = [self, id] {
            if (self)
                emit self->selectionRequested(SidebarSelection::bucketLogs(id));
        };
        route.actions.openConfig = [self, id] {
            if (self)
                emit self->selectionRequested(SidebarSelection::bucketConfig(id));
        };
        route.actions.deleted = [self, id] {
            // A delete that ends after the user moved on leaves the selection alone.
            if (self && self->m_selection && self->m_selection->bucketId() == id)
                emit self->selectionRequested(SidebarSelection::runtime());
        };
    }
    if (offer.build)
        if (QWidget* page = offer.build(m_context, route))
            return page;
    return titledPage(offer, bucket);
}

void DetailRouter::showEmptyState()
{
    // A page without a key is the empty state. Leaving it alone avoids rebuilding it on each new
    // list.
    if (m_page && !m_pageKey)
        return; // already on show
    showPage(emptyState(), std::nullopt);
}

void DetailRouter::showPage(QWidget* page, std::optional<SidebarSelection> key)
{
    if (m_page) {
        // Later, not now: the old page may be the one whose callback led here.
        m_layout->removeWidget(m_page);
        m_page->hide();
        m_page->setParent(nullptr);
        m_page->deleteLater();
    }
    m_page = page;
    // Set before title() is called below, which looks up the page through this key.
    m_pageKey = std::move(key);
    page->setParent(this);
    m_layout->addWidget(page);
    page->show();
    if (title() != m_shownTitle) {
        // Stored before the signal, so a slot that leads back into routing compares with the new
        // title and does not announce it twice.
        m_shownTitle = title();
        emit titleChanged();
    }
}

} // namespace app
