#pragma once

// The outside age tools the backup runs, and the private scratch folder where identities may
// touch the disk.

#include "core/ProcessRunner.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// Where a tool was found: its absolute path, or why it cannot be run.
struct ToolPath {
    QString path;    // absolute; empty when not found
    QString problem; // the launch error's text when `path` is empty
};

// What running the age tools needs. `environment` is read for "AGE_BIN" and "AGE_KEYGEN_BIN";
// a set variable must name an executable file (it is then used, else the tool is not run).
// Without it the fixed install paths are tried; a bare name is never searched for.
struct AgeTools {
    core::ProcessRunner* runner = nullptr;
    QMap<QString, QString> environment;
    // The parent of the private scratch folders; empty: the user's temporary folder.
    QString scratchParent;
    // A run of age longer than this is stopped (key and identity files are tiny).
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};

    ToolPath age() const;
    ToolPath ageKeygen() const;

    // The process environment's two variables.
    static QMap<QString, QString> processEnvironment();
};

// Looks a tool up: the variable when set (must be an executable file), else the first
// executable of `candidates`.
ToolPath locateTool(const QMap<QString, QString>& environment, const QString& variable,
                    const QStringList& candidates, const QString& name);

// The outcome of one age run. Its standard output is kept apart from what it says on standard
// error: it is the key or the plain text.
struct AgeRun {
    int exitCode = 0;
    bool ok = false;
    QByteArray standardOutput;
    QByteArray standardError;
    QString failure; // what the run's failure text says after its title (core::failureReason)
    const QString& failureMessage() const { return failure; }
};

// Runs the tool at `tool` (or throws `launchError(problem)` when it was not found) with the
// arguments and input, within the tools' time limit. A launch failure throws
// `launchError(text)`.
QCoro::Task<AgeRun> runTool(const AgeTools& tools, ToolPath tool, QStringList arguments,
                            QByteArray input, std::function<void(const QString&)> launchError);

// A folder only the user can enter (mkdtemp, 0700), removed with everything in it when this
// goes. Files in it are created new (O_EXCL, never following a link) with mode 0600 from the
// start.
class PrivateScratch final {
public:
    // Throws core::MessageError when the folder cannot be made.
    PrivateScratch(const QString& parent, const QString& prefix);
    ~PrivateScratch();
    PrivateScratch(const PrivateScratch&) = delete;
    PrivateScratch& operator=(const PrivateScratch&) = delete;

    const QString& path() const { return m_path; }
    // Writes a new file `name` (0600); throws core::MessageError when it cannot.
    QString writeFile(const QString& name, const QByteArray& bytes) const;

private:
    QString m_path;
};

// An identity as age reads it, without a file on disk: a memory file (memfd) named by its path
// below /proc, which age opens like any identity file and which goes with this process however
// it ends. Where the system offers no memory file, a file in a private scratch folder named
// `prefix`…, removed when this goes and by sweepScratch() after a process that died first.
class IdentityHandle final {
public:
    // Throws core::MessageError when neither can be made.
    IdentityHandle(const AgeTools& tools, const QString& prefix, const QByteArray& identity);
    ~IdentityHandle();
    IdentityHandle(const IdentityHandle&) = delete;
    IdentityHandle& operator=(const IdentityHandle&) = delete;

    // What to pass to age after "-i".
    const QString& path() const { return m_path; }
    bool inMemory() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::optional<PrivateScratch> m_scratch;
    QString m_path;
};

// Removes what scratch folders of the backup left in `parent` (empty: the user's temporary
// folder) when their process ended before they did: the user's own private folders named
// "rec-", "restore-" or "age-id-" and six characters, each with the identity and archive files
// it held. A folder holding
// anything else is left as it is. Answers how many folders went.
int sweepScratch(const QString& parent);

// Whether `text` is one age X25519 identity line ("AGE-SECRET-KEY-1" and its Bech32 body).
bool looksLikeAgeIdentity(const QString& text);
