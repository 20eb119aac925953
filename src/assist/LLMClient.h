#pragma once

#include "LLMVendor.h"

#include "core/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

class QNetworkAccessManager;

// The failures of an AI request that are not the transport's own.
class LLMError final : public core::Error {
public:
    enum class Kind { badStatus, emptyResponse };

    // `status` is 0 when the answer was not HTTP.
    static LLMError badStatus(int status, QString body);
    static LLMError emptyResponse();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString& body() const { return m_body; }
    // "AI request failed (HTTP <status>): <the body's first 300 characters>", or
    // "AI returned an empty response".
    QString description() const override;

private:
    LLMError(Kind kind, int status, QString body);

    Kind m_kind;
    int m_status = 0;
    QString m_body;
};

// A request that never got an HTTP answer (no connection, time-out, …), or that could not be
// sent at all; the text is the network layer's own.
class LLMTransportError final : public core::Error {
public:
    explicit LLMTransportError(QString text)
        : m_text(std::move(text))
    {
    }
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// The included allowance could not be had: its token exchange failed for a reason other than
// an expired sign-in (401) or a used-up allowance (402). The text says why.
class ManagedAIUnavailableError final : public core::Error {
public:
    // The exchange answered HTTP `status` with `body`.
    static ManagedAIUnavailableError answered(int status, const QString& body);
    // The exchange got no HTTP answer; `detail`: the network layer's text.
    static ManagedAIUnavailableError unreachable(const QString& detail);
    // The exchange answered without a token.
    static ManagedAIUnavailableError noToken();
    QString description() const override { return m_text; }

private:
    explicit ManagedAIUnavailableError(const QString& why);
    QString m_text;
};

// The reply of the managed token exchange.
struct ManagedAIToken {
    QString token; // a secret: never logged
    qint64 remaining = 0;
    qint64 cap = 0;
    bool operator==(const ManagedAIToken&) const = default;
};

// Sends one AI request (a system prompt and a user prompt) to a vendor and reads the reply
// text, in Anthropic's messages format for anthropic and the chat-completions format for every
// other vendor. One attempt, no retry, nothing logged.
class LLMClient final {
public:
    struct Request {
        QByteArray method;
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers; // sent in this order
        QByteArray body;
        std::chrono::milliseconds timeout{120'000};
    };

    // `session` must outlive the client and be used on its thread.
    explicit LLMClient(QNetworkAccessManager* session,
                       LLMEndpoints endpoints = LLMEndpoints::standard());

    const LLMEndpoints& endpoints() const { return m_endpoints; }
    // How long an AI request may wait for its answer (120 seconds unless set).
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    // Nothing when the vendor's address cannot be formed (the managed allowance without a
    // usable base address).
    std::optional<Request> buildRequest(LLMVendor vendor, const QString& apiKey,
                                        const QString& model, const QString& system,
                                        const QString& user) const;
    // The reply text, untrimmed. Throws LLMError, or LLMTransportError when no HTTP answer came
    // (one that names the time-out when the vendor did not answer in time).
    // The client must outlive the task.
    QCoro::Task<QString> complete(LLMVendor vendor, QString apiKey, QString model, QString system,
                                  QString user) const;
    // Exchanges the cloud account's session token for a managed token. Throws LLMError
    // (emptyResponse also when no address can be formed) or LLMTransportError.
    QCoro::Task<ManagedAIToken> exchangeManagedToken(QString appleBearer) const;

    static std::optional<QString> parseText(LLMVendor vendor, const QByteArray& data);
    // Removes one Markdown code fence around a reply.
    static QString stripFences(const QString& text);
    // The sentence to show for a failed request to `vendor`.
    static QString friendlyAIError(const std::exception& error, LLMVendor vendor);

private:
    struct Answer {
        bool http = false;
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<Answer> send(Request request) const;

    QNetworkAccessManager* m_session;
    LLMEndpoints m_endpoints;
    std::optional<std::chrono::milliseconds> m_requestTimeout;
};
