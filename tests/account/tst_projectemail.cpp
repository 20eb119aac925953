// The project mailbox record and what the e-mail page derives from it: phase, tagged addresses,
// the credentials text, the mail configuration profile and its stable identifiers.
#include "account-client/ProjectEmail.h"

#include <QTest>

#include <vector>

// Needed because the expected phase is held in a QVariant column of the table.
Q_DECLARE_METATYPE(ProjectEmail::Phase)

namespace {

// Parses and reads in one go. Decoding errors are not caught here, since wrongTypesFailTheRead
// waits for them.
ProjectEmail read(const char* json)
{
    return ProjectEmail::fromJson(core::json::Object::parse(QByteArray(json)));
}

// A mailbox with just enough set to make a profile. The IMAP port and the SSL and STARTTLS
// switches stay absent so that defaults show, and the password holds <, > and & to exercise the
// XML escaping.
ProjectEmail fullMailbox()
{
    ProjectEmail email;
    email.enabled = true;
    email.provisioned = true;
    email.address = QStringLiteral("me@mail.velmora.app");
    email.imapHost = QStringLiteral("imap.velmora.app");
    email.smtpHost = QStringLiteral("smtp.velmora.app");
    email.smtpPort = 465;
    email.password = QStringLiteral("s3cr<e>t&");
    return email;
}

} // namespace

class TestProjectEmail final : public QObject {
    Q_OBJECT
private slots:
    void readsAndPhases_data();
    void readsAndPhases();
    void wrongTypesFailTheRead();
    void equality();
    void slugTag_data();
    void slugTag();
    void taggedAddresses();
    void credentialsDefaults();
    void credentialsExplicitValues();
    void stableUUID_data();
    void stableUUID();
    void profileLineByLine();
    void profileNeedsAddressPasswordAndHosts();
};

void TestProjectEmail::readsAndPhases_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ProjectEmail::Phase>("phase");
    // An empty object is a valid record: no key is required, unlike in the Live App report.
    QTest::newRow("no keys") << QByteArray("{}") << ProjectEmail::Phase::off;
    QTest::newRow("enabled only") << QByteArray(R"({"enabled": true})")
                                  << ProjectEmail::Phase::provisioning;
    // The enabled switch comes first: a mailbox that exists but is switched off is off, not ready.
    QTest::newRow("provisioned but off")
        << QByteArray(R"({"enabled": false, "provisioned": true})") << ProjectEmail::Phase::off;
    QTest::newRow("ready") << QByteArray(R"({"enabled": true, "provisioned": true})")
                           << ProjectEmail::Phase::ready;
    // Null reads like a missing key, so it neither fails the read nor changes the phase.
    QTest::newRow("nulls are missing keys")
        << QByteArray(R"({"enabled": null, "provisioned": null, "address": null})")
        << ProjectEmail::Phase::off;
}

void TestProjectEmail::readsAndPhases()
{
    QFETCH(QByteArray, json);
    QFETCH(ProjectEmail::Phase, phase);
    const ProjectEmail email = read(json.constData());
    QCOMPARE(email.phase(), phase);
    // No row supplies an address, so username(), which goes by the address, has nothing to give
    // either. The port is absent too: its default is applied on output, not on reading.
    QVERIFY(!email.address && !email.imapPort && !email.password && !email.username());
}

void TestProjectEmail::wrongTypesFailTheRead()
{
    // Each text has one known key with a wrong type: a number as text, a boolean as number, a
    // boolean as text, a text as number. None of them may be converted quietly.
    for (const char* json : {R"({"imap_port": "993"})", R"({"enabled": 1})",
                             R"({"smtp_starttls": "yes"})", R"({"address": 5})"}) {
        // The result is kept in a flag so that the check after the catch can name the text that
        // was wrongly accepted.
        bool failed = false;
        try {
            read(json);
        } catch (const core::json::DecodingError&) {
            failed = true;
        }
        QVERIFY2(failed, json);
    }
    // Keys are matched exactly: a camel-case key is just another unknown key.
    const ProjectEmail email = read(R"({"imapPort": 143, "imap_port": 993, "Address": "x"})");
    // 993 comes from "imap_port"; the 143 under "imapPort" is ignored. "Address" with a capital is
    // likewise not the address.
    QCOMPARE(email.imapPort, std::optional<qint64>(993));
    QVERIFY(!email.address);
}

void TestProjectEmail::equality()
{
    // Reading an empty object must give the same record as building one with its defaults.
    QCOMPARE(ProjectEmail{}, read("{}"));
    ProjectEmail a = fullMailbox();
    ProjectEmail b = a;
    b.password = QStringLiteral("other");
    QVERIFY(a != b);
    // A missing password must also differ from one that is set, not only from another text.
    b.password = std::nullopt;
    QVERIFY(a != b);
    // The same address composed and decomposed is the same address.
    a.address = QStringLiteral("caf\u00e9@x.app");
    // Copying again gives b its password back. Without this the missing password would keep the
    // two different, whatever their addresses.
    b = a;
    b.address = QStringLiteral("cafe\u0301@x.app");
    QCOMPARE(a, b);
    // Round trip through the record's own encoding.
    const ProjectEmail full = fullMailbox();
    // The trip goes through compact text and not just the object, so escaping and parsing are
    // covered as well. The password with its special characters has to survive it.
    QCOMPARE(
        ProjectEmail::fromJson(core::json::Object::parse(core::json::writeCompact(full.toJson()))),
        full);
    // An absent optional is left out of the JSON instead of being written as null, while
    // "provisioned" is written even when it is false.
    QVERIFY(!ProjectEmail{}.toJson().contains(QStringLiteral("password")));
    QVERIFY(ProjectEmail{}.toJson().contains(QStringLiteral("provisioned")));
}

void TestProjectEmail::slugTag_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("slug");
    // Letters are lowered, a run of other characters becomes one dash, and none is left at the
    // ends: the space turns into the dash and the "!" disappears.
    QTest::newRow("punctuation") << QStringLiteral("My App!") << QStringLiteral("my-app");
    // The outer spaces leave no dash and the two underscores together give only one.
    QTest::newRow("runs and ends")
        << QStringLiteral("  Hello__World  ") << QStringLiteral("hello-world");
    // A dash in the text is a separator like the others, so nothing remains. Callers have to
    // expect an empty slug; addressTaggedFor does.
    QTest::newRow("dashes only") << QStringLiteral("--") << QString();
    QTest::newRow("bangs only") << QStringLiteral("!!") << QString();
    // Accents are kept, not stripped to plain ASCII letters.
    QTest::newRow("accented letter")
        << QStringLiteral("Caf\u00e9 2") << QStringLiteral("caf\u00e9-2");
    // The combining accent is no letter by itself, but it must not split the word. It also stays
    // decomposed in the result.
    QTest::newRow("decomposed accent stays whole")
        << QStringLiteral("Cafe\u0301 2") << QStringLiteral("cafe\u0301-2");
    QTest::newRow("other scripts") << QStringLiteral("Привет Мир") << QStringLiteral("привет-мир");
    // U+0663 is a decimal digit outside ASCII. It is kept as it is and not turned into 3.
    QTest::newRow("digits of other scripts")
        << QStringLiteral("shop \u0663") << QStringLiteral("shop-\u0663");
    // This is the form that goes into the profile's payload identifiers, as profileLineByLine
    // shows.
    QTest::newRow("address") << QStringLiteral("me@mail.velmora.app")
                             << QStringLiteral("me-mail-velmora-app");
    // The emoji takes two UTF-16 units, yet it must give a single dash and leave no half of the
    // pair behind.
    QTest::newRow("emoji is a separator") << QStringLiteral("a😀b") << QStringLiteral("a-b");
}

void TestProjectEmail::slugTag()
{
    QFETCH(QString, text);
    QFETCH(QString, slug);
    QCOMPARE(ProjectEmail::slugTag(text), slug);
}

void TestProjectEmail::taggedAddresses()
{
    ProjectEmail email;
    // Without an address there is nothing to tag, so the result is absent rather than empty.
    QVERIFY(!email.addressTaggedFor(QStringLiteral("Shop")));
    email.address = QStringLiteral("team@mail.velmora.app");
    // The slug of the name goes in front of the @ after a plus sign: team, +shop-front, then the
    // unchanged domain.
    QCOMPARE(email.addressTaggedFor(QStringLiteral("Shop Front")),
             std::optional<QString>(QStringLiteral("team+shop-front@mail.velmora.app")));
    // "***" has an empty slug, so the plain address comes back without a dangling plus sign.
    QCOMPARE(email.addressTaggedFor(QStringLiteral("***")), email.address);
    email.address = QStringLiteral("a@b@c");
    // The split is at the first @: the tag follows a, and the rest, b@c, is left untouched.
    QCOMPARE(email.addressTaggedFor(QStringLiteral("x")),
             std::optional<QString>(QStringLiteral("a+x@b@c")));
    email.address = QStringLiteral("no-at-sign");
    QVERIFY(!email.addressTaggedFor(QStringLiteral("x")));
    // The @ is required even when the tag is empty. Returning the address early for an empty slug
    // would break this.
    QVERIFY(!email.addressTaggedFor(QStringLiteral("***")));
}

void TestProjectEmail::credentialsDefaults()
{
    ProjectEmail email;
    email.enabled = true;
    // Missing texts are written as empty strings, the ports fall back to 993 and 587, and both
    // switches to true. The password alone is left out when it is absent. The layout counts too:
    // sorted keys, a space on both sides of the colon, and no final line break.
    QCOMPARE(email.credentialsJSON(), QStringLiteral("{\n"
                                                     "  \"address\" : \"\",\n"
                                                     "  \"imap_host\" : \"\",\n"
                                                     "  \"imap_port\" : 993,\n"
                                                     "  \"imap_ssl\" : true,\n"
                                                     "  \"smtp_host\" : \"\",\n"
                                                     "  \"smtp_port\" : 587,\n"
                                                     "  \"smtp_starttls\" : true,\n"
                                                     "  \"username\" : \"\"\n"
                                                     "}"));
}

void TestProjectEmail::credentialsExplicitValues()
{
    ProjectEmail email;
    email.address = QStringLiteral("zoë@mail.velmora.app");
    email.imapHost = QStringLiteral("imap.velmora.app");
    // A set port and the two switches set to false must win over the defaults. The SMTP port stays
    // absent, so 587 appears next to them.
    email.imapPort = 143;
    email.imapSSL = false;
    email.smtpHost = QStringLiteral("smtp.velmora.app");
    email.smtpStartTLS = false;
    // The value is a/b"c\d. Slash, quote and backslash each need an escape in the JSON below,
    // where the C++ literal doubles the backslashes once more.
    email.password = QStringLiteral("a/b\"c\\d");
    const QString text = email.credentialsJSON();
    QCOMPARE(text, QStringLiteral("{\n"
                                  "  \"address\" : \"zoë@mail.velmora.app\",\n"
                                  "  \"imap_host\" : \"imap.velmora.app\",\n"
                                  "  \"imap_port\" : 143,\n"
                                  "  \"imap_ssl\" : false,\n"
                                  "  \"password\" : \"a\\/b\\\"c\\\\d\",\n"
                                  "  \"smtp_host\" : \"smtp.velmora.app\",\n"
                                  "  \"smtp_port\" : 587,\n"
                                  "  \"smtp_starttls\" : false,\n"
                                  "  \"username\" : \"zoë@mail.velmora.app\"\n"
                                  "}"));
    // It is JSON that reads back to the same values.
    const core::json::Object back = core::json::Object::parse(text.toUtf8());
    // Parsing has to undo the escapes, so the text with its escaped slash is still ordinary JSON.
    QCOMPARE(back.required(QStringLiteral("password")).toString(), *email.password);
    QCOMPARE(back.required(QStringLiteral("username")).toString(), *email.address);
}

void TestProjectEmail::stableUUID_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("uuid");
    // Fixed results pin the derivation. Changing it would alter the identifiers of profiles
    // already handed out, so these values must not simply be updated to match new code.
    QTest::newRow("abc") << QStringLiteral("abc")
                         << QStringLiteral("E1680151-0DB8-9EFD-2357-9E065CD309B8");
    // An empty text is valid input and has a fixed identifier too.
    QTest::newRow("empty") << QString() << QStringLiteral("14650FB0-739D-0383-8A52-76090CD77F96");
}

void TestProjectEmail::stableUUID()
{
    QFETCH(QString, text);
    QFETCH(QString, uuid);
    QCOMPARE(ProjectEmail::stableUUID(text), uuid);
}

void TestProjectEmail::profileLineByLine()
{
    // The name passed in becomes the account's description and name. Its &, < and > have to appear
    // as entities or the XML would be broken.
    const std::optional<QString> profile = fullMailbox().mobileconfig(QStringLiteral("A & B <x>"));
    QVERIFY(profile);
    // One entry for each line of the profile. The account identifier is written as two adjacent
    // literals without a comma between them, which the compiler joins into one entry. Port 993 and
    // the SSL switches are defaults, while 465 comes from the mailbox.
    const std::vector<const char*> expected{
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)",
        R"(<plist version="1.0">)",
        "<dict>",
        "  <key>PayloadContent</key>",
        "  <array>",
        "    <dict>",
        "      <key>PayloadType</key><string>com.apple.mail.managed</string>",
        "      <key>PayloadVersion</key><integer>1</integer>",
        "      "
        "<key>PayloadIdentifier</key><string>com.velmora.mail.me-mail-velmora-app.account</string>",
        "      <key>PayloadUUID</key><string>A9069A93-F7EB-C7E0-D61B-C9706274AA8A</string>",
        "      <key>PayloadDisplayName</key><string>Velmora — me@mail.velmora.app</string>",
        "      <key>EmailAccountType</key><string>EmailTypeIMAP</string>",
        "      <key>EmailAccountDescription</key><string>A &amp; B &lt;x&gt;</string>",
        "      <key>EmailAccountName</key><string>A &amp; B &lt;x&gt;</string>",
        "      <key>EmailAddress</key><string>me@mail.velmora.app</string>",
        "      <key>IncomingMailServerHostName</key><string>imap.velmora.app</string>",
        "      <key>IncomingMailServerPortNumber</key><integer>993</integer>",
        "      <key>IncomingMailServerUseSSL</key><true/>",
        "      <key>IncomingMailServerUsername</key><string>me@mail.velmora.app</string>",
        "      <key>IncomingMailServerAuthentication</key><string>EmailAuthPassword</string>",
        "      <key>IncomingPassword</key><string>s3cr&lt;e&gt;t&amp;</string>",
        "      <key>OutgoingMailServerHostName</key><string>smtp.velmora.app</string>",
        "      <key>OutgoingMailServerPortNumber</key><integer>465</integer>",
        "      <key>OutgoingMailServerUseSSL</key><true/>",
        "      <key>OutgoingMailServerUsername</key><string>me@mail.velmora.app</string>",
        "      <key>OutgoingMailServerAuthentication</key><string>EmailAuthPassword</string>",
        "      <key>OutgoingPassword</key><string>s3cr&lt;e&gt;t&amp;</string>",
        "      <key>SMTPEnablePerMessageSignature</key><false/>",
        "    </dict>",
        "  </array>",
        "  <key>PayloadType</key><string>Configuration</string>",
        "  <key>PayloadVersion</key><integer>1</integer>",
        "  <key>PayloadIdentifier</key><string>com.velmora.mail.me-mail-velmora-app</string>",
        "  <key>PayloadUUID</key><string>F64CC6C5-65FF-4623-967E-565233072746</string>",
        "  <key>PayloadDisplayName</key><string>Velmora Mail — me@mail.velmora.app</string>",
        "  <key>PayloadOrganization</key><string>Velmora</string>",
        "</dict>",
        "</plist>",
    };
    const QStringList lines = profile->split(u'\n');
    // The number has to be checked before the loop: a shorter profile would make at() run past the
    // end, and extra lines would go unnoticed.
    QCOMPARE(lines.size(), 39);
    // The literals hold UTF-8 bytes, among them a long dash in the display names, so they are
    // decoded before they are compared.
    for (size_t i = 0; i < expected.size(); ++i)
        QCOMPARE(lines.at(qsizetype(i)), QString::fromUtf8(expected[i]));
    QVERIFY(!profile->endsWith(u'\n'));
    // Saved again, the profile carries the same identifiers.
    QCOMPARE(fullMailbox().mobileconfig(QStringLiteral("A & B <x>")), profile);
}

void TestProjectEmail::profileNeedsAddressPasswordAndHosts()
{
    // Starts from a fresh full mailbox on each call and removes one thing, so a missing profile
    // can only be due to that field. The lambdas passed in capture nothing and so convert to a
    // plain function pointer.
    auto without = [](void (*drop)(ProjectEmail&)) {
        ProjectEmail email = fullMailbox();
        drop(email);
        return email.mobileconfig(QStringLiteral("Shop"));
    };
    // Any one of the four missing fields is enough to give no profile at all, rather than one with
    // gaps.
    QVERIFY(!without([](ProjectEmail& e) { e.password.reset(); }));
    QVERIFY(!without([](ProjectEmail& e) { e.address.reset(); }));
    QVERIFY(!without([](ProjectEmail& e) { e.imapHost.reset(); }));
    QVERIFY(!without([](ProjectEmail& e) { e.smtpHost.reset(); }));
    // Present but empty texts are accepted.
    const std::optional<QString> empty = without([](ProjectEmail& e) { e.password = QString(); });
    QVERIFY(empty);
    // Presence is what counts: the optional holds a text, if an empty one, so the profile is made
    // and its password element is there but empty.
    QVERIFY(empty->contains(QStringLiteral("<key>IncomingPassword</key><string></string>")));
}

QTEST_GUILESS_MAIN(TestProjectEmail)
#include "tst_projectemail.moc"
