#pragma once

#include "account-client/LiveAppSyncReport.h"
#include "account-client/VelmoraRecords.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QMessageBox;
class QVBoxLayout;

// The Live App cloud fallback of the whole account in one 320-wide panel: replication state,
// the standby check's results, and which side serves, with the test, force-failover (after a
// confirmation) and return actions. It shows the values it was last given; the account screen
// gives it new ones whenever the account changes.
class LiveAppFallbackPanel final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<LiveAppSyncReport> report;
        QList<LiveAppStandbyTest> results;
        bool testing = false;
        std::optional<bool> failbackPending;
        bool settingFailover = false;
    };
    struct Actions {
        std::function<void()> onTest;
        std::function<void()> onForceFailover;
        std::function<void()> onReturnToMac;
    };

    LiveAppFallbackPanel(Inputs inputs, Actions actions, QWidget* parent = nullptr);

    // Redraws with new values; an open confirmation stays open.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }

    // " · every N min" from the report's interval (whole minutes, at least 1), or empty.
    static QString intervalText(const std::optional<LiveAppSyncReport>& report);

    // The force-failover confirmation while it is up.
    QMessageBox* confirmation() const { return m_confirmation; }

private:
    void redraw();
    void askToForce();

    Inputs m_inputs;
    Actions m_actions;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QMessageBox> m_confirmation;
};
