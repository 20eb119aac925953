/*
 * Lists the Runner's reserved public ports as rows with a reachability test, and offers a form to
 * reserve another. The form keeps its values in ReservedPortsState: user input is written there,
 * and its formChanged runs drawForm, which copies the state back into the widgets with their
 * signals blocked. Rows are rebuilt from the editor's port list, while drawRuns updates the test
 * buttons and verdicts of rows that already exist. Because runs are held by the state and not by
 * the rows, a result can be shown again after a rebuild.
 */
#include "ReservedPortsSection.h"

#include "TestsSection.h"

#include "runner-detail/ConfigEditor.h"
#include "runner-detail/ReservedPortsState.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "core/Detach.h"
#include "templates/RunnerTest.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

// The section keeps references to the editor and to its state part, so both must outlive it. The
// form's controls take m_form as their parent, and members are initialised in the order of their
// declaration, not of this list, so m_form has to be declared ahead of them.
ReservedPortsSection::ReservedPortsSection(ConfigEditor& editor, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_state(editor.part<ReservedPortsState>())
    , m_emptyNote(ViewStyle::makeCaption(
          QStringLiteral("No public TCP/UDP address yet. Reserve one to reach this Runner "
                         "directly — needed for protocols like MongoDB or Minecraft that don't "
                         "speak HTTP."),
          this))
    , m_rows(new QVBoxLayout)
    , m_rawNote(ViewStyle::makeCaption(QStringLiteral("Raw TCP/UDP traffic bypasses the HTTPS "
                                                      "proxy — connect directly to the address "
                                                      "shown."),
                                       this))
    , m_reserveButton(new QPushButton(QStringLiteral("Reserve a port"), this))
    , m_form(new QFrame(this))
    , m_portText(new QLabel(m_form))
    , m_portPicker(new QComboBox(m_form))
    , m_tcp(new QPushButton(QStringLiteral("TCP"), m_form))
    , m_udp(new QPushButton(QStringLiteral("UDP"), m_form))
    , m_label(new QLineEdit(m_form))
    , m_error(new QLabel(m_form))
    , m_submit(new QPushButton(QStringLiteral("Reserve"), m_form))
    , m_submitBusy(new QProgressBar(m_form))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), m_form))
{
    setObjectName(QStringLiteral("ports-section"));
    m_error->setTextFormat(Qt::PlainText); // the account service's words
    m_portText->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel* heading = ViewStyle::makeSectionHeader(QStringLiteral("Reserved Ports"), this);
    heading->setObjectName(QStringLiteral("ports-heading"));
    layout->addWidget(heading);
    m_emptyNote->setObjectName(QStringLiteral("ports-empty-note"));
    m_emptyNote->setWordWrap(true);
    layout->addWidget(m_emptyNote);
    m_rows->setSpacing(10);
    // Rows are added to this inner layout, which keeps them between the empty note and the raw
    // traffic note however often they are rebuilt.
    layout->addLayout(m_rows);
    m_rawNote->setObjectName(QStringLiteral("ports-raw-note"));
    m_rawNote->setWordWrap(true);
    layout->addWidget(m_rawNote);

    m_reserveButton->setObjectName(QStringLiteral("ports-reserve"));
    m_reserveButton->setIcon(
        SymbolView::icon(QStringLiteral("plus.circle"), palette().color(QPalette::ButtonText)));
    layout->addWidget(m_reserveButton, 0, Qt::AlignLeft);

    // The form, in a faintly tinted box.
    m_form->setObjectName(QStringLiteral("ports-form"));
    // A plain child widget does not paint its Window colour by itself; without this the tint set
    // below would not show.
    m_form->setAutoFillBackground(true);
    QPalette tinted = m_form->palette();
    QColor fill = tinted.color(QPalette::Highlight);
    // The highlight colour at 6 percent opacity, so the background shows through and the text
    // keeps its contrast.
    fill.setAlphaF(0.06f);
    tinted.setColor(QPalette::Window, fill);
    m_form->setPalette(tinted);
    auto* formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(10, 10, 10, 10);
    formLayout->setSpacing(8);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_portText->setObjectName(QStringLiteral("ports-form-port-text"));
    ViewStyle::setTextColor(m_portText, ViewStyle::secondaryColor(this));
    first->addWidget(m_portText);
    m_portPicker->setObjectName(QStringLiteral("ports-form-port"));
    m_portPicker->setFixedWidth(220);
    m_portPicker->setToolTip(QStringLiteral("Port"));
    first->addWidget(m_portPicker);
    auto* protocols = new QButtonGroup(m_form);
    // Exclusive, so checking one protocol releases the other.
    protocols->setExclusive(true);
    for (QPushButton* choice : {m_tcp, m_udp}) {
        choice->setCheckable(true);
        protocols->addButton(choice);
        first->addWidget(choice);
    }
    first->setSpacing(8);
    m_tcp->setObjectName(QStringLiteral("ports-form-tcp"));
    m_udp->setObjectName(QStringLiteral("ports-form-udp"));
    m_label->setObjectName(QStringLiteral("ports-form-label"));
    m_label->setPlaceholderText(QStringLiteral("Label (optional)"));
    first->addWidget(m_label, 1);
    formLayout->addLayout(first);
    m_error->setObjectName(QStringLiteral("ports-form-error"));
    m_error->setWordWrap(true);
    m_error->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(m_error, ViewStyle::failureRed());
    formLayout->addWidget(m_error);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    m_submit->setObjectName(QStringLiteral("ports-form-submit"));
    m_submit->setDefault(true); // prominent
    m_submit->setAutoDefault(false);
    m_submitBusy->setObjectName(QStringLiteral("ports-form-submitting"));
    // An empty range makes the bar a busy indicator with no percentage.
    m_submitBusy->setRange(0, 0);
    m_submitBusy->setTextVisible(false);
    // As wide as the submit button it takes turns with, so Cancel does not jump sideways when a
    // reservation starts.
    m_submitBusy->setFixedSize(m_submit->sizeHint().width(), 8);
    m_cancel->setObjectName(QStringLiteral("ports-form-cancel"));
    second->addWidget(m_submit);
    second->addWidget(m_submitBusy);
    second->addWidget(m_cancel);
    second->addStretch();
    formLayout->addLayout(second);
    layout->addWidget(m_form);
    layout->addStretch();

    connect(m_reserveButton, &QPushButton::clicked, this, [this] { m_state.openForm(); });
    // Index -1 means that nothing is selected. It is skipped, because the data of a missing item
    // would turn into port 0 and replace the selection in the state.
    connect(m_portPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_state.setReservePortSelection(m_portPicker->itemData(index).toLongLong());
    });
    // A switch of protocol makes both buttons emit toggled, one on and one off. Acting on the
    // checked one alone writes the state once.
    connect(m_tcp, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            m_state.setReservePortProto(QStringLiteral("tcp"));
    });
    connect(m_udp, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            m_state.setReservePortProto(QStringLiteral("udp"));
    });
    // textEdited comes from typing and not from setText, so the label set by drawForm is not
    // reported as user input.
    connect(m_label, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setReservePortLabel(text); });
    // The submission is a coroutine that runs on after the click. Its progress and its error are
    // not returned here; drawForm reads them from the state.
    connect(m_submit, &QPushButton::clicked, this,
            [this] { core::detach(m_state.submitReservePort(), "port reservation"); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.cancelForm(); });

    connect(&m_editor, &ConfigEditor::reservedPortsChanged, this,
            &ReservedPortsSection::rebuildRows);
    connect(&m_editor, &ConfigEditor::inputsChanged, this, &ReservedPortsSection::drawForm);
    // A change of the bucket or of its extra ports refills the picker, as either may alter the
    // ports on offer.
    connect(&m_editor, &ConfigEditor::bucketChanged, this,
            &ReservedPortsSection::rebuildPortChoice);
    connect(&m_editor, &ConfigEditor::runnerExtraPortsChanged, this,
            &ReservedPortsSection::rebuildPortChoice);
    connect(&m_state, &ReservedPortsState::formChanged, this, &ReservedPortsSection::drawForm);
    connect(&m_state, &ReservedPortsState::reservedPortTestRunsChanged, this,
            &ReservedPortsSection::drawRuns);
    // The picker is filled first, because drawForm can find the selected port only among items
    // that exist. Both calls end in drawForm, so the form needs no draw of its own here.
    rebuildPortChoice();
    rebuildRows();
}

// Throws all rows away and makes them anew in the order of the editor's list. Pointers to earlier
// rows are invalid afterwards.
void ReservedPortsSection::rebuildRows()
{
    // Deleting a row also removes it from m_rows and ends the connections of its test buttons.
    for (QWidget* row : std::as_const(m_rowWidgets))
        delete row;
    m_rowWidgets.clear();
    for (const RunnerReservedPort& reserved : m_editor.reservedPorts()) {
        QWidget* row = makeRow(reserved);
        m_rows->addWidget(row);
        row->show(); // made after the section may be on screen
        m_rowWidgets.append(row);
    }
    // New rows start with a hidden verdict, so the runs kept in the state have to be applied to
    // them again.
    drawRuns();
    drawForm();
}

// Builds one row: symbol, title and address, then a note if the entry is invalid, then the test if
// there is one. The caller puts it into the layout and shows it.
QWidget* ReservedPortsSection::makeRow(const RunnerReservedPort& reserved)
{
    // The base of the object names in the row: port 30022 gives ports-row-30022 and, for its
    // address, ports-row-30022-address.
    const QString prefix = QStringLiteral("ports-row-") + QString::number(reserved.port);
    auto* row = new QWidget(this);
    row->setObjectName(prefix);
    // drawRuns reads this property to find the test run that belongs to the row, so it must hold
    // the same port number the state files runs under.
    row->setProperty("publicPort", reserved.port);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // An exact comparison: any name other than lower-case udp gets the TCP arrows.
    const bool udp = reserved.protocolName == u"udp";
    auto* symbol = new SymbolView(udp ? QStringLiteral("arrow.triangle.swap")
                                      : QStringLiteral("arrow.left.arrow.right"),
                                  palette().color(QPalette::WindowText), 14, row);
    symbol->setObjectName(prefix + QStringLiteral("-symbol"));
    line->addWidget(symbol);
    // A port without a label is titled by its protocol, so tcp is shown as TCP.
    auto* title = new QLabel(reserved.label.value_or(reserved.protocolName.toUpper()), row);
    title->setObjectName(prefix + QStringLiteral("-label"));
    title->setTextFormat(Qt::PlainText);
    line->addWidget(title);
    auto* address = new QLabel(row);
    address->setObjectName(prefix + QStringLiteral("-address"));
    address->setFont(ViewStyle::fixedDigitsFont());
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The form with alpha, since the secondary colour may be partly transparent and goes into the
    // style attribute below.
    const QString secondary = ViewStyle::secondaryColor(this).name(QColor::HexArgb);
    const QString portText = u':' + QString::number(reserved.port);
    // An entry of the file that cannot be an address is shown as the file holds it, marked
    // invalid, never as a usable address.
    const std::optional<QString> problem = RunnerTest::reservedPortProblem(reserved);
    if (problem) {
        address->setTextFormat(Qt::PlainText);
        address->setText(reserved.publicIp.value_or(QString()) + portText);
        ViewStyle::setTextColor(address, ViewStyle::secondaryColor(this));
    } else if (reserved.publicIp) {
        // The one case that needs rich text, for a bold address with a paler port. The address is
        // escaped because it comes from outside the program and would otherwise be read as markup.
        address->setTextFormat(Qt::RichText);
        address->setText(u"<b>" + reserved.publicIp->toHtmlEscaped() + u"</b><span style=\"color:" +
                         secondary + u"\">" + portText + u"</span>");
    } else {
        // No address and no problem reported: the port stands alone, such as :30022.
        address->setTextFormat(Qt::PlainText);
        address->setText(portText);
        ViewStyle::setTextColor(address, ViewStyle::secondaryColor(this));
    }
    line->addWidget(address);
    line->addStretch();
    layout->addLayout(line);
    if (problem) {
        auto* invalid = new QLabel(u"Invalid entry of " + ConfigEditor::configFileName +
                                       u" — not tested: " + *problem,
                                   row);
        invalid->setObjectName(prefix + QStringLiteral("-invalid"));
        invalid->setTextFormat(Qt::PlainText);
        invalid->setWordWrap(true);
        invalid->setFont(ViewStyle::captionFont());
        ViewStyle::setTextColor(invalid, ViewStyle::failureRed());
        layout->addWidget(invalid);
    }

    // Not each port has a test. Without one the row has no command, buttons or verdict, and
    // drawRuns allows for that by looking them up.
    if (const std::optional<TestCommand> test = RunnerTest::reachabilityTest(reserved)) {
        auto* testLine = new QHBoxLayout;
        testLine->setSpacing(8);
        QLabel* command = makeCommandLabel(test->command, 2, row);
        command->setObjectName(prefix + QStringLiteral("-command"));
        testLine->addWidget(command, 1);
        auto* buttons = new TestRunButtons(prefix, row);
        buttons->setCommand(test->command);
        // The port is captured by value, as the reference belongs to the list walked in
        // rebuildRows and may be gone by the time of the click.
        connect(buttons, &TestRunButtons::runRequested, this,
                [this, reserved] { m_state.runReservedPortTest(reserved); });
        testLine->addWidget(buttons, 0, Qt::AlignTop);
        layout->addLayout(testLine);
        auto* verdict = new TestVerdictBox(false, row);
        verdict->setObjectName(prefix + QStringLiteral("-result"));
        // Hidden until drawRuns finds a finished run for this port.
        verdict->hide();
        layout->addWidget(verdict);
    }
    return row;
}

// Applies the stored runs to the rows. No run means idle buttons and no verdict, a running one
// busy buttons and no verdict, a finished one idle buttons and its verdict.
void ReservedPortsSection::drawRuns()
{
    for (QWidget* row : std::as_const(m_rowWidgets)) {
        const std::optional<TestRun> run = m_state.run(row->property("publicPort").toLongLong());
        const bool running = run && run->running;
        if (auto* buttons = row->findChild<TestRunButtons*>())
            buttons->setRunning(running);
        if (auto* verdict = row->findChild<TestVerdictBox*>()) {
            // This also hides the verdict of an earlier run while a new one is going, so an old
            // result is not taken for the new one.
            verdict->setVisible(run && !running);
            if (run && !running)
                verdict->setRun(*run);
        }
    }
}

void ReservedPortsSection::rebuildPortChoice()
{
    // Clearing the box and adding the first item both change the current index. Unblocked, that
    // would overwrite the port chosen in the state with the first option.
    const QSignalBlocker blocker(m_portPicker);
    m_portPicker->clear();
    // The port goes in as item data, which is what the selection handler reads and findData
    // searches.
    for (const RunnerPortOption& option : m_state.portOptions())
        m_portPicker->addItem(option.label, option.port);
    // Selects the state's port again among the new items. The blocker inside drawForm restores the
    // blocked state it found, so nesting the two is fine.
    drawForm();
}

// Copies the whole form state into the widgets. It can run at any time and as often as needed,
// because nothing it sets is reported back to the state.
void ReservedPortsSection::drawForm()
{
    const bool empty = m_editor.reservedPorts().isEmpty();
    const bool formShown = m_state.showReservePortForm();
    // The empty note invites the user to reserve a port, so it gives way once the form is open.
    m_emptyNote->setVisible(empty && !formShown);
    m_rawNote->setVisible(!empty);

    m_reserveButton->setVisible(!formShown);
    m_reserveButton->setEnabled(m_state.canReserve());
    m_reserveButton->setToolTip(
        m_editor.inputs().velmoraConnected
            ? QString()
            : QStringLiteral("Connect Velmora first — a reservation needs a linked account to "
                             "allocate the public address."));
    m_form->setVisible(formShown);

    const QList<RunnerPortOption> options = m_state.portOptions();
    // A choice needs at least two ports; a single one is shown as plain text in place of the
    // picker.
    const bool picker = options.size() >= 2;
    m_portPicker->setVisible(picker);
    m_portText->setVisible(!picker);
    // Set even while the picker is shown and the text is hidden. first() needs a list with at
    // least one option.
    m_portText->setText(options.first().label);
    {
        const QSignalBlocker blocker(m_portPicker);
        const int index = m_state.reservePortSelection()
                              ? m_portPicker->findData(*m_state.reservePortSelection())
                              : -1;
        // With no selection, or with a port that is not among the items, the index is -1 and the
        // picker shows no choice. The state keeps its value, as the signal is blocked.
        m_portPicker->setCurrentIndex(index);
    }
    {
        // Both buttons are blocked, because checking one makes the group release the other, which
        // would emit too.
        const QSignalBlocker tcp(m_tcp);
        const QSignalBlocker udp(m_udp);
        const bool isUdp = m_state.reservePortProto() == u"udp";
        m_udp->setChecked(isUdp);
        // An exclusive group refuses to uncheck its checked button directly. Going from UDP to
        // TCP, the line above has no effect and this one makes the switch.
        m_tcp->setChecked(!isUdp);
    }
    // setText moves the cursor to the end and drops the undo history. While the user types, the
    // text already equals the state and must be left alone.
    if (m_label->text() != m_state.reservePortLabel()) {
        const QSignalBlocker blocker(m_label);
        m_label->setText(m_state.reservePortLabel());
    }
    m_error->setVisible(m_state.reservePortError().has_value());
    m_error->setText(m_state.reservePortError().value_or(QString()));
    const bool reserving = m_state.reservingPort();
    m_submit->setVisible(!reserving);
    m_submitBusy->setVisible(reserving);
    // Needs a selected port as well, so an open form without a choice cannot be submitted.
    m_submit->setEnabled(!reserving && m_state.reservePortSelection().has_value());
    // Cancel is locked while a reservation runs, so the form stays open until the outcome is
    // known.
    m_cancel->setEnabled(!reserving);
}
