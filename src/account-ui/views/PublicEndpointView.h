#pragma once

#include "account-ui/PublicEndpointState.h"

#include <QWidget>

class QLabel;
class SymbolView;

namespace platform {
class Desktop;
}

// A Runner's public address as PublicEndpointState presents it: the address as a link in a
// small fixed-width font, shortened in the middle (plain text when it is no web address), or
// the symbol and sentence of the starting and disconnected states. A click on the link opens
// it in the browser, and only an http or https address is ever opened.
class PublicEndpointView final : public QWidget {
    Q_OBJECT
public:
    // `desktop` (may be null: nothing opens) must outlive the view.
    PublicEndpointView(PublicEndpointState state, platform::Desktop* desktop,
                       QWidget* parent = nullptr);

    const PublicEndpointState& state() const { return m_state; }
    // Redraws only when the state differs.
    void setState(const PublicEndpointState& state);

    // The text shown (the whole address for the ready state).
    QString text() const;
    // Whether the address is drawn as a link that opens on a click.
    bool isLink() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();
    void elide();

    PublicEndpointState m_state;
    platform::Desktop* m_desktop;
    SymbolView* m_symbol;
    QLabel* m_label;
    bool m_link = false;
};
