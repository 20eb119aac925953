// The template step's state: its install options, the memory they need, the choice of a
// template and the start of its install (TemplateInstall.cpp).

#include "NewRunnerWizard.h"

#include "core/Assign.h"
#include "core/Detach.h"
#include "core/Sleeper.h"
#include "hosting/HostingStoredItems.h"
#include "hosting/MemorySettings.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <limits>

using core::assign;

// Template step

core::Sleeper& NewRunnerWizard::sleeper() const
{
    // Dereferenced without a check, so the dependencies must carry a sleeper before any install
    // coroutine pauses or polls.
    return *m_dependencies.sleeper;
}

void NewRunnerWizard::setInstallMessage(const QString& text)
{
    // The assignment reports whether the value differed, so repeating the same text does not
    // signal the view again.
    emitIfChanged(assign(m_installMessage, text));
}

void NewRunnerWizard::setInstallProgress(std::optional<ComposeStartProgress> progress)
{
    emitIfChanged(assign(m_installProgress, progress));
}

void NewRunnerWizard::setFailedBucketId(std::optional<QString> id)
{
    emitIfChanged(assign(m_failedBucketId, id));
}

void NewRunnerWizard::setExposeExtraPorts(bool on)
{
    emitIfChanged(assign(m_exposeExtraPorts, on));
}

void NewRunnerWizard::setFieldValue(const QString& key, const QString& text)
{
    // The contains() test matters for empty text: value() gives an empty string for a missing key
    // too, so without it a first empty entry would be taken for no change and never stored.
    if (m_fieldValues.contains(key) && m_fieldValues.value(key) == text)
        return;
    m_fieldValues.insert(key, text);
    emit changed();
}

int NewRunnerWizard::allocatedMemoryGB() const
{
    const platform::Preferences* preferences = m_dependencies.install.preferences;
    const platform::Setting<qint64> setting = hosting::memorySetting();
    const std::optional<qint64> stored = preferences ? setting.stored(*preferences) : std::nullopt;
    // The stored number is 64-bit and the result an int, so a negative or too large value falls
    // back to the default instead of being cut down by the cast.
    if (!stored || *stored < 0 || *stored > std::numeric_limits<int>::max())
        return int(setting.defaultValue);
    return int(*stored);
}

void NewRunnerWizard::setAllocatedMemoryGB(int gb)
{
    platform::Preferences* preferences = m_dependencies.install.preferences;
    // Compared with the effective value, not the stored one: choosing the default while nothing is
    // stored writes nothing.
    if (!preferences || gb == allocatedMemoryGB())
        return;
    hosting::memorySetting().write(*preferences, gb);
    emit changed();
}

std::optional<int> NewRunnerWizard::runningMemoryGB() const
{
    return m_dependencies.install.runningMemoryGB ? m_dependencies.install.runningMemoryGB()
                                                  : std::nullopt;
}

int NewRunnerWizard::capacityGB() const
{
    const std::uint64_t bytes = m_dependencies.install.physicalMemoryBytes
                                    ? m_dependencies.install.physicalMemoryBytes()
                                    : hosting::MemorySettings::bytes(8);
    return hosting::MemorySettings::maxGB(bytes);
}

// Checks the setting first, then the running machine. For a template needing 6144 MB, a setting of
// 5 GB gives 5120 and is short; 6 GB gives 6144 and is enough, unless the machine is still running
// with 4 GB (4096). A template without a minimum is never short.
bool NewRunnerWizard::memoryShort(const DeployTemplate& deployTemplate) const
{
    if (!deployTemplate.minMemoryMB)
        return false;
    const qint64 need = *deployTemplate.minMemoryMB;
    // Widened before multiplying, since an int would overflow from 2097152 GB on.
    if (qint64(allocatedMemoryGB()) * 1024 < need)
        return true;
    // A running machine keeps the memory it started with until hosting starts it again.
    const std::optional<int> running = runningMemoryGB();
    // With no running figure the setting alone decides.
    return running && qint64(*running) * 1024 < need;
}

QStringList NewRunnerWizard::missingRequiredFields(const DeployTemplate& deployTemplate) const
{
    // Goes through requestFieldValues as the install does, so the check sees the same values that
    // are later written to the configuration.
    return TemplateDeploy::missingRequiredFields(
        deployTemplate, TemplateDeploy::requestFieldValues(deployTemplate, m_fieldValues));
}

// Gives the first reason that blocks the start, in the order memory, name, required fields;
// nullopt means it may go ahead. confirmTemplateInstall asks again before it starts anything.
std::optional<QString> NewRunnerWizard::startRefusal(const DeployTemplate& deployTemplate) const
{
    if (memoryShort(deployTemplate)) {
        const std::optional<int> running = runningMemoryGB();
        // memoryShort was true, so minMemoryMB is set. If the setting already covers it, only the
        // running machine lags: with 6144 MB needed, a setting of 6 and a machine running with 4
        // asks for a restart, while a setting of 4 asks for more memory.
        if (running && qint64(allocatedMemoryGB()) * 1024 >= *deployTemplate.minMemoryMB)
            return QStringLiteral("Ostrel is running with ") + QString::number(*running) +
                   QStringLiteral(" GB \u2014 restart Ostrel to use the new memory setting.");
        return QStringLiteral("Raise memory above to start.");
    }
    if (!nameValid())
        return QStringLiteral("Give the Runner a name without dots.");
    const QStringList missing = missingRequiredFields(deployTemplate);
    if (!missing.isEmpty())
        return QStringLiteral("Fill in ") + missing.join(QStringLiteral(", ")) +
               QStringLiteral(" to start.");
    return std::nullopt;
}

// Compares without regard to case but returns the base as spelled. With "Redis" and "redis-2" in
// the list, "redis" becomes "redis-3". The loop ends because the list is finite.
QString NewRunnerWizard::availableTemplateName(const QString& base) const
{
    QSet<QString> taken;
    for (const BucketSummary& runner : m_model.buckets())
        taken.insert(runner.name.toLower());
    if (!taken.contains(base.toLower()))
        return base;
    for (qint64 n = 2;; ++n) {
        const QString candidate = base + u'-' + QString::number(n);
        if (!taken.contains(candidate.toLower()))
            return candidate;
    }
}

bool NewRunnerWizard::ollamaInstalled() const
{
    const HostOllama::Exists exists =
        m_dependencies.install.exists ? m_dependencies.install.exists
                                      : [](const QString& path) { return QFileInfo::exists(path); };
    return HostOllama::appInstalled(QDir::homePath(), exists);
}

void NewRunnerWizard::beginTemplateInstall(const DeployTemplate& chosen)
{
    // Never swap the template under an install, nor start one beside another creation.
    if (m_creating)
        return;
    bool changedNow = assign(m_installingTemplate, std::optional<DeployTemplate>(chosen));
    // Runs on every choice of a template, so a name typed for an earlier one does not carry over.
    // The combined flag lets all the resets happen before one signal goes out.
    changedNow |= assign(m_name, availableTemplateName(chosen.id));
    changedNow |= assign(m_installMessage, QStringLiteral("Preparing the Runner\u2026"));
    changedNow |= assign(m_error, std::optional<QString>());
    changedNow |= assign(m_failedBucketId, std::optional<QString>());
    changedNow |= assign(m_hostServiceStatus, std::optional<HostOllama::Status>());
    changedNow |= assign(m_mailEnabled, false);
    changedNow |= assign(m_exposeExtraPorts, false);
    changedNow |= assign(m_fieldValues, QMap<QString, QString>());
    emitIfChanged(changedNow);
    if (HostOllama::templateFrontsHostService(chosen.compose))
        core::detach(probeHostService(shared_from_this()), "probe the model server");
}

void NewRunnerWizard::checkHostServiceAgain()
{
    // Cleared before probing, so the old answer does not stand while the new one is awaited.
    emitIfChanged(assign(m_hostServiceStatus, std::optional<HostOllama::Status>()));
    core::detach(probeHostService(shared_from_this()), "probe the model server");
}

QCoro::Task<> NewRunnerWizard::probeHostService(std::shared_ptr<NewRunnerWizard> self)
{
    HostOllama::Reaches reaches = self->m_dependencies.install.reaches;
    // Without a reachability callback, every address counts as unreachable.
    if (!reaches)
        reaches = [](QUrl) -> QCoro::Task<bool> { co_return false; };
    const HostOllama::Status found =
        co_await HostOllama::probe(self->m_dependencies.install.hostListeningAddress, reaches);
    self->emitIfChanged(
        assign(self->m_hostServiceStatus, std::optional<HostOllama::Status>(found)));
}

void NewRunnerWizard::backToCatalog()
{
    bool changedNow = assign(m_installingTemplate, std::optional<DeployTemplate>());
    changedNow |= assign(m_error, std::optional<QString>());
    changedNow |= assign(m_failedBucketId, std::optional<QString>());
    emitIfChanged(changedNow);
}

void NewRunnerWizard::confirmTemplateInstall()
{
    if (!m_installingTemplate || m_creating || !templateInstallAvailable())
        return;
    if (startRefusal(*m_installingTemplate))
        return;
    // Set before the coroutine is launched, so a second confirm or a retry is turned away by the
    // m_creating test.
    setCreating(true);
    setError(std::nullopt);
    core::detach(runTemplateInstall(shared_from_this(), *m_installingTemplate),
                 "install a template");
}

// Only the start is repeated: a failed first start keeps its Runner, so its ports, files and
// configuration are already in place.
void NewRunnerWizard::retryFailedInstall()
{
    if (!m_failedBucketId || !m_installingTemplate || m_creating)
        return;
    if (hostingStopped()) {
        // Returns with m_failedBucketId untouched, so the retry can be asked for again once
        // hosting runs.
        setError(hostingStoppedText);
        return;
    }
    // A copy, because startInstalled clears m_failedBucketId when the Runner has vanished from the
    // list.
    const QString id = *m_failedBucketId;
    const DeployTemplate chosen = *m_installingTemplate;
    setCreating(true);
    setError(std::nullopt);
    setInstallMessage(QStringLiteral("Downloading and starting ") + chosen.name +
                      QStringLiteral("\u2026"));
    core::detach(startInstalled(shared_from_this(), chosen, id), "retry a template's start");
}

bool NewRunnerWizard::hostingStopped() const
{
    // Without the callback, hosting counts as not stopped.
    return m_dependencies.install.hostingStopped && m_dependencies.install.hostingStopped();
}

void NewRunnerWizard::startHosting()
{
    if (!m_dependencies.install.startHosting)
        return;
    m_dependencies.install.startHosting();
    // The failure's words no longer hold; "Try Again" starts the Runner once hosting is up.
    if (m_error == hostingStoppedText)
        setError(QStringLiteral("Ostrel is starting \u2014 try again once it runs."));
    // hostingStopped() asks a callback rather than a member, so its change is announced here even
    // when the error text stayed the same.
    emit changed();
}
