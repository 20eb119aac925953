/*
 * Wraps an AppLibraryView in a fixed-size dialog and turns the view's run request into the
 * dialog's own signal and an accepted result.
 */
#include "AppLibrarySheet.h"

#include "AppLibraryView.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

AppLibrarySheet::AppLibrarySheet(QList<DeployTemplate> templates, int allocatedMemoryGB,
                                 LibraryServices services, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("app-library-sheet"));
    setWindowTitle(QStringLiteral("App Library"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(980, 640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ViewParts::addSheetHeader(
        this, column, new QLabel(QStringLiteral("App Library"), this),
        {QStringLiteral("square.grid.2x2.fill"), QStringLiteral("app-library-close")});

    // The width repeats that of the fixed size above, so the first body is already built for the
    // right width class. The false keeps Run disabled on templates that need more memory than is
    // assigned.
    m_library = new AppLibraryView(std::move(templates), allocatedMemoryGB, 980, false,
                                   std::move(services), this);
    column->addWidget(m_library, 1);
    connect(m_library, &AppLibraryView::runRequested, this, [this](const DeployTemplate& chosen) {
        emit templateChosen(chosen);
        accept();
    });
}
