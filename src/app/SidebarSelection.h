#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace app {

// What the main window's sidebar has selected: a hosting entry, the design-tool page, or one of
// a Runner's four pages (with the Runner's id): its overview, configuration, logs or container
// shell. Only the Runner cases carry an id.
class SidebarSelection final {
public:
    enum class Kind {
        runtime,
        mcpServer,
        terminal,
        activityLog,
        velmora,
        velmoraEmail,
        cavrel,
        bucket,
        bucketConfig,
        bucketLogs,
        bucketTerminal,
    };

    static SidebarSelection runtime() { return SidebarSelection(Kind::runtime); }
    static SidebarSelection mcpServer() { return SidebarSelection(Kind::mcpServer); }
    static SidebarSelection terminal() { return SidebarSelection(Kind::terminal); }
    static SidebarSelection activityLog() { return SidebarSelection(Kind::activityLog); }
    static SidebarSelection velmora() { return SidebarSelection(Kind::velmora); }
    static SidebarSelection velmoraEmail() { return SidebarSelection(Kind::velmoraEmail); }
    static SidebarSelection cavrel() { return SidebarSelection(Kind::cavrel); }
    static SidebarSelection bucket(QString id)
    {
        return SidebarSelection(Kind::bucket, std::move(id));
    }
    static SidebarSelection bucketConfig(QString id)
    {
        return SidebarSelection(Kind::bucketConfig, std::move(id));
    }
    static SidebarSelection bucketLogs(QString id)
    {
        return SidebarSelection(Kind::bucketLogs, std::move(id));
    }
    static SidebarSelection bucketTerminal(QString id)
    {
        return SidebarSelection(Kind::bucketTerminal, std::move(id));
    }

    Kind kind() const { return m_kind; }
    bool isRunnerPage() const { return m_kind >= Kind::bucket; }
    // The Runner's id for the Runner cases; empty otherwise.
    const QString& bucketId() const { return m_bucketId; }

    bool operator==(const SidebarSelection&) const = default;

private:
    explicit SidebarSelection(Kind kind, QString id = {})
        : m_kind(kind)
        , m_bucketId(std::move(id))
    {
    }

    Kind m_kind;
    QString m_bucketId;
};

inline size_t qHash(const SidebarSelection& selection, size_t seed = 0)
{
    return qHashMulti(seed, int(selection.kind()), selection.bucketId());
}

} // namespace app
