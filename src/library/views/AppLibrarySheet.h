#pragma once

#include "LibraryServices.h"
#include "templates/DeployTemplate.h"

#include <QDialog>

class AppLibraryView;

// The app library in a window-modal sheet of its own, 980 × 640, with a title bar and a close
// button: memory-blocked templates cannot be run from it. Running a template emits
// templateChosen first and then closes the sheet. Open it with open().
class AppLibrarySheet final : public QDialog {
    Q_OBJECT
public:
    // `allocatedMemoryGB`: the memory assigned to the virtual machine ("guestMemoryGB", 4 when
    // unset), read by the presenter.
    AppLibrarySheet(QList<DeployTemplate> templates, int allocatedMemoryGB,
                    LibraryServices services, QWidget* parent = nullptr);
    AppLibraryView* library() const { return m_library; }

signals:
    void templateChosen(const DeployTemplate& chosen);

private:
    AppLibraryView* m_library = nullptr;
};
