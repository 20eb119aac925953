#pragma once

// A local AI vendor for the tests that send AI requests: it speaks the OpenAI wire format on a
// loopback HTTP double, and the AI settings choose it with the user's own key.

#include "assist/AIConfig.h"
#include "assist/LLMKeyStore.h"
#include "assist/LLMVendor.h"
#include "platform/Preferences.h"
#include "support/HttpServerDouble.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace assisttest {

// Starts `vendor` listening; the endpoints send the OpenAI vendor's requests to it.
inline LLMEndpoints vendorEndpoints(testsupport::HttpServerDouble& vendor)
{
    if (!vendor.listen())
        qFatal("the AI vendor double cannot listen");
    LLMEndpoints endpoints;
    endpoints.openai = vendor.baseUrl().toString() + QStringLiteral("/openai");
    return endpoints;
}

// Chooses the OpenAI vendor with a stored key of the user's own, as the AI settings do.
inline void configureVendor(platform::Preferences& preferences,
                            std::shared_ptr<platform::SecretStore> secrets)
{
    preferences.setText(AIConfigResolver::vendorKey, QStringLiteral("openai"));
    preferences.setText(AIConfigResolver::modelKey, QStringLiteral("gpt-test"));
    QVERIFY(LLMKeyStore(std::move(secrets))
                .save(QStringLiteral("sk-test-key-0123456789"), LLMVendor::openai));
}

// The vendor's next reply carries `text`.
inline void answerWith(testsupport::HttpServerDouble& vendor, const QString& text)
{
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), text}};
    const QJsonObject reply{
        {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}};
    vendor.enqueue(testsupport::HttpServerDouble::Response::json(
        200, QJsonDocument(reply).toJson(QJsonDocument::Compact)));
}

// The user prompt of the vendor's last request.
inline QString sentPrompt(const testsupport::HttpServerDouble& vendor)
{
    const QJsonObject body = QJsonDocument::fromJson(vendor.lastRequest().body).object();
    for (const QJsonValue& message : body.value(QStringLiteral("messages")).toArray()) {
        if (message.toObject().value(QStringLiteral("role")).toString() == u"user")
            return message.toObject().value(QStringLiteral("content")).toString();
    }
    return {};
}

} // namespace assisttest
