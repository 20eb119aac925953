#include "TerminalWorkspaceView.h"

#include "widgets/SymbolView.h"
#include "console/TerminalSessionModel.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor workspaceGreen(52, 199, 89);
const QColor workspaceOrange(255, 149, 0);

// The toolbar's ground, with its bottom line.
class WorkspaceToolbar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const TerminalColorScheme scheme = TerminalTheme::scheme(palette());
        painter.fillRect(rect(), TerminalTheme::headerBackground(scheme));
        painter.fillRect(QRect(0, height() - 1, width(), 1), TerminalTheme::border(scheme));
    }
};

} // namespace

TerminalWorkspaceView::TerminalWorkspaceView(TerminalSessionModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    Q_ASSERT(model);
    m_model->setParent(this);
    setObjectName(QStringLiteral("TerminalWorkspaceView"));
    setWindowTitle(m_model->title());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new WorkspaceToolbar(this);
    auto* row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(14, 10, 14, 10 + 1);
    row->setSpacing(10);
    auto* identity = new QHBoxLayout;
    identity->setSpacing(9);
    m_stateSymbol = new SymbolView(QStringLiteral("terminal.fill"), workspaceOrange, 16, m_toolbar);
    m_stateSymbol->setObjectName(QStringLiteral("terminalStateSymbol"));
    identity->addWidget(m_stateSymbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_title = new QLabel(m_model->title(), m_toolbar);
    m_title->setObjectName(QStringLiteral("terminalTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = QApplication::font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_subtitle = new QLabel(m_toolbar);
    m_subtitle->setObjectName(QStringLiteral("terminalSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    QFont caption = QApplication::font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_subtitle->setFont(caption);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    identity->addLayout(texts);
    row->addLayout(identity);
    row->addStretch(1);

    struct ButtonSpec {
        const char* name;
        const char* title;
        const char* symbol;
        QKeySequence shortcut;
        void (TerminalWorkspaceView::*action)();
    };
    const ButtonSpec specs[] = {
        {"interruptButton", "Interrupt", "control", {}, &TerminalWorkspaceView::interrupt},
        {"copyButton", "Copy", "doc.on.doc", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
         &TerminalWorkspaceView::copy},
        {"pasteButton", "Paste", "doc.on.clipboard", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
         &TerminalWorkspaceView::paste},
        {"clearButton", "Clear", "trash", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
         &TerminalWorkspaceView::clearTerminal},
    };
    for (const ButtonSpec& spec : specs) {
        auto* button = new QToolButton(m_toolbar);
        button->setObjectName(QString::fromLatin1(spec.name));
        button->setText(QString::fromUtf8(spec.title));
        button->setProperty("symbol", QString::fromLatin1(spec.symbol));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus); // the keyboard stays with the terminal
        if (!spec.shortcut.isEmpty())
            button->setToolTip(spec.shortcut.toString(QKeySequence::NativeText));
        connect(button, &QToolButton::clicked, this, spec.action);
        row->addWidget(button);
        m_buttons.append(button);
    }
    column->addWidget(m_toolbar);

    // The terminal: made, fed what the model holds, then the shell starts.
    m_textView = new TerminalTextView(this);
    m_textView->setModel(m_model);
    column->addWidget(m_textView, 1);
    applyTheme();
    m_model->setWindowSize(m_textView->columns(), m_textView->rows());
    connect(m_textView, &TerminalTextView::gridSizeChanged, m_model,
            &TerminalSessionModel::setWindowSize);
    m_model->setOutputHandler([view = QPointer<TerminalTextView>(m_textView)](const QString& text) {
        if (view)
            view->appendTerminalText(text);
    });
    m_model->start();
    QTimer::singleShot(0, this, [this] {
        m_terminalView = m_textView;
        if (m_textView->window())
            m_textView->setFocus(Qt::OtherFocusReason);
    });

    connect(m_model, &TerminalSessionModel::isConnectedChanged, this,
            &TerminalWorkspaceView::refreshHeader);
    connect(m_model, &TerminalSessionModel::statusChanged, this,
            &TerminalWorkspaceView::refreshHeader);
    refreshHeader();
}

void TerminalWorkspaceView::refreshHeader()
{
    const bool connected = m_model->isConnected();
    m_stateSymbol->setSymbol(QStringLiteral("terminal.fill"),
                             connected ? workspaceGreen : workspaceOrange);
    m_subtitle->setText(connected ? QStringLiteral("PTY connected · ") + m_model->user() + u'@' +
                                        m_model->host()
                                  : m_model->status());
}

void TerminalWorkspaceView::applyTheme()
{
    const TerminalColorScheme scheme = TerminalTheme::scheme(QApplication::palette());
    m_textView->applyColors(scheme);
    QPalette secondary = m_subtitle->palette();
    QColor muted = palette().color(QPalette::WindowText);
    muted.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, muted);
    m_subtitle->setPalette(secondary);
    const QColor ink = palette().color(QPalette::ButtonText);
    for (QToolButton* button : std::as_const(m_buttons))
        button->setIcon(SymbolView::icon(button->property("symbol").toString(), ink));
    update();
}

void TerminalWorkspaceView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyTheme();
}

void TerminalWorkspaceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), TerminalTheme::windowBackground(TerminalTheme::scheme(palette())));
}

void TerminalWorkspaceView::interrupt()
{
    m_model->sendKey(QString(QChar(0x03)));
    if (m_terminalView)
        m_terminalView->setFocus(Qt::OtherFocusReason);
}

void TerminalWorkspaceView::copy()
{
    if (m_terminalView)
        m_terminalView->copyTranscript();
}

void TerminalWorkspaceView::paste()
{
    if (m_terminalView)
        m_terminalView->pasteIntoTerminal();
}

void TerminalWorkspaceView::clearTerminal()
{
    if (m_terminalView) {
        m_terminalView->clear();
        m_terminalView->setFocus(Qt::OtherFocusReason);
    }
    m_model->clear();
}
