/*
 * Fetches a source tree at one pinned commit with git, installs its dependencies with pnpm, starts
 * and stops it, and manages one plugin through the tree's own command line script. Each child
 * process goes through run(), which gives back the output or throws; install(), start() and the
 * plugin commands turn that error into one of their own kinds, while stop() drops it. The state
 * queries look at the disk on each call, but the long operations rely on the flags the caller
 * passes in, so those should be read just before. The object and its process runner must outlive a
 * running task, which uses both after it resumes.
 */
#include "CavrelSourceInstall.h"

#include "core/AtomicFile.h"
#include "platform/Desktop.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#ifndef VELMORA_CAVREL_REPO_URL
// A definition from the build has to be a quoted string literal, as does the commit below, because
// standardSettings() hands both to QStringLiteral.
#define VELMORA_CAVREL_REPO_URL ""
#endif
#ifndef VELMORA_CAVREL_COMMIT
#define VELMORA_CAVREL_COMMIT ""
#endif

namespace {

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

// What a failure says: its description (a command's tail, or the reason it could not start).
QString failureText(const core::Error& error)
{
    return error.description();
}

// The full lower-case form is needed because checkPinnedCommit() compares text with what git
// prints: a branch name, a shortened id or upper-case digits could never equal it.
bool isCommitId(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{40}$"));
    return form.match(text).hasMatch();
}

// (Texts are built outside the coroutines: their frames keep no string literals.)
QString wrongCommitText(const QString& checkout, const QString& head, const QString& pinned)
{
    return u"the copy in " + checkout + u" is at commit " + head +
           u", not the commit this version of Velmora installs (" + pinned +
           u"). Remove Cavrel, then install it again.";
}

QString installedText(const QString& checkout)
{
    return u"Installed at " + checkout;
}

QString corepackCache(const QString& caches)
{
    return caches + u"/node/corepack/v1";
}

} // namespace

const QStringList CavrelSourceInstall::essentialWorkingTreeFiles{
    QStringLiteral("package.json"), QStringLiteral("pnpm-workspace.yaml")};
// missingPrerequisites() reports missing tools in this order.
const QStringList CavrelSourceInstall::prerequisiteTools{
    QStringLiteral("git"), QStringLiteral("node"), QStringLiteral("pnpm")};
const QString CavrelSourceInstall::downloadPhase =
    QStringLiteral("Downloading Cavrel (git clone)…");
const QString CavrelSourceInstall::restorePhase = QStringLiteral("Restoring missing files…");
const QString CavrelSourceInstall::dependenciesPhase =
    QStringLiteral("Installing dependencies (pnpm install — the long step)…");

// Leaves resourceFolder empty, so a caller that wants installPlugin() to work has to set it; until
// then bundledPluginSourcePath() is empty and the command ends with bundledSourceMissing. Ports,
// search folders and the PATH prefix keep the defaults of Settings.
CavrelSourceInstall::Settings CavrelSourceInstall::standardSettings()
{
    Settings settings;
    settings.applicationSupport = platform::Paths::applicationSupport();
    settings.caches = platform::Paths::caches();
    settings.repoURL = QStringLiteral(VELMORA_CAVREL_REPO_URL);
    settings.pinnedCommit = QStringLiteral(VELMORA_CAVREL_COMMIT);
    return settings;
}

CavrelSourceInstall::CavrelSourceInstall(Settings settings, core::ProcessRunner& processes)
    : m_settings(std::move(settings))
    , m_processes(processes)
{
}

QString CavrelSourceInstall::appSupportDir() const
{
    return m_settings.applicationSupport + u"/Cavrel";
}

QString CavrelSourceInstall::installDirectory() const
{
    return appSupportDir() + u"/cavrel-src";
}

QString CavrelSourceInstall::cliPath() const
{
    return installDirectory() + u"/apps/daemon/dist/cli.js";
}

QString CavrelSourceInstall::pluginDataPath() const
{
    return installDirectory() + u"/plugins/community/" + QLatin1String(pluginId);
}

QString CavrelSourceInstall::daemonURL() const
{
    return u"http://127.0.0.1:" + QString::number(m_settings.daemonPort);
}

QString CavrelSourceInstall::bundledPluginSourcePath() const
{
    if (m_settings.resourceFolder.isEmpty())
        return {};
    return m_settings.resourceFolder + u'/' + QLatin1String(pluginId);
}

// Tells only that git has set up its folder. After a clone whose checkout failed this is true
// while isWorkingTreeComplete() is false, which is the state install() repairs.
bool CavrelSourceInstall::isCloned() const
{
    return exists(installDirectory() + u"/.git");
}

// A sample, not a full check: with both names present the tree counts as complete even if other
// tracked files are gone, and install() then restores nothing.
bool CavrelSourceInstall::isWorkingTreeComplete() const
{
    for (const QString& name : essentialWorkingTreeFiles)
        if (!exists(installDirectory() + u'/' + name))
            return false;
    return true;
}

bool CavrelSourceInstall::isCLIBuilt() const
{
    return exists(cliPath());
}

bool CavrelSourceInstall::isPluginInstalled() const
{
    return exists(pluginDataPath());
}

QStringList CavrelSourceInstall::missingPrerequisites() const
{
    return missingPrerequisites(exists, m_settings.searchPaths);
}

// Looks in the given folders only, not in PATH, and stops at the first hit for a tool. The file
// test is passed in, so the search can run without touching the disk; with no folders, all the
// tools are missing.
QStringList
CavrelSourceInstall::missingPrerequisites(const std::function<bool(const QString&)>& fileExists,
                                          const QStringList& searchPaths)
{
    QStringList missing;
    for (const QString& tool : prerequisiteTools) {
        bool found = false;
        for (const QString& folder : searchPaths) {
            if (fileExists(folder + u'/' + tool)) {
                found = true;
                break;
            }
        }
        if (!found)
            missing.append(tool);
    }
    return missing;
}

QString CavrelSourceInstall::installCommand(const QString& tool)
{
    if (tool == u"git")
        return QStringLiteral("sudo apt install git");
    if (tool == u"node")
        return QStringLiteral("sudo apt install nodejs npm");
    if (tool == u"pnpm")
        return QStringLiteral("sudo npm install -g pnpm@9.15.9");
    return u"sudo apt install " + tool;
}

// Steps back from the end by whole graphemes, so a cut never splits a surrogate pair or a letter
// from its combining mark. For "abcdef" and a count of 2 the finder goes from 6 to 5 to 4, and
// "ef" is returned.
QString CavrelSourceInstall::tail(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    int taken = 0;
    while (taken < count && finder.toPreviousBoundary() >= 0)
        ++taken;
    // The finder answers -1 once it is asked to go back past the start, which happens when the
    // text has fewer graphemes than `count`; the whole text is then kept.
    const qsizetype start = finder.position() < 0 ? 0 : finder.position();
    return text.mid(start);
}

// The program is env, which looks up the first argument, such as "git", in the PATH set here. An
// argument list must therefore begin with the tool's name.
core::ProcessRequest CavrelSourceInstall::request(QStringList arguments,
                                                  QString workingDirectory) const
{
    core::ProcessRequest request;
    request.program = QStringLiteral("/usr/bin/env");
    request.arguments = std::move(arguments);
    // A set but empty inheritedPath is used as it is; only an unset one falls back to the
    // application's PATH.
    const QString inherited =
        m_settings.inheritedPath.value_or(QString::fromLocal8Bit(qgetenv("PATH")));
    // Joined without a separator, so pathPrefix has to end in its own colon: "/usr/local/bin:" and
    // "/usr/bin" give "/usr/local/bin:/usr/bin".
    request.environment.insert(QStringLiteral("PATH"), m_settings.pathPrefix + inherited);
    request.workingDirectory = std::move(workingDirectory);
    // git and pnpm explain failures on standard error; merging it lets run() quote that
    // explanation from the one output it reads.
    request.mergeOutput = true;
    return request;
}

namespace {

// run() puts the exit code in place of %1, and uses the text only when the command printed
// nothing.
QString generalFallback()
{
    return QStringLiteral("command failed (exit %1)");
}

QString pluginFallback()
{
    return QStringLiteral("cv plugin install failed (exit %1)");
}

// The suffix ^{commit} makes git resolve HEAD to a commit id, and --verify makes it fail when that
// cannot be done, as in a repository without commits.
QStringList revParseArguments(const QString& checkout)
{
    return {QStringLiteral("git"),       QStringLiteral("-C"),       checkout,
            QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("HEAD^{commit}")};
}

// The "--" ends git's options, so a repository text that begins with a dash is still taken as the
// repository.
QStringList cloneArguments(const QString& repository, const QString& checkout)
{
    // Nothing is checked out: the pinned commit is, next.
    return {QStringLiteral("git"), QStringLiteral("clone"), QStringLiteral("--no-checkout"),
            QStringLiteral("--"), repository, checkout};
}

// With -f, git puts back deleted files and overwrites local edits to tracked ones, which is what
// makes the same command serve as the repair. Both callers test the commit with isCommitId()
// first, so it cannot be read as an option.
QStringList checkoutArguments(const QString& checkout, const QString& commit)
{
    return {QStringLiteral("git"), QStringLiteral("-C"),       checkout,
            QStringLiteral("checkout"), QStringLiteral("-f"), QStringLiteral("--detach"),
            commit};
}

QStringList dependenciesArguments()
{
    return {QStringLiteral("pnpm"), QStringLiteral("install")};
}

QStringList startArguments(quint16 daemonPort, quint16 webPort)
{
    return {QStringLiteral("pnpm"),          QStringLiteral("exec"),
            QStringLiteral("tools-dev"),     QStringLiteral("start"),
            QStringLiteral("desktop"),       QStringLiteral("--daemon-port"),
            QString::number(daemonPort),     QStringLiteral("--web-port"),
            QString::number(webPort)};
}

QStringList stopArguments()
{
    return {QStringLiteral("pnpm"), QStringLiteral("exec"), QStringLiteral("tools-dev"),
            QStringLiteral("stop")};
}

// Both phrases have to be there, in this case. The text is the end of the output that startOnce()
// keeps, so a phrase printed more than 1000 graphemes before the end is not seen.
bool isStaleRunFailure(const QString& text)
{
    return text.contains(u"active stamped processes") && text.contains(u"no reachable IPC status");
}

CavrelInstallError notConfigured(CavrelInstallError::Kind kind)
{
    return CavrelInstallError::failed(
        kind, QStringLiteral("this build of Velmora names no Cavrel repository and commit."));
}

} // namespace

// The parameters are taken by value because the coroutine keeps them in its frame; references to a
// caller's temporaries could dangle once it suspends.
QCoro::Task<QString> CavrelSourceInstall::run(QStringList arguments, QString workingDirectory,
                                              int tailLength, QString fallback)
{
    const core::ProcessResult result =
        co_await m_processes.run(request(std::move(arguments), std::move(workingDirectory)));
    const QString text = QString::fromUtf8(result.standardOutput);
    if (result.succeeded())
        co_return text;
    // A timeout is reported as code -1, whatever exit code the result holds. A silent exit with
    // 128 gives "command failed (exit 128)".
    const int code = result.timedOut ? -1 : result.exitCode;
    throw CavrelCommandError(code, text.isEmpty() ? fallback.arg(code) : tail(text, tailLength));
}

// `kind` is the step the caller is in, so one check reports as a clone, repair or install failure.
QCoro::Task<void> CavrelSourceInstall::checkPinnedCommit(CavrelInstallError::Kind kind)
{
    QString head;
    try {
        head = co_await run(revParseArguments(installDirectory()), {}, 1000, generalFallback());
    } catch (const core::Error& error) {
        throw CavrelInstallError::failed(kind, failureText(error));
    }
    // git ends the id with a newline, which would make the comparison below fail for the right
    // commit.
    head = head.trimmed();
    if (head != m_settings.pinnedCommit)
        throw CavrelInstallError::failed(
            kind, wrongCommitText(installDirectory(), head, m_settings.pinnedCommit));
}

// Takes one of three ways to a checkout (clone, repair, or use as it is), each ending in
// checkPinnedCommit(), so that pnpm, which can run scripts of the checkout, starts only after the
// commit has matched. Being a coroutine, it delivers its errors when the task is awaited.
QCoro::Task<QString> CavrelSourceInstall::install(QStringList missing, bool cloned,
                                                  bool treeComplete, PhaseHandler onPhase)
{
    if (!missing.isEmpty())
        throw CavrelInstallError::missingPrerequisites(std::move(missing));
    const QString checkout = installDirectory();
    if (!cloned) {
        // Tested before the phase is announced and before git runs, so a build without these
        // settings leaves the disk untouched.
        if (m_settings.repoURL.isEmpty() || !isCommitId(m_settings.pinnedCommit))
            throw notConfigured(CavrelInstallError::Kind::cloneFailed);
        if (onPhase)
            onPhase(downloadPhase);
        std::optional<QString> failure;
        try {
            co_await run(cloneArguments(m_settings.repoURL, checkout), {}, 1000,
                         generalFallback());
            // If this fails after the clone worked, the .git folder stays. isCloned() is then
            // true, and a new attempt goes through the repair below instead of cloning into a
            // folder that is not empty.
            co_await run(checkoutArguments(checkout, m_settings.pinnedCommit), {}, 1000,
                         generalFallback());
        } catch (const core::Error& error) {
            failure = failureText(error);
        }
        if (failure)
            throw CavrelInstallError::failed(CavrelInstallError::Kind::cloneFailed, *failure);
        co_await checkPinnedCommit(CavrelInstallError::Kind::cloneFailed);
    } else if (!treeComplete) {
        // The repository URL is not needed here, since nothing is fetched. A clone that lacks the
        // pinned commit makes the checkout fail with repairFailed.
        if (!isCommitId(m_settings.pinnedCommit))
            throw notConfigured(CavrelInstallError::Kind::repairFailed);
        if (onPhase)
            onPhase(restorePhase);
        // Every tracked file of the pinned commit, from the objects already on disk.
        std::optional<QString> failure;
        try {
            co_await run(checkoutArguments(checkout, m_settings.pinnedCommit), {}, 1000,
                         generalFallback());
        } catch (const core::Error& error) {
            failure = failureText(error);
        }
        if (failure)
            throw CavrelInstallError::failed(CavrelInstallError::Kind::repairFailed, *failure);
        co_await checkPinnedCommit(CavrelInstallError::Kind::repairFailed);
    } else {
        // A complete tree is checked but never moved: at another commit the install stops with the
        // text that asks the user to remove the tool first.
        co_await checkPinnedCommit(CavrelInstallError::Kind::installFailed);
    }

    try {
        // A folder that cannot be made ends the install before the dependencies phase is
        // announced.
        core::ensureFolder(corepackCache(m_settings.caches));
    } catch (const core::FileError& error) {
        throw CavrelInstallError::failed(CavrelInstallError::Kind::installFailed,
                                         error.description());
    }
    if (onPhase)
        onPhase(dependenciesPhase);
    std::optional<QString> failure;
    try {
        // pnpm works on the project in its working directory, so the checkout is passed here,
        // while the git commands name it with -C.
        co_await run(dependenciesArguments(), checkout, 1000, generalFallback());
    } catch (const core::Error& error) {
        failure = failureText(error);
    }
    if (failure)
        throw CavrelInstallError::failed(CavrelInstallError::Kind::installFailed, *failure);
    co_return installedText(checkout);
}

QCoro::Task<QString> CavrelSourceInstall::startOnce()
{
    return run(startArguments(m_settings.daemonPort, m_settings.webPort), installDirectory(),
               1000, generalFallback());
}

// Swallows each core::Error, so start(), restart() and removeCheckout() go on even when nothing
// was running or the stop command failed.
QCoro::Task<void> CavrelSourceInstall::stop()
{
    try {
        co_await run(stopArguments(), installDirectory(), 1000, generalFallback());
    } catch (const core::Error&) {
        // A stop that fails changes nothing for the caller.
    }
}

// Makes at most two attempts. Only a failure that isStaleRunFailure() recognises leads to the stop
// and the second one; its failure is final, even if it is the stale kind again.
QCoro::Task<QString> CavrelSourceInstall::start()
{
    QString first;
    try {
        co_return co_await startOnce();
    } catch (const core::Error& error) {
        // The text is carried out of the handler because C++ allows no co_await inside a catch
        // block, and stop() has to be awaited next.
        first = failureText(error);
    }
    // An earlier run that left its processes behind without answering: stop it, try once more.
    if (!isStaleRunFailure(first))
        throw CavrelInstallError::failed(CavrelInstallError::Kind::startFailed, first);
    co_await stop();
    std::optional<QString> second;
    try {
        co_return co_await startOnce();
    } catch (const core::Error& error) {
        second = failureText(error);
    }
    throw CavrelInstallError::failed(CavrelInstallError::Kind::startFailed, *second);
}

QCoro::Task<QString> CavrelSourceInstall::restart()
{
    co_await stop();
    co_return co_await start();
}

// For an install the result is: node, the script, "plugin install --source", the folder, then
// "--daemon-url" and the loopback address. The address uses the same daemonPort as
// startArguments(), so the command addresses the daemon that start() launches.
QStringList CavrelSourceInstall::pluginArguments(PluginCommand command, const QString& source) const
{
    QStringList arguments{QStringLiteral("node"), cliPath(), QStringLiteral("plugin")};
    switch (command) {
    case PluginCommand::install:
        arguments << QStringLiteral("install") << QStringLiteral("--source") << source;
        break;
    case PluginCommand::verify:
        arguments << QStringLiteral("doctor") << QLatin1String(pluginId);
        break;
    case PluginCommand::remove:
        arguments << QStringLiteral("uninstall") << QLatin1String(pluginId);
        break;
    }
    arguments << QStringLiteral("--daemon-url") << daemonURL();
    return arguments;
}

// Empty both when no resource folder is set and when the plugin's folder is not there, so the
// caller has one case to test.
QString CavrelSourceInstall::existingPluginSource() const
{
    const QString source = bundledPluginSourcePath();
    return !source.isEmpty() && exists(source) ? source : QString();
}

// The checks go from the broadest cause to the narrowest, so the user hears of the first step to
// put right: with no checkout the error is notCloned, although the script is missing too.
QCoro::Task<QString> CavrelSourceInstall::pluginCommand(PluginCommand command, bool cloned,
                                                        bool treeComplete, bool cliBuilt)
{
    const QString source = existingPluginSource();
    if (!cloned)
        throw CavrelPluginError(CavrelPluginError::Kind::notCloned);
    if (!treeComplete)
        throw CavrelPluginError(CavrelPluginError::Kind::installIncomplete);
    if (!cliBuilt)
        throw CavrelPluginError(CavrelPluginError::Kind::cliNotBuilt);
    // Only an install reads the bundled source; verify and remove name the plugin by its id and
    // work without it.
    if (command == PluginCommand::install && source.isEmpty())
        throw CavrelPluginError(CavrelPluginError::Kind::bundledSourceMissing);
    std::optional<QString> failure;
    try {
        co_return co_await run(pluginArguments(command, source), {}, 500, pluginFallback());
    } catch (const core::Error& error) {
        failure = failureText(error);
    }
    throw CavrelPluginError(CavrelPluginError::Kind::processFailed, *failure);
}

QCoro::Task<QString> CavrelSourceInstall::installPlugin(bool cloned, bool treeComplete,
                                                        bool cliBuilt)
{
    return pluginCommand(PluginCommand::install, cloned, treeComplete, cliBuilt);
}

QCoro::Task<QString> CavrelSourceInstall::verifyPluginInstall(bool cloned, bool treeComplete,
                                                              bool cliBuilt)
{
    return pluginCommand(PluginCommand::verify, cloned, treeComplete, cliBuilt);
}

QCoro::Task<QString> CavrelSourceInstall::removePlugin(bool cloned, bool treeComplete,
                                                       bool cliBuilt)
{
    return pluginCommand(PluginCommand::remove, cloned, treeComplete, cliBuilt);
}

// `desktop` is used after the wait for stop(), so it must live until the task ends.
QCoro::Task<void> CavrelSourceInstall::removeCheckout(bool cloned, platform::Desktop& desktop)
{
    if (!cloned)
        throw CavrelRemoveError(CavrelRemoveError::Kind::notInstalled);
    // Has to come before the move: the stop command runs inside the checkout, and the tool's
    // processes work from its files.
    co_await stop();
    QString reason;
    if (!desktop.moveToTrash(installDirectory(), &reason))
        throw CavrelRemoveError(CavrelRemoveError::Kind::trashFailed, reason);
}
