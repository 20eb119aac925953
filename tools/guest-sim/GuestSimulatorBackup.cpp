// Backups: the fleet blueprint encrypted to the host's age recipient with the real age tool,
// its upload to the account service's presigned addresses, and the application of a restored
// blueprint.
//
// The blueprint is a JSON object {"format": "tarnwick-blueprint", "version": 1, "runners": [
// {"id", "name", "pocId"?, "type", "version", "autoStart", "config"}]}, where "config" is the
// text of the Runner's ".tovel/config.json". Applying it makes every listed Runner that does
// not exist yet, stopped, except those deleted on purpose in this data folder (a list kept in
// "<dataFolder>/.deleted-runners.json", which outlives the simulator like the Runner folders).

#include "GuestSimulator.h"

#include "GuestSimulatorInternal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QUuid>

namespace guestsim {

namespace {

// Packs the Runners into a JSON blueprint, encrypts it through a child process and keeps the
// ciphertext in memory until an upload asks for it. An upload names its stage id, so encrypting
// has to come first; applying stands apart and takes the plain JSON as the request body. What
// links this to Runner creation and deletion is the list of deleted ids: those operations write
// it, and applying reads it to decide which entries to leave out. An explicit option wins over
// AGE_BIN, which wins over the fixed path.
QString ageProgram(const Options& options)
{
    if (!options.ageProgram.isEmpty())
        return options.ageProgram;
    if (qEnvironmentVariableIsSet("AGE_BIN"))
        return qEnvironmentVariable("AGE_BIN");
    return QStringLiteral("/usr/bin/age");
}

QString deletedListPath(const Options& options)
{
    return options.dataFolder + QStringLiteral("/.deleted-runners.json");
}

// An unreadable file and an empty one look the same to callers: both give an empty array, which
// parses to no deleted ids and becomes an empty "config" text.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QStringList GuestSimulator::deletedRunnerIds() const
{
    // Without a data folder the path would start at the file system root, so there is no list to
    // read.
    if (m_options.dataFolder.isEmpty())
        return {};
    QStringList ids;
    for (const QJsonValue& id :
         QJsonDocument::fromJson(readFile(deletedListPath(m_options))).array())
        ids.append(id.toString());
    return ids;
}

// Sets membership rather than appending: deleteRunner passes true, and createRunner passes false
// so that an id in use again is no longer held back from a later restore.
void GuestSimulator::rememberDeleted(const QString& id, bool deleted)
{
    if (m_options.dataFolder.isEmpty())
        return;
    QStringList ids = deletedRunnerIds();
    const bool listed = ids.contains(id);
    // Returning when the list already agrees keeps an id from being added twice and spares a
    // rewrite.
    if (listed == deleted)
        return;
    if (deleted)
        ids.append(id);
    else
        ids.removeAll(id);
    // QSaveFile replaces the old list at commit(), so an interrupted write leaves the previous
    // list in place.
    QSaveFile file(deletedListPath(m_options));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// Holds settings but no run state: port, log and progress are left out, and a restored Runner gets
// new ones.
QByteArray GuestSimulator::blueprint() const
{
    QJsonArray runners;
    for (const auto& [id, runner] : m_runners) {
        QJsonObject entry{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), runner->name},
            {QStringLiteral("type"), runner->type},
            {QStringLiteral("version"), runner->version},
            {QStringLiteral("autoStart"), runner->autoStart},
            {QStringLiteral("config"),
             QString::fromUtf8(readFile(folderOf(id) + QStringLiteral("/.tovel/config.json")))}};
        // "local" is the in-memory mark for a missing pocId. Leaving the key out here matches
        // applyBlueprint, which reads a missing key back as "local".
        if (runner->scope != u"local")
            entry.insert(QStringLiteral("pocId"), runner->scope);
        runners.append(entry);
    }
    return compact({{QStringLiteral("format"), QStringLiteral("tarnwick-blueprint")},
                    {QStringLiteral("version"), 1},
                    {QStringLiteral("runners"), runners}});
}

// Returns the ids it made and passes over the other entries without an error. Applying the same
// blueprint twice therefore gives an empty list the second time, and a repeated id within one
// blueprint is taken once, because the first entry is already in m_runners.
QStringList GuestSimulator::applyBlueprint(const QJsonObject& blueprint)
{
    const QStringList deleted = deletedRunnerIds();
    QStringList applied;
    for (const QJsonValue& value : blueprint.value(QStringLiteral("runners")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        // An id must stay one folder name below the data folder.
        if (id.isEmpty() || id.contains(u'/') || id.startsWith(u'.') || m_runners.count(id) ||
            deleted.contains(id))
            continue;
        const QString folder = folderOf(id);
        const QString configPath = folder + QStringLiteral("/.tovel/config.json");
        // mkpath also succeeds when the folder is already there. An entry whose folder can't be
        // made is dropped before anything is registered.
        if (m_options.dataFolder.isEmpty() || !QDir().mkpath(folder + QStringLiteral("/.tovel")))
            continue;
        // A config.json left on disk wins over the text from the backup.
        if (!QFile::exists(configPath)) {
            QSaveFile config(configPath);
            if (config.open(QIODevice::WriteOnly)) {
                config.write(entry.value(QStringLiteral("config")).toString().toUtf8());
                config.commit();
            }
        }
        auto runner = std::make_unique<SimRunner>();
        runner->id = id;
        // The fallbacks also apply when a value has the wrong JSON type: an entry with just an id
        // becomes a local static Runner named after that id.
        runner->name = entry.value(QStringLiteral("name")).toString(id);
        runner->scope = entry.value(QStringLiteral("pocId")).toString(QStringLiteral("local"));
        runner->type = entry.value(QStringLiteral("type")).toString(QStringLiteral("static"));
        runner->version = entry.value(QStringLiteral("version")).toString();
        runner->autoStart = entry.value(QStringLiteral("autoStart")).toBool();
        runner->createdAt = QDateTime::currentDateTimeUtc();
        // The blueprint carries no port, so one is picked afresh. The state fields keep their
        // "stopped" defaults, and autoStart is recorded without starting anything.
        runner->instance.port = freePort();
        runner->progress = ComposeStartProgress::idle(id);
        runner->addLog(QStringLiteral("restored from the blueprint backup"));
        m_runners.emplace(id, std::move(runner));
        applied.append(id);
    }
    return applied;
}

void GuestSimulator::routeBackup(RouteContext& context)
{
    const QStringList& s = context.segments;
    // Drops the first segment, so a path ending in blueprint/encrypt gives "blueprint/encrypt". A
    // known operation with another method falls through to the 404 at the end.
    const QString op = s.mid(1).join(u'/');
    if (op == u"blueprint/encrypt" && context.is("POST")) {
        const QString recipient = context.body.value(QStringLiteral("recipient")).toString();
        if (!recipient.startsWith(QStringLiteral("age1"))) {
            fail(context, 400, QStringLiteral("\"recipient\" must be an age recipient"));
            return;
        }
        QProcess age;
        age.start(ageProgram(m_options),
                  {QStringLiteral("-r"), recipient, QStringLiteral("-o"), QStringLiteral("-")});
        age.write(blueprint());
        // age reads its input to the end, so the channel must be closed before the wait, or the
        // process would sit until the 30 second limit. The wait blocks this thread, and it also
        // returns false when the program could not be started.
        age.closeWriteChannel();
        if (!age.waitForFinished(30'000) || age.exitStatus() != QProcess::NormalExit ||
            age.exitCode() != 0) {
            fail(context, 500,
                 u"age failed: " + QString::fromUtf8(age.readAllStandardError()).trimmed());
            return;
        }
        const QByteArray encrypted = age.readAllStandardOutput();
        const QString stageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // "put" reads the entry without removing it, so one stage can be uploaded more than once.
        m_stages[stageId] = encrypted;
        const QJsonObject object{
            {QStringLiteral("name"), QStringLiteral("latest.enc")},
            {QStringLiteral("bytes"), qint64(encrypted.size())},
            {QStringLiteral("sha256"),
             QString::fromLatin1(
                 QCryptographicHash::hash(encrypted, QCryptographicHash::Sha256).toHex())}};
        reply(context, 200,
              {{QStringLiteral("stageId"), stageId},
               {QStringLiteral("snapshotId"), QStringLiteral("blueprint")},
               {QStringLiteral("objects"), QJsonArray{object}}});
        return;
    }
    if (op == u"put" && context.is("POST")) {
        const auto stage = m_stages.find(context.body.value(QStringLiteral("stageId")).toString());
        if (stage == m_stages.end()) {
            fail(context, 404, QStringLiteral("no such stage"));
            return;
        }
        const QByteArray bytes = stage->second;
        QList<QUrl> targets;
        for (const QJsonValue& value : context.body.value(QStringLiteral("uploads")).toArray()) {
            const QJsonObject upload = value.toObject();
            if (upload.value(QStringLiteral("name")).toString() == u"latest.enc")
                targets.append(QUrl(upload.value(QStringLiteral("url")).toString()));
        }
        // With no target no reply would ever finish, and the request would stay unanswered.
        if (targets.isEmpty()) {
            fail(context, 400, QStringLiteral("no upload address for latest.enc"));
            return;
        }
        if (!m_uploads)
            m_uploads = new QNetworkAccessManager(this);
        // Answered once every PUT has come back; the first failure is the answer.
        auto pending = std::make_shared<int>(int(targets.size()));
        // The callbacks run after this function has returned, so the counter, the first failure
        // and a copy of the context are shared between them instead of being locals.
        auto failure = std::make_shared<QString>();
        auto shared = std::make_shared<RouteContext>(context);
        for (const QUrl& target : targets) {
            QNetworkRequest request(target);
            request.setTransferTimeout(60'000);
            QNetworkReply* put = m_uploads->put(request, bytes);
            connect(put, &QNetworkReply::finished, this, [this, put, pending, failure, shared] {
                put->deleteLater();
                // A transfer that got no HTTP response has no status attribute and reads as 0,
                // which counts as a failure too.
                const int status = put->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if ((status < 200 || status > 299) && failure->isEmpty())
                    *failure =
                        u"upload answered " + QString::number(status) + u": " + put->errorString();
                // With two targets the first reply takes the counter from 2 to 1 and leaves; the
                // second reaches 0 and answers for both.
                if (--*pending > 0)
                    return;
                if (failure->isEmpty())
                    reply(*shared, 200, {{QStringLiteral("success"), true}});
                else
                    fail(*shared, 502, *failure);
            });
        }
        return;
    }
    if (op == u"blueprint/apply" && context.is("POST")) {
        if (context.body.value(QStringLiteral("format")).toString() != u"tarnwick-blueprint") {
            fail(context, 400, QStringLiteral("not a fleet blueprint"));
            return;
        }
        const QStringList entries = applyBlueprint(context.body);
        reply(context, 200, {{QStringLiteral("entries"), QJsonArray::fromStringList(entries)}});
        return;
    }
    fail(context, 404, QStringLiteral("Not found"));
}

} // namespace guestsim
