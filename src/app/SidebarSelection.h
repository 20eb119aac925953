#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace app {

// What the main window's sidebar has selected: a page by the name its feature offers it under
// (a hosting entry, the account, the design-tool page), or one of a Runner's pages with the
// Runner's id: its overview, configuration, logs or container shell. Only the Runner pages
// carry an id.
class SidebarSelection final {
public:
    // The pages the sidebar itself opens.
    static SidebarSelection runtime() { return page(QStringLiteral("runtime")); }
    static SidebarSelection mcpServer() { return page(QStringLiteral("mcpServer")); }
    static SidebarSelection terminal() { return page(QStringLiteral("terminal")); }
    static SidebarSelection activityLog() { return page(QStringLiteral("activityLog")); }
    static SidebarSelection velmora() { return page(QStringLiteral("velmora")); }
    static SidebarSelection velmoraEmail() { return page(QStringLiteral("velmoraEmail")); }
    static SidebarSelection cavrel() { return page(QStringLiteral("cavrel")); }
    static SidebarSelection bucket(QString id)
    {
        return runnerPage(QStringLiteral("bucket"), std::move(id));
    }
    static SidebarSelection bucketConfig(QString id)
    {
        return runnerPage(QStringLiteral("bucketConfig"), std::move(id));
    }
    static SidebarSelection bucketLogs(QString id)
    {
        return runnerPage(QStringLiteral("bucketLogs"), std::move(id));
    }
    static SidebarSelection bucketTerminal(QString id)
    {
        return runnerPage(QStringLiteral("bucketTerminal"), std::move(id));
    }

    // Any page a feature offers, by its name; a Runner page with the Runner's id.
    static SidebarSelection page(QString name) { return SidebarSelection(std::move(name), {}); }
    static SidebarSelection runnerPage(QString name, QString id)
    {
        SidebarSelection selection(std::move(name), std::move(id));
        selection.m_runnerPage = true;
        return selection;
    }

    // The page's name, as its feature offers it.
    const QString& name() const { return m_name; }
    bool isRunnerPage() const { return m_runnerPage; }
    // The Runner's id for the Runner pages; empty otherwise.
    const QString& bucketId() const { return m_bucketId; }

    bool operator==(const SidebarSelection&) const = default;

private:
    SidebarSelection(QString name, QString id)
        : m_name(std::move(name))
        , m_bucketId(std::move(id))
    {
    }

    QString m_name;
    QString m_bucketId;
    bool m_runnerPage = false;
};

inline size_t qHash(const SidebarSelection& selection, size_t seed = 0)
{
    return qHashMulti(seed, selection.name(), selection.bucketId(), selection.isRunnerPage());
}

} // namespace app
