/*
 * Puts an icon in the system tray and opens a popup panel near it. A click on the icon goes
 * through togglePanel() to showPanel(), which gets the view from panel(), then sizes, places and
 * shows it. The view's open and quit requests leave again as signals of this object.
 */
#include "MenuBarExtra.h"

#include "MenuBarView.h"
#include "widgets/SymbolView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

MenuBarExtra::MenuBarExtra(AppModel& model, platform::Preferences& preferences, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_preferences(preferences)
    , m_trayIcon(new QSystemTrayIcon(this))
{
    m_trayIcon->setIcon(
        SymbolView::icon(QStringLiteral("shippingbox.fill"), QColor(0x8e, 0x8e, 0x93)));
    m_trayIcon->setToolTip(QStringLiteral("Tarnwick"));
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::Trigger)
                    return;
                const QRect icon = m_trayIcon->geometry();
                togglePanel(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
            });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_trayIcon->show();
}

MenuBarExtra::~MenuBarExtra()
{
    // The panel is created without a parent, so it has to be deleted here; null is fine if it was
    // never made.
    delete m_panel;
}

MenuBarView& MenuBarExtra::panel()
{
    if (!m_panel) {
        m_panel = new MenuBarView(m_model, m_preferences);
        // A popup window: it closes when the user clicks elsewhere, like a menu-bar panel.
        m_panel->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        connect(m_panel, &MenuBarView::quitRequested, this, &MenuBarExtra::quitRequested);
        connect(m_panel, &MenuBarView::openRequested, this, [this] {
            m_panel->hide();
            emit openRequested();
        });
    }
    return *m_panel;
}

void MenuBarExtra::togglePanel(QPoint anchor)
{
    if (m_panel && m_panel->isVisible())
        m_panel->hide();
    else
        showPanel(anchor);
}

void MenuBarExtra::showPanel(QPoint anchor)
{
    // Sized first, because the placing below reads the panel's width and height.
    panel().adjustSize();
    QPoint position = anchor;
    if (const QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        // With an area from 0 to 1919 and a width of 260, x is at most 1659. The inner max keeps
        // the bounds in order, as std::clamp requires.
        position.setX(std::clamp(position.x(), area.left(),
                                 std::max(area.left(), area.right() - m_panel->width())));
        // If it would pass the bottom it opens above the anchor: bottom 1079, anchor 1070 and
        // height 300 give 770.
        if (position.y() + m_panel->height() > area.bottom())
            position.setY(std::max(area.top(), anchor.y() - m_panel->height()));
    }
    m_panel->move(position);
    m_panel->show();
}
