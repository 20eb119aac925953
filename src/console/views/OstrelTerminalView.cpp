#include "OstrelTerminalView.h"

#include <QApplication>
#include <QUrl>
#include <QVBoxLayout>

OstrelTerminalView::Coordinator::Coordinator(OnInput input, OnResize resize,
                                             OstrelTerminalHost::OpenURL openURL, QObject* parent)
    : QObject(parent)
    , onInput(std::move(input))
    , onResize(std::move(resize))
    , m_openURL(std::move(openURL))
{
}

void OstrelTerminalView::Coordinator::send(TerminalView&, QByteArrayView bytes)
{
    // Each delivery on its own; an invalid sequence becomes U+FFFD.
    const QString text = QString::fromUtf8(bytes);
    if (onInput)
        onInput(text);
}

void OstrelTerminalView::Coordinator::sizeChanged(TerminalView&, int columns, int rows)
{
    if (onResize)
        onResize(columns, rows);
}

void OstrelTerminalView::Coordinator::bell(TerminalView&)
{
    QApplication::beep();
}

void OstrelTerminalView::Coordinator::requestOpenLink(TerminalView&, const QString& link,
                                                      const QHash<QString, QString>&)
{
    // Only web addresses: a link printed by the far side must not start programs or open files.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return;
    if (m_openURL)
        m_openURL(url);
}

void OstrelTerminalView::Coordinator::clipboardCopy(TerminalView&, const QByteArray&)
{
    // The far side is the guest, which a Runner's own code can drive: it never writes the
    // user's clipboard (a command put there would run wherever it is pasted).
}

OstrelTerminalView::OstrelTerminalView(OstrelTerminalHost& host, OnReady onReady, OnInput onInput,
                                       OnClear onClear, OnResize onResize, QWidget* parent)
    : QWidget(parent)
    , m_view(host.view())
    , m_coordinator(new Coordinator(std::move(onInput), std::move(onResize), host.openURL(), this))
    , m_onReady(std::move(onReady))
    , m_onClear(std::move(onClear))
{
    setObjectName(QStringLiteral("ostrelTerminalView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Taken from its previous place; that page is left without it.
    if (QWidget* previous = m_view->parentWidget(); previous && previous->layout())
        previous->layout()->removeWidget(m_view);
    m_view->setParent(this);
    layout->addWidget(m_view);
    m_view->setDelegate(m_coordinator);
    m_coordinator->terminal = m_view.data();
    if (m_onReady)
        m_onReady(makeFeed(m_view), makeClear(m_view));
    m_view->show();
    m_view->QWidget::update();
    if (m_view->canScroll())
        m_view->scrollTo(1.0);
}

OstrelTerminalView::~OstrelTerminalView()
{
    // Given back before this page's children go, unless another page has it by now.
    if (m_view && m_view->parentWidget() == this) {
        layout()->removeWidget(m_view);
        m_view->hide();
        m_view->setParent(nullptr);
    }
    if (m_view && m_view->delegate() == m_coordinator)
        m_view->setDelegate(nullptr);
}

void OstrelTerminalView::updateActions(OnInput onInput, OnResize onResize)
{
    m_coordinator->onInput = std::move(onInput);
    m_coordinator->onResize = std::move(onResize);
    m_coordinator->terminal = m_view.data();
    if (m_onReady && m_view)
        m_onReady(makeFeed(m_view), makeClear(m_view));
}

TerminalView* OstrelTerminalView::terminal() const
{
    return m_view && m_view->parentWidget() == this ? m_view.data() : nullptr;
}

OstrelTerminalView::Feed OstrelTerminalView::makeFeed(TerminalView* view)
{
    return [weak = QPointer<TerminalView>(view)](const QString& text) {
        if (weak)
            weak->feed(text);
    };
}

OstrelTerminalView::Clear OstrelTerminalView::makeClear(TerminalView* view)
{
    return [weak = QPointer<TerminalView>(view)] {
        if (!weak)
            return;
        weak->resetToInitialState();
        configureForOstrel(*weak);
        if (weak->canScroll())
            weak->scrollTo(1.0);
    };
}
