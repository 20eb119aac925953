/*
 * Finds the configuration editors whose unsaved edits a quit would lose, asks the user about them
 * and writes them back. listedWithEdits() is the filter both sides share: runnerNames() turns its
 * result into names for the question, and saveAll() saves the editors it returns. ask() saves
 * nothing itself; it hands the answer to its callback, and the caller acts on it.
 */
#include "UnsavedEdits.h"

#include "compose-source/ComposeEditorState.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/ConfigEditorStore.h"
#include "runners/AppModel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace app::unsavedEdits {

namespace {

// The editors with unsaved edits whose Runner is still listed: a deleted Runner's edits have
// no file left to go to.
QList<ConfigEditor*> listedWithEdits(const ConfigEditorStore& editors, const AppModel& model)
{
    // Keeps the order of withUnsavedEdits(). With edits for Runners a, b and c and a model that
    // lists a and c, the result is a and c.
    QList<ConfigEditor*> listed;
    for (ConfigEditor* editor : editors.withUnsavedEdits()) {
        for (const BucketSummary& runner : model.buckets()) {
            if (runner.id == editor->bucket().id) {
                listed.append(editor);
                break;
            }
        }
    }
    return listed;
}

} // namespace

QStringList runnerNames(const ConfigEditorStore& editors, const AppModel& model)
{
    QStringList names;
    for (const ConfigEditor* editor : listedWithEdits(editors, model))
        names.append(editor->bucket().name);
    return names;
}

QCoro::Task<bool> saveAll(ConfigEditorStore& editors, const AppModel& model)
{
    // Held as guarded pointers, because an editor can be deleted while a save below is suspended;
    // that is why each step tests the pointer again.
    const QList<QPointer<ConfigEditor>> unsaved = [&] {
        QList<QPointer<ConfigEditor>> out;
        for (ConfigEditor* editor : listedWithEdits(editors, model))
            out.append(editor);
        return out;
    }();
    bool allSaved = true;
    for (const QPointer<ConfigEditor>& editor : unsaved) {
        if (editor && editor->composeHasUnsavedEdits())
            editor->part<ComposeEditorState>().saveCompose();
        // The raw text wins over the form: when it has edits the form is not saved, so one pass
        // writes the configuration from one source only.
        if (editor && editor->configTextHasUnsavedEdits())
            co_await editor->saveConfigFile();
        else if (editor && editor->formDiffersFromFile())
            co_await editor->saveConfigForm();
        // Asked again after the saves, so a failed save or typing during the wait turns the result
        // false. The loop still goes on to the other editors, and one that has gone does not
        // count.
        if (editor && editor->hasUnsavedEdits())
            allSaved = false;
    }
    co_return allSaved;
}

QMessageBox* ask(QWidget* parent, const QStringList& runnerNames,
                 std::function<void(QuitCoordinator::UnsavedAnswer)> answer)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("unsavedEditsQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Unsaved changes"));
    box->setText(QStringLiteral("Save changes before quitting?"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText((runnerNames.size() == 1
                                 ? QStringLiteral("This Runner has unsaved edits: ")
                                 : QStringLiteral("These Runners have unsaved edits: ")) +
                            runnerNames.join(QStringLiteral(", ")) + u'.');
    // Runner names are the guest's: shown as plain text.
    if (auto* names = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        names->setTextFormat(Qt::PlainText);
    QPushButton* save = box->addButton(QStringLiteral("Save All"), QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveAllButton"));
    QPushButton* discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    box->setDefaultButton(save);
    box->setEscapeButton(cancel);
    // Whatever ends the box, one answer is given. Only the two named buttons are compared, so
    // Escape, closing and no clicked button at all count as cancel, and edits are never dropped by
    // default.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, save, discard, answer = std::move(answer)] {
                         const QAbstractButton* clicked = box->clickedButton();
                         if (clicked == save)
                             answer(QuitCoordinator::UnsavedAnswer::saveAll);
                         else if (clicked == discard)
                             answer(QuitCoordinator::UnsavedAnswer::discard);
                         else
                             answer(QuitCoordinator::UnsavedAnswer::cancel);
                     });
    box->open();
    return box;
}

} // namespace app::unsavedEdits
