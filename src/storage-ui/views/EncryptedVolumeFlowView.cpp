/*
 * Drives a three-page sheet around one redraw method. Button clicks, typed text and the creation
 * model's signals change some state and end in refresh(), which works out the footer buttons and
 * messages again from that state. The pages are built once in the constructor and showStep() picks
 * the one on view. An encrypted run goes through startCreation() and finishCreation() to answer(),
 * while the unencrypted choice goes from Continue straight to answer(). Closing the sheet ends
 * there too, so a single method lets the result out. The coroutines hold the sheet through a
 * QPointer, because it can be destroyed while they wait.
 */
#include "EncryptedVolumeFlowView.h"

#include "StorageViewParts.h"

#include "core/AtomicFile.h"
#include "core/CancelToken.h"
#include "core/Detach.h"
#include "core/PhraseText.h"
#include "core/Sleeper.h"
#include "storage/EncryptedSpaceCreation.h"
#include "storage/EncryptedVolume.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

using storage::RecoveryPhrase;

namespace {

using StorageViewParts::orange;

// Wrapping matters because the sheet has a fixed width: a long sentence has to grow downwards. The
// object name is optional and is left unset when empty.
QLabel* wrapped(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = ViewParts::plainLabel(text, parent);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

} // namespace

// The creation model and the sleeper are kept as references and not owned. The pages and the
// footer are built before anything calls refresh(), since that method uses the footer buttons and
// the creating page's widgets without null checks.
EncryptedVolumeFlowView::EncryptedVolumeFlowView(storage::RunnerStorage::VolumeFacts volume,
                                                 storage::EncryptedSpaceCreation& creation,
                                                 core::Sleeper& sleeper, RecoveryPhrase phrase,
                                                 QWidget* parent)
    : QDialog(parent)
    , m_volume(std::move(volume))
    , m_creation(creation)
    , m_sleeper(sleeper)
    , m_phrase(std::move(phrase))
{
    setObjectName(QStringLiteral("EncryptedVolumeFlowView"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(540, 560);
    // Has to be drawn before phraseStep() runs, because that page writes the challenged word
    // numbers into its prompt and placeholders. The same positions are used later by
    // confirmationPasses().
    m_challenge = m_phrase.confirmationChallenge();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("flowTitle"));
    m_title->setTextFormat(Qt::PlainText);
    StorageViewParts::addSheetHeader(this, column, m_title);
    m_steps = new QStackedWidget(this);
    // The pages must be added in the order of the Step enum: showStep() casts the step to an int
    // and uses it as the stack index, so protect is 0, phrase is 1 and creating is 2.
    m_steps->addWidget(protectStep());
    m_steps->addWidget(phraseStep());
    m_steps->addWidget(creatingStep());
    column->addWidget(m_steps, 1);
    column->addWidget(StorageViewParts::divider(this));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(10);
    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QPushButton::clicked, this, [this] { showStep(Step::protect); });
    footer->addWidget(m_back);
    footer->addStretch(1);
    m_continue = new QPushButton(this);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->setDefault(true);
    // The encrypted choice moves on to the phrase page. The other one answers at once with the
    // target path on the plain disk, so the creation model is never started for it.
    connect(m_continue, &QPushButton::clicked, this, [this] {
        if (m_encrypt)
            showStep(Step::phrase);
        else
            answer(storage::RunnerStorage::targetPath(m_volume.path));
    });
    footer->addWidget(m_continue);
    m_create = new QPushButton(QStringLiteral("Create protected space"), this);
    m_create->setObjectName(QStringLiteral("createButton"));
    // The page changes first, so the progress text is already on view when the model begins to
    // report steps. The generated phrase is passed as a copy, and m_phrase stays as it was.
    connect(m_create, &QPushButton::clicked, this, [this] {
        showStep(Step::creating);
        startCreation(m_phrase);
    });
    footer->addWidget(m_create);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeAfterFailure"));
    // reject() is virtual, so this click reaches the override below and goes through answer(),
    // even though the connection names QDialog.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_close);
    column->addLayout(footer);

    // All three signals lead to the same refresh(), which reads the model's whole state again. The
    // order in which title, error and running flag change therefore does not matter to the final
    // display.
    connect(&m_creation, &storage::EncryptedSpaceCreation::stepTitleChanged, this,
            &EncryptedVolumeFlowView::refresh);
    connect(&m_creation, &storage::EncryptedSpaceCreation::flowErrorChanged, this,
            &EncryptedVolumeFlowView::refresh);
    connect(&m_creation, &storage::EncryptedSpaceCreation::creatingChanged, this,
            &EncryptedVolumeFlowView::refresh);
    // Comes last, as it calls refresh() and needs every footer button to exist.
    showStep(Step::protect);
}

QWidget* EncryptedVolumeFlowView::protectStep()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* intro =
        wrapped(u"External disks can be read by anyone who plugs them in. Velmora can "
                u"keep your Runners in a private, encrypted space on \u201C" +
                    m_volume.name + u"\u201D \u2014 your other files on the disk are not touched.",
                page);
    ViewStyle::setTextColor(intro, ViewStyle::secondaryColor(page));
    column->addWidget(intro);
    auto* encrypt = new QRadioButton(QStringLiteral("Encrypt my Runners (recommended)"), page);
    encrypt->setObjectName(QStringLiteral("encryptChoice"));
    // Checked before toggled is connected further down. The other way round, refresh() would run
    // while the footer buttons are still unset. The checked state matches the initial value of
    // m_encrypt, so no signal is needed to bring them together.
    encrypt->setChecked(true);
    column->addWidget(encrypt);
    // Only the Runner store moves into the space: the Docker disk (images, and the volumes
    // that hold Docker Runners' databases) stays beside the machine on this computer's disk.
    auto* encryptCaption =
        wrapped(u"Creates a locked space named \u201CVelmora\u201D on " + m_volume.name +
                    u". Velmora unlocks it automatically \u2014 you never type a password. It "
                    u"holds your Runners\u2019 files; Docker Runners\u2019 images and volumes "
                    u"(their databases) stay on this computer\u2019s own disk.",
                page);
    encryptCaption->setObjectName(QStringLiteral("encryptCaption"));
    encryptCaption->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(encryptCaption, ViewStyle::secondaryColor(page));
    column->addWidget(encryptCaption);

    auto* skip = new QRadioButton(QStringLiteral("Skip encryption"), page);
    skip->setObjectName(QStringLiteral("skipChoice"));
    column->addWidget(skip);
    auto* skipCaption =
        wrapped(QStringLiteral("Anyone with this disk can read your Runners\u2019 files \u2014 "
                               "the data, settings and uploads kept in their folders."),
                page);
    skipCaption->setObjectName(QStringLiteral("skipCaption"));
    skipCaption->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(skipCaption, orange);
    column->addWidget(skipCaption);
    column->addStretch(1);
    // Watching one radio button is enough: both share a parent and are auto-exclusive, so choosing
    // to skip unchecks this one and sends toggled(false). The refresh changes the wording of
    // Continue.
    connect(encrypt, &QRadioButton::toggled, this, [this](bool on) {
        m_encrypt = on;
        refresh();
    });
    return page;
}

// Builds the page from m_phrase and m_challenge as they are now. The words are copied into labels,
// so the page would not follow a later change of either.
QWidget* EncryptedVolumeFlowView::phraseStep()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* warning = wrapped(QStringLiteral("Shown once. Without it, a lost computer or a lost "
                                           "keyring means this disk can never be opened again "
                                           "\u2014 by anyone, including us."),
                            page);
    ViewStyle::setTextColor(warning, orange);
    column->addWidget(warning);
    auto* note = wrapped(QStringLiteral("Velmora stores this phrase in your keyring and unlocks "
                                        "the disk for you automatically. You only ever need it "
                                        "to open the disk on another computer, or if this "
                                        "computer is lost."),
                         page);
    note->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(note, ViewStyle::secondaryColor(page));
    column->addWidget(note);
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    QFont mono = ViewStyle::fixedDigitsFont();
    mono.setWeight(QFont::DemiBold);
    // Words are laid out four to a row and numbered from 1. Index 5, for example, is shown as word
    // 6 in row 5 / 4 = 1, column 5 % 4 = 1. The visible numbers must stay one above the index,
    // because the prompt below counts the same way.
    for (int index = 0; index < m_phrase.words().size(); ++index) {
        auto* cell =
            new QLabel(QString::number(index + 1) + u"  " + m_phrase.words().at(index), page);
        cell->setObjectName(QStringLiteral("phraseWord"));
        cell->setTextFormat(Qt::PlainText);
        cell->setFont(mono);
        cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(cell, index / 4, index % 4);
    }
    column->addLayout(grid);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* copy = new QPushButton(QStringLiteral("Copy"), page);
    copy->setObjectName(QStringLiteral("copyPhrase"));
    // Wide enough for "Copied!" too, so the row does not shift.
    copy->setMinimumWidth(copy->fontMetrics().horizontalAdvance(QStringLiteral("Copied!")) + 32);
    m_copy = copy;
    connect(copy, &QPushButton::clicked, this, &EncryptedVolumeFlowView::copyPhrase);
    auto* save = new QPushButton(QStringLiteral("Save as file\u2026"), page);
    save->setObjectName(QStringLiteral("savePhrase"));
    // open() returns at once, so the chosen path arrives later through fileSelected. A cancelled
    // dialog sends no such signal and saveTo() is not called. The dialog deletes itself on
    // closing.
    connect(save, &QPushButton::clicked, this, [this] {
        auto* dialog = new QFileDialog(this, QStringLiteral("Save as file"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->selectFile(u"Velmora recovery phrase \u2014 " + m_volume.name + u".txt");
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QFileDialog::fileSelected, this, &EncryptedVolumeFlowView::saveTo);
        dialog->open();
    });
    auto* print = new QPushButton(QStringLiteral("Print\u2026"), page);
    print->setObjectName(QStringLiteral("printPhrase"));
    connect(print, &QPushButton::clicked, this, [this] {
        // The print dialog keeps just a raw pointer to the printer. The copy of the shared pointer
        // in the finished handler keeps the printer alive after this click handler has returned,
        // until the dialog and its connection are gone.
        auto printer = std::make_shared<QPrinter>();
        auto* dialog = new QPrintDialog(printer.get(), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::finished, this, [this, printer](int result) {
            if (result == QDialog::Accepted)
                printTo(*printer);
            m_saved = true;
            refresh();
        });
        dialog->open();
    });
    actions->addWidget(copy);
    actions->addWidget(save);
    actions->addWidget(print);
    actions->addStretch(1);
    column->addLayout(actions);
    // Challenge positions count from 0 and the user sees them from 1: positions 2 and 6 read as
    // word 3 and word 7. An empty challenge falls back to -1 + 1 = 0 and does not read past the
    // end of the list.
    const int first = m_challenge.value(0, -1) + 1;
    const int last = m_challenge.isEmpty() ? 0 : m_challenge.last() + 1;
    auto* prompt =
        wrapped(u"Type word " + QString::number(first) + u" and word " +
                    QString::number(m_challenge.value(1, -1) + 1) + u" to confirm you saved them:",
                page, QStringLiteral("confirmPrompt"));
    column->addWidget(prompt);
    auto* typed = new QHBoxLayout;
    typed->setSpacing(10);
    m_typedA = new QLineEdit(page);
    m_typedA->setObjectName(QStringLiteral("typedA"));
    m_typedA->setPlaceholderText(u"word " + QString::number(first));
    m_typedB = new QLineEdit(page);
    m_typedB->setObjectName(QStringLiteral("typedB"));
    m_typedB->setPlaceholderText(u"word " + QString::number(last));
    // Each keystroke runs refresh(), so Create becomes available as soon as both words match and
    // is disabled again if one is edited away.
    connect(m_typedA, &QLineEdit::textChanged, this, &EncryptedVolumeFlowView::refresh);
    connect(m_typedB, &QLineEdit::textChanged, this, &EncryptedVolumeFlowView::refresh);
    typed->addWidget(m_typedA);
    typed->addWidget(m_typedB);
    column->addLayout(typed);
    m_tip = wrapped(QStringLiteral("Tip: use Copy, Save or Print first \u2014 typing from memory "
                                   "defeats the point."),
                    page, QStringLiteral("phraseTip"));
    m_tip->setFont(ViewStyle::scaledFont(0.8));
    ViewStyle::setTextColor(m_tip, ViewStyle::secondaryColor(page));
    column->addWidget(m_tip);
    column->addStretch(1);
    return page;
}

// Both labels start empty. refresh() fills them from the model and hides whichever has no text, so
// this page needs no state of its own.
QWidget* EncryptedVolumeFlowView::creatingStep()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    m_creatingStep = wrapped(QString(), page, QStringLiteral("creationStep"));
    column->addWidget(m_creatingStep);
    m_flowError = wrapped(QString(), page, QStringLiteral("flowError"));
    m_flowError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewStyle::setTextColor(m_flowError, orange);
    column->addWidget(m_flowError);
    // The disk holds a space made with another phrase: its own phrase, typed here, opens it.
    m_existingPhrase = new QWidget(page);
    m_existingPhrase->setObjectName(QStringLiteral("existingPhraseRow"));
    auto* row = new QHBoxLayout(m_existingPhrase);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* field = new QLineEdit(m_existingPhrase);
    field->setObjectName(QStringLiteral("existingPhraseField"));
    field->setPlaceholderText(QStringLiteral("The eight words of that space’s phrase"));
    row->addWidget(field, 1);
    auto* use = new QPushButton(QStringLiteral("Unlock"), m_existingPhrase);
    use->setObjectName(QStringLiteral("existingPhraseButton"));
    // Shared by the button and the Return key. With no words, or while a creation is running, it
    // returns and leaves the typed text in place. Otherwise the field is cleared and the typed
    // words go to startCreation() as a phrase of their own, without replacing m_phrase.
    const auto start = [this, field] {
        const QStringList words = core::phraseWords(field->text());
        if (words.isEmpty() || m_creation.creating())
            return;
        field->clear();
        startCreation(RecoveryPhrase(words));
    };
    connect(use, &QPushButton::clicked, this, start);
    connect(field, &QLineEdit::returnPressed, this, start);
    row->addWidget(use);
    column->addWidget(m_existingPhrase);
    column->addStretch(1);
    return page;
}

// Checks the two typed words against the generated phrase, in the order of m_challenge: typedA
// answers the first position and typedB the second. It reports false while the fields do not exist
// yet.
bool EncryptedVolumeFlowView::confirmationPasses() const
{
    return m_typedA && m_typedB &&
           m_phrase.confirm(m_challenge, {m_typedA->text(), m_typedB->text()});
}

// Changes the page and title together, then refreshes, because the visibility of the footer
// buttons depends on m_step. It does not start or stop a creation.
void EncryptedVolumeFlowView::showStep(Step step)
{
    m_step = step;
    m_steps->setCurrentIndex(int(step));
    switch (step) {
    case Step::protect:
        m_title->setText(u"Move Runners to " + m_volume.name);
        break;
    case Step::phrase:
        m_title->setText(QStringLiteral("Your recovery phrase"));
        break;
    case Step::creating:
        m_title->setText(QStringLiteral("Setting up protected space"));
        break;
    }
    refresh();
}

// Puts the phrase on the clipboard and shows the "Copied!" mark for a limited time. The wait runs
// as a detached coroutine, so the sheet stays usable and may be closed meanwhile.
void EncryptedVolumeFlowView::copyPhrase()
{
    QApplication::clipboard()->setText(m_phrase.display());
    m_saved = true;
    m_copied = true;
    // With copies at 0 ms and 1000 ms, the first wait ends at 1500 ms holding number 1 while
    // m_copies is 2, so it does nothing. The second ends at 2500 ms, finds its own number and
    // clears the mark.
    const quint64 thisCopy = ++m_copies;
    refresh();
    core::detach(
        [](QPointer<EncryptedVolumeFlowView> self, core::Sleeper& sleeper,
           quint64 copy) -> QCoro::Task<> {
            try {
                // A cancelled wait is treated like a finished one: control falls through to the
                // checks below, and the mark is cleared if the sheet still exists and this copy is
                // the latest.
                co_await sleeper.sleep(copiedFor);
            } catch (const core::CancelledError&) {
            }
            // A later copy keeps the mark for its own full time.
            if (!self || self->m_copies != copy)
                co_return;
            self->m_copied = false;
            self->refresh();
        }(this, m_sleeper, thisCopy),
        "copy acknowledgement");
}

// Derives the display from m_step, the flags and the creation model, and changes none of them, so
// it can be called again at any time once the constructor has built the widgets.
void EncryptedVolumeFlowView::refresh()
{
    if (m_copy)
        m_copy->setText(m_copied ? QStringLiteral("Copied!") : QStringLiteral("Copy"));
    m_back->setVisible(m_step == Step::phrase);
    m_continue->setVisible(m_step == Step::protect);
    m_continue->setText(m_encrypt ? QStringLiteral("Continue")
                                  : QStringLiteral("Continue without encryption"));
    m_create->setVisible(m_step == Step::phrase);
    // Both conditions are needed: the words must match, and the model must be idle, since it
    // belongs to the caller and could already be busy.
    m_create->setEnabled(confirmationPasses() && !m_creation.creating());
    const bool failed = !m_creation.flowError().isEmpty();
    // Close is offered once a creation has stopped with an error. During a new attempt it is
    // hidden again, even if the old error text is still set.
    m_close->setVisible(m_step == Step::creating && failed && !m_creation.creating());
    if (m_tip)
        m_tip->setVisible(!m_saved);
    m_creatingStep->setText(m_creation.stepTitle());
    m_creatingStep->setVisible(!m_creation.stepTitle().isEmpty());
    m_flowError->setText(m_creation.flowError());
    m_flowError->setVisible(failed);
    // The row for another phrase depends on the exact error text, compared with the model's own
    // constant. Other failures show their message without it.
    m_existingPhrase->setVisible(m_step == Step::creating && !m_creation.creating() &&
                                 m_creation.flowError() ==
                                     storage::EncryptedSpaceCreation::existingSpaceMessage);
}

// The time is a parameter, so the same inputs and locale give the same text. A core::FileError
// becomes false; other exceptions pass through to the caller.
bool EncryptedVolumeFlowView::savePhraseFile(const QString& path, const QString& volumeName,
                                             const RecoveryPhrase& phrase, const QDateTime& now)
{
    const QString text = u"Velmora recovery phrase for the encrypted space on " + volumeName +
                         u"\nSaved " + QLocale().toString(now, QLocale::ShortFormat) + u"\n\n" +
                         phrase.display() +
                         u"\n\nNeeded only to open the disk on another computer, or if this "
                         u"computer is lost.\n";
    try {
        core::writeFileAtomically(path, text.toUtf8(), core::FileAccess::Private);
    } catch (const core::FileError&) {
        return false;
    }
    return true;
}

bool EncryptedVolumeFlowView::printPhrase(QPrinter& printer, const QString& volumeName,
                                          const RecoveryPhrase& phrase)
{
    QTextDocument document;
    QFont font = ViewStyle::fixedDigitsFont();
    font.setPointSize(16);
    font.setWeight(QFont::DemiBold);
    document.setDefaultFont(font);
    document.setPlainText(u"Velmora recovery phrase \u2014 " + volumeName + u"\n\n" +
                          phrase.display() + u"\n");
    // An output file name tells the two paths apart: without one the document goes straight to the
    // printer, with one it is rendered here and written by writeFileAtomically().
    const QString output = printer.outputFileName();
    if (output.isEmpty()) {
        document.print(&printer);
        return true;
    }
    // To a file: drawn in memory, then written as a private file, the user's only from the
    // moment it exists.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        // The page layout and resolution are taken from the printer before printing, because they
        // decide how the text is laid out. The inner scope ends the writer before the buffer's
        // bytes are read.
        QPdfWriter writer(&pdf);
        writer.setPageLayout(printer.pageLayout());
        writer.setResolution(printer.resolution());
        document.print(&writer);
    }
    try {
        core::writeFileAtomically(output, pdf.data(), core::FileAccess::Private);
    } catch (const core::FileError&) {
        return false;
    }
    return true;
}

void EncryptedVolumeFlowView::saveTo(const QString& path)
{
    if (!path.isEmpty())
        savePhraseFile(path, m_volume.name, m_phrase, QDateTime::currentDateTime());
    m_saved = true;
    refresh();
}

void EncryptedVolumeFlowView::printTo(QPrinter& printer)
{
    printPhrase(printer, m_volume.name, m_phrase);
    m_saved = true;
    refresh();
}

// Starts the work and returns at once; the outcome comes back through finishCreation(). Closing
// the sheet does not stop the creation, it just leaves nobody to tell.
void EncryptedVolumeFlowView::startCreation(RecoveryPhrase phrase)
{
    core::detach(
        [](QPointer<EncryptedVolumeFlowView> self, storage::EncryptedSpaceCreation& model,
           QString disk, RecoveryPhrase words) -> QCoro::Task<> {
            // The disk path and words are coroutine parameters and so live in its frame until the
            // creation ends. Reading them from the sheet would fail if it were destroyed during
            // the wait.
            QCoro::Task<std::optional<QString>> creating = model.create(disk, words);
            const std::optional<QString> folder = co_await std::move(creating);
            if (self)
                self->finishCreation(folder);
        }(this, m_creation, m_volume.path, std::move(phrase)),
        "creating the encrypted space");
}

// Without a folder the sheet stays open, and the refresh brings up the error with Close or the
// phrase row. Passing the empty result to answer() would close the sheet before the user could
// read it.
void EncryptedVolumeFlowView::finishCreation(const std::optional<QString>& folder)
{
    refresh();
    if (folder)
        answer(folder);
}

void EncryptedVolumeFlowView::answer(const std::optional<QString>& folder)
{
    // Once answered (a choice, or closed) the sheet says nothing more: a creation that ends
    // after the sheet was closed never starts a move.
    if (m_answered)
        return;
    // Set before the signal goes out, so a receiver that closes the sheet from its handler comes
    // back into answer() and stops at the check above.
    m_answered = true;
    emit ready(folder);
    // The qualified call skips the override below; a plain reject() would return to answer(), stop
    // at the check and leave the sheet open. The dialog result is Rejected even when a folder was
    // chosen, so callers must go by ready().
    QDialog::reject();
}

// Escape, the window's close button and Close all arrive here, and each counts as an answer
// without a folder.
void EncryptedVolumeFlowView::reject()
{
    answer(std::nullopt);
}
