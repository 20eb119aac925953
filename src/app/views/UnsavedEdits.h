#pragma once

#include "app/QuitCoordinator.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>

class AppModel;
class ConfigEditorStore;
class QMessageBox;
class QWidget;

// What a quit asks about: the configuration editors' edits that no file holds yet.
namespace app::unsavedEdits {

// The names of the listed Runners whose editor holds unsaved edits, in order of name.
QStringList runnerNames(const ConfigEditorStore& editors, const AppModel& model);

// Saves every listed Runner's unsaved compose text and configuration (the raw text as typed, or
// the form); true when no unsaved edit is left. A save that fails says why in its editor.
QCoro::Task<bool> saveAll(ConfigEditorStore& editors, const AppModel& model);

// "Save changes before quitting?", naming the Runners, with Save All, Discard and Cancel (also
// Escape and closing it); the answer goes to `answer`. Window-modal over `parent` when given.
QMessageBox* ask(QWidget* parent, const QStringList& runnerNames,
                 std::function<void(QuitCoordinator::UnsavedAnswer)> answer);

} // namespace app::unsavedEdits
