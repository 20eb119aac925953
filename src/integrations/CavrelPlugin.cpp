/*
 * Reads and writes the small JSON file that holds the Ostrel credentials. The readers share
 * readObject, which answers a missing, oversized or malformed file with no object, so they treat
 * such a file as holding nothing. Writing replaces the whole file but first takes over the runner
 * name found in it. After a secret change, rewriteAfterSecretChange updates a file that already
 * holds a secret and creates none.
 */
#include "CavrelPlugin.h"

#include "CavrelErrors.h"

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <optional>

namespace CavrelPlugin {

namespace {

// A file larger than this is nothing the application wrote.
constexpr qint64 maxFileBytes = 1024 * 1024;

std::optional<QJsonObject> readObject(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit is enough to tell an oversized file from one of exactly the limit,
    // without loading the rest.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

QString ostrelConfigPath(const QMap<QString, QString>& environment, const QString& home)
{
    // An empty variable counts as unset, and then the path under the home folder is used.
    const QString state = environment.value(QStringLiteral("CV_USER_STATE_DIR"));
    if (!state.isEmpty())
        return state + u"/ostrel.json";
    return home + u"/.cavrel/ostrel.json";
}

QString ostrelConfigPath()
{
    QMap<QString, QString> environment;
    const QString state = QProcessEnvironment::systemEnvironment().value(
        QStringLiteral("CV_USER_STATE_DIR"));
    if (!state.isEmpty())
        environment.insert(QStringLiteral("CV_USER_STATE_DIR"), state);
    return ostrelConfigPath(environment, platform::Paths::home());
}

QString existingOstrelRunnerName(const QString& path)
{
    const std::optional<QJsonObject> object = readObject(path);
    if (!object)
        return {};
    const QJsonValue name = object->value(QStringLiteral("ostrelRunnerName"));
    return name.isString() ? name.toString() : QString();
}

bool ostrelCredentialsLookConfigured(const QString& path, const QString& currentSecret)
{
    const std::optional<QJsonObject> object = readObject(path);
    if (!object)
        return false;
    const QJsonValue secret = object->value(QStringLiteral("ostrelSecret"));
    // The empty check matters when currentSecret is empty too: two empty strings would otherwise
    // count as configured.
    return secret.isString() && !secret.toString().isEmpty() && secret.toString() == currentSecret;
}

void configureOstrelCredentials(const QString& path, const QString& secret)
{
    // The name is read before the write below replaces the file; if none can be read it becomes an
    // empty string. Other keys of the old file are not carried over.
    const QJsonObject object{
        {QStringLiteral("ostrelRunnerName"), existingOstrelRunnerName(path)},
        {QStringLiteral("ostrelSecret"), secret},
        {QStringLiteral("ostrelUrl"), QStringView(guestAPIAddress).toString()},
        {QStringLiteral("token"), QString()},
    };
    const QByteArray bytes = core::json::writePretty(object);
    const QString folder = QFileInfo(path).absolutePath();
    // A folder that already exists is left as it is, its access rights included.
    try {
        // A folder made here is the user's alone: the file beside it carries the secret.
        if (!QFileInfo(folder).isDir())
            core::ensureFolder(folder, core::FileAccess::Private);
    } catch (const core::FileError& error) {
        throw CavrelConfigureError(error.description());
    }
    try {
        core::writeFileAtomically(path, bytes, core::FileAccess::Private);
    } catch (const core::FileError&) {
        throw CavrelConfigureError(u"Could not write " + path + u'.');
    }
}

void rewriteAfterSecretChange(const QString& path, const QString& secret)
{
    const std::optional<QJsonObject> object = readObject(path);
    if (!object)
        return;
    const QJsonValue old = object->value(QStringLiteral("ostrelSecret"));
    // A file without a secret is left alone, and an equal secret needs no write.
    if (!old.isString() || old.toString().isEmpty() || old.toString() == secret)
        return;
    configureOstrelCredentials(path, secret);
}

} // namespace CavrelPlugin
