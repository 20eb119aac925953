#pragma once

#include <QCoroTask>
#include <QStringList>

class AppModel;

namespace platform {
class Preferences;
}

namespace wizard {

// Undoes the template installs that a process before this one began and did not live to end
// (TemplateInstallJournal), as named by `keys`: each one's Runner is deleted, found by its id or,
// when the create's reply never came, by its name among the Runners that were not there before,
// and every public port it reserved is given back (through the Runner model's delete, or its
// port release when the Runner is gone). Needs a Runner list fresh from the guest. An install
// whose Runner could not be deleted, or whose ports cannot be given back yet
// (`canReleasePorts` false: no account to give them to), stays for a later call; the keys left
// are the answer.
QCoro::Task<QStringList> undoInterruptedInstalls(AppModel& model,
                                                 platform::Preferences& preferences,
                                                 QStringList keys, bool canReleasePorts);

} // namespace wizard
