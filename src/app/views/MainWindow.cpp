#include "MainWindow.h"

#include "DetailRouter.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_detail(new app::DetailRouter({}, this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setMinimumSize(640, 420);
    // The pages ask; the window owns the selection and decides.
    connect(m_detail, &app::DetailRouter::selectionRequested, this,
            [this](const app::SidebarSelection& selection) { m_detail->setSelection(selection); });
    setCentralWidget(m_detail);
}
