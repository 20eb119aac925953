/*
 * Turns the JSON answers of the account service and the guest into typed records. Each fromJson
 * fills its struct by position, so the values must stay in the order in which the header declares
 * the members; swapping two of the same type would still compile. Optional reads leave a member
 * empty, while a required read fails the whole record.
 */
#include "LiveVelmoraRecords.h"

namespace velmorawire {

namespace {
const QString kError = QStringLiteral("error");
const QString kMessage = QStringLiteral("message");
const QString kSuccess = QStringLiteral("success");
} // namespace

ServerErrorResponse ServerErrorResponse::fromJson(const core::json::Object& o)
{
    return {o.optString(kError), o.optString(kMessage)};
}

// With every key optional, a refusal that carries only "error" or "message" still decodes and its
// text can be shown.
ProvisioningResponse ProvisioningResponse::fromJson(const core::json::Object& o)
{
    return {o.optString(kError), o.optString(kMessage),
            o.optString(QStringLiteral("url_to_reach_host")),
            o.optString(QStringLiteral("config_for_wireguard")),
            o.optString(QStringLiteral("admin_password"))};
}

ReservePortServerResponse ReservePortServerResponse::fromJson(const core::json::Object& o)
{
    return {o.required(QStringLiteral("port")).toInt(),
            o.required(QStringLiteral("protocol")).toString(),
            o.required(QStringLiteral("container_port")).toInt(),
            o.optString(QStringLiteral("publicIp")), o.optString(QStringLiteral("label"))};
}

RenameResponse RenameResponse::fromJson(const core::json::Object& o)
{
    return {o.optBool(kSuccess), o.optString(kError), o.optString(kMessage),
            o.optString(QStringLiteral("new_identifier")), o.optString(QStringLiteral("new_url"))};
}

RetireResponse RetireResponse::fromJson(const core::json::Object& o)
{
    return {o.optBool(kSuccess), o.optString(kError), o.optString(kMessage)};
}

// `interfaceUp` stays empty when the guest omits it, which lets tunnelUpValue fall back to
// `active`. If it is present and false, it wins even when `active` is true.
HostingStatus HostingStatus::fromJson(const core::json::Object& o)
{
    return {o.required(kSuccess).toBool(), o.required(QStringLiteral("active")).toBool(),
            o.optBool(QStringLiteral("interfaceUp")),
            o.optString(QStringLiteral("lastHandshakeAt"))};
}

// A missing password fails the read instead of yielding an empty credential.
HostingCredentials HostingCredentials::fromJson(const core::json::Object& o)
{
    return {o.required(kSuccess).toBool(), o.required(QStringLiteral("identifier")).toString(),
            o.required(QStringLiteral("adminPassword")).toString()};
}

AppleConfigResponse AppleConfigResponse::fromJson(const core::json::Object& o)
{
    return {o.optBool(kSuccess), o.optString(kError), o.optString(kMessage),
            o.optString(QStringLiteral("config_for_wireguard"))};
}

} // namespace velmorawire
