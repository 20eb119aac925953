/*
 * Holds the Backup and Live App switches of the Runners in one map and turns a change into a save,
 * a signal and callbacks. A setter reads the current switches, lets a pure rule work out the new
 * ones and hands both to apply, which ignores a change without effect. Removal takes a path of its
 * own, since it may have to report a Runner that has no entry. The stored variant fills its map
 * through decode when it is built and writes the whole map through encode after a change.
 */
#include "ProtectionModel.h"

#include "platform/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace RunnerProtectionLogic {

// QJsonObject keeps its keys sorted, so the same switches give the same bytes whatever order the
// hash is walked in.
QByteArray encode(const QHash<QString, RunnerProtection>& switches)
{
    QJsonObject object;
    for (auto entry = switches.cbegin(); entry != switches.cend(); ++entry)
        object.insert(entry.key(), QJsonObject{{QStringLiteral("backup"), entry->backup},
                                               {QStringLiteral("liveApp"), entry->liveApp}});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One bad entry rejects the whole map: {"a":{"backup":true},"b":{"backup":1}} gives none, although
// "a" alone would read as Backup on and Live App off.
std::optional<QHash<QString, RunnerProtection>> decode(const QByteArray& stored)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(stored, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // The outer optional tells a wrong type (none) from a switch that is off (false); an absent
    // key comes back from value() as undefined.
    const auto flag = [](const QJsonObject& entry, const QString& name) -> std::optional<bool> {
        const QJsonValue value = entry.value(name);
        if (value.isUndefined() || value.isNull())
            return false;
        if (!value.isBool())
            return std::nullopt;
        return value.toBool();
    };
    QHash<QString, RunnerProtection> switches;
    const QJsonObject object = document.object();
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        if (!member->isObject())
            return std::nullopt;
        const QJsonObject entry = member->toObject();
        const std::optional<bool> backup = flag(entry, QStringLiteral("backup"));
        const std::optional<bool> liveApp = flag(entry, QStringLiteral("liveApp"));
        // This tests whether the optionals are empty, not what they hold: a stored false passes.
        if (!backup || !liveApp)
            return std::nullopt;
        switches.insert(member.key(), RunnerProtection{*backup, *liveApp});
    }
    return switches;
}

} // namespace RunnerProtectionLogic

ProtectionModel::ProtectionModel(QHash<QString, RunnerProtection> initial, QObject* parent)
    : QObject(parent)
    , m_state(std::move(initial))
{
}

bool ProtectionModel::anyLiveAppOn() const
{
    return std::any_of(m_state.cbegin(), m_state.cend(),
                       [](const RunnerProtection& entry) { return entry.liveApp; });
}

void ProtectionModel::setBackup(const QString& bucketId, bool on)
{
    // A copy, so it still holds the old switches once apply has changed the map. A Runner without
    // an entry reads as both off, so switching one of its switches off creates no entry.
    const RunnerProtection before = protection(bucketId);
    apply(bucketId, before, RunnerProtectionLogic::setBackup(before, on));
}

void ProtectionModel::setLiveApp(const QString& bucketId, bool on)
{
    const RunnerProtection before = protection(bucketId);
    apply(bucketId, before, RunnerProtectionLogic::setLiveApp(before, on));
}

// The map is replaced before the save, the signal and the callbacks, so whoever reads the model
// from one of them sees the new switches. Each setter alters one switch, so at most one of the two
// callbacks runs per call.
void ProtectionModel::apply(const QString& bucketId, const RunnerProtection& before,
                            const RunnerProtection& after)
{
    if (before == after)
        return;
    m_state.insert(bucketId, after);
    persist(m_state);
    emit stateChanged();
    if (before.liveApp != after.liveApp && m_onLiveAppChange)
        m_onLiveAppChange(bucketId, after.liveApp);
    if (before.backup != after.backup && m_onBackupChange)
        m_onBackupChange(bucketId, after.backup);
}

bool ProtectionModel::anyBackupOn() const
{
    return std::any_of(m_state.cbegin(), m_state.cend(),
                       [](const RunnerProtection& entry) { return entry.backup; });
}

void ProtectionModel::remove(const QString& bucketId)
{
    const auto found = m_state.constFind(bucketId);
    // Stays false for a Runner without an entry. The last check can still report that Runner,
    // because it also asks whether a Runner left in the map has Backup on.
    bool wasBackedUp = false;
    if (found != m_state.cend()) {
        // Both switches are copied out first: removing the entry makes the iterator invalid.
        const bool wasLiveApp = found->liveApp;
        wasBackedUp = found->backup;
        m_state.remove(bucketId);
        persist(m_state);
        emit stateChanged();
        // Whenever the removed Runner was handed to Live App, not only when the last one goes:
        // the Runners the fallback serves must lose it now, not at the next switch change.
        if (wasLiveApp && m_onLiveAppChange)
            m_onLiveAppChange(bucketId, false);
    }
    // The fleet's backup holds every Runner: it must lose this one now, not at the next switch
    // change, or another computer restores what the user deleted.
    if ((wasBackedUp || anyBackupOn()) && m_onBackedUpRunnerRemoved)
        m_onBackedUpRunnerRemoved(bucketId);
}

namespace {

QHash<QString, RunnerProtection> load(const platform::Preferences& defaults)
{
    const std::optional<QByteArray> stored = runnerProtectionSetting().stored(defaults);
    if (!stored)
        return {};
    return RunnerProtectionLogic::decode(*stored).value_or(QHash<QString, RunnerProtection>{});
}

} // namespace

// The base is built before m_defaults is set, so the map is loaded by a free function from the
// parameter, not by a method using the member.
StoredProtectionModel::StoredProtectionModel(platform::Preferences& defaults, QObject* parent)
    : ProtectionModel(load(defaults), parent)
    , m_defaults(defaults)
{
}

void StoredProtectionModel::persist(const QHash<QString, RunnerProtection>& switches)
{
    runnerProtectionSetting().write(m_defaults, RunnerProtectionLogic::encode(switches));
    // A failed save is only logged. The call returns normally, so the signal and the callbacks
    // still follow with the new switches in memory.
    if (const QString error = m_defaults.lastSaveError(); !error.isEmpty())
        qWarning("Velmora: the Runners' protection switches could not be saved: %s",
                 qUtf8Printable(error));
}
