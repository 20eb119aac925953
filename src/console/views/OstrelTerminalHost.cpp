/*
 * Makes one terminal view on demand and keeps it alive while pages come and go. The first view()
 * call builds, names, hides and configures it; later calls hand out the same pointer, and the
 * host's destructor deletes it. When the view is shown or gets another parent, it waits one turn
 * of the event loop before it takes the focus and scrolls to the end.
 */
#include "OstrelTerminalHost.h"
#include "widgets/ViewStyle.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QTimer>

namespace {

// The platform's green, as the terminals' text colour.
const QColor systemGreen = ViewStyle::green();

} // namespace

void configureForOstrel(TerminalView& view)
{
    view.setAutoFillBackground(true);
    view.setColors(systemGreen, Qt::black);
    view.setAllowMouseReporting(true);
    view.setScrollbackLines(10'000);
}

OstrelTerminalNSView::OstrelTerminalNSView(const QFont& font, QWidget* parent)
    : TerminalView(font, parent)
{
}

void OstrelTerminalNSView::focusAndScrollLater()
{
    // One turn later, when the view is really in its window.
    QTimer::singleShot(0, this, [self = QPointer<OstrelTerminalNSView>(this)] {
        // Focus needs a visible view inside a parent, while the scroll needs only something to
        // scroll, so a view hidden again in the meantime still ends at the bottom.
        if (self && self->parentWidget() && self->isVisible())
            self->setFocus(Qt::OtherFocusReason);
        if (self && self->canScroll())
            self->scrollTo(1.0);
    });
}

void OstrelTerminalNSView::changeEvent(QEvent* event)
{
    TerminalView::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        focusAndScrollLater();
}

void OstrelTerminalNSView::showEvent(QShowEvent* event)
{
    TerminalView::showEvent(event);
    focusAndScrollLater();
}

void OstrelTerminalNSView::mousePressEvent(QMouseEvent* event)
{
    if (parentWidget())
        setFocus(Qt::MouseFocusReason);
    TerminalView::mousePressEvent(event);
}

OstrelTerminalHost::OstrelTerminalHost(OpenURL openURL)
    : m_openURL(openURL ? std::move(openURL)
                        : OpenURL([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
{
}

OstrelTerminalNSView* OstrelTerminalHost::view() const
{
    // The flag decides, not the pointer: if the view is deleted elsewhere, this returns null from
    // then on and makes no second one.
    if (!m_made) {
        m_made = true;
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(12);
        m_view = new OstrelTerminalNSView(font);
        m_view->setObjectName(QStringLiteral("ostrelTerminal"));
        m_view->hide();
        configureForOstrel(*m_view);
    }
    return m_view;
}

OstrelTerminalHost::~OstrelTerminalHost()
{
    delete m_view.data(); // also takes it out of a page that still shows it
}
