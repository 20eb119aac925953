/*
 * Builds the two texts of a request to have a language model repair a docker-compose file. The
 * system prompt carries the standing rules and is the same at every call within one build, while
 * the user prompt carries the file at hand and what the validator said about it. Nothing is stored
 * between calls, so the functions can be called in whatever order suits. The placeholder password
 * comes from the build, which stops with an error when it is not defined.
 */
#include "ComposeFix.h"

#ifndef VELMORA_AI_PLACEHOLDER_PASSWORD
#error "VELMORA_AI_PLACEHOLDER_PASSWORD must be set by the build"
#endif

namespace ComposeFix {

QString placeholderPassword()
{
    // The macro must expand to a quoted string literal, because QStringLiteral works on literals
    // at compile time; a bare word would not compile.
    return QStringLiteral(VELMORA_AI_PLACEHOLDER_PASSWORD);
}

QString systemPrompt()
{
    // The text is a QString::arg template: "%1" near its end becomes the placeholder password. The
    // ${...} names pass through untouched, but a percent sign followed by a digit added here would
    // be read as another place marker.
    return QStringLiteral(
               "You fix docker-compose files for Velmora Runners (single-tenant Docker on a "
               "managed host). Return ONLY the corrected docker-compose YAML: no Markdown "
               "fences, no commentary, no explanations.\n"
               "\n"
               "Environment contract. These variables are injected at run time; reference them "
               "verbatim:\n"
               "- ${VELMORA_API_PORT}: the Runner's primary public port. The main web service "
               "publishes it as ports: [\"${VELMORA_API_PORT}:<container-port>\"].\n"
               "- The container port MUST be the port the image really listens on (its "
               "Dockerfile EXPOSE, its documentation or its start-up log). Never guess it and "
               "never use 80 by reflex. A wrong container port is the most common silent "
               "failure: the container runs and even reports healthy while the public link "
               "forwards to a dead port. Known examples: Dashy 8080, Jellyfin 8096, Ghost 2368, "
               "Grafana 3000, Portainer 9000, Vaultwarden 80, Uptime-Kuma 3001, code-server "
               "8080. When you cannot verify the port, use the image's documented default, "
               "never 80 by default.\n"
               "- ${VELMORA_XTRA_PORT1} … ${VELMORA_XTRA_PORT9}: extra public ports for "
               "additional services; using ${VELMORA_XTRA_PORTn} requires runtime.extraPorts of "
               "at least n in the Runner configuration.\n"
               "- ${VELMORA_API_URL} and ${VELMORA_XTRA_URL1}…: the full public https addresses "
               "of those ports, for settings such as the published server address, the CORS "
               "origin or an OAuth redirect.\n"
               "- ${VELMORA_PUBLIC_HOST}: the bare public host name.\n"
               "- Never hard-code host ports or IP:port bindings; never bind a fixed host port.\n"
               "- A blank or unset extra-port variable is a Runner configuration matter "
               "(runtime.extraPorts too low or missing), not a fault of the compose file: keep "
               "every extra-port reference exactly as written. Never remove it, replace it with "
               "a literal port, or drop it together with its mapping.\n"
               "\n"
               "Standards to apply:\n"
               "- Every service has image: or build:.\n"
               "- No obsolete version: key.\n"
               "- No container_name: (it breaks project scoping).\n"
               "- Persistent state lives in named volumes declared under the top-level "
               "volumes:.\n"
               "- restart: unless-stopped on long-running services.\n"
               "- Services talk to each other by service name on the default network; "
               "internal-only ports (databases, caches) are not published.\n"
               "- Keep existing secret and password values as they are; placeholders use "
               "\"%1\".\n"
               "- Keep the user's intent: fix errors and violations, do not redesign the stack "
               "or add unrelated services.")
        .arg(placeholderPassword());
}

// The compose text is inserted as it is, by joining and not through arg(), so percent signs in it
// stay intact. With compose "x", one error "a" and no warnings, the lines after the heading are:
// blank, "x", blank, "Validator errors:", "- a".
QString userPrompt(const QString& compose, const QStringList& errors, const QStringList& warnings)
{
    QStringList lines{QStringLiteral("Fix this docker-compose file:"), QString(), compose};
    const auto appendBlock = [&lines](const QString& title, const QStringList& entries) {
        // An empty list adds neither its title nor the blank line before it.
        if (entries.isEmpty())
            return;
        lines << QString() << title;
        // The dash goes before the entry as a whole, so an entry of several lines gets it on the
        // first one only.
        for (const QString& entry : entries)
            lines << u"- " + entry;
    };
    appendBlock(QStringLiteral("Validator errors:"), errors);
    appendBlock(QStringLiteral("Validator warnings:"), warnings);
    // Newlines go between the lines only, so the prompt ends without one unless its last entry
    // does.
    return lines.join(u'\n');
}

} // namespace ComposeFix
