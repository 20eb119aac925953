#pragma once

#include <QAction>

class AppUpdater;

// The application menu's "Check for Updates…": starts a check the user asked for, and is
// disabled exactly while the updater cannot check.
class CheckForUpdatesCommand final : public QAction {
    Q_OBJECT
public:
    // `updater` must outlive the command.
    explicit CheckForUpdatesCommand(AppUpdater& updater, QObject* parent = nullptr);

private:
    AppUpdater& m_updater;
};
