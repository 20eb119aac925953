#pragma once

#include "guest-api/BucketRecords.h"
#include "guest-api/RunnerReservedPort.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <optional>

class BucketDetailController;
class QLabel;
class QVBoxLayout;
class StatCard;

// The lower part of a Runner's overview page, scrolling: four stat cards (state, port, uptime,
// restarts), the public addresses of the Runner's reserved ports, and its instances, or
// "Loading status…" while no status with an instance is there. It draws the controller's state
// and holds none of its own: the status loop runs in the controller while the page is shown.
// Each part is drawn again only when what it shows changed.
class OverviewTab final : public QScrollArea {
    Q_OBJECT
public:
    explicit OverviewTab(BucketDetailController& controller, QWidget* parent = nullptr);

    QList<StatCard*> statCards() const { return m_cards; }
    // The TCP access block while one is shown, else null.
    QWidget* tcpAccess() const { return m_tcpAccess; }
    // One widget per instance row, in the guest's order.
    QList<QWidget*> instanceRows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawCards();
    void drawTcpAccess();
    void drawInstances();
    void layOutCards();

    BucketDetailController& m_controller;
    QVBoxLayout* m_layout;
    QWidget* m_grid;
    QList<StatCard*> m_cards;
    int m_columns = 0;
    QPointer<QWidget> m_tcpAccess;
    std::optional<QList<RunnerReservedPort>> m_drawnPorts;
    QLabel* m_instancesHeading;
    QLabel* m_loading;
    QWidget* m_instanceList;
    std::optional<QList<BucketInstance>> m_drawnInstances;
};
