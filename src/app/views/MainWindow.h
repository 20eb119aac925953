#pragma once

#include <QMainWindow>

namespace app {
class DetailRouter;
}

// The application's one main window. Its detail column shows the page of the sidebar's
// selection; nothing is selected when the window is made.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    app::DetailRouter* detail() const { return m_detail; }

private:
    app::DetailRouter* m_detail = nullptr;
};
