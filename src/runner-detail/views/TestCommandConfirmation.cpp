/*
 * Asks the user to agree to a test command after showing it in full. Two free functions prepare
 * the display: one writes out characters that would not show, the other counts the lines for the
 * note above the box and for the box's height. The dialog keeps the untouched command beside the
 * visible form and runs nothing itself. Pressing Run emits a signal and then accepts; Cancel only
 * rejects.
 */
#include "TestCommandConfirmation.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

// Lines of the command box before it scrolls.
constexpr int commandBoxLines = 12;
constexpr int sheetWidth = 560;

// Takes a whole code point rather than a UTF-16 unit, so format characters beyond U+FFFF are found
// too. The first test covers the C0 and C1 control ranges and DEL, with the line feed let through
// because it has to stay a line break.
bool isHidden(char32_t c)
{
    if (c == U'\n')
        return false;
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Format:        // direction marks and overrides, zero-width characters
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return false;
    }
}

} // namespace

QString visibleCommandText(const QString& command)
{
    QString out;
    out.reserve(command.size());
    for (const char32_t c : command.toUcs4()) {
        if (!isHidden(c)) {
            out += QString::fromUcs4(&c, 1);
        } else if (c < 0x20) {
            // The control symbols stand in the same order as the controls, so adding the code is
            // enough: a tab, 0x09, becomes U+2409.
            out += QChar(char16_t(0x2400 + c)); // ␀ … ␟ (␉ for a tab, ␍ for a carriage return)
        } else if (c == 0x7f) {
            out += QChar(char16_t(0x2421)); // ␡
        } else {
            // At least four hex digits: U+0085 reads "<U+0085>" and U+202E reads "<U+202E>", while
            // a longer code such as U+E0001 keeps its five.
            out += u"<U+" + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0') + u'>';
        }
    }
    return out;
}

// Drops only blank lines at the end: "a\n\n" gives 1 and "a\n\nb" gives 3. The loop stops at one
// line, so an empty command gives 1.
int commandLineCount(const QString& command)
{
    QStringList lines = command.split(u'\n');
    while (lines.size() > 1 && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return int(lines.size());
}

TestCommandConfirmation::TestCommandConfirmation(const QString& command, QWidget* parent)
    : QDialog(parent)
    , m_command(command)
{
    setObjectName(QStringLiteral("tests-confirm"));
    setWindowTitle(QStringLiteral("Run this test command?"));
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("Run this test command?"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    auto* explanation = new QLabel(QStringLiteral("This command comes from the Runner's "
                                                  "configuration file and runs on this computer "
                                                  "with your permissions:"),
                                   this);
    explanation->setWordWrap(true);
    explanation->setTextFormat(Qt::PlainText);
    layout->addWidget(explanation);

    const int lines = commandLineCount(command);
    auto* count = new QLabel(this);
    count->setObjectName(QStringLiteral("tests-confirm-lines"));
    count->setTextFormat(Qt::PlainText);
    count->setWordWrap(true);
    if (lines > 1) {
        count->setText(QString::number(lines) +
                       QStringLiteral(" lines: every line runs, not only the first. Scroll "
                                      "through the whole command before you run it."));
        // Both the colour and the weight change, so the warning does not rest on colour alone.
        QPalette warning = count->palette();
        warning.setColor(QPalette::WindowText, QColor(196, 43, 28));
        count->setPalette(warning);
        QFont strong = count->font();
        strong.setBold(true);
        count->setFont(strong);
    } else {
        count->setText(QStringLiteral("1 line"));
    }
    layout->addWidget(count);

    auto* box = new QPlainTextEdit(this);
    box->setObjectName(QStringLiteral("tests-confirm-command"));
    box->setReadOnly(true);
    // Without wrapping, a row in the box is a line of the command, which keeps the box in step
    // with the count above it.
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    box->setFont(mono);
    box->setPlainText(visibleCommandText(command));
    const QFontMetrics metrics(mono);
    const int frame = 2 * box->frameWidth() + int(box->document()->documentMargin() * 2);
    // The box is 2 to 12 lines high: one line still gets the height of two, and 30 lines get 12
    // and scroll. The horizontal scroll bar's height is added below so that it does not cover the
    // last line.
    const int shown = std::min(lines, commandBoxLines);
    box->setFixedHeight(metrics.lineSpacing() * std::max(shown, 2) + frame + 4 +
                        box->horizontalScrollBar()->sizeHint().height());
    layout->addWidget(box);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton* run = buttons->addButton(QStringLiteral("Run"), QDialogButtonBox::AcceptRole);
    run->setObjectName(QStringLiteral("tests-confirm-run"));
    // A dialog's buttons are auto-default unless told otherwise, and would become the default on
    // taking the focus. With this and Cancel as the default, Return on the freshly opened dialog
    // cancels.
    run->setAutoDefault(false);
    cancel->setDefault(true);
    cancel->setFocus();
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(run, &QPushButton::clicked, this, [this] {
        // Emitted before closing, so the receiver can still read the command from the open dialog.
        emit runRequested();
        accept();
    });

    // Never taller or wider than the screen it opens on.
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Leaves 48 by 96 pixels of the screen free. Without a screen the size is invalid and no limit
    // applies. On a screen 500 wide the sheet becomes 452 wide instead of 560.
    const QSize room = screen ? screen->availableGeometry().size() - QSize(48, 96) : QSize();
    if (room.isValid())
        setMaximumSize(room);
    const QSize wanted(sheetWidth, sizeHint().height());
    resize(room.isValid() ? wanted.boundedTo(room) : wanted);
}
