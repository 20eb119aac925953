#include "AppLibrarySheet.h"

#include "AppLibraryView.h"
#include "app/views/SymbolView.h"
#include "app/views/ViewStyle.h"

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

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(12, 12, 12, 12);
    titleBar->setSpacing(8);
    titleBar->addWidget(new SymbolView(QStringLiteral("square.grid.2x2.fill"),
                                       palette().color(QPalette::WindowText), 18, this));
    auto* title = new QLabel(QStringLiteral("App Library"), this);
    title->setFont(ViewStyle::scaledFont(1.25, QFont::Bold));
    titleBar->addWidget(title);
    titleBar->addStretch(1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("app-library-close"));
    close->setIcon(SymbolView::icon(QStringLiteral("xmark"), ViewStyle::secondaryColor(this), 28));
    close->setAutoRaise(true);
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    titleBar->addWidget(close);
    column->addLayout(titleBar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    m_library = new AppLibraryView(std::move(templates), allocatedMemoryGB, 980, false,
                                   std::move(services), this);
    column->addWidget(m_library, 1);
    connect(m_library, &AppLibraryView::runRequested, this, [this](const DeployTemplate& chosen) {
        emit templateChosen(chosen);
        accept();
    });
}
