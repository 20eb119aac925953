#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QRadioButton>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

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

inline void checkLabel(const QLabel& label, QStringList& faults)
{
    const QString text = label.text();
    if (text.isEmpty())
        return;
    if (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text))
        faults << describe(label) + u" reads " + quoted(text) +
                      u" as rich text; a label of outside text is Qt::PlainText";
    const QSize has = label.size();
    if (label.wordWrap()) {
        const int needs = label.heightForWidth(has.width());
        if (needs > has.height() + 1)
            faults << describe(label) + u" clips " + quoted(text) + u": needs " +
                          QString::number(needs) + u" px of height at width " +
                          QString::number(has.width()) + u", has " +
                          QString::number(has.height());
        return;
    }
    const QSize needs = label.minimumSizeHint();
    if (needs.width() > has.width() + 1 || needs.height() > has.height() + 1)
        faults << describe(label) + u" clips " + quoted(text) + u": needs " + sizeText(needs) +
                      u", has " + sizeText(has);
}

inline void checkButton(const QAbstractButton& button, QStringList& faults)
{
    if (button.icon().name() == QLatin1String(placeholderIconName))
        faults << describe(button) + u" shows the placeholder icon";
    if (button.text().isEmpty())
        return;
    if (qobject_cast<const QCheckBox*>(&button) || qobject_cast<const QRadioButton*>(&button)) {
        const QSize needs = button.minimumSizeHint();
        const QSize has = button.size();
        if (needs.width() > has.width() + 1 || needs.height() > has.height() + 1)
            faults << describe(button) + u" clips " + quoted(button.text()) + u": needs " +
                          sizeText(needs) + u", has " + sizeText(has);
    }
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
        if (widget->isWindow())
            screencheck::checkWindow(*widget, faults);
    }
    return faults;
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
