/*
 * Takes the given journal keys one at a time, finds the Runner each entry stands for, deletes it
 * or releases its ports, and drops the entry last. The journal and the Runner list are read anew
 * for each key, since both may change during an await. A key held back by a failed delete, or by
 * ports that cannot be released yet, is returned with its entry untouched.
 */
#include "InstallRecovery.h"

#include "runners/AppModel.h"
#include "templates/TemplateInstallJournal.h"

#include <QPointer>

namespace wizard {

namespace {

std::optional<BucketSummary> listedRunner(const AppModel& model, const QString& id)
{
    for (const BucketSummary& runner : model.buckets()) {
        if (runner.id == id)
            return runner;
    }
    return std::nullopt;
}

// The install's Runner: by its id, or the Runner of its name that was not listed before it.
std::optional<BucketSummary> runnerOf(const AppModel& model,
                                      const TemplateInstallJournal::Install& install)
{
    // A recorded id is final: when it is not listed, no search by name follows, so another Runner
    // that merely shares the name is not deleted.
    if (install.bucketId)
        return listedRunner(model, *install.bucketId);
    for (const BucketSummary& runner : model.buckets()) {
        if (runner.name == install.name && !install.before.contains(runner.id))
            return runner;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<QStringList> undoInterruptedInstalls(AppModel& model,
                                                 platform::Preferences& preferences,
                                                 QStringList keys, bool canReleasePorts)
{
    // The model may be destroyed during an await, so this is tested before the model is used
    // again.
    const QPointer<AppModel> alive(&model);
    QStringList left;
    for (const QString& key : keys) {
        if (!alive)
            co_return left;
        const TemplateInstallJournal::Journal journal = TemplateInstallJournal::load(preferences);
        const auto found = journal.constFind(key);
        // No entry under this key means nothing to undo, so the key is not reported as left.
        if (found == journal.constEnd())
            continue;
        const TemplateInstallJournal::Install install = *found;
        if (!install.reserved.isEmpty() && !canReleasePorts) {
            left.append(key);
            continue;
        }
        const std::optional<BucketSummary> runner = runnerOf(model, install);
        if (runner) {
            // The delete gives back the ports the model holds for the Runner.
            if (!install.reserved.isEmpty())
                model.setReservedPorts(install.reserved, runner->id);
            const bool deleted = co_await model.deleteBucket(*runner);
            if (!alive)
                co_return left;
            if (!deleted) {
                left.append(key);
                continue;
            }
        } else if (!install.reserved.isEmpty()) {
            // No Runner is left to delete: the ports go back all the same.
            const QString holder = install.bucketId.value_or(key);
            // The release goes by holder, so the ports are first booked to one; without a Runner
            // id the journal key serves as the holder.
            model.setReservedPorts(install.reserved, holder);
            co_await model.releaseReservedPorts(holder);
            if (!alive)
                co_return left;
        }
        // Comes last: ended earlier, the entry's id and ports would be lost to a later call if
        // this process stopped midway.
        TemplateInstallJournal::end(key, preferences);
    }
    co_return left;
}

} // namespace wizard
