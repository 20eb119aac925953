#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class BucketDetailController;
class OverviewTab;
class PublicEndpointView;
class QLabel;

namespace app {
class LineLimitedLabel;
}
class QMessageBox;
class QPushButton;
class SymbolView;

namespace platform {
class Desktop;
}

// One Runner's overview page: its state and name, its public address, its last start error,
// Start, Stop, Restart and "Delete Runner" (after a confirmation), the shared-volume approval
// card and, filling the rest, the overview tab. Everything it shows comes from the controller
// and the models behind it; the page itself holds only widgets. While the page is on screen the
// controller polls the Runner's status; the page going (hidden or destroyed) ends that.
class BucketDetail final : public QWidget {
    Q_OBJECT
public:
    // Builds the page's parts that belong to other screens; each gets the controller and
    // answers its widget, or null for none.
    using SectionFactory = std::function<QWidget*(BucketDetailController&)>;
    struct Options {
        // Under the actions, for static and Node.js Runners: the source-folder sync panel
        // (none given: the page's own, over its controller).
        SectionFactory sourcePanel;
        // Under the approval card: the Backup and Live App switches.
        SectionFactory protectionSection;
    };

    // The page shares the controller with whoever made it; `desktop` (may be null: no link
    // opens) must outlive the page.
    BucketDetail(std::shared_ptr<BucketDetailController> controller, platform::Desktop* desktop,
                 Options options = {}, QWidget* parent = nullptr);
    ~BucketDetail() override;

    BucketDetailController& controller() const { return *m_controller; }
    OverviewTab* overview() const { return m_overview; }
    // The delete confirmation while it is up.
    QMessageBox* deleteConfirmation() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void drawHeader();
    void drawStartError();
    void drawDeleteError();
    void presentDeleteConfirmation();

    std::shared_ptr<BucketDetailController> m_controller;
    SymbolView* m_stateSymbol;
    app::LineLimitedLabel* m_name;
    QLabel* m_stateText;
    PublicEndpointView* m_endpoint;
    QWidget* m_startErrorRow;
    QLabel* m_startError;
    QLabel* m_deleteError;
    QPushButton* m_start;
    QPushButton* m_stop;
    QPushButton* m_restart;
    QPushButton* m_delete;
    OverviewTab* m_overview;
    QPointer<QMessageBox> m_deleteDialog;
};
