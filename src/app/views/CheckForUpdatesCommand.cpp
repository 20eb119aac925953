/*
 * A menu action that mirrors the updater's readiness in its enabled state and passes a click on to
 * it.
 */
#include "CheckForUpdatesCommand.h"

#include "app/AppUpdater.h"

CheckForUpdatesCommand::CheckForUpdatesCommand(AppUpdater& updater, QObject* parent)
    : QAction(QStringLiteral("Check for Updates\u2026"), parent)
    , m_updater(updater)
{
    setObjectName(QStringLiteral("checkForUpdatesCommand"));
    setMenuRole(QAction::ApplicationSpecificRole);
    // The signal below tells only of later changes, so the state at creation is read here.
    setEnabled(m_updater.canCheckForUpdates());
    connect(&m_updater, &AppUpdater::canCheckForUpdatesChanged, this,
            [this] { setEnabled(m_updater.canCheckForUpdates()); });
    connect(this, &QAction::triggered, this,
            [this] { m_updater.controller().updater().checkForUpdates(); });
}
