#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// One Runner's Backup and Live App switches.
struct RunnerProtection {
    bool backup = false;
    bool liveApp = false;

    bool operator==(const RunnerProtection&) const = default;
};

// The per-Runner Backup and Live App switches. The change callbacks run after a changed switch
// was stored. Lives on the GUI thread.
class ProtectionModel : public QObject {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QString& bucketId, bool on)>;

    explicit ProtectionModel(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    ~ProtectionModel() override = default;

    // Runner id → switches; a Runner without an entry has both off.
    virtual QHash<QString, RunnerProtection> state() const = 0;
    RunnerProtection protection(const QString& bucketId) const
    {
        return state().value(bucketId);
    }
    bool anyLiveAppOn() const;

    void setOnLiveAppChange(ChangeCallback callback) { m_onLiveAppChange = std::move(callback); }
    void setOnBackupChange(ChangeCallback callback) { m_onBackupChange = std::move(callback); }

    // Forgets a Runner; tells `onLiveAppChange` when that flipped whether any switch is on.
    virtual void remove(const QString& bucketId) = 0;

signals:
    void stateChanged();

protected:
    void notifyLiveAppChange(const QString& bucketId, bool on) const;
    void notifyBackupChange(const QString& bucketId, bool on) const;

private:
    ChangeCallback m_onLiveAppChange;
    ChangeCallback m_onBackupChange;
};

// Switches kept in memory for the life of the process: what the application uses while this
// build has no account to protect Runners with, and what tests set directly.
class MemoryProtectionModel final : public ProtectionModel {
    Q_OBJECT
public:
    using ProtectionModel::ProtectionModel;

    QHash<QString, RunnerProtection> state() const override { return m_state; }
    void remove(const QString& bucketId) override;

    void setLiveApp(const QString& bucketId, bool on);
    void setBackup(const QString& bucketId, bool on);

private:
    QHash<QString, RunnerProtection> m_state;
};
