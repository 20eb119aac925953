#pragma once

#include "TerminalView.h"

#include <QPointer>
#include <QUrl>

#include <functional>

// The look and behaviour every terminal of the application has: black with green text, mouse
// reporting allowed to the program inside, 10,000 lines of scrollback. Set when a host is made
// and again after every clear.
void configureForOstrel(TerminalView& view);

// The host's terminal view: takes the keyboard focus when it is placed in a window and when it
// is clicked.
class OstrelTerminalNSView final : public TerminalView {
    Q_OBJECT
public:
    explicit OstrelTerminalNSView(const QFont& font, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void focusAndScrollLater();
};

// Owns one terminal view for as long as its owner lives, so that the screen and scrollback
// survive every page that shows it. Pages borrow the view (OstrelTerminalView) and give it back
// before they go; the view is never parented to the host.
class OstrelTerminalHost final {
public:
    using OpenURL = std::function<bool(const QUrl&)>;

    // `openURL` opens a clicked link; the desktop's default handler when empty.
    explicit OstrelTerminalHost(OpenURL openURL = {});
    ~OstrelTerminalHost();
    OstrelTerminalHost(const OstrelTerminalHost&) = delete;
    OstrelTerminalHost& operator=(const OstrelTerminalHost&) = delete;

    // Made on first use, so that a window that never shows the terminal never pays for it (a
    // monospace font and the emulator).
    OstrelTerminalNSView* view() const;
    const OpenURL& openURL() const { return m_openURL; }

private:
    mutable QPointer<OstrelTerminalNSView> m_view;
    mutable bool m_made = false;
    OpenURL m_openURL;
};
