#include "MainWindow.h"

#include "DetailRouter.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>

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

    // Ctrl+Q quits like every other way of quitting: through the application's quit event,
    // which the quit coordinator decides.
    auto* quit = new QAction(QStringLiteral("Quit Velmora"), this);
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q)); // not every theme names one
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    addAction(quit);
}
