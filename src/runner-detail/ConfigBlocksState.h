#pragma once

#include "VibeSourceSyncFlow.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class ConfigEditor;
class QNetworkAccessManager;

// The outcome of a "/health" probe: "HTTP <code>" (ok for 200–299) or "unreachable".
struct HealthResult {
    bool ok = false;
    QString text;
    bool operator==(const HealthResult&) const = default;
};

// The state of the Config panel's three blocks below the file view: the public endpoint's
// health probe, the source folder of a static or Node.js Runner and its sync, and the sample
// content. Everything that touches the guest or the Runner's files goes through the Runner
// model. Lives as long as the editor (ConfigEditor::part), on the GUI thread; the actions'
// tasks are not tied to any widget and write their outcome here when they end.
class ConfigBlocksState final : public QObject {
    Q_OBJECT
public:
    static const QString pathErrorText; // "That path doesn't exist or isn't a folder."
    static constexpr int healthTimeoutMs = 12'000;

    explicit ConfigBlocksState(ConfigEditor& editor);
    ~ConfigBlocksState() override;

    ConfigEditor& editor() const { return m_editor; }

    // The public endpoint.
    bool healthChecking() const { return m_healthChecking; }
    const std::optional<HealthResult>& healthResult() const { return m_healthResult; }
    // Probes `base` (less one trailing "/") + "/health" with one GET; nothing happens when
    // that is not an address.
    void testHealth(const QString& base);
    // Tests point the probe at their own network access.
    void setNetworkAccess(QNetworkAccessManager* network) { m_network = network; }

    // The source folder (static and Node.js Runners).
    static bool hasSourceFolder(const std::optional<QString>& listedType);
    bool vibeSyncing() const { return m_vibeSync.syncing(); }
    const std::optional<QString>& vibeSyncMessage() const { return m_vibeSync.message(); }
    bool vibeSyncFailed() const { return m_vibeSync.failed(); }
    bool vibeSyncSucceeded() const { return m_vibeSync.succeeded(); }
    const std::optional<QString>& vibePathError() const { return m_vibePathError; }
    // Makes `folder` the Runner's source folder (remembered across launches).
    void connectVibeSource(const QString& folder);
    // A typed or pasted path: quotes and blanks around it go, a leading "~" is the home
    // folder; an existing folder is connected, anything else gives the path error.
    void submitVibeSourcePath(const QString& text);
    // Copies the folder into the Runner and restarts it; nothing while a sync runs.
    void syncVibeSource();
    // Stores the sync-on-save flag on the guest (the panel shows the model's flag).
    void setAutoSync(bool enabled);

    // The sample content.
    bool isCreatingSample() const { return m_creatingSample; }
    const QString& sampleMessage() const { return m_sampleMessage; }
    bool sampleCreated() const { return m_sampleCreated; }
    // The content was made but the Node.js Runner did not restart with it.
    bool sampleRestartFailed() const { return m_sampleRestartFailed; }
    void createSampleContent();

signals:
    void healthChanged();
    void vibeSyncChanged();
    void sampleChanged();

private:
    static QCoro::Task<void> probe(QPointer<ConfigBlocksState> self, QNetworkAccessManager* network,
                                   QUrl url);
    static QCoro::Task<void> sample(QPointer<ConfigBlocksState> self, ConfigEditor* editor);

    ConfigEditor& m_editor;
    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;

    bool m_healthChecking = false;
    std::optional<HealthResult> m_healthResult;

    VibeSourceSyncFlow m_vibeSync;
    std::optional<QString> m_vibePathError;

    bool m_creatingSample = false;
    QString m_sampleMessage;
    bool m_sampleCreated = false;
    bool m_sampleRestartFailed = false;
};
