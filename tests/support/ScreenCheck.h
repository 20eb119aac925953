#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGlyphRun>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

// What a user sees first, checked on a widget tree: the faults a screenshot shows plainly but an
// assertion on state does not.
//
//   QVERIFY_SCREEN(sheet);                   // fails the test, naming each faulty widget
//   const QStringList faults = testsupport::screenFaults(sheet); // the same list, to inspect
//
// saveScreenshot() runs it on every screenshot it takes. A widget tree is faulty when:
// - a shown symbol or button icon is the placeholder drawn for a symbol name without an icon
//   (a widget says so through the `symbolPlaceholder` property; an icon through its name,
//   `placeholderIconName`);
// - a word-wrapped label is shorter than its text needs at its width, or a single-line label or a
//   check box / radio button is narrower or shorter than its text (a label that elides on purpose
//   sets the elided text, which fits);
// - text is cut mid-letter where no "…" says so: a single-line label or a button's text wider
//   than the part of it its parents leave in view (a layout squeezed below its minimum pushes a
//   label past its parent's edge), or a word of a word-wrapped label wider than the label;
// - a text field, combo box or spin box is shorter than its text needs;
// - a label's or button's text has a character none of the fonts it would be drawn with has (an
//   emoji without an emoji font draws as a box);
// - a dialog, main window or other window does not fit the available area of a 1280×800 screen
//   (`smallScreenArea`), at its size or at the smallest size its layout allows;
// - a label guesses its text format (Qt::AutoText) and reads its current text as rich text: a
//   label that may show outside text (names, paths, guest, vendor or network texts) is
//   Qt::PlainText, and one showing authored markup says Qt::RichText.
// Only widgets shown within the tree are checked.
namespace testsupport {

// A 1280×800 screen less a desktop's top bar.
inline constexpr QSize smallScreenArea{1280, 768};
inline constexpr char placeholderIconName[] = "velmora-symbol-placeholder";

namespace screencheck {

inline QString describe(const QWidget& widget)
{
    QString name = QString::fromLatin1(widget.metaObject()->className());
    if (!widget.objectName().isEmpty())
        name += u" \"" + widget.objectName() + u'"';
    // The nearest named ancestor places an unnamed widget.
    for (const QWidget* up = widget.parentWidget(); up && widget.objectName().isEmpty();
         up = up->parentWidget()) {
        if (!up->objectName().isEmpty()) {
            name += u" in \"" + up->objectName() + u'"';
            break;
        }
    }
    return name;
}

inline QString quoted(const QString& text)
{
    QString shown = text.simplified();
    if (shown.size() > 60)
        shown = shown.left(57) + u"...";
    return u"\"" + shown + u'"';
}

inline QString sizeText(const QSize& size)
{
    return QString::number(size.width()) + u'x' + QString::number(size.height());
}

// How wide `widget` shows: its width less what its ancestors' side edges cut off. A widget its
// ancestors hide whole (scrolled out of view) shows nothing that could be cut: its width.
inline int shownWidth(const QWidget& widget)
{
    QRect shown = widget.rect();
    QPoint offset;
    const QWidget* child = &widget;
    for (const QWidget* up = widget.parentWidget(); up && !child->isWindow();
         up = up->parentWidget()) {
        offset += child->pos();
        shown &= up->rect().translated(-offset);
        child = up;
    }
    if (shown.isEmpty())
        return widget.width();
    return shown.width();
}

inline bool endsElided(const QString& text)
{
    return text.trimmed().endsWith(QChar(0x2026));
}

// The widest word of `text`: what word wrapping cannot break (it breaks at white space and at
// zero-width spaces, which a long address may carry between its characters).
inline int widestWord(const QString& text, const QFontMetrics& metrics)
{
    int widest = 0;
    for (const QString& word :
         text.split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]+")), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// The first character of `text` that no font `font` falls back to can draw, as "U+XXXX"; empty
// when every one can.
inline QString missingGlyph(const QString& text, const QFont& font)
{
    for (const uint codePoint : text.toUcs4()) {
        // Joiners and other format marks, variation selectors and white space draw nothing of
        // their own.
        const QChar::Category category = QChar::category(codePoint);
        if ((codePoint >= 0xfe00 && codePoint <= 0xfe0f) || QChar::isSpace(codePoint) ||
            category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        QTextLayout layout(QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1),
                           font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            if (run.glyphIndexes().contains(0))
                return u"U+" + QString::number(codePoint, 16).toUpper().rightJustified(4, u'0');
        }
    }
    return {};
}

inline void checkGlyphs(const QWidget& widget, const QString& text, QStringList& faults)
{
    if (const QString missing = missingGlyph(text, widget.font()); !missing.isEmpty())
        faults << describe(widget) + u" draws a box for " + missing + u" in " + quoted(text) +
                      u": no font it falls back to has it";
}

inline void checkCut(const QWidget& widget, const QString& text, int needs, int room,
                     QStringList& faults)
{
    if (needs > room + 1 && !endsElided(text))
        faults << describe(widget) + u" cuts " + quoted(text) +
                      u" mid-letter without \"…\": needs " + QString::number(needs) +
                      u" px of width, shows " + QString::number(room);
}

inline void checkLabel(const QLabel& label, QStringList& faults)
{
    const QString text = label.text();
    if (text.isEmpty())
        return;
    if (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text))
        faults << describe(label) + u" reads " + quoted(text) +
                      u" as rich text; a label of outside text is Qt::PlainText";
    const QSize has = label.size();
    const bool plain = label.textFormat() == Qt::PlainText ||
                       (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(text));
    if (plain)
        checkGlyphs(label, text, faults);
    // What the frame, margins and indent take of the label's width.
    const int chrome = label.width() - label.contentsRect().width() + 2 * label.margin() +
                       std::max(0, label.indent());
    if (label.wordWrap()) {
        const int needs = label.heightForWidth(has.width());
        if (needs > has.height() + 1) {
            faults << describe(label) + u" clips " + quoted(text) + u": needs " +
                          QString::number(needs) + u" px of height at width " +
                          QString::number(has.width()) + u", has " +
                          QString::number(has.height());
            return;
        }
        if (plain)
            checkCut(label, text, widestWord(text, label.fontMetrics()) + chrome, shownWidth(label),
                     faults);
        return;
    }
    const QSize needs = label.minimumSizeHint();
    if (needs.width() > has.width() + 1 || needs.height() > has.height() + 1) {
        faults << describe(label) + u" clips " + quoted(text) + u": needs " + sizeText(needs) +
                      u", has " + sizeText(has);
        return;
    }
    if (plain && !text.contains(u'\n'))
        checkCut(label, text, label.fontMetrics().horizontalAdvance(text) + chrome,
                 shownWidth(label), faults);
}

// A field too short for a line of its text (the text itself is cut); the line edit inside a
// spin box or combo box is its owner's part.
inline void checkField(const QWidget& field, QStringList& faults)
{
    const QWidget* owner = field.parentWidget();
    if (owner &&
        (qobject_cast<const QAbstractSpinBox*>(owner) || qobject_cast<const QComboBox*>(owner)))
        return;
    const int needs = field.fontMetrics().height() + 2;
    if (needs > field.height())
        faults << describe(field) + u" is squashed: its text needs " + QString::number(needs) +
                      u" px of height, has " + QString::number(field.height());
}

inline void checkButton(const QAbstractButton& button, QStringList& faults)
{
    if (button.icon().name() == QLatin1String(placeholderIconName))
        faults << describe(button) + u" shows the placeholder icon";
    if (button.text().isEmpty())
        return;
    checkGlyphs(button, button.text(), faults);
    if (qobject_cast<const QCheckBox*>(&button) || qobject_cast<const QRadioButton*>(&button)) {
        const QSize needs = button.minimumSizeHint();
        const QSize has = button.size();
        if (needs.width() > has.width() + 1 || needs.height() > has.height() + 1)
            faults << describe(button) + u" clips " + quoted(button.text()) + u": needs " +
                          sizeText(needs) + u", has " + sizeText(has);
        return;
    }
    // A push or tool button draws its text beside its icon (a tool button maybe under it, or
    // not at all) inside its bevel; other buttons draw themselves.
    if (!qobject_cast<const QPushButton*>(&button) && !qobject_cast<const QToolButton*>(&button))
        return;
    QString text = button.text();
    text.remove(u'&');
    int needs = button.fontMetrics().horizontalAdvance(text);
    Qt::ToolButtonStyle style = Qt::ToolButtonTextBesideIcon;
    if (const auto* tool = qobject_cast<const QToolButton*>(&button))
        style = tool->toolButtonStyle();
    if (style == Qt::ToolButtonIconOnly && !button.icon().isNull())
        return; // without an icon it shows its text
    if (!button.icon().isNull() && style == Qt::ToolButtonTextBesideIcon)
        needs += button.iconSize().width() + 4;
    checkCut(button, button.text(), needs, shownWidth(button), faults);
}

inline void checkWindow(const QWidget& window, QStringList& faults)
{
    const bool secondary = window.parentWidget() != nullptr;
    if (!secondary && !qobject_cast<const QDialog*>(&window) &&
        !qobject_cast<const QMainWindow*>(&window))
        return; // a bare widget a test shows on its own is not a window of the application
    const QSize least = window.minimumSizeHint().expandedTo(window.minimumSize());
    for (const QSize& size : {window.frameGeometry().size(), least}) {
        if (size.width() > smallScreenArea.width() || size.height() > smallScreenArea.height()) {
            faults << describe(window) + u" is " + sizeText(size) + u", larger than the " +
                          sizeText(smallScreenArea) + u" a 1280x800 screen offers";
            return;
        }
    }
}

} // namespace screencheck

// The faults in `root`'s shown widgets, one line each, naming the widget.
inline QStringList screenFaults(QWidget& root)
{
    // Lay out what a pending show or change left undone, as painting would.
    root.ensurePolished();
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->layout())
            widget->layout()->activate();
    }
    if (root.layout())
        root.layout()->activate();

    QStringList faults;
    QList<QWidget*> widgets{&root};
    widgets += root.findChildren<QWidget*>();
    for (QWidget* widget : std::as_const(widgets)) {
        if (widget != &root && !widget->isVisibleTo(&root))
            continue;
        if (widget->isWindow() && widget != &root && !widget->isVisible())
            continue;
        if (widget->property("symbolPlaceholder").toBool())
            faults << screencheck::describe(*widget) + u" draws the placeholder symbol for " +
                          screencheck::quoted(widget->property("symbol").toString());
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            screencheck::checkLabel(*label, faults);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            screencheck::checkButton(*button, faults);
        else if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
                 qobject_cast<const QAbstractSpinBox*>(widget))
            screencheck::checkField(*widget, faults);
        if (widget->isWindow())
            screencheck::checkWindow(*widget, faults);
    }
    return faults;
}

// The contrast ratio (1 to 21) of `widget`'s text over its window's ground, as it draws now: the
// text colour of its current state, see-through colours laid over the ground. Readable small
// text has at least 4.5.
inline double textContrast(const QWidget& widget)
{
    const QPalette& palette = widget.palette();
    const QColor ground = palette.color(QPalette::Active, QPalette::Window);
    const QColor ink = palette.color(widget.isEnabled() ? QPalette::Active : QPalette::Disabled,
                                     widget.foregroundRole());
    const auto channel = [](double ink, double alpha, double ground) {
        const double value = (ink * alpha + ground * (1 - alpha)) / 255.0;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](const QColor& color, double alpha) {
        return 0.2126 * channel(color.red(), alpha, ground.red()) +
               0.7152 * channel(color.green(), alpha, ground.green()) +
               0.0722 * channel(color.blue(), alpha, ground.blue());
    };
    const double text = luminance(ink, ink.alphaF());
    const double back = luminance(ground, 1.0);
    return (std::max(text, back) + 0.05) / (std::min(text, back) + 0.05);
}

// Fails the running test with the faults, one per line; whether there were none.
inline bool verifyScreen(QWidget& root, const char* file, int line)
{
    const QStringList faults = screenFaults(root);
    if (faults.isEmpty())
        return true;
    const QString message = u"the screen " + screencheck::describe(root) + u" has faults:\n  " +
                            faults.join(QStringLiteral("\n  "));
    QTest::qFail(qPrintable(message), file, line);
    return false;
}

} // namespace testsupport

#define QVERIFY_SCREEN(widget)                                                                    \
    do {                                                                                          \
        if (!testsupport::verifyScreen((widget), __FILE__, __LINE__))                             \
            return;                                                                               \
    } while (false)
