/*
 * Holds the window state's setters, which share one pattern: return if the value is unchanged,
 * otherwise store it and then signal. Since the value is stored first, a slot that reads the
 * getter sees the new one, and a slot that sets the same value again ends at the comparison
 * instead of looping.
 */
#include "MainWindowState.h"

namespace app {

void MainWindowState::setSelection(const std::optional<SidebarSelection>& selection)
{
    // Two empty optionals compare equal, so clearing an already empty selection emits nothing.
    if (m_selection == selection)
        return;
    m_selection = selection;
    emit selectionChanged();
}

void MainWindowState::setShowNewBucketPopover(bool show)
{
    if (m_showNewBucketPopover == show)
        return;
    m_showNewBucketPopover = show;
    emit showNewBucketPopoverChanged();
}

void MainWindowState::setShowRecovery(bool show)
{
    if (m_showRecovery == show)
        return;
    m_showRecovery = show;
    emit showRecoveryChanged();
}

void MainWindowState::setSheetsHeld(bool held)
{
    if (m_sheetsHeld == held)
        return;
    m_sheetsHeld = held;
    emit sheetsHeldChanged();
}

void MainWindowState::setOpenLinkPickerFor(const std::optional<QString>& bucketId)
{
    if (m_openLinkPickerFor == bucketId)
        return;
    m_openLinkPickerFor = bucketId;
    emit openLinkPickerForChanged();
}

void MainWindowState::setPendingDelete(const std::optional<BucketSummary>& runner)
{
    if (m_pendingDelete == runner)
        return;
    m_pendingDelete = runner;
    emit pendingDeleteChanged();
}

} // namespace app
