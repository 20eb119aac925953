#pragma once

#include <QString>

#include <optional>

// The MCP script that lets AI coding tools manage this computer's Runners, and the texts that
// register it with Claude Code, Codex and OpenCode. The script ships among the application's
// resources; the coding tool starts it with "node", handing it the guest API's address in
// TARNWICK_URL. The local API secret never goes on a command line or into a tool's settings:
// the application keeps it in a file beside the installed script that only the user can read,
// and the script reads it from there. The application only installs the two files.
namespace MCPServer {

// The selector the public form of the guest API's address carries.
inline constexpr char16_t macSelector[] = u"mac";
// The name under which every coding tool registers the script.
inline constexpr char16_t serverName[] = u"velmora";
// The script as it ships, and as it is installed: ".cjs", so that Node loads it as the script it
// is whatever package.json lies in the folders above it.
inline constexpr char16_t resourceFileName[] = u"mcp-server.js";
inline constexpr char16_t scriptFileName[] = u"mcp-server.cjs";
// The file beside the installed script that holds the local API secret (the script reads it
// under this name).
inline constexpr char16_t secretFileName[] = u"mcp-api-secret";

// <application support>/Tarnwick/mcp-server.cjs
QString installedScriptPath(const QString& applicationSupport);
// <application support>/Tarnwick/mcp-api-secret
QString installedSecretPath(const QString& applicationSupport);

// Copies <resourceFolder>/mcp-server.js over the installed script (atomically: a reader sees
// the old or the new file, never a half-written one) and answers the installed path. None
// when the resource is missing (an installed copy then stays) or a folder or file cannot be
// written.
std::optional<QString> ensureInstalled(const QString& resourceFolder,
                                       const QString& applicationSupport);

// Writes the secret the script is to send into its file, readable by the user only from the
// moment it exists (replacing an earlier one atomically). Throws core::FileError.
void writeSecret(const QString& applicationSupport, const QString& secret);

// The public form of the guest API's address: `publicBase` with "-on." in its host (the first
// one, case-sensitive) turned into "-<selector>-on." and "<port>-" put in front of the host.
// None when the address does not parse, has no host or no "-on." in it, or is not HTTPS (the
// address carries the local API secret, which must not travel in the clear).
std::optional<QString> cloudMCPURL(const QString& publicBase, int port, const QString& selector);
std::optional<QString> cloudAPIBaseURL(const QString& publicBase, int port);

// The one-line commands that register the script with Claude Code (for the user, so that it
// serves every folder) and Codex, and the member of OpenCode's "mcp" section that does the
// same. None carries the secret. Every value is quoted for the shell (left bare when it holds
// nothing a shell would read) or escaped for JSON, so no address or path can change what the
// command or the block does.
QString setupCommand(const QString& scriptPath, const QString& apiBase);
QString codexSetupCommand(const QString& scriptPath, const QString& apiBase);
QString openCodeConfigSnippet(const QString& scriptPath, const QString& apiBase);

// A word for a POSIX shell: unchanged when it holds only characters no shell treats
// specially, else in single quotes (a single quote inside written as '\'').
QString shellWord(const QString& text);

} // namespace MCPServer
