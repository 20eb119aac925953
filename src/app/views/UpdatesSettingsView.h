#pragma once

#include "ReleaseHistoryView.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace platform {
class Preferences;
}

// The Updates tab of the settings window: the beta switch with its caption, and the button
// that opens the release history as a sheet (a fresh one, loading afresh, at every press).
class UpdatesSettingsView final : public QWidget {
    Q_OBJECT
public:
    // `preferences` must outlive the view; `fetch` is handed to every release history sheet.
    UpdatesSettingsView(platform::Preferences& preferences, ReleaseHistoryView::Fetch fetch,
                        QWidget* parent = nullptr);

    bool showingReleaseHistory() const { return m_showingReleaseHistory; }
    // The open sheet, if any.
    ReleaseHistoryView* releaseHistorySheet() const { return m_sheet; }

signals:
    void showingReleaseHistoryChanged(bool showing);

private:
    void showStoredPreference();
    void openReleaseHistory();
    void setShowingReleaseHistory(bool showing);

    platform::Preferences& m_preferences;
    ReleaseHistoryView::Fetch m_fetch;
    QCheckBox* m_betaSwitch;
    QLabel* m_caption;
    bool m_showingReleaseHistory = false;
    QPointer<ReleaseHistoryView> m_sheet;
};
