#pragma once

#include "guest-api/RunnerReservedPort.h"
#include "platform/Setting.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {
class Preferences;
}

// What each template install has made so far, written before and as it acts, so that an install
// the process did not live to finish (killed, crashed) can be undone at the next start: its
// Runner removed and every public port it reserved given back. An install that ends (handed on,
// or rolled back) takes its entry out. Lives in the preferences under storageKey; every change
// is saved at once.
namespace TemplateInstallJournal {

inline platform::Setting<QByteArray> setting()
{
    return {QStringLiteral("io.tovel.tarnwick.template-install-journal.v1"), {}};
}
inline const QString storageKey = setting().key;

struct Install {
    // The Runner's name, and the ids listed before it was asked for: a Runner of that name
    // that was not there before is the install's, even when the create's reply was lost.
    QString name;
    QStringList before;
    // The Runner the guest made, once it answered.
    std::optional<QString> bucketId;
    // The public ports reserved for it, each as soon as the account gave it.
    QList<RunnerReservedPort> reserved;

    bool operator==(const Install&) const = default;
};

using Journal = QMap<QString, Install>; // by install

// The stored journal; empty when nothing is stored or it does not decode as a whole.
Journal load(const platform::Preferences& preferences);
void save(const Journal& journal, platform::Preferences& preferences);

// An install is about to ask for a Runner named `name`; answers its key.
QString begin(const QString& name, const QStringList& before, platform::Preferences& preferences);
// The guest made the Runner.
void setRunner(const QString& key, const QString& bucketId, platform::Preferences& preferences);
// The account reserved a public port for it.
void addReservation(const QString& key, const RunnerReservedPort& port,
                    platform::Preferences& preferences);
// The install ended: finished, or everything it made is gone.
void end(const QString& key, platform::Preferences& preferences);

} // namespace TemplateInstallJournal
