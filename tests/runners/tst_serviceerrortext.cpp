// The one text every guest failure becomes. Other screens search these texts, so they are
// compared character for character.

#include "runners/AppModel.h"

#include "guest-api/BucketAPIClient.h"

#include <QTest>

#include <functional>
#include <stdexcept>

using ClientError = BucketAPIClient::ClientError;
using Thrower = std::function<void()>;
// QTest carries column values as meta types, so this lets a row hold a callable. A row then throws
// its own exception type when the test runs it, which a column of ready-made error values could
// not do.
Q_DECLARE_METATYPE(Thrower)

class TestServiceErrorText final : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
};

// The rows fall into three groups: bodies whose "error" is a string, bodies where no such string
// is found, and errors that carry no status at all.
void TestServiceErrorText::text_data()
{
    QTest::addColumn<Thrower>("thrower");
    QTest::addColumn<QString>("expected");

    // The returned closure keeps the bare pointer and outlives this call. That works because the
    // rows pass string literals, which live as long as the program; a pointer into a temporary
    // would dangle.
    const auto bad = [](int status, const char* body) -> Thrower {
        return [status, body] { throw ClientError::badStatus(status, QString::fromUtf8(body)); };
    };

    QTest::newRow("duplicate name")
        << bad(409, R"({"error":"Bucket name already exists","name":"shop"})")
        << QStringLiteral(
               "A Runner named \u201cshop\u201d already exists \u2014 pick another name.");
    QTest::newRow("duplicate name, status plays no part")
        << bad(500, R"({"name":"caf\u00e9 \"2\"","error":"Bucket name already exists"})")
        << QStringLiteral("A Runner named \u201ccaf\u00e9 \"2\"\u201d already exists \u2014 pick "
                          "another name.");
    QTest::newRow("duplicate without name") << bad(409, R"({"error":"Bucket name already exists"})")
                                            << QStringLiteral("Bucket name already exists");
    // A name that is not a string counts as no name, and the error text is passed on as it is.
    QTest::newRow("duplicate with numeric name")
        << bad(409, R"({"error":"Bucket name already exists","name":7})")
        << QStringLiteral("Bucket name already exists");
    // The match is case-sensitive: with a small b the text stays an ordinary error although a name
    // is given.
    QTest::newRow("duplicate in other case")
        << bad(409, R"({"error":"bucket name already exists","name":"shop"})")
        << QStringLiteral("bucket name already exists");
    QTest::newRow("other error, 500") << bad(500, R"({"error":"Compose file missing"})")
                                      << QStringLiteral("Compose file missing");
    QTest::newRow("other error, 409") << bad(409, R"({"error":"Compose file missing"})")
                                      << QStringLiteral("Compose file missing");
    // An empty string is still a string, so the result is empty and does not fall back to the
    // badStatus form.
    QTest::newRow("empty error") << bad(400, R"({"error":""})") << QString();

    // Without a string under "error" the text becomes the case name with the status and the quoted
    // body.
    QTest::newRow("not JSON") << bad(502, "Bad Gateway")
                              << QStringLiteral(R"(badStatus(502, body: "Bad Gateway"))");
    QTest::newRow("JSON array") << bad(500, R"(["error"])")
                                << QStringLiteral(R"(badStatus(500, body: "[\"error\"]"))");
    QTest::newRow("empty object") << bad(500, "{}")
                                  << QStringLiteral(R"(badStatus(500, body: "{}"))");
    QTest::newRow("error not a string")
        << bad(404, R"({"error":{"code":1}})")
        << QStringLiteral(R"(badStatus(404, body: "{\"error\":{\"code\":1}}"))");
    QTest::newRow("empty body") << bad(-1, "") << QStringLiteral(R"(badStatus(-1, body: ""))");
    QTest::newRow("escaped body")
        << bad(500, "line one\nback\\slash\ttab\x01")
        << QStringLiteral(R"(badStatus(500, body: "line one\nback\\slash\ttab\u{01}"))");

    // A case without a payload is just its name; those with a payload, below, add it quoted in
    // brackets.
    QTest::newRow("not running") << Thrower([] { throw ClientError::notRunning(); })
                                 << QStringLiteral("notRunning");
    QTest::newRow("decoding") << Thrower([] {
        throw ClientError::decoding(QStringLiteral("buckets[0].id: is \"missing\""));
    }) << QStringLiteral(R"(decoding("buckets[0].id: is \"missing\""))");
    QTest::newRow("unsupported") << Thrower([] {
        throw BucketServiceCompatibilityError::unsupported(QStringLiteral("Git refresh"));
    }) << QStringLiteral(R"(unsupported("Git refresh"))");
    // An ordinary standard exception yields its what() text, without quotes or a case name.
    QTest::newRow("other error") << Thrower([] { throw std::runtime_error("disk full"); })
                                 << QStringLiteral("disk full");
}

// Catching by reference keeps the dynamic type, which friendlyServiceError needs to tell the error
// types apart; catching by value would slice them all down to std::exception.
void TestServiceErrorText::text()
{
    QFETCH(Thrower, thrower);
    QFETCH(QString, expected);
    try {
        thrower();
        QFAIL("nothing thrown");
    } catch (const std::exception& error) {
        QCOMPARE(AppModel::friendlyServiceError(error), expected);
    }
}

QTEST_GUILESS_MAIN(TestServiceErrorText)
#include "tst_serviceerrortext.moc"
