#include "LLMVendor.h"

#include "account-client/LiveVelmoraService.h"
#include "platform/ServiceHosts.h"

#include <QHostAddress>

namespace {

bool isLoopbackVendorHost(const QString& host)
{
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString withoutTrailingSlash(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

} // namespace

std::optional<LLMVendor> LLMVendor::fromRawValue(const QString& raw)
{
    for (const LLMVendor vendor : allCases()) {
        if (vendor.rawValue() == raw)
            return vendor;
    }
    return std::nullopt;
}

QList<LLMVendor> LLMVendor::allCases()
{
    return {managed, anthropic, openai, openrouter, ollama, zai};
}

QString LLMVendor::rawValue() const
{
    switch (m_case) {
    case managed:
        return QStringLiteral("managed");
    case anthropic:
        return QStringLiteral("anthropic");
    case openai:
        return QStringLiteral("openai");
    case openrouter:
        return QStringLiteral("openrouter");
    case ollama:
        return QStringLiteral("ollama");
    case zai:
        return QStringLiteral("zai");
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMVendor::label() const
{
    switch (m_case) {
    case managed:
        return QStringLiteral("Velmora (included)");
    case anthropic:
        return QStringLiteral("Anthropic (Claude)");
    case openai:
        return QStringLiteral("OpenAI");
    case openrouter:
        return QStringLiteral("OpenRouter");
    case ollama:
        return QStringLiteral("Ollama Cloud");
    case zai:
        return QStringLiteral("Z.ai (GLM)");
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMVendor::keyHint() const
{
    switch (m_case) {
    case managed:
        return QStringLiteral("No key needed — included with your Velmora account");
    case anthropic:
        return QStringLiteral("sk-ant-…");
    case openai:
        return QStringLiteral("sk-…");
    case openrouter:
        return QStringLiteral("sk-or-…");
    case ollama:
        return QStringLiteral("Ollama API key (ollama.com → Settings → Keys)");
    case zai:
        return QStringLiteral("Z.ai API key");
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMVendor::defaultModel() const
{
    switch (m_case) {
    case managed:
        return QStringLiteral("gemini-2.5-flash-lite");
    case anthropic:
        return QStringLiteral("claude-opus-4-8");
    case openai:
        return QStringLiteral("gpt-4o");
    case openrouter:
        return QStringLiteral("openrouter/auto");
    case ollama:
        return QStringLiteral("gpt-oss:120b");
    case zai:
        return QStringLiteral("glm-4.6");
    }
    Q_UNREACHABLE();
    return {};
}

LLMEndpoints LLMEndpoints::standard()
{
    LLMEndpoints endpoints;
    endpoints.managedBase =
        managedBaseFrom(qEnvironmentVariableIsSet(managedBaseVariable)
                            ? std::optional<QString>(qEnvironmentVariable(managedBaseVariable))
                            : std::nullopt);
    endpoints.anthropic = QStringLiteral("https://api.anthropic.com");
    endpoints.openai = QStringLiteral("https://api.openai.com");
    endpoints.openrouter = QStringLiteral("https://openrouter.ai");
    endpoints.ollama = QStringLiteral("https://ollama.com");
    endpoints.zai = QStringLiteral("https://api.z.ai");
    endpoints.productSite = withoutTrailingSlash(platform::ServiceHosts::buildWebHost().toString());
    return endpoints;
}

std::optional<QString> LLMEndpoints::managedBaseFrom(const std::optional<QString>& environmentValue)
{
    if (!environmentValue)
        return withoutTrailingSlash(LiveVelmoraService::builtInProvisioningBaseURL().toString());
    // The value is used exactly as found; it only has to be an address a token may go to.
    const QUrl url(*environmentValue, QUrl::StrictMode);
    const bool usable =
        url.isValid() && !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
        url.userInfo().isEmpty() &&
        (url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackVendorHost(url.host())));
    if (!usable) {
        qWarning("Velmora: %s is not an https address (or http on a loopback host): the "
                 "included AI allowance is not used",
                 managedBaseVariable);
        return std::nullopt;
    }
    return *environmentValue;
}

std::optional<QUrl> LLMEndpoints::managedURL(const QString& path) const
{
    if (!managedBase)
        return std::nullopt;
    const QUrl url(*managedBase + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> LLMEndpoints::openAICompatibleURL(LLMVendor vendor) const
{
    switch (vendor.value()) {
    case LLMVendor::managed:
        return managedURL(QStringLiteral("/api/llm/v1/chat/completions"));
    case LLMVendor::anthropic:
        return std::nullopt;
    case LLMVendor::openai:
        return QUrl(openai + u"/v1/chat/completions");
    case LLMVendor::openrouter:
        return QUrl(openrouter + u"/api/v1/chat/completions");
    case LLMVendor::ollama:
        return QUrl(ollama + u"/v1/chat/completions");
    case LLMVendor::zai:
        return QUrl(zai + u"/api/paas/v4/chat/completions");
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

QUrl LLMEndpoints::anthropicMessagesURL() const
{
    return QUrl(anthropic + u"/v1/messages");
}
