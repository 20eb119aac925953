#include "LLMClient.h"

#include "core/Json.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <memory>

namespace {

constexpr qsizetype kBodyExcerptLength = 300;
constexpr qsizetype kUnavailableDetailLength = 160;
constexpr std::chrono::milliseconds kExchangeTimeout{60'000};

struct DeleteReplyLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// The first `count` characters, never splitting a character made of two UTF-16 units.
QString leadingCharacters(const QString& text, qsizetype count)
{
    qsizetype units = 0;
    for (qsizetype seen = 0; seen < count && units < text.size(); ++seen)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    return text.left(units);
}

QString utf8OrEmpty(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

LLMError::LLMError(Kind kind, int status, QString body)
    : m_kind(kind)
    , m_status(status)
    , m_body(std::move(body))
{
}

LLMError LLMError::badStatus(int status, QString body)
{
    return LLMError(Kind::badStatus, status, std::move(body));
}

LLMError LLMError::emptyResponse()
{
    return LLMError(Kind::emptyResponse, 0, {});
}

QString LLMError::description() const
{
    if (m_kind == Kind::emptyResponse)
        return QStringLiteral("AI returned an empty response");
    return u"AI request failed (HTTP " + QString::number(m_status) + u"): " +
           leadingCharacters(m_body, kBodyExcerptLength);
}

ManagedAIUnavailableError::ManagedAIUnavailableError(const QString& why)
    : m_text(u"The included AI allowance is unavailable: " + why +
             u". Try again later, or add your own API key in Settings (Ctrl+,).")
{
}

namespace {
// What the network said, as one plain line cut short, in brackets; nothing when it said nothing.
QString bracketedDetail(const QString& detail)
{
    const QString excerpt = leadingCharacters(detail.simplified(), kUnavailableDetailLength);
    return excerpt.isEmpty() ? QString() : u" (" + excerpt + u')';
}
} // namespace

ManagedAIUnavailableError ManagedAIUnavailableError::answered(int status, const QString& body)
{
    return ManagedAIUnavailableError(u"the Velmora AI service answered HTTP " +
                                     QString::number(status) + bracketedDetail(body));
}

ManagedAIUnavailableError ManagedAIUnavailableError::unreachable(const QString& detail)
{
    return ManagedAIUnavailableError(u"the Velmora AI service could not be reached" +
                                     bracketedDetail(detail));
}

ManagedAIUnavailableError ManagedAIUnavailableError::noToken()
{
    return ManagedAIUnavailableError(
        QStringLiteral("the Velmora AI service answered without a token"));
}

LLMClient::LLMClient(QNetworkAccessManager* session, LLMEndpoints endpoints)
    : m_session(session)
    , m_endpoints(std::move(endpoints))
{
    Q_ASSERT(m_session);
}

std::optional<LLMClient::Request> LLMClient::buildRequest(LLMVendor vendor, const QString& apiKey,
                                                          const QString& model,
                                                          const QString& system,
                                                          const QString& user) const
{
    Request request;
    request.method = "POST";
    QJsonObject body;
    if (vendor == LLMVendor::anthropic) {
        request.url = m_endpoints.anthropicMessagesURL();
        request.headers = {{"x-api-key", apiKey.toUtf8()},
                           {"anthropic-version", "2023-06-01"},
                           {"Content-Type", "application/json"}};
        body = {{QStringLiteral("model"), model},
                {QStringLiteral("max_tokens"), 4096},
                {QStringLiteral("system"), system},
                {QStringLiteral("messages"),
                 QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                        {QStringLiteral("content"), user}}}}};
    } else {
        const std::optional<QUrl> url = m_endpoints.openAICompatibleURL(vendor);
        if (!url)
            return std::nullopt;
        request.url = *url;
        request.headers = {{"Authorization", "Bearer " + apiKey.toUtf8()},
                           {"Content-Type", "application/json"}};
        if (vendor == LLMVendor::openrouter) {
            request.headers.append(std::pair<QByteArray, QByteArray>("X-Title", "Velmora"));
            request.headers.append(std::pair<QByteArray, QByteArray>(
                "HTTP-Referer", m_endpoints.productSite.toUtf8()));
        }
        body = {{QStringLiteral("model"), model},
                {QStringLiteral("messages"),
                 QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                        {QStringLiteral("content"), system}},
                            QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                        {QStringLiteral("content"), user}}}}};
    }
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

QCoro::Task<LLMClient::Answer> LLMClient::send(Request request) const
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    // A redirect is answered as its status: the key is never re-sent to another address.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : std::as_const(request.headers))
        networkRequest.setRawHeader(name, value);
    const std::unique_ptr<QNetworkReply, DeleteReplyLater> reply(
        m_session->sendCustomRequest(networkRequest, request.method, request.body));
    co_await qCoro(reply.get()).waitForFinished();

    // An HTTP answer carries its status, whatever the reply's error says about it.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        co_return Answer{true, status.toInt(), reply->readAll()};
    // The transfer time-out ends a request that got no answer as "canceled"; nothing else
    // cancels one here.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw LLMTransportError(
            QStringLiteral("The AI service did not answer within %1 seconds.")
                .arg(QString::number(double(request.timeout.count()) / 1000.0)));
    if (reply->error() != QNetworkReply::NoError)
        throw LLMTransportError(reply->errorString());
    co_return Answer{false, 0, reply->readAll()};
}

QCoro::Task<QString> LLMClient::complete(LLMVendor vendor, QString apiKey, QString model,
                                         QString system, QString user) const
{
    std::optional<Request> request = buildRequest(vendor, apiKey, model, system, user);
    if (!request)
        throw LLMTransportError(
            QStringLiteral("The included AI allowance has no usable address (check %1).")
                .arg(QString::fromLatin1(LLMEndpoints::managedBaseVariable)));
    if (m_requestTimeout)
        request->timeout = *m_requestTimeout;
    const Answer answer = co_await send(std::move(*request));
    if (answer.http && isSuccess(answer.status)) {
        if (std::optional<QString> text = parseText(vendor, answer.body))
            co_return *text;
        throw LLMError::emptyResponse();
    }
    throw LLMError::badStatus(answer.status, utf8OrEmpty(answer.body));
}

QCoro::Task<ManagedAIToken> LLMClient::exchangeManagedToken(QString appleBearer) const
{
    const std::optional<QUrl> url =
        m_endpoints.managedURL(QStringLiteral("/api/llm/v1/apple-token"));
    if (!url)
        throw LLMError::emptyResponse();
    Request request;
    request.method = "POST";
    request.url = *url;
    request.timeout = kExchangeTimeout;
    request.headers = {{"Authorization", "Bearer " + appleBearer.toUtf8()},
                       {"Content-Type", "application/json"}};
    request.body = "{}";
    const Answer answer = co_await send(std::move(request));
    if (!answer.http || !isSuccess(answer.status))
        throw LLMError::badStatus(answer.status, utf8OrEmpty(answer.body));

    const std::optional<core::json::Object> object = core::json::Object::tryParse(answer.body);
    if (!object)
        throw LLMError::emptyResponse();
    const QJsonValue token = object->raw().value(QStringLiteral("token"));
    if (!token.isString() || token.toString().isEmpty())
        throw LLMError::emptyResponse();
    co_return ManagedAIToken{token.toString(),
                             object->intOr(QStringLiteral("queries_remaining"), 0),
                             object->intOr(QStringLiteral("queries_cap"), 0)};
}

std::optional<QString> LLMClient::parseText(LLMVendor vendor, const QByteArray& data)
{
    const std::optional<core::json::Object> parsed = core::json::Object::tryParse(data);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& root = parsed->raw();
    QString text;
    if (vendor == LLMVendor::anthropic) {
        const QJsonValue content = root.value(QStringLiteral("content"));
        if (!content.isArray())
            return std::nullopt;
        for (const QJsonValue& block : content.toArray()) {
            const QJsonObject object = block.toObject();
            const QJsonValue piece = object.value(QStringLiteral("text"));
            if (object.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("text")) &&
                piece.isString())
                text += piece.toString();
        }
    } else {
        const QJsonValue choices = root.value(QStringLiteral("choices"));
        if (!choices.isArray() || choices.toArray().isEmpty())
            return std::nullopt;
        const QJsonValue first = choices.toArray().first();
        const QJsonValue message = first.toObject().value(QStringLiteral("message"));
        const QJsonValue content = message.toObject().value(QStringLiteral("content"));
        if (!first.isObject() || !message.isObject() || !content.isString())
            return std::nullopt;
        text = content.toString();
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString LLMClient::stripFences(const QString& text)
{
    QString result = text.trimmed();
    if (!result.startsWith(u"```"))
        return result;
    if (const qsizetype newline = result.indexOf(u'\n'); newline >= 0)
        result.remove(0, newline + 1);
    if (const qsizetype closing = result.lastIndexOf(u"```"); closing >= 0)
        result.truncate(closing);
    return result.trimmed();
}

QString LLMClient::friendlyAIError(const std::exception& error, LLMVendor vendor)
{
    if (const auto* unavailable = dynamic_cast<const ManagedAIUnavailableError*>(&error))
        return unavailable->description();
    if (const auto* llm = dynamic_cast<const LLMError*>(&error);
        llm && llm->kind() == LLMError::Kind::badStatus && vendor == LLMVendor::managed) {
        if (llm->status() == 401)
            return QStringLiteral("AI sign-in expired — reconnect Velmora, or add your own API "
                                  "key in Settings (Ctrl+,).");
        if (llm->status() == 402)
            return QStringLiteral("You've used your included AI allowance. Add your own API key "
                                  "in Settings (Ctrl+,) for unlimited use.");
    }
    if (const auto* described = dynamic_cast<const core::Error*>(&error))
        return u"AI request failed: " + described->description();
    return u"AI request failed: " + QString::fromUtf8(error.what());
}
