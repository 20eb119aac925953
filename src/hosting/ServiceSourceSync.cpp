// Keeps the host's service-source folder in step with the code the application carries.

#include "FileTree.h"
#include "GuestProvisioner.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>

namespace hosting {

namespace {

const QString stagingInfix = QStringLiteral(".syncing-");

// "." + name + ".syncing-" + a UUID: an item of a sync that did not finish.
bool isStagingName(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.syncing-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
                       "[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(name).hasMatch();
}

std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The entries the last complete sync installed, as its manifest marker names them.
QSet<QString> previouslySyncedNames(const QString& sourceDir)
{
    QSet<QString> names;
    if (const auto text = readUtf8(sourceDir + u'/' + GuestProvisioner::syncedManifestFileName)) {
        for (const QString& name : text->split(u'\n', Qt::SkipEmptyParts))
            names.insert(name);
    }
    return names;
}

} // namespace

bool GuestProvisioner::isPreservedServiceSourceName(const QString& name)
{
    return name == u"guest-env-overrides.js" || name == syncedVersionFileName ||
           name == syncedManifestFileName;
}

bool GuestProvisioner::syncBundledServiceSource(const QString& resourceURL,
                                                const QString& sourceDir, const QString& appVersion)
{
    const QString source = resourceURL + u'/' + serviceSourceResource;
    if (!FileTree::exists(source))
        return false;
    core::ensureFolder(sourceDir);

    const auto syncedVersion = readUtf8(sourceDir + u'/' + syncedVersionFileName);
    if (syncedVersion && syncedVersion->trimmed() == appVersion &&
        FileTree::exists(sourceDir + u'/' + syncedManifestFileName))
        return false;

    const QStringList sourceNames = FileTree::list(source);
    const QSet<QString> current(sourceNames.cbegin(), sourceNames.cend());

    for (const QString& name : sourceNames) {
        const QString staging = sourceDir + u"/." + name + stagingInfix +
                                QUuid::createUuid().toString(QUuid::WithoutBraces);
        FileTree::removeEntry(staging);
        try {
            FileTree::copyEntry(source + u'/' + name, staging);
            FileTree::replaceEntry(staging, sourceDir + u'/' + name);
        } catch (...) {
            FileTree::removeEntry(staging);
            throw;
        }
    }

    // Only what an earlier sync put here goes, with the leftovers of an interrupted one: the
    // folder may be the user's own (TARNWICK_SOURCE_DIR), and their files stay.
    const QSet<QString> installedBefore = previouslySyncedNames(sourceDir);
    for (const QString& name : FileTree::list(sourceDir)) {
        if (current.contains(name) || isPreservedServiceSourceName(name))
            continue;
        if (installedBefore.contains(name) || isStagingName(name))
            FileTree::removeEntry(sourceDir + u'/' + name);
    }

    QStringList sorted = sourceNames;
    std::sort(sorted.begin(), sorted.end());
    core::writeFileAtomically(sourceDir + u'/' + syncedManifestFileName,
                              sorted.join(u'\n').toUtf8());
    core::writeFileAtomically(sourceDir + u'/' + syncedVersionFileName, appVersion.toUtf8());
    return true;
}

} // namespace hosting
