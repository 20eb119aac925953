/*
 * Builds the user texts for failed installs, plugin commands and removals by switching on the kind
 * of the error. Depending on the kind, a text is fixed, is the stored message itself, or puts a
 * prefix before it. Missing tools are the exception: their text is put together from the tool
 * list.
 */
#include "CavrelErrors.h"

#include "CavrelSourceInstall.h"

CavrelInstallError CavrelInstallError::missingPrerequisites(QStringList tools)
{
    return CavrelInstallError(Kind::missingPrerequisites, std::move(tools), {});
}

// Meant for kinds other than missingPrerequisites: the tool list stays empty, and that kind's text
// uses the list and not the message.
CavrelInstallError CavrelInstallError::failed(Kind kind, QString message)
{
    return CavrelInstallError(kind, {}, std::move(message));
}

QString CavrelInstallError::description() const
{
    switch (m_kind) {
    case Kind::missingPrerequisites: {
        QStringList commands;
        // One command per tool, in list order; joined with && they form one line that stops at the
        // first failure.
        for (const QString& tool : m_tools)
            commands.append(CavrelSourceInstall::installCommand(tool));
        return u"Missing required tools: " + m_tools.join(u", ") +
               u". Install them first (e.g. in a terminal: " + commands.join(u" && ") +
               u"), then try again.";
    }
    case Kind::cloneFailed:
        return u"git clone failed: " + m_message;
    case Kind::repairFailed:
        return u"Could not repair the incomplete download: " + m_message;
    case Kind::installFailed:
        return u"pnpm install failed: " + m_message;
    case Kind::startFailed:
        return u"Could not start Cavrel: " + m_message;
    }
    // All kinds return above. A new one needs its own case, as arriving here is undefined
    // behaviour.
    Q_UNREACHABLE();
}

QString CavrelPluginError::description() const
{
    switch (m_kind) {
    case Kind::processFailed:
        return m_message;
    case Kind::notCloned:
        return QStringLiteral("Cavrel isn't installed yet — finish step 1 first.");
    case Kind::installIncomplete:
        return QStringLiteral("Cavrel's files are incomplete — the download didn't finish. Click "
                              "\"Repair install\" in step 1, then try again.");
    case Kind::cliNotBuilt:
        return QStringLiteral("Cavrel hasn't finished its first build yet. Click \"Open Cavrel\" "
                              "once, wait for it to load, then try again.");
    case Kind::bundledSourceMissing:
        return QStringLiteral("The bundled Velmora plugin is missing from this app — a packaging "
                              "bug, not something reinstalling fixes.");
    }
    Q_UNREACHABLE();
}

QString CavrelRemoveError::description() const
{
    switch (m_kind) {
    case Kind::trashFailed:
        return m_message;
    case Kind::notInstalled:
        return QStringLiteral("Cavrel isn't installed.");
    }
    Q_UNREACHABLE();
}
