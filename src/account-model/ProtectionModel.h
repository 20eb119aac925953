#pragma once

#include "AccountStoredItems.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace platform {
class Preferences;
}

// One Runner's Backup and Live App switches.
struct RunnerProtection {
    bool backup = false;
    bool liveApp = false;

    bool operator==(const RunnerProtection&) const = default;
};

// The Live App switch of one Runner as a two-state cell.
enum class LiveAppCell { on, off };

// Pure rules on one Runner's switches.
namespace RunnerProtectionLogic {
inline LiveAppCell liveAppCell(const RunnerProtection& protection)
{
    return protection.liveApp ? LiveAppCell::on : LiveAppCell::off;
}
inline RunnerProtection setLiveApp(RunnerProtection protection, bool on)
{
    protection.liveApp = on;
    return protection;
}
inline RunnerProtection setBackup(RunnerProtection protection, bool on)
{
    protection.backup = on;
    return protection;
}

// The stored form: one JSON object of Runner id → {"backup": …, "liveApp": …}. Both keys are
// always written; in reading, a missing or null key is false and a value of another type makes
// the whole value unreadable (none).
QByteArray encode(const QHash<QString, RunnerProtection>& switches);
std::optional<QHash<QString, RunnerProtection>> decode(const QByteArray& stored);
} // namespace RunnerProtectionLogic

// The per-Runner Backup and Live App switches, one store for the whole application. A change is
// stored and kept (see persist) before the change callbacks run, synchronously, inside the call
// that changed it. An entry stays after both of its switches went off; only remove() deletes
// it. Lives on the GUI thread.
class ProtectionModel : public QObject {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const QString& bucketId, bool on)>;

    ~ProtectionModel() override = default;

    // Runner id → switches; a Runner without an entry has both off.
    QHash<QString, RunnerProtection> state() const { return m_state; }
    RunnerProtection protection(const QString& bucketId) const { return m_state.value(bucketId); }
    LiveAppCell liveAppCell(const QString& bucketId) const
    {
        return RunnerProtectionLogic::liveAppCell(protection(bucketId));
    }
    bool anyLiveAppOn() const;

    // Setting a switch to the value it has stores, keeps and reports nothing.
    void setBackup(const QString& bucketId, bool on);
    void setLiveApp(const QString& bucketId, bool on);

    // Forgets a deleted Runner. When its Live App switch was on, `onLiveAppChange` hears of it
    // (with the id and false), so that the Runners handed to Live App are recomputed at once
    // without it, whether or not others remain; `onBackupChange` never does. When the fleet's
    // backup holds it (its Backup switch or another Runner's is on), `onBackedUpRunnerRemoved`
    // hears of it, so that the backup loses it too and no restore brings it back.
    void remove(const QString& bucketId);
    bool anyBackupOn() const;

    void setOnLiveAppChange(ChangeCallback callback) { m_onLiveAppChange = std::move(callback); }
    void setOnBackupChange(ChangeCallback callback) { m_onBackupChange = std::move(callback); }
    void setOnBackedUpRunnerRemoved(std::function<void(const QString& bucketId)> callback)
    {
        m_onBackedUpRunnerRemoved = std::move(callback);
    }

signals:
    void stateChanged();

protected:
    explicit ProtectionModel(QHash<QString, RunnerProtection> initial, QObject* parent = nullptr);
    // Keeps the whole map after a change.
    virtual void persist(const QHash<QString, RunnerProtection>& switches) = 0;

private:
    void apply(const QString& bucketId, const RunnerProtection& before,
               const RunnerProtection& after);

    QHash<QString, RunnerProtection> m_state;
    ChangeCallback m_onLiveAppChange;
    ChangeCallback m_onBackupChange;
    std::function<void(const QString& bucketId)> m_onBackedUpRunnerRemoved;
};

// The switches in the preferences under "io.tovel.tarnwick.runner-protection-v1": what the
// application uses, so they survive a relaunch. A stored value that cannot be read gives an empty
// map (every switch off) and stays as it is until the next change overwrites it.
class StoredProtectionModel final : public ProtectionModel {
    Q_OBJECT
public:
    static inline const QString key = runnerProtectionSetting().key;

    // `defaults` must outlive the model.
    explicit StoredProtectionModel(platform::Preferences& defaults, QObject* parent = nullptr);

protected:
    void persist(const QHash<QString, RunnerProtection>& switches) override;

private:
    platform::Preferences& m_defaults;
};

// Switches kept in memory for the life of the process, for tests.
class MemoryProtectionModel final : public ProtectionModel {
    Q_OBJECT
public:
    explicit MemoryProtectionModel(QObject* parent = nullptr)
        : ProtectionModel({}, parent)
    {
    }

protected:
    void persist(const QHash<QString, RunnerProtection>&) override {}
};
