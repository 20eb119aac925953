#include "DetailRouter.h"

#include "widgets/ViewStyle.h"

#include "account-model/VelmoraModel.h"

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

// The page that stands in while a builder is empty: the page's title under its view's name.
QWidget* titledPage(const SidebarSelection& selection, const BucketSummary* bucket)
{
    using Kind = SidebarSelection::Kind;
    switch (selection.kind()) {
    case Kind::runtime:
        return ViewStyle::makeTitledPage(QStringLiteral("Ostrel"), QStringLiteral("RuntimeView"));
    case Kind::terminal:
        return ViewStyle::makeTitledPage(QStringLiteral("Terminal"),
                                         QStringLiteral("OstrelTerminalPage"));
    case Kind::mcpServer:
        return ViewStyle::makeTitledPage(QStringLiteral("MCP Server"),
                                         QStringLiteral("MCPServerView"));
    case Kind::activityLog:
        return ViewStyle::makeTitledPage(QStringLiteral("Activity Log"),
                                         QStringLiteral("ActivityLogView"));
    case Kind::velmora:
        return ViewStyle::makeTitledPage(QStringLiteral("Velmora"), QStringLiteral("VelmoraView"));
    case Kind::velmoraEmail:
        return ViewStyle::makeTitledPage(QStringLiteral("Project Email"),
                                         QStringLiteral("ProjectEmailView"));
    case Kind::cavrel:
        return ViewStyle::makeTitledPage(QStringLiteral("Cavrel"), QStringLiteral("CavrelView"));
    case Kind::bucket:
        return ViewStyle::makeTitledPage(bucket->displayName(), QStringLiteral("BucketDetail"));
    case Kind::bucketConfig:
        return ViewStyle::makeTitledPage(bucket->displayName(), QStringLiteral("BucketConfigDetail"));
    case Kind::bucketLogs:
        return ViewStyle::makeTitledPage(bucket->displayName(), QStringLiteral("BucketLogsDetail"));
    case Kind::bucketTerminal:
        return ViewStyle::makeTitledPage(bucket->displayName(), QStringLiteral("DockerShellView"));
    }
    Q_UNREACHABLE();
}

} // namespace

std::optional<QString> DetailPageContext::publicURL() const
{
    if (!velmoraModel)
        return std::nullopt;
    const std::optional<VelmoraLink> link = velmoraModel->link();
    if (!link)
        return std::nullopt;
    return link->publicURL;
}

DetailRouter::DetailRouter(DetailPages pages, DetailPageContext context, QWidget* parent)
    : QWidget(parent)
    , m_pages(std::move(pages))
    , m_context(std::move(context))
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
    m_context.buckets = buckets;
    route();
    if (auto* updates = dynamic_cast<DetailPageUpdates*>(m_page.data()))
        updates->bucketsChanged(m_context.buckets);
}

void DetailRouter::setHostingReady(bool ready)
{
    if (ready == m_context.hostingReady)
        return;
    m_context.hostingReady = ready;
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
    case SidebarSelection::Kind::velmoraEmail:
        return QStringLiteral("Project Email");
    case SidebarSelection::Kind::bucket:
        // The Runner's overview is titled with the Runner's name.
        for (const BucketSummary& entry : m_context.buckets)
            if (entry.id == m_pageKey->bucketId())
                return entry.name;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void DetailRouter::route()
{
    if (!m_selection) {
        showEmptyState();
        return;
    }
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
        if (title() != m_shownTitle) {
            m_shownTitle = title();
            emit titleChanged(); // a renamed Runner
        }
        return;
    }
    showPage(build(*m_selection, bucket), m_selection);
}

QWidget* DetailRouter::build(const SidebarSelection& selection, const BucketSummary* bucket)
{
    using Kind = SidebarSelection::Kind;
    DetailRoute route{selection, bucket, {}};
    if (bucket) {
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
    const DetailPageBuilder* builder = nullptr;
    switch (selection.kind()) {
    case Kind::runtime:
        builder = &m_pages.runtime;
        break;
    case Kind::terminal:
        builder = &m_pages.terminal;
        break;
    case Kind::mcpServer:
        builder = &m_pages.mcpServer;
        break;
    case Kind::activityLog:
        builder = &m_pages.activityLog;
        break;
    case Kind::velmora:
        builder = &m_pages.velmora;
        break;
    case Kind::velmoraEmail:
        builder = &m_pages.velmoraEmail;
        break;
    case Kind::cavrel:
        builder = &m_pages.cavrel;
        break;
    case Kind::bucket:
        builder = &m_pages.bucket;
        break;
    case Kind::bucketConfig:
        builder = &m_pages.bucketConfig;
        break;
    case Kind::bucketLogs:
        builder = &m_pages.bucketLogs;
        break;
    case Kind::bucketTerminal:
        builder = &m_pages.bucketTerminal;
        break;
    }
    if (builder && *builder)
        if (QWidget* page = (*builder)(m_context, route))
            return page;
    return titledPage(selection, bucket);
}

void DetailRouter::showEmptyState()
{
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
    m_pageKey = std::move(key);
    page->setParent(this);
    m_layout->addWidget(page);
    page->show();
    if (title() != m_shownTitle) {
        m_shownTitle = title();
        emit titleChanged();
    }
}

} // namespace app
