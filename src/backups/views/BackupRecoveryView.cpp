/*
 * Builds the recovery sheet and runs its restore, with m_busy and m_error as the state that
 * render() turns into enabled controls, button text and the error line. A restore goes from the
 * phrase field through restore() into the coroutine runRestore(), which awaits the recover
 * callback and then either calls the start-fresh callback or shows a failure. The two destructive
 * choices, a new key and replacing a damaged key item, pass through ask(), whose answer arrives
 * later. Because callbacks and answers can outlive the sheet, code that resumes after a wait
 * checks a QPointer before it touches members.
 */
#include "BackupRecoveryView.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include "core/Detach.h"
#include "widgets/ViewParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using ViewParts::plainLabel;

} // namespace

BackupRecoveryView::BackupRecoveryView(Recover onRecover, std::function<void()> onStartFresh,
                                       QWidget* parent)
    : BackupRecoveryView(std::move(onRecover), std::move(onStartFresh), Choices(), parent)
{
}

BackupRecoveryView::BackupRecoveryView(Recover onRecover, std::function<void()> onStartFresh,
                                       Choices choices, QWidget* parent)
    : QWidget(parent)
    , m_onRecover(std::move(onRecover))
    , m_onStartFresh(std::move(onStartFresh))
    , m_choices(std::move(choices))
{
    // Read from the member, as the parameter has already been moved into it. Whether onNewKey is
    // set decides the second button and the wording of the first: set gives "Not now" and "New
    // backup key…", unset gives "Start fresh" alone.
    const bool beforeBackup = bool(m_choices.onNewKey);
    const bool keyItemDamaged = m_choices.keyItemDamaged && m_choices.keyItemDamaged();
    setObjectName(QStringLiteral("backupRecoveryView"));
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* symbol = new SymbolView(QStringLiteral("key.horizontal.fill"),
                                  palette().color(QPalette::Highlight), 38, this);
    symbol->setObjectName(QStringLiteral("backupRecoverySymbol"));
    layout->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* title = plainLabel(QStringLiteral("Restore from backup"), this);
    title->setObjectName(QStringLiteral("backupRecoveryTitle"));
    title->setFont(ViewStyle::scaledFont(1.4, QFont::Bold));
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    // A damaged key item takes precedence over the other two texts, even when onNewKey is set; the
    // buttons still follow onNewKey alone.
    auto* explanation = plainLabel(
        keyItemDamaged
            ? QStringLiteral("This computer's keyring holds a backup key item that is not a "
                             "backup key. Enter your 8-word recovery phrase to bring your backup "
                             "key back; the item is replaced only if you agree.")
        : beforeBackup
            ? QStringLiteral("This account already has a backup, made on another computer with "
                             "its own backup key. Enter that computer's 8-word recovery phrase "
                             "to use its key here: its Runners are restored alongside yours, "
                             "and your backups go on from there.")
            : QStringLiteral("This computer has no local copy of your fleet. Enter your 8-word "
                             "recovery phrase to restore it from your encrypted cloud backup."),
        this);
    explanation->setObjectName(QStringLiteral("backupRecoveryExplanation"));
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignHCenter);
    ViewStyle::setTextColor(explanation, ViewStyle::secondaryColor(this));
    layout->addWidget(explanation);

    m_phrase = new QLineEdit(this);
    m_phrase->setObjectName(QStringLiteral("backupRecoveryPhrase"));
    m_phrase->setPlaceholderText(QStringLiteral("word-word-word-word-word-word-word-word"));
    // Asks input methods not to capitalise or predict the words, and not to store the phrase in
    // their dictionaries.
    m_phrase->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                  Qt::ImhSensitiveData);
    layout->addWidget(m_phrase);

    m_errorLabel = plainLabel(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("backupRecoveryError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter);
    ViewStyle::setTextColor(m_errorLabel, ViewStyle::failureRed());
    layout->addWidget(m_errorLabel);

    auto* row = new QHBoxLayout();
    m_startFresh = new QPushButton(
        beforeBackup ? QStringLiteral("Not now") : QStringLiteral("Start fresh"), this);
    m_startFresh->setObjectName(QStringLiteral("backupRecoveryStartFresh"));
    m_startFresh->setAutoDefault(false);
    if (beforeBackup) {
        m_newKey = new QPushButton(QStringLiteral("New backup key…"), this);
        m_newKey->setObjectName(QStringLiteral("backupRecoveryNewKey"));
        m_newKey->setAutoDefault(false);
        connect(m_newKey, &QPushButton::clicked, this, [this] {
            if (!m_busy)
                confirmNewKey();
        });
    }
    m_restore = new QPushButton(QStringLiteral("Restore"), this);
    m_restore->setObjectName(QStringLiteral("backupRecoveryRestore"));
    m_restore->setDefault(true);
    row->addWidget(m_startFresh);
    if (m_newKey)
        row->addWidget(m_newKey);
    row->addStretch(1);
    row->addWidget(m_restore);
    layout->addLayout(row);

    connect(m_phrase, &QLineEdit::textChanged, this, [this] { render(); });
    // Return reaches this slot even when the Restore button is disabled, so it repeats the test
    // that render() uses to enable the button. The busy test also keeps a second trigger from
    // starting a parallel restore while one runs.
    connect(m_phrase, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy && !trimmedPhrase().isEmpty())
            restore();
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        if (!m_busy && !trimmedPhrase().isEmpty())
            restore();
    });
    connect(m_startFresh, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_onStartFresh)
            m_onStartFresh();
    });
    // Brings the controls in line with the initial state: Restore is off for the empty phrase and
    // the error line is hidden.
    render();
}

QString BackupRecoveryView::trimmedPhrase() const
{
    return m_phrase->text().trimmed();
}

// The one place where m_busy, m_error and the phrase become widget state, so call it after
// changing either member. Typing calls it through textChanged.
void BackupRecoveryView::render()
{
    m_phrase->setEnabled(!m_busy);
    m_startFresh->setEnabled(!m_busy);
    if (m_newKey)
        m_newKey->setEnabled(!m_busy);
    m_restore->setText(m_busy ? QStringLiteral("Restoring…") : QStringLiteral("Restore"));
    m_restore->setEnabled(!m_busy && !trimmedPhrase().isEmpty());
    const bool errorShown = m_error.has_value();
    m_errorLabel->setText(m_error.value_or(QString()));
    // isVisibleTo tells whether the label would show along with the sheet, so the comparison also
    // works before the sheet is on screen, when isVisible would be false. Sizes are recomputed
    // only when the label appears or disappears. That is enough for a new failure text, because a
    // new run first clears the old error and hides the label.
    if (m_errorLabel->isVisibleTo(this) != errorShown) {
        m_errorLabel->setVisible(errorShown);
        // The sheet grows and shrinks with the failure text; the window around it follows.
        layout()->activate();
        adjustSize();
        if (QWidget* sheet = window(); sheet != this)
            sheet->adjustSize();
    }
}

void BackupRecoveryView::restore()
{
    // Busy is set before the coroutine is called, because a QCoro task runs at once up to its
    // first suspension and could even finish before detach gets it. Clearing the error here also
    // removes the previous failure from view.
    m_busy = true;
    m_error.reset();
    render();
    core::detach(runRestore(trimmedPhrase()), "restoring from the recovery phrase");
}

// The phrase is taken by value so that it lives in the coroutine's frame. An unset recover
// callback and a thrown std::exception both end as a failed restore.
QCoro::Task<void> BackupRecoveryView::runRestore(QString phrase)
{
    const QPointer<BackupRecoveryView> self(this);
    bool restored = false;
    try {
        if (m_onRecover) {
            auto recovering = m_onRecover(std::move(phrase));
            restored = co_await std::move(recovering);
        }
    } catch (const std::exception&) {
        restored = false; // the account model records why; the sheet only says it failed
    }
    // The sheet may have been destroyed during the wait; from here on members are used only after
    // this test.
    if (!self)
        co_return;
    m_busy = false;
    if (restored) {
        render();
        // Comes last on the success path, since the window closes the sheet in this callback and
        // no member may be used after it.
        if (m_onStartFresh)
            m_onStartFresh();
        co_return;
    }
    // The failure callback is asked only after a failed run. When it is unset or returns nothing,
    // failureText is shown instead.
    std::optional<QString> why;
    if (m_choices.failure)
        why = m_choices.failure();
    m_error = why.value_or(failureText);
    render();
    // The damage is asked about afresh, as the run may have changed it. The local phrase was moved
    // away above, so it is read again from the field, which was disabled during the run. If the
    // restore after a replacement fails too and the item still counts as damaged, the question
    // comes up again.
    if (m_choices.keyItemDamaged && m_choices.onReplaceDamaged && m_choices.keyItemDamaged())
        confirmReplacing(trimmedPhrase());
}

namespace {

// A window-modal question over the sheet, answered through `onConfirm`.
void ask(QWidget* over, const QString& objectName, const QString& title, const QString& text,
         const QString& confirm, std::function<void()> onConfirm)
{
    // The title serves as both window title and main text. The box is a child of the sheet, so it
    // goes when the sheet does, and otherwise deletes itself on closing.
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, over);
    box->setObjectName(objectName);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(text);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* yes = box->addButton(confirm, QMessageBox::DestructiveRole);
    yes->setObjectName(objectName + QStringLiteral("Confirm"));
    QPushButton* no = box->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Enter straight away destroys nothing.
    box->setDefaultButton(no);
    // With the sheet as context object, the connection ends when the sheet is destroyed. Any
    // button other than the confirming one just closes the box.
    QObject::connect(box, &QMessageBox::buttonClicked, over,
                     [yes, onConfirm = std::move(onConfirm)](QAbstractButton* clicked) {
                         if (clicked == yes && onConfirm)
                             onConfirm();
                     });
    // Returns at once instead of waiting for the answer, so callers must capture what onConfirm
    // needs and test again whatever can change meanwhile.
    box->open();
}

} // namespace

void BackupRecoveryView::confirmNewKey()
{
    ask(this, QStringLiteral("backupNewKeyConfirmation"), newKeyTitle, newKeyWarning,
        QStringLiteral("Make New Key"), [self = QPointer(this)] {
            if (self && !self->m_busy && self->m_choices.onNewKey)
                self->m_choices.onNewKey();
        });
}

// Expects onReplaceDamaged to be set, which runRestore() checks before calling. The phrase is
// copied into the answer, so the second run uses the phrase that failed, whatever the field holds
// by then.
void BackupRecoveryView::confirmReplacing(const QString& phrase)
{
    ask(this, QStringLiteral("backupReplaceConfirmation"), replaceTitle, replaceWarning,
        QStringLiteral("Replace and Restore"), [self = QPointer(this), phrase] {
            if (!self || self->m_busy)
                return;
            // The item is replaced before the restore starts again, so the second run no longer
            // meets the damaged one. The steps after it mirror restore(), but with the captured
            // phrase.
            self->m_choices.onReplaceDamaged();
            self->m_busy = true;
            self->m_error.reset();
            self->render();
            core::detach(self->runRestore(phrase), "restoring from the recovery phrase");
        });
}
