#pragma once

#include "SidebarSelection.h"
#include "guest-api/BucketRecords.h"

#include <QObject>
#include <QString>

#include <optional>

namespace app {

// The per-window state that the sidebar, the detail column, the sheets and the window's tasks
// share. Lives as long as its window; each setter notifies only on a change.
class MainWindowState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // What the detail column shows; none when the window is made.
    const std::optional<SidebarSelection>& selection() const { return m_selection; }
    void setSelection(const std::optional<SidebarSelection>& selection);

    // The New Runner sheet is shown.
    bool showNewBucketPopover() const { return m_showNewBucketPopover; }
    void setShowNewBucketPopover(bool show);

    // The recovery sheet is shown.
    bool showRecovery() const { return m_showRecovery; }
    void setShowRecovery(bool show);

    // While set, the sidebar opens no sheet: one of the window's own sheets is due, and the
    // window shows one sheet at a time. A sheet whose flag is set meanwhile opens afterwards.
    bool sheetsHeld() const { return m_sheetsHeld; }
    void setSheetsHeld(bool held);

    // The Runner whose link picker is open (one at a time).
    const std::optional<QString>& openLinkPickerFor() const { return m_openLinkPickerFor; }
    void setOpenLinkPickerFor(const std::optional<QString>& bucketId);

    // The Runner whose deletion awaits confirmation.
    const std::optional<BucketSummary>& pendingDelete() const { return m_pendingDelete; }
    void setPendingDelete(const std::optional<BucketSummary>& runner);

signals:
    void selectionChanged();
    void showNewBucketPopoverChanged();
    void showRecoveryChanged();
    void sheetsHeldChanged();
    void openLinkPickerForChanged();
    void pendingDeleteChanged();

private:
    std::optional<SidebarSelection> m_selection;
    bool m_showNewBucketPopover = false;
    bool m_showRecovery = false;
    bool m_sheetsHeld = false;
    std::optional<QString> m_openLinkPickerFor;
    std::optional<BucketSummary> m_pendingDelete;
};

} // namespace app
