#pragma once

#include "app/SidebarSelection.h"
#include "widgets/DetailPage.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace app {

// The page contract, as the shell names it.
using ::DetailPageBuilder;
using ::DetailPageContext;
using ::DetailPageOffer;
using ::DetailPages;
using ::DetailPageUpdates;
using ::DetailRoute;
using ::RunnerPageActions;

// The main window's detail column: shows exactly one page for the window's selection, built by
// the offer of the page's name; a page no feature offers shows the empty state. A Runner page is
// built for the first Runner of the list with the selected id and is built anew (fresh view
// state) when the selection moves to another Runner or another of its pages; while the Runner is
// missing from the list the empty state shows.
class DetailRouter final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* emptyStateTitle = "Select Velmora, Ostrel, or a Runner";

    explicit DetailRouter(DetailPages pages, DetailPageContext context = {},
                          QWidget* parent = nullptr);

    // What the next page is built with.
    const DetailPageContext& context() const { return m_context; }

    const std::optional<SidebarSelection>& selection() const { return m_selection; }
    void setSelection(const std::optional<SidebarSelection>& selection);
    void setBuckets(const QList<BucketSummary>& buckets);
    void setHostingReady(bool ready);

    // The page on show (the empty state included).
    QWidget* currentPage() const { return m_page; }
    // The title the current page sets for the window, if any.
    std::optional<QString> title() const;

signals:
    // A page asked to move the selection; the window decides and calls setSelection.
    void selectionRequested(const app::SidebarSelection& selection);
    void titleChanged();

private:
    void route();
    QWidget* build(const DetailPageOffer& offer, const SidebarSelection& selection,
                   const BucketSummary* bucket);
    void showEmptyState();
    void showPage(QWidget* page, std::optional<SidebarSelection> key);

    DetailPages m_pages;
    DetailPageContext m_context;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_page;
    // The selection the current page was built for; none for the empty state.
    std::optional<SidebarSelection> m_pageKey;
    std::optional<SidebarSelection> m_selection;
    // The title last announced through titleChanged.
    std::optional<QString> m_shownTitle;
};

} // namespace app
