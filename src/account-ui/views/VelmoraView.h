#pragma once

#include "guest-api/BucketRecords.h"

#include "core/KeyedTask.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "LiveAppFallbackPanel.h"
#include "ScreenParts.h"

class QComboBox;
class QScrollArea;
class QVBoxLayout;
class VelmoraModel;

namespace core {
class Sleeper;
}

// One choice of the default-port menu: a running Runner and one of its ports.
struct DefaultPortOption {
    BucketSummary bucket;
    qint64 port = 0;
};

struct VelmoraViewOptions {
    // What the poll and the copy acknowledgement wait on; required, must outlive the view.
    core::Sleeper* sleeper = nullptr;
    // Opens the public address in the browser; none: the link does nothing.
    std::function<void(const QUrl&)> openURL;
};

// The account and public-connection screen: how far the account has got, the public
// connection's actions, sign-out, the port that answers without a prefix, the Live App
// fallback while the guest reports Live App on, the connection details and the activity log.
// While shown and while hosting is ready it refreshes the connection once and polls it every
// 15 seconds. Every action is one call of the account model; everything shown is read from it.
class VelmoraView : public QWidget {
    Q_OBJECT
public:
    using Options = VelmoraViewOptions;

    static constexpr std::chrono::seconds pollInterval{15};
    static constexpr std::chrono::milliseconds copiedFor{1500};

    // `model` must outlive the screen.
    VelmoraView(VelmoraModel& model, bool hostingReady, QList<BucketSummary> runningBuckets = {},
                Options options = {}, QWidget* parent = nullptr);
    ~VelmoraView() override;

    void setHostingReady(bool ready);
    void setBuckets(QList<BucketSummary> buckets);

    // The menu's options: the running Runners with ports, one per port, in list order.
    static QList<DefaultPortOption> portOptions(const QList<BucketSummary>& buckets);

    // Draws what the model holds now (the screen also does so by itself, from the event loop,
    // after each change).
    void redrawNow();

    // The confirmations while they are up.
    QMessageBox* signOutConfirmation() const { return m_signOutConfirmation; }
    QMessageBox* retireConfirmation() const { return m_retireConfirmation; }
    bool activityCopied() const { return m_activityCopied; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();
    void startTasks();
    void run(std::function<QCoro::Task<>(VelmoraModel&)> action, const char* what);
    QWidget* header();
    QWidget* portSelector();
    QWidget* banner();
    QWidget* connectionPanel();
    QWidget* diagnostics();
    QWidget* activityPanel();
    void chooseDefaultPort(const std::optional<QString>& value);
    void copyActivity();
    void confirmSignOut();
    void confirmRetire();

    VelmoraModel& m_model;
    bool m_hostingReady;
    QList<BucketSummary> m_buckets;
    Options m_options;
    core::Sleeper* m_sleeper;

    bool m_showDiagnostics = false;
    bool m_activityCopied = false;
    QPointer<QMessageBox> m_signOutConfirmation;
    QPointer<QMessageBox> m_retireConfirmation;
    // The fallback card and its panel, while the guest reports Live App on.
    QPointer<QWidget> m_fallbackCard;
    QPointer<LiveAppFallbackPanel> m_fallbackPanel;

    QVBoxLayout* m_headerLayout = nullptr;
    QVBoxLayout* m_column = nullptr;
    QScrollArea* m_scroll = nullptr;
    ScreenParts::DeferredRedraw m_redraw;
    core::KeyedTask<bool> m_refreshTask{this, "account screen refresh"};
    core::KeyedTask<bool> m_pollTask{this, "account screen poll"};
};
