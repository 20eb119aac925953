#pragma once

#include "app/ReleaseHistoryItem.h"

#include "core/KeyedTask.h"

#include <QDialog>
#include <QWidget>

#include <QCoroTask>

#include <functional>

class QLabel;
class QNetworkAccessManager;
class QStackedWidget;
class QVBoxLayout;

namespace platform {
class Preferences;
}

// One release: "Version …", a BETA badge for beta releases, the date when known, and the
// notes as plain text (or a line saying there are none).
class ReleaseHistoryRow final : public QWidget {
    Q_OBJECT
public:
    explicit ReleaseHistoryRow(ReleaseHistoryItem item, QWidget* parent = nullptr);
    const ReleaseHistoryItem& item() const { return m_item; }

private:
    ReleaseHistoryItem m_item;
};

// The Release History sheet. Each time it is shown it loads the feed afresh: "loading" until
// the fetch returns, then the list, or the failure text when the fetch gave nothing (a failed
// download and an empty feed look the same). Beta releases are listed only while the beta
// preference is on; switching it redraws the open list.
class ReleaseHistoryView final : public QDialog {
    Q_OBJECT
public:
    enum class LoadState { loading, loaded, failed };
    Q_ENUM(LoadState)

    // Yields the feed's items; never fails (a failure yields the empty list).
    using Fetch = std::function<QCoro::Task<QList<ReleaseHistoryItem>>()>;

    // The live feed through `client`, which must outlive every fetch it makes.
    static Fetch liveFetch(QNetworkAccessManager& client);

    // `preferences` must outlive the view.
    ReleaseHistoryView(const platform::Preferences& preferences, Fetch fetch,
                       QWidget* parent = nullptr);
    ~ReleaseHistoryView() override;

    LoadState loadState() const { return m_loadState; }
    // Everything the last fetch gave, beta releases included.
    const QList<ReleaseHistoryItem>& items() const { return m_items; }
    // The releases the list shows.
    QList<ReleaseHistoryItem> visibleItems() const;

signals:
    void loadStateChanged(ReleaseHistoryView::LoadState state);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> load(core::CancelToken token);
    void setLoadState(LoadState state);
    void rebuildRows();

    const platform::Preferences& m_preferences;
    Fetch m_fetch;
    QList<ReleaseHistoryItem> m_items;
    LoadState m_loadState = LoadState::loading;
    QStackedWidget* m_pages;
    QVBoxLayout* m_rows;
    int m_showings = 0;
    core::KeyedTask<int> m_load;
};
