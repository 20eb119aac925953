/*
 * Joins a toolbar and a TerminalView to one TerminalSessionModel. Typed bytes and grid sizes go
 * from the view through Delegate to the model, and the shell's output returns through the terminal
 * handler into the view. The constructor attaches the delegate, size and handler before it starts
 * the model, then connects the signals that refresh the header. Two pointers lead to the same
 * terminal: m_textView is set in the constructor, m_terminalView only on the first turn of the
 * event loop, and the toolbar's actions test the latter.
 */
#include "TerminalWorkspaceView.h"

#include "console/TerminalSessionModel.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Initialised as the program loads, so ViewStyle must be able to give these colours without a
// running QApplication.
const QColor workspaceGreen = ViewStyle::green();
const QColor workspaceOrange = ViewStyle::orange();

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

// Typed keys and the grid's size go to the model. Links the shell prints open nothing and it
// cannot write the clipboard: this terminal is for typing, not for programs to reach the desktop.
class TerminalWorkspaceView::Delegate final : public TerminalViewDelegate {
public:
    explicit Delegate(TerminalSessionModel* model)
        : m_model(model)
    {
    }
    void send(TerminalView&, QByteArrayView bytes) override
    {
        // Decoding each call by itself works because send carries whole characters; half of a
        // multi-byte character would come out as a replacement character.
        if (m_model)
            m_model->sendKey(QString::fromUtf8(bytes));
    }
    void sizeChanged(TerminalView&, int columns, int rows) override
    {
        if (m_model)
            m_model->setWindowSize(columns, rows);
    }
    void bell(TerminalView&) override { QApplication::beep(); }
    void requestOpenLink(TerminalView&, const QString&, const QHash<QString, QString>&) override {}
    void clipboardCopy(TerminalView&, const QByteArray&) override {}

private:
    // Guarded, because the view owns the model as a child: once the model is destroyed, late keys
    // and size changes are dropped.
    QPointer<TerminalSessionModel> m_model;
};

TerminalWorkspaceView::TerminalWorkspaceView(TerminalSessionModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    Q_ASSERT(model);
    // From here Qt deletes the model together with this view, so the caller must not delete it as
    // well.
    m_model->setParent(this);
    setObjectName(QStringLiteral("TerminalWorkspaceView"));
    setWindowTitle(m_model->title());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new WorkspaceToolbar(this);
    auto* row = new QHBoxLayout(m_toolbar);
    // The extra pixel at the bottom makes room for the line WorkspaceToolbar draws on its last
    // row.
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
    // Plain text keeps a title that contains tags from being laid out as rich text.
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
        // Used for the tooltip only. The keys are bound elsewhere, so a chord changed here must be
        // changed there too.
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
        // Kept on the button so that applyTheme can make its icon again whenever the colours
        // change.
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
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(12);
    m_textView = new TerminalView(font, this);
    m_textView->setObjectName(QStringLiteral("terminalTextView"));
    m_textView->setScrollbackLines(TerminalSessionModel::maxLines);
    // Has no QObject parent and the view does not own it, so the destructor deletes it.
    m_delegate = new Delegate(m_model);
    m_textView->setDelegate(m_delegate);
    // A little room between the toolbar, the window's edge and the first column of text.
    auto* surface = new QHBoxLayout;
    surface->setContentsMargins(12, 8, 0, 0);
    surface->addWidget(m_textView);
    column->addLayout(surface, 1);
    applyTheme();
    // Passed on by hand so that the model knows the grid's size before the shell starts; later
    // changes arrive through the delegate.
    m_model->setWindowSize(m_textView->columns(), m_textView->rows());
    // The handler is stored in the model, so it holds a guarded pointer: bytes that come after the
    // terminal is gone are dropped.
    m_model->setTerminalHandler([view = QPointer<TerminalView>(m_textView)](QByteArrayView bytes) {
        if (view)
            view->feed(bytes);
    });
    m_model->start();
    // Runs once the event loop turns, and not at all if this view is destroyed first. Until then
    // copy and paste do nothing, interrupt sends its key without moving the focus, and
    // clearTerminal clears only the model.
    QTimer::singleShot(0, this, [this] {
        m_terminalView = m_textView;
        if (m_textView->window())
            m_textView->setFocus(Qt::OtherFocusReason);
    });
    // Clear's chord; copy and paste have theirs in the terminal itself.
    auto* clearShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K), this);
    // Active only while the focus is in this view or a child of it, so two terminals in one window
    // do not compete for the chord.
    clearShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(clearShortcut, &QShortcut::activated, this, &TerminalWorkspaceView::clearTerminal);

    connect(m_model, &TerminalSessionModel::isConnectedChanged, this,
            &TerminalWorkspaceView::refreshHeader);
    connect(m_model, &TerminalSessionModel::statusChanged, this,
            &TerminalWorkspaceView::refreshHeader);
    // The signals were connected after start, so a change made during start is picked up here.
    refreshHeader();
}

void TerminalWorkspaceView::refreshHeader()
{
    const bool connected = m_model->isConnected();
    m_stateSymbol->setSymbol(QStringLiteral("terminal.fill"),
                             connected ? workspaceGreen : workspaceOrange);
    // User u on host h reads "PTY connected · u@h"; without a connection the model's own status
    // text stands here.
    m_subtitle->setText(connected ? QStringLiteral("PTY connected · ") + m_model->user() + u'@' +
                                        m_model->host()
                                  : m_model->status());
}

// Needs the terminal, the subtitle and the buttons to exist, so the constructor calls it only
// after making them. Later calls come from changeEvent.
void TerminalWorkspaceView::applyTheme()
{
    const TerminalColorScheme scheme = TerminalTheme::scheme(QApplication::palette());
    m_textView->setColors(TerminalTheme::textColor(scheme),
                          TerminalTheme::textBackground(scheme, QApplication::palette()));
    QPalette secondary = m_subtitle->palette();
    QColor muted = palette().color(QPalette::Active, QPalette::WindowText);
    muted.setAlphaF(0.6f);
    secondary.setColor(QPalette::WindowText, muted);
    // This sends the palette change to the label, not to this view, so changeEvent does not call
    // back into applyTheme.
    m_subtitle->setPalette(secondary);
    const QColor ink = palette().color(QPalette::ButtonText);
    // The ink is handed over when an icon is made, so a new palette needs new icons.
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
    // The character Ctrl+C types; under the usual terminal settings it interrupts the foreground
    // program.
    m_model->sendKey(QString(QChar(0x03)));
    if (m_terminalView)
        m_terminalView->setFocus(Qt::OtherFocusReason);
}

TerminalWorkspaceView::~TerminalWorkspaceView()
{
    // The terminal is a child and is destroyed only after this body, by the base class. Detaching
    // first keeps it from calling a deleted delegate.
    m_textView->setDelegate(nullptr);
    delete m_delegate;
}

QString TerminalWorkspaceView::transcript() const
{
    QStringList rows;
    // Scrollback rows are negative, the oldest furthest from zero: 2 scrollback lines and 3 screen
    // rows run from -2 to 2, five lines in all.
    for (int row = -m_textView->emulator().scrollbackCount(); row < m_textView->rows(); ++row)
        rows.append(m_textView->lineText(row));
    // Blank lines between texts stay; a terminal with nothing in it gives an empty string.
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows.join(u'\n');
}

void TerminalWorkspaceView::copy()
{
    // The whole text, whatever is selected.
    if (!m_terminalView)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(transcript());
}

void TerminalWorkspaceView::paste()
{
    if (!m_terminalView)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    // Also the case when the clipboard holds something other than text, such as an image.
    if (text.isEmpty())
        return;
    // Goes straight to the model and not through the view's delegate.
    m_model->insertInput(text);
    m_terminalView->setFocus(Qt::OtherFocusReason);
}

void TerminalWorkspaceView::clearTerminal()
{
    // The screen and the text the model holds are separate, so both are cleared.
    if (m_terminalView) {
        m_terminalView->resetToInitialState();
        m_terminalView->setFocus(Qt::OtherFocusReason);
    }
    m_model->clear();
}
