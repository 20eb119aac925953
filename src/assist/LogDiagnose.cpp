/*
 * Builds the two prompts of a log diagnosis, turns the model's reply into a DiagnosisResult and
 * renders that result as JSON or plain text. The answer format in systemPrompt() and the keys read
 * by DiagnosisResult::fromJson() form one contract, so a key renamed in one has to be renamed in
 * the other and in toJson(). parse() is the way in for a raw reply: it removes a fence, reads the
 * JSON and turns a decoding failure into an empty result. The functions share no state, so each
 * depends only on its arguments.
 */
#include "LogDiagnose.h"

#include "ComposeFix.h"
#include "LLMClient.h"

#include "core/Json.h"

#include <QJsonArray>

namespace {

// Keeps an absent key apart from a key of the wrong type: the first gives nothing, the second
// fails in toString() and with it the whole decoding.
std::optional<QString> optionalText(const core::json::Object& object, const QString& key)
{
    if (const auto value = object.optional(key))
        return value->toString();
    return std::nullopt;
}

} // namespace

QJsonObject DiagnosisFix::toJson() const
{
    // The two required keys are written even when their strings are empty, because fromJson()
    // refuses a fix that lacks either of them.
    QJsonObject object{{QStringLiteral("file"), file}, {QStringLiteral("content"), content}};
    core::json::putOptional(object, QStringLiteral("note"), note);
    return object;
}

// Reads the required keys first and the optional ones after. Any decoding error leaves the
// function at once, so a caller never sees a half-filled result.
DiagnosisResult DiagnosisResult::fromJson(const QJsonObject& json)
{
    const core::json::Object object(json);
    DiagnosisResult result;
    result.summary = object.required(QStringLiteral("summary")).toString();
    // Each element is converted on its own, so a single entry that is not a string makes the whole
    // diagnosis fail instead of being skipped.
    result.cause = object.required(QStringLiteral("cause")).toList([](const core::json::Value& v) {
        return v.toString();
    });
    // The prompt asks for "fix": null when no single-file change helps. That reads as absent here
    // and leaves result.fix empty, while an object must carry both "file" and "content".
    if (const auto fix = object.optional(QStringLiteral("fix"))) {
        const core::json::Object fixObject = fix->toObject();
        result.fix = DiagnosisFix{fixObject.required(QStringLiteral("file")).toString(),
                                  fixObject.required(QStringLiteral("content")).toString(),
                                  optionalText(fixObject, QStringLiteral("note"))};
    }
    // The prompt allows an empty string for the notes, so a present but empty value is normal and
    // is kept as it came.
    result.notes = optionalText(object, QStringLiteral("notes"));
    return result;
}

QJsonObject DiagnosisResult::toJson() const
{
    // "cause" stays an array even for a single cause, since fromJson() accepts nothing but a list
    // there.
    QJsonObject object{{QStringLiteral("summary"), summary},
                       {QStringLiteral("cause"), QJsonArray::fromStringList(cause)}};
    if (fix)
        object.insert(QStringLiteral("fix"), fix->toJson());
    core::json::putOptional(object, QStringLiteral("notes"), notes);
    return object;
}

namespace LogDiagnose {

QString systemPrompt()
{
    // The "%1" in the rules is the only place marker in this text, and arg() fills it with the
    // placeholder password from ComposeFix. A percent sign followed by a digit anywhere else in
    // the text would be taken for a marker too. The braces and dollar signs go out unchanged.
    return QStringLiteral(
               "You diagnose why a self-hosted app (a \"Runner\") on Velmora fails, from its "
               "logs and its configuration. A Runner runs on the user's computer in a Linux "
               "virtual machine; "
               "docker and compose Runners run containers, the other types run a process or "
               "serve files. Port contract: ${VELMORA_API_PORT} is the primary public port a "
               "service must publish on; ${VELMORA_XTRA_PORT1..9} are extra ports; "
               "${VELMORA_API_URL} and ${VELMORA_XTRA_URLn} are the public https addresses of "
               "those ports. Host ports are never hard-coded.\n"
               "\n"
               "Check this silent failure first, whenever the container is up or healthy but "
               "the public link does not load: the compose publishes \"${VELMORA_API_PORT}:X\" "
               "while the image listens on another port Y. Evidence: the image's EXPOSE, a "
               "start-up line such as \"listening on …\", or `docker compose ps` showing a bare "
               "\"Y/tcp\" beside \"0.0.0.0:host->X/tcp\". The fix is to change X to Y on the "
               "container side, not the host side. A real case: a Dashy Runner mapped \":80\" "
               "while Dashy serves on 8080.\n"
               "\n"
               "Multi-port pattern: the extra ports ${VELMORA_XTRA_PORT1}, "
               "${VELMORA_XTRA_PORT2}, … are filled only when the Runner's .tovel/config.json "
               "sets runtime.extraPorts to at least the highest index the compose uses. When "
               "the logs warn that such a variable is \"not set\" or blank (so a mapping like "
               "\":1935\" breaks), the cause is a missing runtime.extraPorts, and the fix is a "
               "change of .tovel/config.json adding \"runtime\": { \"extraPorts\": N }: not an "
               "edit of the compose, not removing the reference, not a hard-coded host port. "
               "The stack is recreated after such a change so that the ports are injected "
               "again. An unset VELMORA_* variable is never a reason to delete or rewrite the "
               "compose.\n"
               "\n"
               "Known harmless log noise, not the failure: Nextcloud's background security "
               "self-check requests a file under \"/data/\" (commonly named like "
               "\"htaccesstest.txt\") with the user agent \"Nextcloud-Server-Crawler\" and "
               "expects a 403; Apache logs it as \"AH01797: client denied by server "
               "configuration\" plus an \"access_compat:error\" line. That pairing, on a "
               "\"/data/\" path with that user agent, means the check passed, not that external "
               "access is broken. Before concluding that external access fails, look in the "
               "same log window for a plain \"GET / HTTP/1.1\" answered 200, or a "
               "\"velmora-readiness\" probe answered 200; if there is one, the app is reachable "
               "and those 403s must not override that in the summary.\n"
               "\n"
               "Reply with ONLY a JSON object: no Markdown fences, no prose outside it, with "
               "exactly these keys:\n"
               "{\n"
               "  \"summary\": \"one or two sentences: what is going wrong\",\n"
               "  \"cause\": [\"the most likely cause(s), each a short sentence\"],\n"
               "  \"fix\": null OR {\"file\": \"docker-compose.yml\", \"content\": \"<the FULL "
               "corrected file>\", \"note\": \"one line describing the change\"},\n"
               "  \"notes\": \"optional extra observations (repo/build/git issues, obsolete "
               "keys, etc.) or empty string\"\n"
               "}\n"
               "\n"
               "Rules:\n"
               "- Include \"fix\" only when one concrete single-file change resolves the "
               "problem, with the entire corrected file in \"content\" (not a diff).\n"
               "- Prefer the docker-compose file or .tovel/config.json.\n"
               "- Keep secrets and passwords as they are, or use \"%1\".\n"
               "- Do not invent problems. When the logs look healthy, say so in \"summary\" and "
               "set \"fix\" to null.")
        .arg(ComposeFix::placeholderPassword());
}

// Collects the sections as list entries and joins them with line feeds at the end. With the logs
// "x" and no files, the entries are the heading, "x", an empty one and the closing request, which
// gives four lines with the third blank.
QString userPrompt(const QString& logs, const std::optional<QString>& configJSON,
                   const std::optional<QString>& compose)
{
    QStringList lines{QStringLiteral("=== RECENT LOGS ==="),
                      logs.isEmpty() ? QStringLiteral("(no log output)") : logs};
    // The empty QString in front of each heading becomes the blank line that separates the
    // sections. The file's text goes in whole, without any shortening here.
    if (compose && !compose->isEmpty())
        lines << QString() << QStringLiteral("=== docker-compose file ===") << *compose;
    if (configJSON && !configJSON->isEmpty())
        lines << QString() << QStringLiteral("=== .tovel/config.json ===") << *configJSON;
    lines << QString()
          << QStringLiteral(
                 "Diagnose the failure and respond with the JSON object described above.");
    return lines.join(u'\n');
}

std::optional<DiagnosisResult> parse(const QString& reply)
{
    // The try block spans both stages, so text that is not JSON and JSON of the wrong shape end
    // alike. Only DecodingError is caught; another exception would reach the caller.
    try {
        const core::json::Object object =
            core::json::Object::parse(LLMClient::stripFences(reply).toUtf8());
        return DiagnosisResult::fromJson(object.raw());
    } catch (const core::json::DecodingError&) {
        return std::nullopt;
    }
}

QString diagnosisPlainText(const DiagnosisResult& diagnosis)
{
    // A diagnosis with the summary "Port mismatch" and the causes "a" and "b" gives "Summary: Port
    // mismatch", a blank line, "Likely cause:", "- a" and "- b". The later sections bring their
    // own leading blank line, so leaving one out leaves no gap.
    QString text = u"Summary: " + diagnosis.summary + u"\n\nLikely cause:\n";
    QStringList causes;
    for (const QString& cause : diagnosis.cause)
        causes.append(u"- " + cause);
    text += causes.join(u'\n');
    if (diagnosis.fix)
        text += u"\n\nSuggested fix (" + diagnosis.fix->file + u"):\n" + diagnosis.fix->content;
    // Notes can be present and empty, as the prompt permits, so both cases are tested to avoid a
    // heading with nothing under it.
    if (diagnosis.notes && !diagnosis.notes->isEmpty())
        text += u"\n\nNotes: " + *diagnosis.notes;
    return text;
}

bool fixesConfiguration(const QString& file)
{
    QString name = file.trimmed();
    // The model may write the path relative to the current directory, so every leading "./" goes:
    // "././.tovel/config.json" becomes ".tovel/config.json". The dot of ".tovel" stays because no
    // slash follows it. The comparison is exact, so another letter case or a leading "/" does not
    // match.
    while (name.startsWith(u"./"))
        name.remove(0, 2);
    return name == u".tovel/config.json";
}

} // namespace LogDiagnose
