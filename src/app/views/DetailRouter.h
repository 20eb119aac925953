#pragma once

#include "app/SidebarSelection.h"
#include "guest-api/BucketRecords.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace app {

// What a detail page may want to hear after it was built. Pages implement it when they show
// the Runner list or the hosting state; the router tells them instead of building them anew.
class DetailPageUpdates {
public:
    virtual ~DetailPageUpdates() = default;
    // A Runner page: the Runner's current entry after a refresh of the list.
    virtual void bucketChanged(const BucketSummary&) {}
    virtual void hostingReadyChanged(bool) {}
    virtual void bucketsChanged(const QList<BucketSummary>&) {}
};

// The callbacks a Runner page uses to move the window's selection.
struct RunnerPageActions {
    std::function<void()> openLogs;   // configuration page → the Runner's logs
    std::function<void()> openConfig; // log viewer → the Runner's configuration
    std::function<void()> deleted;    // configuration page → the hosting page
};

// How each page is built. The window fills these with the pages of the subsystems; an empty
// builder gives an empty page with the page's title.
struct DetailPages {
    std::function<QWidget*()> runtime;
    std::function<QWidget*()> terminal;
    std::function<QWidget*(bool hostingReady)> mcpServer;
    std::function<QWidget*()> activityLog;
    std::function<QWidget*(bool hostingReady, const QList<BucketSummary>& buckets)> velmora;
    std::function<QWidget*(bool hostingReady)> velmoraEmail;
    std::function<QWidget*()> cavrel;
    std::function<QWidget*(const BucketSummary& bucket, const RunnerPageActions&)> bucketConfig;
    std::function<QWidget*(const BucketSummary& bucket, const RunnerPageActions&)> bucketLogs;
    std::function<QWidget*(const BucketSummary& bucket)> bucketTerminal;
};

// The main window's detail column: shows exactly one page for the window's selection. A Runner
// page is built for the first Runner of the list with the selected id and is built anew (fresh
// view state) when the selection moves to another Runner or another of its pages; while the
// Runner is missing from the list the empty state shows.
class DetailRouter final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* emptyStateTitle = "Select Velmora, Ostrel, or a Runner";

    explicit DetailRouter(DetailPages pages, QWidget* parent = nullptr);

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
    QWidget* build(const SidebarSelection& selection, const BucketSummary* bucket);
    void showPage(QWidget* page, std::optional<SidebarSelection> key);

    DetailPages m_pages;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_page;
    // The selection the current page was built for; none for the empty state.
    std::optional<SidebarSelection> m_pageKey;
    std::optional<SidebarSelection> m_selection;
    QList<BucketSummary> m_buckets;
    bool m_hostingReady = false;
};

} // namespace app
