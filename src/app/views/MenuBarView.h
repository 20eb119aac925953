#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class AppModel;
class QComboBox;
class QLabel;
class QVBoxLayout;
class SymbolView;

namespace app {
class LineLimitedLabel;
}

namespace platform {
class Preferences;
}

// The panel of the menu-bar item: whether the guest service answers, the Runners with their
// state and port, the appearance picker, and Open, Refresh and Quit. It holds no state of its
// own and redraws from the Runner model and the "appearance" preference whenever they change;
// Runner lines are updated in place, and a change that alters no line touches none.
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
    // What one Runner's line shows.
    struct RunnerLine {
        QString id;
        QString name;
        QString symbol;
        QColor tint;
        QString port;
        bool operator==(const RunnerLine&) const = default;
    };
    struct RunnerLineWidgets {
        QWidget* row;
        SymbolView* symbol;
        app::LineLimitedLabel* name;
        QLabel* port;
    };
    RunnerLineWidgets makeRunnerLine();
    static void showRunnerLine(const RunnerLineWidgets& widgets, const RunnerLine& line);

    void showStatus();
    void showRunners();
    void showAppearance();
    void refresh();

    AppModel& m_model;
    platform::Preferences& m_preferences;
    SymbolView* m_statusSymbol;
    QLabel* m_statusLabel;
    QVBoxLayout* m_runners;
    // The lines on show (none while the empty note shows) and their widgets, in list order.
    std::optional<QList<RunnerLine>> m_shownLines;
    QList<RunnerLineWidgets> m_lineWidgets;
    QLabel* m_emptyNote = nullptr;
    QComboBox* m_appearancePicker;
};
