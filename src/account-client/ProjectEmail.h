#pragma once

#include "core/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The project mailbox (IMAP for reading, SMTP for sending) and what is derived from it: its
// phase, the per-Runner "+tag" addresses, the credentials text and the mail configuration
// profile. Everything here is a pure function of the record.
//
// Every JSON key may be absent or null: "enabled" and "provisioned" then read as false, the
// others as absent; a value of the wrong type fails the read. The password is a secret received
// at run time.
struct ProjectEmail {
    enum class Phase { off, provisioning, ready };

    bool enabled = false;
    bool provisioned = false;
    std::optional<QString> address; // also the login name for both servers
    std::optional<QString> imapHost;
    std::optional<qint64> imapPort;
    std::optional<bool> imapSSL;
    std::optional<QString> smtpHost;
    std::optional<qint64> smtpPort;
    std::optional<bool> smtpStartTLS;
    std::optional<QString> password;

    static ProjectEmail fromJson(const core::json::Object& object);
    QJsonObject toJson() const;
    // Field by field; texts by canonical equivalence.
    bool operator==(const ProjectEmail& other) const;

    // off unless enabled; then ready once provisioned, provisioning before.
    Phase phase() const;
    std::optional<QString> username() const { return address; }
    // The address with "+" and the tag's slug right before its first "@": "me+shop-front@x".
    // The address unchanged when the slug is empty; none without an address or without "@".
    std::optional<QString> addressTaggedFor(const QString& tag) const;
    // The tag form of a text: lower case, letters and digits of every script kept, each run of
    // anything else one "-", none at either end ("Café 2" gives "café-2"). May be empty.
    static QString slugTag(const QString& text);

    // The credentials as a pretty JSON document with sorted keys, defaults filled in (993 and
    // 587, SSL and STARTTLS on), the password only when known.
    QString credentialsJSON() const;
    // The mail configuration profile (an XML property list with one managed mail payload); none
    // unless the address, the password and both hosts are known. The same record and name
    // always give the same text, identifiers included.
    std::optional<QString> mobileconfig(const QString& displayName) const;
    // A UUID-shaped text (8-4-4-4-12 upper-case hex digits) that is the same for the same
    // input: two 64-bit FNV-1a hashes of the text's UTF-8 bytes, forwards and backwards.
    static QString stableUUID(const QString& text);
};
