#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// A single-file change the diagnosis suggests: the whole corrected file.
struct DiagnosisFix {
    QString file;
    QString content;
    std::optional<QString> note;

    QJsonObject toJson() const;
    bool operator==(const DiagnosisFix&) const = default;
};

// The diagnosis of a failing Runner as the model answers it.
struct DiagnosisResult {
    QString summary;
    QStringList cause;
    std::optional<DiagnosisFix> fix;
    std::optional<QString> notes;

    // Strict: a missing required key, a wrong type, or a fix without "file" or "content" fails
    // (core::json::DecodingError). Other keys are ignored; null optional keys read as absent.
    static DiagnosisResult fromJson(const QJsonObject& object);
    // "summary" and "cause" always, the optional keys only when present.
    QJsonObject toJson() const;
    bool operator==(const DiagnosisResult&) const = default;
};

// The texts of the log diagnosis: the logs and the Runner's files go out, one JSON object
// comes back.
namespace LogDiagnose {

QString systemPrompt();
// The recent logs (or "(no log output)"), then the compose file and the Runner configuration,
// each only when given and not empty, then the closing request.
QString userPrompt(const QString& logs, const std::optional<QString>& configJSON,
                   const std::optional<QString>& compose);
// The reply as a diagnosis, after removing a code fence around it; nothing for anything but
// exactly one JSON object of the diagnosis's shape.
std::optional<DiagnosisResult> parse(const QString& reply);
// The diagnosis as plain text for the clipboard: the summary, the causes, the fix's file and
// content (not its note) and the notes.
QString diagnosisPlainText(const DiagnosisResult& diagnosis);
// Whether a fix of `file` is one of the Runner's configuration file (".tovel/config.json")
// rather than of its compose file.
bool fixesConfiguration(const QString& file);

} // namespace LogDiagnose
