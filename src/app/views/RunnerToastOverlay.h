#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace platform {
class Desktop;
}

namespace app {

class MainWindowState;
class OverlayCardHost;
class RunnerToastView;
class ToastCenter;

// Shows the toast center's current toast in the bottom-trailing corner of a content widget and
// carries out its action: a live Runner's address opens in the browser, a Runner without a
// public address shows its configuration, a failed one its logs; the toast then goes away.
// A click on the card elsewhere only takes it away. Lives as a child of the content widget.
class RunnerToastOverlay final : public QObject {
    Q_OBJECT
public:
    // The center, desktop and state must outlive the overlay. Without `animated` the card
    // comes and goes at once.
    RunnerToastOverlay(QWidget* content, ToastCenter& center, platform::Desktop& desktop,
                       MainWindowState& state, bool animated = true);

    // The card's host (its object name is "runnerToastHost") and the card, made with the first
    // toast (none before: a window that never shows one builds neither).
    OverlayCardHost* host() const { return m_host; }
    RunnerToastView* card() const { return m_card; }

    static constexpr int edgePadding = 16;

private:
    void sync();
    void makeCard();
    void runAction();

    QWidget* m_content;
    ToastCenter& m_center;
    platform::Desktop& m_desktop;
    MainWindowState& m_state;
    bool m_animated;
    RunnerToastView* m_card = nullptr;
    OverlayCardHost* m_host = nullptr;
};

} // namespace app
