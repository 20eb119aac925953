/*
 * Draws the test commands of a Runner as rows and takes a press on Run through to a started test.
 * A change of the commands or inputs deletes all rows and makes them anew, while a change of the
 * runs only refreshes the buttons and verdicts in the rows there are. Both rely on one rule: a
 * row's position in the list is the index of its command. A command that still needs confirming
 * goes through a dialog first, and the answer is matched against the current list before anything
 * starts. The verdict box, the button pair and the command label are pieces the rows are put
 * together from.
 */
#include "TestsSection.h"

#include "TestCommandConfirmation.h"

#include "core/VisibleText.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/TestsState.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor passGreen = ViewStyle::green();
const QColor checkOrange = ViewStyle::orange();

QFont monospaced(qreal factor = 1.0)
{
    QFont font = ViewStyle::fixedDigitsFont();
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// The first `maxLines` lines of `text` (any line break counts), each with its control and
// reordering characters written out, and "…" when lines were left out.
QString firstLines(const QString& text, int maxLines)
{
    // Splits before writing characters out, so the limit counts real lines. With a limit of 4, six
    // lines give the first four with "…" right after the fourth; three lines come back without a
    // mark.
    const QStringList lines = core::textLines(text);
    QStringList shown;
    for (const QString& line : lines.mid(0, maxLines))
        shown.append(core::visibleText(line));
    return shown.join(u'\n') + (lines.size() > maxLines ? QStringLiteral("…") : QString());
}

} // namespace

QLabel* makeCommandLabel(const QString& command, int maxLines, QWidget* parent,
                         bool firstLineOnly)
{
    // About a line's worth of characters per line; the middle goes when it is longer.
    const qsizetype limit = qsizetype(maxLines) * 70;
    // Counted on the whole command, before anything is shortened, so the "…" for further lines is
    // right even when the first line is cut.
    const QStringList lines = core::textLines(command);
    QString shown = firstLineOnly ? lines.first() : command;
    // Three lines allow 210 characters. A text of 300 keeps its first 104 and last 105, which with
    // the "…" makes 210 again. The cut comes before control characters are written out, so the
    // final text can be somewhat longer than the limit.
    if (shown.size() > limit)
        shown = shown.left(limit / 2 - 1) + u'…' + shown.right(limit / 2);
    if (firstLineOnly)
        shown = core::visibleText(shown) + (lines.size() > 1 ? QStringLiteral("…") : QString());
    else
        shown = firstLines(shown, maxLines);
    auto* label = new QLabel(shown, parent);
    label->setFont(monospaced(0.9));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setToolTip(command);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// The pass symbol is only a starting value: symbol, verdict and colour are all set by `setRun`,
// which has to be called before the box is shown. The output stays hidden until a run brings some.
TestVerdictBox::TestVerdictBox(bool showOutput, QWidget* parent)
    : QFrame(parent)
    , m_showOutput(showOutput)
    , m_symbol(new SymbolView(QStringLiteral("checkmark.circle.fill"), passGreen, 14, this))
    , m_verdict(new QLabel(this))
    , m_output(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(m_symbol);
    m_verdict->setObjectName(QStringLiteral("verdict"));
    m_verdict->setFont(ViewStyle::caption2BoldFont());
    line->addWidget(m_verdict);
    line->addStretch();
    layout->addLayout(line);
    m_output->setObjectName(QStringLiteral("output"));
    m_output->setFont(monospaced(0.85));
    m_output->setTextFormat(Qt::PlainText);
    m_output->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_output->setWordWrap(true);
    ViewStyle::setTextColor(m_output, ViewStyle::secondaryColor(this));
    layout->addWidget(m_output);
    m_output->hide();
}

void TestVerdictBox::setRun(const TestRun& run)
{
    // Only a pass turns green; every other verdict asks the user to look at the result.
    m_pass = run.verdict == RunnerTest::Verdict::pass;
    m_symbol->setSymbol(m_pass ? QStringLiteral("checkmark.circle.fill")
                               : QStringLiteral("exclamationmark.triangle.fill"),
                        m_pass ? passGreen : checkOrange);
    m_verdict->setText(m_pass ? QStringLiteral("PASS") : QStringLiteral("check the result"));
    ViewStyle::setTextColor(m_verdict, m_pass ? passGreen : checkOrange);
    m_output->setText(firstLines(run.output, 4));
    // The tooltip keeps the output whole while the label has four lines of it, and `outputText`
    // reads it back from there.
    m_output->setToolTip(run.output);
    m_output->setVisible(m_showOutput && !run.output.isEmpty());
    // The background is painted from `m_pass`, so the whole box needs a repaint and not just the
    // labels that changed.
    update();
}

QString TestVerdictBox::verdictText() const
{
    return m_verdict->text();
}

QString TestVerdictBox::outputText() const
{
    // Asks for visibility relative to this box, so the answer is right even while the box or its
    // window is hidden. A box made without output, or a run that printed nothing, gives an empty
    // string.
    return m_output->isVisibleTo(this) ? m_output->toolTip() : QString();
}

void TestVerdictBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_pass ? passGreen : checkOrange;
    fill.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    QFrame::paintEvent(event);
}

TestRunButtons::TestRunButtons(const QString& objectPrefix, QWidget* parent)
    : QWidget(parent)
    , m_copy(new QPushButton(this))
    , m_run(new QPushButton(QStringLiteral("Run"), this))
    , m_busy(new QProgressBar(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_copy->setObjectName(objectPrefix + QStringLiteral("-copy"));
    m_copy->setIcon(
        SymbolView::icon(QStringLiteral("doc.on.doc"), palette().color(QPalette::ButtonText)));
    m_copy->setToolTip(QStringLiteral("Copy"));
    m_copy->setAccessibleName(QStringLiteral("Copy"));
    m_run->setObjectName(objectPrefix + QStringLiteral("-run"));
    m_run->setDefault(true); // prominent
    m_run->setAutoDefault(false);
    // The member is declared as a plain QWidget, but the constructor has just created it as a
    // progress bar, so the cast holds.
    auto* busy = static_cast<QProgressBar*>(m_busy);
    busy->setObjectName(objectPrefix + QStringLiteral("-running"));
    // An empty range makes the bar indeterminate: a command gives no measure of its progress.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    // Measured while the button still says "Run". The bar then keeps the column at that width when
    // `setRunning` empties the button's text.
    busy->setFixedSize(m_run->sizeHint().width(), 8);
    busy->hide();
    layout->addWidget(m_copy);
    layout->addWidget(m_run);
    layout->addWidget(m_busy);
    layout->addStretch();
    // Reads the command at the moment of the click, so a later `setCommand` counts, and copies it
    // whole rather than as the shortened label shows it.
    connect(m_copy, &QPushButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_command);
    });
    connect(m_run, &QPushButton::clicked, this, &TestRunButtons::runRequested);
}

void TestRunButtons::setRunning(bool running)
{
    // A disabled button keeps the same command from being started twice. It stays in place without
    // its text, and the bar appears below it.
    m_run->setEnabled(!running);
    m_run->setText(running ? QString() : QStringLiteral("Run"));
    m_busy->setVisible(running);
}

// Keeps references to the editor and to its tests state, so both must outlive the section. The
// signals only report later changes, hence the first `rebuild` at the end.
TestsSection::TestsSection(ConfigEditor& editor, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_state(editor.part<TestsState>())
    , m_rows(new QVBoxLayout)
{
    setObjectName(QStringLiteral("tests-section"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new SymbolView(QStringLiteral("checklist"),
                                    palette().color(QPalette::WindowText), 16, this));
    auto* heading = new QLabel(QStringLiteral("Test this Runner"), this);
    heading->setObjectName(QStringLiteral("tests-title"));
    heading->setFont(ViewStyle::headlineFont());
    title->addWidget(heading);
    title->addStretch();
    layout->addLayout(title);
    auto* note = ViewStyle::makeCaption(
        QStringLiteral("Checks that prove it works — run against your live URL."), this);
    note->setObjectName(QStringLiteral("tests-note"));
    layout->addWidget(note);
    m_rows->setSpacing(12);
    layout->addLayout(m_rows);
    layout->addStretch();

    connect(&m_editor, &ConfigEditor::testCommandsChanged, this, &TestsSection::rebuild);
    connect(&m_editor, &ConfigEditor::inputsChanged, this, &TestsSection::rebuild);
    connect(&m_state, &TestsState::testRunsChanged, this, &TestsSection::drawRuns);
    rebuild();
}

TestCommandConfirmation* TestsSection::confirmation() const
{
    return m_confirmation;
}

// Starts from nothing each time instead of comparing old and new commands. Deleting a row also
// takes it out of the layout and removes its children and their connections, so no button with an
// outdated index is left.
void TestsSection::rebuild()
{
    for (QWidget* row : std::as_const(m_rowWidgets))
        delete row;
    m_rowWidgets.clear();
    // When the section is not shown the row list stays empty, and a later `drawRuns` has nothing
    // to do.
    setVisible(m_state.isShown());
    if (!m_state.isShown())
        return;
    const QList<TestCommand>& commands = m_editor.testCommands();
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const TestCommand& test = commands.at(i);
        const QString prefix = QStringLiteral("tests-row-") + QString::number(i);
        auto* row = new QWidget(this);
        row->setObjectName(prefix);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        // Titles count from 1 and object names from 0: the first row is "1 · …" and "tests-row-0".
        auto* title = new QLabel(QString::number(i + 1) + QStringLiteral(" · ") + test.label, row);
        title->setObjectName(prefix + QStringLiteral("-title"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(ViewStyle::headlineFont());
        rowLayout->addWidget(title);
        if (test.why) {
            auto* why = new QLabel(*test.why, row);
            why->setObjectName(prefix + QStringLiteral("-why"));
            why->setTextFormat(Qt::PlainText);
            why->setWordWrap(true);
            ViewStyle::setTextColor(why, ViewStyle::secondaryColor(this));
            rowLayout->addWidget(why);
        }
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        const QString command = m_state.command(i);
        // Its first line: a command that goes on over more lines is marked "…" rather than
        // looking like one long line wrapped (the whole command is shown before it first runs).
        QLabel* commandLabel = makeCommandLabel(command, 3, row, true);
        commandLabel->setObjectName(prefix + QStringLiteral("-command"));
        line->addWidget(commandLabel, 1);
        auto* buttons = new TestRunButtons(prefix, row);
        // The buttons get the whole command, although the label beside them shows just its first
        // line.
        buttons->setCommand(command);
        // The index may be captured because a changed command list replaces the rows together with
        // these connections.
        connect(buttons, &TestRunButtons::runRequested, this, [this, i] { requestRun(i); });
        line->addWidget(buttons, 0, Qt::AlignTop);
        rowLayout->addLayout(line);
        auto* verdict = new TestVerdictBox(true, row);
        verdict->setObjectName(prefix + QStringLiteral("-result"));
        rowLayout->addWidget(verdict);
        m_rows->addWidget(row);
        row->show(); // made after the section may be on screen
        m_rowWidgets.append(row);
    }
    // New rows know nothing of earlier runs, so the state of each run is put back here.
    drawRuns();
}

// A row has three states. Without a run, Run is ready and no verdict shows; during a run the bar
// shows and an earlier verdict is hidden; after it the verdict appears and Run is ready again.
void TestsSection::drawRuns()
{
    for (qsizetype i = 0; i < m_rowWidgets.size(); ++i) {
        QWidget* row = m_rowWidgets.at(i);
        const std::optional<TestRun> run = m_state.run(i);
        const bool running = run && run->running;
        if (auto* buttons = row->findChild<TestRunButtons*>())
            buttons->setRunning(running);
        if (auto* verdict = row->findChild<TestVerdictBox*>()) {
            verdict->setVisible(run && !running);
            if (run && !running)
                verdict->setRun(*run);
        }
    }
}

// A command that needs no confirmation starts at once. Otherwise this opens the dialog and returns
// without waiting, and the run starts from the dialog's signal.
void TestsSection::requestRun(qsizetype index)
{
    if (!m_state.needsConfirmation(index)) {
        m_state.runTest(index);
        return;
    }
    // One confirmation at a time: a further request is dropped while a dialog is up.
    if (m_confirmation)
        return;
    // Commands come from the Runner's configuration file, which a template or a repository
    // may have written: the user sees the whole command before it first runs here.
    const QString command = m_state.command(index);
    // Remembers the test by its id, since the index may point to another command by the time the
    // user answers.
    const QString id = TestsState::testId(m_editor.testCommands(), index);
    auto* box = new TestCommandConfirmation(command, this);
    // The dialog deletes itself once closed; the member is a QPointer and so never dangles.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Covers every way of closing, Cancel and the window's close button included.
    connect(box, &QDialog::finished, this, [this] { m_confirmation = nullptr; });
    connect(box, &TestCommandConfirmation::runRequested, this, [this, box, id] {
        // Cleared before the run starts, so whoever reacts to the run's change no longer finds a
        // confirmation up.
        m_confirmation = nullptr;
        // The list may have been read again meanwhile: run the command that was shown.
        const QList<TestCommand>& commands = m_editor.testCommands();
        for (qsizetype i = 0; i < commands.size(); ++i) {
            // Both the id and the text must match. If the shown test moved from index 2 to 1, it
            // runs as 1; if its command was edited meanwhile, nothing matches and nothing runs.
            if (TestsState::testId(commands, i) == id && m_state.command(i) == box->command()) {
                // Confirmed first, so that the test already counts as seen when it starts. The
                // return after it keeps a second match from running as well.
                m_state.confirm(i);
                m_state.runTest(i);
                return;
            }
        }
    });
    m_confirmation = box;
    box->open();
}
