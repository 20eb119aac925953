// Runner routes about where a Runner's code and data come from: its Git source and
// deployments, its shared Docker volumes and its host volumes.

#include "GuestSimulator.h"

#include "ComposeFile.h"
#include "GuestSimulatorInternal.h"

#include "GitRecords.h"
#include "StorageRecords.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <stdexcept>

namespace guestsim {

namespace {

// A missing compose file and one that cannot be opened both give empty bytes, which the callers
// treat as a compose file without mounts.
QByteArray composeBytes(const QString& folder)
{
    const auto path = ComposeFile::findIn(folder);
    if (!path)
        return {};
    QFile file(*path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Marks a mount source as a shared volume; the rest is its key, so "shared-data" has the key
// "data".
const QString kSharedPrefix = QStringLiteral("shared-");

// A repository on this machine ("file://…" or an absolute path): the one kind of Git source
// the simulator deploys for real.
bool isLocalRepository(const QString& url)
{
    return url.startsWith(u"file://") || url.startsWith(u'/');
}

// A relative folder that stays inside the checkout.
bool isInsidePath(const QString& path)
{
    // An empty path passes and stands for the repository root. Whole parts are compared, so
    // "a/../b" and "./site" are refused while "..site" is allowed.
    if (path.startsWith(u'/'))
        return false;
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    return !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral("."));
}

// Runs git (never through a shell) for at most 30 seconds; answers its output, or throws the
// reason it failed.
QString runGit(const QStringList& arguments)
{
    QProcess git;
    // Git writes its error messages to standard error; merging the channels puts them into the
    // output, which becomes the text of the exception.
    git.setProcessChannelMode(QProcess::MergedChannels);
    git.start(QStringLiteral("git"), arguments);
    if (!git.waitForStarted(5000))
        throw std::runtime_error("git could not start");
    if (!git.waitForFinished(30000)) {
        // The process is killed and then waited for, so that it has normally ended before the
        // QProcess object is destroyed.
        git.kill();
        git.waitForFinished(1000);
        throw std::runtime_error("git took too long");
    }
    const QString output = QString::fromUtf8(git.readAll()).trimmed();
    // After a crash the exit code says nothing reliable, so the exit status is tested too.
    if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        throw std::runtime_error(output.toStdString());
    return output;
}

// Clones the branch of a local repository and copies its publish folder (the subdirectory,
// then the output directory) into the Runner folder, over what is there, Git's own folder and
// the Runner's settings folder left out. Answers the deployment of the checked-out commit.
DeploymentRecord deployLocal(const GitConfig& git, const QString& runnerFolder)
{
    // Checked before anything is cloned, because both values are later joined into the path that
    // files are copied from.
    if (!isInsidePath(git.subPath) || !isInsidePath(git.outputDir))
        throw std::runtime_error("subPath and outputDir must stay inside the repository");
    // Removes itself with all its contents when the function ends, also when an exception is
    // thrown.
    QTemporaryDir checkout;
    if (!checkout.isValid())
        throw std::runtime_error("no scratch folder for the checkout");
    // The "--" ends the options, so a URL that starts with a dash is not read as one.
    runGit({QStringLiteral("clone"), QStringLiteral("--quiet"), QStringLiteral("--depth"),
            QStringLiteral("1"), QStringLiteral("--branch"), git.branch, QStringLiteral("--"),
            git.gitUrl, checkout.path() + QStringLiteral("/repo")});
    const QString repo = checkout.path() + QStringLiteral("/repo");
    // The format prints the full hash, a line break and the subject, so the split gives the hash
    // at index 0 and the subject at index 1.
    const QStringList head = runGit({QStringLiteral("-C"), repo, QStringLiteral("log"),
                                     QStringLiteral("-1"), QStringLiteral("--format=%H%n%s")})
                                 .split(u'\n');
    QString published = repo;
    // Empty parts are skipped: "site" and "dist" give repo/site/dist, "dist" alone gives
    // repo/dist, and two empty values publish the whole repository.
    for (const QString& part : {git.subPath, git.outputDir})
        if (!part.isEmpty())
            published += u'/' + part;
    if (!QFileInfo(published).isDir())
        throw std::runtime_error("the publish folder is not in the repository");
    QDirIterator files(published, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString relative = QDir(published).relativeFilePath(source);
        // The paths are relative to the publish folder, so this leaves out the two folders only at
        // its top level.
        if (relative.startsWith(u".git/") || relative.startsWith(u".tovel/"))
            continue;
        const QString target = runnerFolder + u'/' + relative;
        // QFile::copy() neither creates folders nor replaces an existing file, so the folder is
        // made and the old file removed first. Files in the Runner folder that the repository does
        // not have stay there. If a copy fails, the files already copied remain.
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        if (!QFile::copy(source, target))
            throw std::runtime_error("could not copy " + relative.toStdString());
    }
    DeploymentRecord deployment;
    deployment.commitHash = head.value(0);
    deployment.commitMessage = head.value(1);
    return deployment;
}

} // namespace

// The Git source is set through the webhook path and used by deploy, which adds to the list that
// deployments returns.
void GuestSimulator::routeRunnerGit(RouteContext& context, SimRunner& runner)
{
    const QString op = context.segments.mid(4).join(u'/');
    if (op == u"webhook" && context.is("GET")) {
        if (!runner.git) {
            fail(context, 404, QStringLiteral("No Git source configured"));
            return;
        }
        // Works on a copy, so that dropping the token for the answer does not drop the stored one.
        GitConfig shown = *runner.git;
        shown.gitToken.reset(); // write-only
        reply(context, 200, shown.toJson());
    } else if (op == u"webhook" && context.is("POST")) {
        try {
            // Throws when the body does not fit the record, which ends in the 400 below. The
            // stored source is replaced only after all checks, so a refused write leaves the old
            // one in place.
            GitConfig config = GitConfig::fromJson(core::json::Object(context.body));
            if (config.gitUrl.isEmpty()) {
                fail(context, 400, QStringLiteral("\"gitUrl\" is required"));
                return;
            }
            // A write without a token keeps the one already stored.
            if (!config.gitToken && runner.git)
                config.gitToken = runner.git->gitToken;
            runner.git = config;
        } catch (const core::Error& error) {
            fail(context, 400, error.description());
            return;
        }
        runner.addLog(u"Git source set to " + runner.git->gitUrl + u" (" + runner.git->branch +
                      u')');
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else if (op == u"deploy" && context.is("POST")) {
        if (!runner.git) {
            fail(context, 404, QStringLiteral("No Git source configured"));
            return;
        }
        if (!runner.git->enabled) {
            fail(context, 409, QStringLiteral("The Git source is disabled"));
            return;
        }
        DeploymentRecord deployment;
        // Only this branch touches the Runner folder. If it fails, the request ends before a
        // deployment is recorded, so the list holds successful ones only.
        if (isLocalRepository(runner.git->gitUrl)) {
            try {
                deployment = deployLocal(*runner.git, folderOf(runner.id));
            } catch (const std::exception& error) {
                fail(context, 500, u"Git deploy failed: " + QString::fromUtf8(error.what()));
                return;
            }
        } else {
            // SHA-1 as hex has 40 digits, the length of a Git commit hash. The time is part of the
            // input so that deployments of the same branch at different times get different
            // hashes.
            deployment.commitHash = QString::fromLatin1(
                QCryptographicHash::hash(
                    (runner.git->gitUrl + runner.git->branch + nowText()).toUtf8(),
                    QCryptographicHash::Sha1)
                    .toHex());
            deployment.commitMessage = u"Simulated deployment of " + runner.git->branch;
        }
        deployment.deploymentId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        deployment.status = QStringLiteral("success");
        deployment.timestamp = nowText();
        // Put at the front, so the list runs from newest to oldest.
        runner.deployments.prepend(deployment);
        runner.addLog(u"deployed " + deployment.commitHash.left(7));
        reply(context, 200, GitDeploymentResponse{true, deployment}.toJson());
    } else if (op == u"deployments" && context.is("GET")) {
        reply(context, 200, GitDeploymentList{runner.deployments}.toJson());
    } else {
        fail(context, 405, QStringLiteral("Method not allowed"));
    }
}

// Collects the shared volumes that the compose file asks for, one entry per key, with the grants
// that Runners hold for them. The file is read on every call, so the digest always belongs to the
// mounts listed beside it.
QJsonObject GuestSimulator::sharedVolumesJson(const SimRunner& runner) const
{
    const QByteArray compose = composeBytes(folderOf(runner.id));
    SharedVolumeReviewResponse review;
    review.bucketId = runner.id;
    // No compose content gives an empty digest, not the hash of empty input.
    review.composeDigest =
        compose.isEmpty()
            ? QString()
            : QString::fromLatin1(
                  QCryptographicHash::hash(compose, QCryptographicHash::Sha256).toHex());
    for (const ComposeMount& mount : ComposeFile::parse(QString::fromUtf8(compose)).mounts) {
        // Sources without the prefix are not shared volumes, and the bare prefix would give an
        // empty key.
        if (!mount.source.startsWith(kSharedPrefix) || mount.source.size() == kSharedPrefix.size())
            continue;
        const QString key = mount.source.mid(kSharedPrefix.size());
        // Mounts with the same key are merged. If one service mounts "shared-data" read-only and
        // another read-write, the result is one volume "data" with two modes and two mounts.
        auto it = std::find_if(review.volumes.begin(), review.volumes.end(),
                               [&](const SharedVolumeRequest& v) { return v.key == key; });
        if (it == review.volumes.end()) {
            SharedVolumeRequest request;
            request.key = key;
            request.folder = m_options.dataFolder + QStringLiteral("/shared-volumes/") + key;
            // Runs once per key, when its entry is created. This Runner's own grant is listed too,
            // but only a grant held by another Runner sets exists; the disk is not consulted.
            for (const auto& [id, other] : m_runners) {
                const auto grant = other->grants.find(key);
                if (grant == other->grants.end())
                    continue;
                request.authorizedRunners.append({id, other->name, grant->second});
                request.exists = request.exists || id != runner.id;
            }
            review.volumes.append(request);
            // append() may move the elements, so the iterator is taken again before it is used.
            it = review.volumes.end() - 1;
        }
        const QString mode =
            mount.readOnly ? QStringLiteral("read-only") : QStringLiteral("read-write");
        if (!it->requestedModes.contains(mode))
            it->requestedModes.append(mode);
        it->mounts.append({mount.service, mount.target, mount.readOnly});
    }
    return review.toJson();
}

QJsonObject GuestSimulator::hostVolumesJson(const SimRunner& runner) const
{
    // The whole source must match, so a variable followed by a subfolder is not taken.
    // "${VELMORA_VOLUME_Data}" gives the key "Data", which the answer keeps as written, while the
    // folder name uses "data".
    static const QRegularExpression hostSource(
        QStringLiteral(R"(^\$\{VELMORA_VOLUME_([A-Za-z0-9_]+)\}$)"));
    HostVolumeList list;
    list.bucketId = runner.id;
    const QByteArray compose = composeBytes(folderOf(runner.id));
    for (const ComposeMount& mount : ComposeFile::parse(QString::fromUtf8(compose)).mounts) {
        const QRegularExpressionMatch match = hostSource.match(mount.source);
        if (!match.hasMatch())
            continue;
        const QString key = match.captured(1);
        // One entry per mount: a key mounted by two services appears twice.
        list.hostVolumes.append({key, mount.service, mount.target, mount.readOnly,
                                 u"/mnt/velmoravolumes/" + runner.id + u'/' + key.toLower()});
    }
    return list.toJson();
}

void GuestSimulator::routeRunnerVolumes(RouteContext& context, SimRunner& runner)
{
    const QStringList op = context.segments.mid(4);
    if (op == QStringList{QStringLiteral("host-volumes")} && context.is("GET")) {
        reply(context, 200, hostVolumesJson(runner));
        return;
    }
    // This accepts any single segment, so "host-volumes" has to be handled before it.
    if (op.size() == 1 && context.is("GET")) {
        reply(context, 200, sharedVolumesJson(runner));
        return;
    }
    if (op.size() != 3) {
        fail(context, 404, QStringLiteral("Not found"));
        return;
    }
    const QString& key = op[1];
    // Built from the compose file as it is now, so the request is judged against the present
    // mounts and digest, not those the client saw earlier.
    const QJsonObject review = sharedVolumesJson(runner);
    bool requested = false;
    for (const QJsonValue& volume : review.value(QStringLiteral("volumes")).toArray())
        requested = requested || volume.toObject().value(QStringLiteral("key")).toString() == key;

    if (op[2] == u"authorize" && context.is("POST")) {
        const QString mode = context.body.value(QStringLiteral("mode")).toString();
        const QString digest = context.body.value(QStringLiteral("composeDigest")).toString();
        // The checks run in a fixed order: a volume that is not requested gives 404, a bad mode
        // 400 and an outdated digest 409. The digest ties the grant to the compose file that was
        // reviewed, so any change to that file calls for a new review.
        if (!requested) {
            fail(context, 404, u"The compose file does not ask for the shared volume " + key);
        } else if (mode != u"read-only" && mode != u"read-write") {
            fail(context, 400, QStringLiteral("\"mode\" must be read-only or read-write"));
        } else if (digest != review.value(QStringLiteral("composeDigest")).toString()) {
            fail(context, 409, QStringLiteral("The compose file changed since it was reviewed"));
        } else {
            // There is one grant per key, so allowing a volume again replaces its mode.
            runner.grants[key] = mode;
            QDir().mkpath(m_options.dataFolder + QStringLiteral("/shared-volumes/") + key);
            runner.addLog(u"shared volume " + key + u" allowed (" + mode + u')');
            reply(context, 200,
                  {{QStringLiteral("authorized"), true},
                   {QStringLiteral("key"), key},
                   {QStringLiteral("mode"), mode}});
        }
    } else if (op[2] == u"authorization" && context.is("DELETE")) {
        // erase() returns how many grants it removed, so 0 means there was none. The compose file
        // is not asked here, which lets a grant be revoked after its mount has gone. The shared
        // folder and its data stay.
        if (runner.grants.erase(key) == 0) {
            fail(context, 404, u"No grant for the shared volume " + key);
            return;
        }
        runner.addLog(u"shared volume " + key + u" revoked");
        reply(context, 200, {{QStringLiteral("revoked"), true}, {QStringLiteral("key"), key}});
    } else {
        fail(context, 405, QStringLiteral("Method not allowed"));
    }
}

} // namespace guestsim
