#pragma once

#include <QWidget>

class AppModel;
class QComboBox;
class QLabel;
class QVBoxLayout;
class SymbolView;

namespace platform {
class Preferences;
}

// The panel of the menu-bar item: whether the guest service answers, the Runners with their
// state and port, the appearance picker, and Open, Refresh and Quit. It holds no state of its
// own and redraws from the Runner model and the "appearance" preference whenever they change.
// Each showing refreshes the Runner list once.
class MenuBarView final : public QWidget {
    Q_OBJECT
public:
    // `model` and `preferences` must outlive the view.
    MenuBarView(AppModel& model, platform::Preferences& preferences, QWidget* parent = nullptr);

signals:
    // "Open Tarnwick…" was pressed: the main window should come to the front.
    void openRequested();
    // "Quit" was pressed: the application's quit handling (with the virtual machine's
    // graceful shutdown) should take over.
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showStatus();
    void showRunners();
    void showAppearance();
    void refresh();

    AppModel& m_model;
    platform::Preferences& m_preferences;
    SymbolView* m_statusSymbol;
    QLabel* m_statusLabel;
    QVBoxLayout* m_runners;
    QComboBox* m_appearancePicker;
};
