#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One of the AI vendors a request can go to: the managed allowance that comes with the cloud
// account, or a vendor the user brings a key for. The raw value is also the vendor's id and its
// keyring account.
class LLMVendor final {
public:
    enum Case { managed, anthropic, openai, openrouter, ollama, zai };

    constexpr LLMVendor() = default;
    constexpr LLMVendor(Case value)
        : m_case(value)
    {
    }

    // Exact, case-sensitive raw values only.
    static std::optional<LLMVendor> fromRawValue(const QString& raw);
    // managed, anthropic, openai, openrouter, ollama, zai.
    static QList<LLMVendor> allCases();

    constexpr Case value() const { return m_case; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString label() const;
    bool needsKey() const { return m_case != managed; }
    // The placeholder of the key field.
    QString keyHint() const;
    QString defaultModel() const;

    constexpr bool operator==(const LLMVendor&) const = default;

private:
    Case m_case = managed;
};

// Where each vendor is reached. The standard set names the vendors' public API hosts and the
// account service's API for the managed allowance; tests point every address at a local server.
struct LLMEndpoints {
    // None: no usable managed address (see managedBaseFrom); managed requests then fail
    // without being sent.
    std::optional<QString> managedBase;
    QString anthropic;
    QString openai;
    QString openrouter;
    QString ollama;
    QString zai;
    // Sent to OpenRouter as "HTTP-Referer".
    QString productSite;

    static inline const char* managedBaseVariable = "VELMORA_API_BASE";

    // The vendors' hosts, and the managed base from the environment (or the built-in one).
    static LLMEndpoints standard();
    // With the environment's value of VELMORA_API_BASE (none when the variable is not set):
    // the value exactly as found when it is an https address, or plain http on a loopback host,
    // so that a bearer token never travels in the clear; none for any other value set; the
    // account service's built-in API address (no trailing slash) when the variable is not set.
    static std::optional<QString> managedBaseFrom(const std::optional<QString>& environmentValue);

    // The chat-completions address of every vendor but anthropic (none for it, and none for
    // managed without a usable base).
    std::optional<QUrl> openAICompatibleURL(LLMVendor vendor) const;
    QUrl anthropicMessagesURL() const;
    // The managed base followed by `path`; none without a usable base.
    std::optional<QUrl> managedURL(const QString& path) const;
};
