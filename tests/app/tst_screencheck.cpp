// The screen check every screenshot runs: each fault a user would see is found and named, and a
// sound screen passes.

#include "Screenshot.h"
#include "widgets/SymbolView.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

namespace {

using Build = std::function<QWidget*()>;

// Some rows below expect a fault that quotes the start of this text, so its first words must stay
// in step with them.
const QString longText = QStringLiteral(
    "Select the folder that holds your app's files, the ones your assistant generated, and we "
    "detect how to run it and publish it for everyone to see.");

// A sound little screen: a title, a wrapped explanation with room, a button and a symbol.
QWidget* soundScreen()
{
    // The children get the dialog as parent, so deleting the dialog frees them too.
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("soundSheet"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("Choose a folder"), dialog);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    auto* explain = new QLabel(longText, dialog);
    explain->setTextFormat(Qt::PlainText);
    explain->setWordWrap(true);
    column->addWidget(explain);
    column->addWidget(new QCheckBox(QStringLiteral("This app sends email"), dialog));
    column->addWidget(new SymbolView(QStringLiteral("folder"), Qt::black, 16, dialog));
    auto* button = new QPushButton(QStringLiteral("Choose"), dialog);
    button->setIcon(SymbolView::icon(QStringLiteral("folder"), Qt::black));
    column->addWidget(button);
    // A wrapped label's height depends on its width, so the height is asked for at 420 pixels. A
    // fixed guess could cut the last line and make the sound screen fail.
    dialog->resize(420, dialog->heightForWidth(420));
    return dialog;
}

// A widget holding `child` at a fixed size, as a squeezed layout would leave it.
QWidget* holding(QWidget* child, QSize size)
{
    // No layout is used, so the child keeps exactly the size it is given. The holder is ten pixels
    // larger each way, {60, 30} giving 70 by 40, which keeps its own edge from cutting the child
    // and adding a second fault. The caller owns the holder, and the holder the child.
    auto* holder = new QWidget;
    child->setParent(holder);
    child->setGeometry(QRect(QPoint(0, 0), size));
    holder->resize(size + QSize(10, 10));
    return holder;
}

// Sets the name that the fault text prints and fixes the format to plain text, then returns the
// same label so it can be used inside an expression.
QLabel* named(QLabel* label, const QString& name)
{
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

class TestScreenCheck final : public QObject {
    Q_OBJECT
private slots:
    void findsAndNames_data();
    void findsAndNames();
    void hiddenWidgetsAreNotLookedAt();
    void failsTheRunningTest();
};

void TestScreenCheck::findsAndNames_data()
{
    // The table holds functions, not widgets, because all rows are set up before the first one
    // runs. Each screen is then built by the run that uses it, and deleted by it.
    QTest::addColumn<Build>("build");
    QTest::addColumn<QString>("expected"); // a part of the one fault; empty: no fault

    QTest::newRow("sound") << Build(soundScreen) << QString();

    QTest::newRow("placeholder symbol") << Build([] {
        auto* view = new SymbolView(QStringLiteral("no.such.symbol"), Qt::black, 16);
        view->setObjectName(QStringLiteral("badSymbol"));
        return holding(view, {16, 16});
    }) << QStringLiteral("SymbolView \"badSymbol\" draws the placeholder symbol for \"no.such.symbol\"");

    // The button has no text, so the small size cuts nothing and the icon is the only fault.
    QTest::newRow("placeholder icon") << Build([] {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("backupButton"));
        button->setIcon(SymbolView::icon(QStringLiteral("no.such.symbol"), Qt::black));
        return holding(button, {40, 30});
    }) << QStringLiteral("QPushButton \"backupButton\" shows the placeholder icon");

    // The text needs many more lines at 200 pixels than a height of 30 can hold. The expected part
    // stops after the first words of the quote.
    QTest::newRow("wrapped label short of its lines") << Build([] {
        QLabel* label = named(new QLabel(longText), QStringLiteral("explain"));
        label->setWordWrap(true);
        return holding(label, {200, 30});
    }) << QStringLiteral("QLabel \"explain\" clips \"Select the folder");

    // Without word wrap the text stays on one line. A height of 30 is enough, so only the 60
    // pixels of width are at fault.
    QTest::newRow("single line cut") << Build([] {
        return holding(named(new QLabel(QStringLiteral("Landing page (served at /)")),
                             QStringLiteral("landing")),
                       {60, 30});
    }) << QStringLiteral("QLabel \"landing\" clips \"Landing page (served at /)\"");

    // The reverse of the row above: 300 pixels are wide enough, but 4 are too low for a line of
    // text.
    QTest::newRow("single line squashed") << Build([] {
        return holding(named(new QLabel(QStringLiteral("Landing page")), QStringLiteral("landing")),
                       {300, 4});
    }) << QStringLiteral("QLabel \"landing\" clips");

    QTest::newRow("elided on purpose fits") << Build([] {
        auto* label = named(new QLabel, QStringLiteral("path"));
        // Shortened to 150 pixels with the label's own font, then shown at 160. An ellipsis put
        // there in advance is no fault, as the shortened text fits.
        label->setText(label->fontMetrics().elidedText(longText, Qt::ElideMiddle, 150));
        return holding(label, {160, 30});
    }) << QString();

    QTest::newRow("check box cut") << Build([] {
        auto* box = new QCheckBox(QStringLiteral("Also delete the account and public URL"));
        box->setObjectName(QStringLiteral("alsoAccount"));
        return holding(box, {120, 30});
    }) << QStringLiteral("QCheckBox \"alsoAccount\" clips");

    // The label has no object name, so the fault is placed by the nearest named widget around it,
    // "folderBox". At 50 by 20 it lies inside the 60 by 30 holder, so only its own text is cut.
    QTest::newRow("unnamed widget is placed by its named parent") << Build([] {
        auto* holder = new QWidget;
        holder->setObjectName(QStringLiteral("folderBox"));
        auto* label = new QLabel(longText, holder);
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(0, 0, 50, 20);
        holder->resize(60, 30);
        return holder;
    }) << QStringLiteral("QLabel in \"folderBox\" clips");

    QTest::newRow("outside text read as rich") << Build([] {
        // named() is not used here because it would set plain text. A QLabel left on its default
        // format guesses from the content, and this text looks like markup.
        auto* label = new QLabel(QStringLiteral("<img src=x> my site"));
        label->setObjectName(QStringLiteral("runnerName"));
        return holding(label, {400, 40});
    }) << QStringLiteral("QLabel \"runnerName\" reads \"<img src=x> my site\" as rich text");

    QTest::newRow("authored rich text says so") << Build([] {
        auto* label = new QLabel(QStringLiteral("<b>Bold</b> words"));
        // The same kind of markup passes once the format is set on purpose, so the fault is about
        // the guess and not about rich text as such.
        label->setTextFormat(Qt::RichText);
        return holding(label, {400, 40});
    }) << QString();

    // Only the width is too large: 1318 against 1280, while 700 is within 768. The dialog is
    // returned without a holder, so it stays a window of its own.
    QTest::newRow("dialog wider than the screen") << Build([] {
        auto* dialog = new QDialog;
        dialog->setObjectName(QStringLiteral("wideSheet"));
        dialog->resize(1318, 700);
        return static_cast<QWidget*>(dialog);
    }) << QStringLiteral("QDialog \"wideSheet\" is 1318x700, larger than the 1280x768");

    // No size is set. The minimum height of 900 inside the layout already exceeds 768. The exact
    // size depends on the layout's margins, so the expected part ends before the numbers.
    QTest::newRow("dialog whose layout cannot shrink enough") << Build([] {
        auto* dialog = new QDialog;
        dialog->setObjectName(QStringLiteral("tallSheet"));
        auto* column = new QVBoxLayout(dialog);
        auto* tall = new QWidget(dialog);
        tall->setMinimumSize(600, 900);
        column->addWidget(tall);
        return static_cast<QWidget*>(dialog);
    }) << QStringLiteral("QDialog \"tallSheet\" is");

    QTest::newRow("pushed past its parent's edge")
        << Build([] {
               // A layout squeezed below its minimum leaves the label its size but beyond the edge.
               auto* row = new QWidget;
               row->setObjectName(QStringLiteral("runnerRow"));
               auto* name =
                   named(new QLabel(QStringLiteral("a-very-long-runner-name-for-the-shop")),
                         QStringLiteral("runnerName"));
               name->setParent(row);
               // The label gets the width it asks for, so its own size cuts nothing.
               name->setGeometry(QRect(QPoint(0, 0), name->minimumSizeHint()));
               // The row is half as wide as the label: if the label asks for 240 pixels the row
               // has 120, and its edge falls in the middle of the name.
               row->resize(name->minimumSizeHint().width() / 2, 30);
               return row;
           })
        << QStringLiteral("QLabel \"runnerName\" cuts \"a-very-long-runner-name-for-the-shop\" "
                          "mid-letter without");

    // The counterpart of the row above: the name is shortened to about 60 pixels first and the row
    // is four pixels wider than the label, so its edge cuts nothing.
    QTest::newRow("elided within its parent") << Build([] {
        auto* row = new QWidget;
        auto* name = named(new QLabel, QStringLiteral("runnerName"));
        name->setParent(row);
        name->setText(name->fontMetrics().elidedText(QStringLiteral("a-very-long-runner-name"),
                                                     Qt::ElideRight, 60));
        name->setGeometry(QRect(QPoint(0, 0), name->minimumSizeHint()));
        row->resize(name->minimumSizeHint().width() + 4, 30);
        return row;
    }) << QString();

    QTest::newRow("wrapped word wider than its label") << Build([] {
        // Forty letters without a space leave word wrap no place to break, so the line runs past
        // 160 pixels.
        QLabel* label = named(new QLabel(u"Delete \u201C"_qs + QString(40, u'w') + u"\u201D?"_qs),
                              QStringLiteral("deleteTitle"));
        label->setWordWrap(true);
        label->resize(160, 300);
        // The height is what the label asks for at this width, which leaves the width as the only
        // thing wrong.
        return holding(label, {160, label->heightForWidth(160)});
    }) << QStringLiteral("QLabel \"deleteTitle\" cuts");

    QTest::newRow("button text cut") << Build([] {
        auto* button = new QPushButton(QStringLiteral("Continue with Apple"));
        button->setObjectName(QStringLiteral("appleButton"));
        return holding(button, {50, 30});
    }) << QStringLiteral("QPushButton \"appleButton\" cuts \"Continue with Apple\"");

    // The path fits easily into 200 pixels. The height of 12 is what squashes the field.
    QTest::newRow("text field squashed") << Build([] {
        auto* field = new QLineEdit(QStringLiteral("/api/health"));
        field->setObjectName(QStringLiteral("requestPath"));
        return holding(field, {200, 12});
    }) << QStringLiteral("QLineEdit \"requestPath\" is squashed");

    // The marks the activity and log lines carry draw on a plain desktop (with the emoji font the
    // setup installs); a character no font has draws as a box.
    QTest::newRow("activity marks draw") << Build([] {
        // U+FE0F after U+267B asks for the emoji form and draws nothing by itself, so it must not
        // be taken for a character without a font.
        return holding(named(new QLabel(u"\U0001F510 \U0001F511 \u267B\uFE0F \u26A1 \u2713 "
                                        "Backup done"_qs),
                             QStringLiteral("activityLine")),
                       {400, 40});
    }) << QString();
    // U+10FFFD is a private-use character that fonts normally have no glyph for. In a QString it
    // takes two UTF-16 units, and the fault has to name the one character they form.
    QTest::newRow("character without a font") << Build([] {
        return holding(named(new QLabel(u"Runner \U0010FFFD"_qs), QStringLiteral("activityLine")),
                       {400, 40});
    }) << QStringLiteral("QLabel \"activityLine\" draws a box for U+10FFFD");

    // Larger than 1280 by 768 both ways, yet no fault, because it is a plain QWidget. The rows
    // that break the size limit are QDialogs.
    QTest::newRow("a bare test widget is no window") << Build([] {
        auto* page = new QWidget;
        page->resize(1440, 900);
        return page;
    }) << QString();
}

void TestScreenCheck::findsAndNames()
{
    QFETCH(Build, build);
    QFETCH(QString, expected);
    // Owns the built screen, so every way out of this function deletes it, failed checks included.
    std::unique_ptr<QWidget> screen(build());
    const QStringList faults = testsupport::screenFaults(*screen);
    if (expected.isEmpty()) {
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        return;
    }
    // Exactly one fault, so each row must have a single thing wrong with it. A second fault fails
    // the row even if the expected one is there.
    QCOMPARE(faults.size(), 1);
    QVERIFY2(faults.front().contains(expected), qPrintable(faults.front()));
}

void TestScreenCheck::hiddenWidgetsAreNotLookedAt()
{
    // What the user cannot see is no fault: a hidden cut label, a hidden placeholder.
    auto* label = named(new QLabel(longText), QStringLiteral("hiddenLabel"));
    std::unique_ptr<QWidget> screen(holding(label, {40, 10}));
    auto* symbol = new SymbolView(QStringLiteral("no.such.symbol"), Qt::black, 16, screen.get());
    // Counted while both widgets still take part. Without this, the empty list at the end could
    // also mean that the screen had no faults to begin with.
    QCOMPARE(testsupport::screenFaults(*screen).size(), 2);
    // Neither widget had been shown by this test before, yet both were counted above. It is the
    // explicit hide() that takes them out.
    label->hide();
    symbol->hide();
    QVERIFY(testsupport::screenFaults(*screen).isEmpty());
}

void TestScreenCheck::failsTheRunningTest()
{
    // The check fails the test it runs in; the expected failure keeps this one passing.
    std::unique_ptr<QWidget> screen(holding(
        named(new QLabel(QStringLiteral("Landing page (served at /)")), QStringLiteral("landing")),
        {60, 30}));
    // Applies to the next check that runs, so it must stand directly before verifyScreen().
    // Continue lets the function go on to look at the returned value, and if that next check
    // passed, the test would fail for an unexpected pass.
    QEXPECT_FAIL("", "the screen has a clipped label", Continue);
    const bool passed = testsupport::verifyScreen(*screen, __FILE__, __LINE__);
    QVERIFY(!passed);
}

// Unlike the guiless variant this creates a QApplication, which widgets need.
QTEST_MAIN(TestScreenCheck)
#include "tst_screencheck.moc"
