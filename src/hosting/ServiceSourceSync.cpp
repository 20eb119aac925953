// Keeps the host's service-source folder in step with the code the application carries.

#include "GuestProvisioner.h"

#include "core/AtomicFile.h"
#include "core/HeldFolder.h"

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

// The marker files are a few bytes; anything larger is not one of them.
constexpr qint64 markerLimit = 1 << 20;

std::optional<QString> readUtf8(const core::HeldFolder& folder, const QString& name)
{
    const core::FileBelowRead read = folder.read(name, markerLimit);
    if (!read.found())
        return std::nullopt;
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(read.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The entries the last complete sync installed, as its manifest marker names them.
QSet<QString> previouslySyncedNames(const core::HeldFolder& sourceDir)
{
    QSet<QString> names;
    if (const auto text = readUtf8(sourceDir, GuestProvisioner::syncedManifestFileName)) {
        for (const QString& name : text->split(u'\n', Qt::SkipEmptyParts))
            names.insert(name);
    }
    return names;
}

// The entry names of a folder, sorted.
QStringList namesOf(const core::HeldFolder& folder)
{
    QStringList names;
    for (const core::NativeName& name : folder.names())
        names.append(QFile::decodeName(name));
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
    if (!core::HeldFolder::entryAt(source).found())
        return false;
    // The bundled copy is the application's own, taken as it stands; the host's folder is held
    // once and everything below it is reached without following a link.
    const core::HeldFolder from(source);
    const core::HeldFolder target(sourceDir, {}, true);

    const auto syncedVersion = readUtf8(target, syncedVersionFileName);
    if (syncedVersion && syncedVersion->trimmed() == appVersion &&
        target.entry(syncedManifestFileName).found())
        return false;

    const QStringList sourceNames = namesOf(from);
    const QSet<QString> current(sourceNames.cbegin(), sourceNames.cend());

    const core::CopyRules refuseSpecial{core::CopyRules::Special::refuse, false};
    for (const QString& name : sourceNames) {
        const QByteArray native = QFile::encodeName(name);
        const QByteArray staging = QFile::encodeName(
            u'.' + name + stagingInfix + QUuid::createUuid().toString(QUuid::WithoutBraces));
        target.removeEntryQuietly(staging);
        try {
            target.copyEntry(from, native, staging, refuseSpecial);
            target.replaceEntry(staging, target, native);
        } catch (...) {
            target.removeEntryQuietly(staging);
            throw;
        }
    }

    // Only what an earlier sync put here goes, with the leftovers of an interrupted one: the
    // folder may be the user's own (TARNWICK_SOURCE_DIR), and their files stay.
    const QSet<QString> installedBefore = previouslySyncedNames(target);
    for (const QString& name : namesOf(target)) {
        if (current.contains(name) || isPreservedServiceSourceName(name))
            continue;
        if (installedBefore.contains(name) || isStagingName(name))
            target.removeEntryQuietly(QFile::encodeName(name));
    }

    QStringList sorted = sourceNames;
    std::sort(sorted.begin(), sorted.end());
    target.writeAtomically(syncedManifestFileName, sorted.join(u'\n').toUtf8());
    target.writeAtomically(syncedVersionFileName, appVersion.toUtf8());
    return true;
}

} // namespace hosting
