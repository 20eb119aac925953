/*
 * Fills the script template from the application's resources with the keyring service names, then
 * puts it on disk. install() compares the file with that finished text, so a change in the
 * declared items also causes a rewrite.
 */
#include "UninstallCommand.h"

#include "KeyringItems.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void initUninstallResources()
{
    Q_INIT_RESOURCE(app_scripts);
}

namespace app::UninstallCommand {

QString destination(const QString& applicationSupport)
{
    return applicationSupport + u"/Velmora/" + fileName;
}

const QString& script()
{
    static const QString text = [] {
        initUninstallResources();
        QFile file(QStringLiteral(":/app/scripts/Uninstall Velmora.command"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("Velmora: the uninstaller script is missing from the build");
        QStringList services;
        // Services "a" and "b" become "a b", one shell word each, in the order of keyringItems().
        for (const core::KeyringItem& item : keyringItems())
            services.append(item.service);
        // Declared names are plain (letters, digits, dots and dashes): safe as shell words.
        return QString::fromUtf8(file.readAll())
            .replace(QStringLiteral("@KEYRING_SERVICES@"), services.join(u' '));
    }();
    return text;
}

std::optional<QString> install(const QString& applicationSupport)
{
    const QString path = destination(applicationSupport);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(existing.readAll());
        // Bad UTF-8 decodes to replacement characters, so a decoding error also counts as a
        // different file.
        if (!decoder.hasError() && text == script())
            return path;
    }
    try {
        core::ensureFolder(QFileInfo(path).path());
        core::writeFileAtomically(path, script().toUtf8());
    } catch (const core::Error& error) {
        qWarning("Velmora: the uninstaller could not be written: %s", error.what());
        return std::nullopt;
    }
    // Adds up to 0755, and is set after the write because the mode belongs to the new file.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                      QFileDevice::ExeOther;
    if (!QFile::setPermissions(path, mode))
        return std::nullopt;
    return path;
}

} // namespace app::UninstallCommand
