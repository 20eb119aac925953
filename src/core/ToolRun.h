#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace core {

struct ProcessResult;

// One run of an outside program: how every part of the application asks for one. The program
// is named by its absolute path (never looked up) and started directly with `arguments` as a
// list, never through a shell, so no argument is ever interpreted. Every run has a time limit.
// A run that fails is told with one text for all of them (failureText).
struct ToolRun {
    QString title;   // what the run does, in the user's words: it heads the failure text
    QString program; // absolute path
    QStringList arguments;
    QByteArray standardInput; // written, then the input is closed; empty: no input
    // The run is stopped when it lasts longer; a run without one is refused.
    std::chrono::milliseconds timeLimit{0};
    // Added to the application's environment.
    QMap<QString, QString> environment;
    QString workingDirectory; // empty: the application's current folder
    bool mergeOutput = false; // standard error goes into standardOutput
    // The most of each output stream kept; of more, the beginning and the end are kept with a
    // line counting the bytes left out (KeptOutput). None: all of it.
    std::optional<qsizetype> outputLimit;

    bool operator==(const ToolRun&) const = default;
};

// The most a failure text keeps of what the tool wrote: its last lines, this many user-perceived
// characters at most counted from the end (the first line kept may begin part-way).
inline constexpr qsizetype failureTextCharacters = 1000;

// What a failed run says, one rule for every run: "<title> failed: " and the last lines the tool
// wrote about its failure (its error output, or the merged output), bounded as above; when it
// wrote nothing, "exit N" or "crashed"; after its time limit, "timed out after N s" first.
QString failureText(const ToolRun& run, const ProcessResult& result);
// The part of that text after "failed: ", for an error that has a head of its own.
QString failureReason(const ToolRun& run, const ProcessResult& result);
// The same rule for a program that could not be started: "<title> failed: " and `reason`.
QString failureText(const ToolRun& run, const QString& reason);

// The end of `text`, trimmed, within the bound above.
QString lastLines(const QString& text);

} // namespace core
