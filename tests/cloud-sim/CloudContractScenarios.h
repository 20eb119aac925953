#pragma once

// The request scenarios of the account client's contract test: one row a scenario, each a list of
// steps sent in order through one signed-in session.

#include <QList>
#include <QMetaType>

namespace cloudcontract {

// One request of a scenario. `path` and `body` may name values of earlier answers: {peer} (the
// signed-in peer), {admin} (the e-mail provisioned peer), {job}, {port}, {url}.
struct Step {
    const char*
        form; // bearer, admin, wrong-bearer, none, bare, reserve, provision, guest, presigned
    const char* method;
    const char* path;
    const char* body; // empty: no body
    int status = 200;
    // What the client reads: "<record>: <fields>", or for a refusal the error's description.
    const char* expected;
};

// Adds the "steps" column and one row a scenario to the current test's data.
void addScenarios();

} // namespace cloudcontract

Q_DECLARE_METATYPE(QList<cloudcontract::Step>)
