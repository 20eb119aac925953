#include "DetailRouter.h"

#include "ViewStyle.h"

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

} // namespace

DetailRouter::DetailRouter(DetailPages pages, QWidget* parent)
    : QWidget(parent)
    , m_pages(std::move(pages))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("detailColumn"));
    m_layout->setContentsMargins(0, 0, 0, 0);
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
    m_buckets = buckets;
    route();
    if (auto* updates = dynamic_cast<DetailPageUpdates*>(m_page.data()))
        updates->bucketsChanged(m_buckets);
}

void DetailRouter::setHostingReady(bool ready)
{
    if (ready == m_hostingReady)
        return;
    m_hostingReady = ready;
    if (auto* updates = dynamic_cast<DetailPageUpdates*>(m_page.data()))
        updates->hostingReadyChanged(ready);
}

std::optional<QString> DetailRouter::title() const
{
    if (!m_pageKey)
        return std::nullopt;
    switch (m_pageKey->kind()) {
    case SidebarSelection::Kind::runtime:
        return QStringLiteral("Ostrel");
    case SidebarSelection::Kind::terminal:
        return QStringLiteral("Terminal");
    case SidebarSelection::Kind::activityLog:
        return QStringLiteral("Activity Log");
    case SidebarSelection::Kind::velmora:
        return QStringLiteral("Velmora");
    default:
        return std::nullopt;
    }
}

void DetailRouter::route()
{
    if (!m_selection) {
        showPage(emptyState(), std::nullopt);
        return;
    }
    const BucketSummary* bucket = nullptr;
    if (m_selection->isRunnerPage()) {
        for (const BucketSummary& entry : std::as_const(m_buckets)) {
            if (entry.id == m_selection->bucketId()) {
                bucket = &entry;
                break;
            }
        }
        if (!bucket) {
            showPage(emptyState(), std::nullopt);
            return;
        }
    }
    if (m_page && m_pageKey == m_selection) {
        // Same page: it keeps its view state and learns the Runner's current entry.
        if (bucket)
            if (auto* updates = dynamic_cast<DetailPageUpdates*>(m_page.data()))
                updates->bucketChanged(*bucket);
        return;
    }
    showPage(build(*m_selection, bucket), m_selection);
}

QWidget* DetailRouter::build(const SidebarSelection& selection, const BucketSummary* bucket)
{
    using Kind = SidebarSelection::Kind;
    const QString id = selection.bucketId();
    RunnerPageActions actions;
    // The callbacks hold the router weakly: a page may outlive a routing turn briefly.
    const QPointer<DetailRouter> self(this);
    actions.openLogs = [self, id] {
        if (self)
            emit self->selectionRequested(SidebarSelection::bucketLogs(id));
    };
    actions.openConfig = [self, id] {
        if (self)
            emit self->selectionRequested(SidebarSelection::bucketConfig(id));
    };
    actions.deleted = [self] {
        if (self)
            emit self->selectionRequested(SidebarSelection::runtime());
    };
    switch (selection.kind()) {
    case Kind::runtime:
        return m_pages.runtime ? m_pages.runtime()
                               : ViewStyle::makeTitledPage(QStringLiteral("Ostrel"),
                                                           QStringLiteral("RuntimeView"));
    case Kind::terminal:
        return m_pages.terminal ? m_pages.terminal()
                                : ViewStyle::makeTitledPage(QStringLiteral("Terminal"),
                                                            QStringLiteral("OstrelTerminalPage"));
    case Kind::mcpServer:
        return m_pages.mcpServer ? m_pages.mcpServer(m_hostingReady)
                                 : ViewStyle::makeTitledPage(QStringLiteral("MCP Server"),
                                                             QStringLiteral("MCPServerView"));
    case Kind::activityLog:
        return m_pages.activityLog ? m_pages.activityLog()
                                   : ViewStyle::makeTitledPage(QStringLiteral("Activity Log"),
                                                               QStringLiteral("ActivityLogView"));
    case Kind::velmora:
        return m_pages.velmora ? m_pages.velmora(m_hostingReady, m_buckets)
                               : ViewStyle::makeTitledPage(QStringLiteral("Velmora"),
                                                           QStringLiteral("VelmoraView"));
    case Kind::velmoraEmail:
        return m_pages.velmoraEmail ? m_pages.velmoraEmail(m_hostingReady)
                                    : ViewStyle::makeTitledPage(QStringLiteral("Project E-mail"),
                                                                QStringLiteral("ProjectEmailView"));
    case Kind::cavrel:
        return m_pages.cavrel ? m_pages.cavrel()
                              : ViewStyle::makeTitledPage(QStringLiteral("Cavrel"),
                                                          QStringLiteral("CavrelView"));
    case Kind::bucketConfig:
        return m_pages.bucketConfig
                   ? m_pages.bucketConfig(*bucket, actions)
                   : ViewStyle::makeTitledPage(bucket->name, QStringLiteral("BucketConfigDetail"));
    case Kind::bucketLogs:
        return m_pages.bucketLogs
                   ? m_pages.bucketLogs(*bucket, actions)
                   : ViewStyle::makeTitledPage(bucket->name, QStringLiteral("BucketLogsDetail"));
    case Kind::bucketTerminal:
        return m_pages.bucketTerminal
                   ? m_pages.bucketTerminal(*bucket)
                   : ViewStyle::makeTitledPage(bucket->name, QStringLiteral("DockerShellView"));
    }
    Q_UNREACHABLE();
}

void DetailRouter::showPage(QWidget* page, std::optional<SidebarSelection> key)
{
    const std::optional<QString> before = title();
    if (m_page && !m_pageKey && !key) {
        delete page; // the empty state is already on show
        return;
    }
    if (m_page) {
        // Later, not now: the old page may be the one whose callback led here.
        m_layout->removeWidget(m_page);
        m_page->hide();
        m_page->setParent(nullptr);
        m_page->deleteLater();
    }
    m_page = page;
    m_pageKey = std::move(key);
    page->setParent(this);
    m_layout->addWidget(page);
    page->show();
    if (title() != before)
        emit titleChanged();
}

} // namespace app
