#pragma once

#include "guest-api/CheckRecords.h"

#include <QList>
#include <QString>
#include <QWidget>

class AppModel;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace hosting {
class ActivitySpinner;
}

// One entry of the activity log: when, the status and Runner badges, the method, and the
// message, which can be selected and copied.
class ActivityLogRow final : public QWidget {
    Q_OBJECT
public:
    explicit ActivityLogRow(ActivityLogEntry entry, QWidget* parent = nullptr);

    const ActivityLogEntry& entry() const { return m_entry; }
    // The time stamp as shown: a time with fractional seconds and a zone in the user's short
    // date and medium time; anything else as received.
    static QString timeText(const QString& timestamp);

private:
    ActivityLogEntry m_entry;
};

// The "Activity Log" page: the most recent errors the guest recorded while starting, stopping
// or restarting Runners, read once when the page comes on screen and again on Refresh. Nothing
// is written, cleared or filtered. Children carry object names for tests ("activityRefresh",
// "activitySpinner", "activityList", "activityEmptyState").
class ActivityLogView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* emptyTitle = "No Errors Logged";

    // `model` must outlive the view.
    explicit ActivityLogView(AppModel& model, QWidget* parent = nullptr);

    const QList<ActivityLogEntry>& entries() const { return m_entries; }
    bool loading() const { return m_loading; }
    bool loadedOnce() const { return m_loadedOnce; }

    // Starts a load (the Refresh button's action).
    void load();

signals:
    void loadFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void finishLoad(QList<ActivityLogEntry> entries);
    void render();

    AppModel& m_model;
    QList<ActivityLogEntry> m_entries;
    bool m_loading = false;
    bool m_loadedOnce = false;
    bool m_shownOnce = false;

    QPushButton* m_refresh = nullptr;
    hosting::ActivitySpinner* m_spinner = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};
