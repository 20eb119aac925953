#pragma once

#include <QObject>
#include <QPoint>

class AppModel;
class MenuBarView;
class QSystemTrayIcon;

namespace platform {
class Preferences;
}

// The application's item in the desktop's system tray: a fixed icon titled "Tarnwick" that
// opens the menu-bar panel as a popup under it. Where the desktop has no tray the item is not
// shown, and the panel can still be opened through showPanel().
class MenuBarExtra final : public QObject {
    Q_OBJECT
public:
    // `model` and `preferences` must outlive the item.
    MenuBarExtra(AppModel& model, platform::Preferences& preferences, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // Made the first time it is asked for or opened: until then it costs nothing at launch
    // and follows no Runner list.
    MenuBarView& panel();
    QSystemTrayIcon& trayIcon() { return *m_trayIcon; }

    // Opens the panel near `anchor` (a point on the screen), or closes it when open.
    void togglePanel(QPoint anchor);
    void showPanel(QPoint anchor);

signals:
    // The panel's "Open Tarnwick…".
    void openRequested();
    // The panel's "Quit".
    void quitRequested();

private:
    AppModel& m_model;
    platform::Preferences& m_preferences;
    MenuBarView* m_panel = nullptr;
    QSystemTrayIcon* m_trayIcon;
};
