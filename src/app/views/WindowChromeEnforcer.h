#pragma once

#include <QPointer>
#include <QWidget>

namespace app {

namespace WindowChrome {

// Keeps a window's classic, opaque title bar with a separate tool bar: the window is not
// frameless (its content never reaches under the title bar), its background is not
// translucent, and a main window's tool buttons follow the platform style. Only settings that
// differ are written; true when anything had to change.
bool enforceReservedTitleBar(QWidget* window);

} // namespace WindowChrome

// An invisible widget that, once it is inside a window, applies the rule to that window at once
// and again at every update of that window, so that a change made anywhere else is undone at
// the next update. Taking it out of the window stops the watching.
class WindowChromeEnforcer final : public QWidget {
    Q_OBJECT
public:
    explicit WindowChromeEnforcer(QWidget* parent = nullptr);
    ~WindowChromeEnforcer() override;

    QWidget* watchedWindow() const { return m_window; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void attachToWindow();
    void detach();

    QPointer<QWidget> m_window;
    bool m_pending = false;
};

} // namespace app
