#pragma once

#include "status/StatusKind.h"

#include <QObject>

#include <functional>
#include <optional>

class QWidget;

namespace core {
class Sleeper;
}

namespace app {

class HUD;
class OverlayCardHost;
class ProgressHUD;
class StatusState;
class Toast;

// Draws a screen's passing status over its content: a HUD or a progress card in the middle, a
// toast 28 px above the bottom edge. A hud or toast goes away by itself `dismissAfter` seconds
// after it was set; a progress card stays until the screen replaces or clears it. The screen
// sets the value; the overlay only ever clears it. Lives as a child of the content widget.
class StatusOverlay final : public QObject {
    Q_OBJECT
public:
    // `sleeper` must outlive the overlay's waits. Without `animated` the cards come and go at
    // once.
    StatusOverlay(QWidget* content, double dismissAfter, core::Sleeper& sleeper,
                  bool animated = true);

    const std::optional<StatusKind>& status() const;
    void setStatus(const std::optional<StatusKind>& status);
    // Runs when the toast's action button is pressed, before the toast goes.
    void setOnAction(std::function<void()> onAction);
    double dismissAfter() const;
    // Whether a hud or toast is waiting to be cleared.
    bool isDismissalPending() const;

    HUD* hud() const { return m_hud; }
    ProgressHUD* progressHUD() const { return m_progress; }
    Toast* toast() const { return m_toast; }
    OverlayCardHost* hudHost() const { return m_hudHost; }
    OverlayCardHost* progressHost() const { return m_progressHost; }
    OverlayCardHost* toastHost() const { return m_toastHost; }

    static constexpr int toastBottomMargin = 28;

signals:
    void statusChanged();

private:
    void sync();

    StatusState* m_state;
    HUD* m_hud;
    ProgressHUD* m_progress;
    Toast* m_toast;
    OverlayCardHost* m_hudHost;
    OverlayCardHost* m_progressHost;
    OverlayCardHost* m_toastHost;
};

} // namespace app
