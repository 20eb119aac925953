/*
 * Feeds literal JSON text to Object::parse and checks either the values read from the result or
 * the DecodingError that comes out. Strict reads go through required() and a conversion such as
 * toInt(), and their errors carry the path of the field at fault. The opt and Or readers are
 * checked for how far they tolerate absent or mistyped fields. The writers are checked by the
 * bytes they produce, and core::quoted by its escapes.
 */
#include "core/Json.h"

#include <QTest>

using core::json::DecodingError;
using core::json::Object;
using core::json::Value;

// QTest finds the tests through the meta-object, so they must stay private slots. A slot whose
// name ends in _data runs first and fills the rows, then its partner runs once for each row.
class TestJson final : public QObject {
    Q_OBJECT
private slots:
    void requiredFieldsAreRefusedWithTheirPath_data();
    void requiredFieldsAreRefusedWithTheirPath();
    void integersMustBeIntegralAndInRange_data();
    void integersMustBeIntegralAndInRange();
    void optionalFieldsReadMissingAndNullAsAbsent();
    void lenientReadsFallBack();
    void nestedListsNameTheIndex();
    void documentsThatAreNotObjects_data();
    void documentsThatAreNotObjects();
    void prettyOutputIsSortedAndStable();
    void quotedEscapes();
    void keysGivenTwiceAreRefused_data();
    void keysGivenTwiceAreRefused();
};

void TestJson::requiredFieldsAreRefusedWithTheirPath_data()
{
    // Column names and types must match the QFETCH calls in the partner slot exactly, since the
    // lookup happens by text at run time.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << QByteArray(R"({"other":1})") << QStringLiteral("key \"id\": is missing");
    QTest::newRow("null") << QByteArray(R"({"id":null})") << QStringLiteral("key \"id\": is null");
    QTest::newRow("number for text") << QByteArray(R"({"id":7})")
                                     << QStringLiteral("key \"id\": expected a string, found a number");
    QTest::newRow("array for text") << QByteArray(R"({"id":[]})")
                                    << QStringLiteral("key \"id\": expected a string, found an array");
}

void TestJson::requiredFieldsAreRefusedWithTheirPath()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, expected);
    try {
        // The whole chain stands in the try block, because the error may come from finding the key
        // or from converting its value.
        Object::parse(document).required(QStringLiteral("id")).toString();
        QFAIL("no error");
    } catch (const DecodingError& error) {
        QCOMPARE(error.description(), expected);
        // The path holds the bare key, while the description wraps it in words and quotes.
        QCOMPARE(error.path(), QStringLiteral("id"));
    }
}

void TestJson::integersMustBeIntegralAndInRange_data()
{
    // The number is kept as text so that spellings such as 12.0 and 1e3 reach the parser
    // unchanged.
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("value");
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    QTest::newRow("negative") << QByteArray("-1") << true << qint64(-1);
    QTest::newRow("fraction") << QByteArray("12.5") << false << qint64(0);
    // Being integral is judged by value, not spelling: 12.0 reads as 12, while 12.5 is refused
    // rather than cut to 12.
    QTest::newRow("integral float") << QByteArray("12.0") << true << qint64(12);
    QTest::newRow("exponent") << QByteArray("1e3") << true << qint64(1000);
    // This is 2^63 - 1, which a double cannot hold: it would round to 2^63, the refused number of
    // the next row. The two rows together demand exact 64-bit reading.
    QTest::newRow("max int64") << QByteArray("9223372036854775807") << true
                               << std::numeric_limits<qint64>::max();
    QTest::newRow("beyond int64") << QByteArray("9223372036854775808") << false << qint64(0);
    QTest::newRow("huge") << QByteArray("1e300") << false << qint64(0);
    QTest::newRow("text") << QByteArray("\"12\"") << false << qint64(0);
    QTest::newRow("bool") << QByteArray("true") << false << qint64(0);
}

void TestJson::integersMustBeIntegralAndInRange()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, accepted);
    QFETCH(qint64, value);
    // Parsing stands outside the exception check, so even 1e300 must parse; the refusal belongs to
    // toInt().
    const Object obj = Object::parse("{\"n\":" + number + "}");
    if (accepted) {
        QCOMPARE(obj.required(QStringLiteral("n")).toInt(), value);
    } else {
        QVERIFY_THROWS_EXCEPTION(DecodingError, obj.required(QStringLiteral("n")).toInt());
    }
}

void TestJson::optionalFieldsReadMissingAndNullAsAbsent()
{
    const Object obj = Object::parse(R"({"a":null,"b":"x","c":3,"d":"3"})");
    QCOMPARE(obj.optString(QStringLiteral("a")), std::nullopt);
    QCOMPARE(obj.optString(QStringLiteral("missing")), std::nullopt);
    QCOMPARE(obj.optString(QStringLiteral("b")), std::optional<QString>(QStringLiteral("x")));
    QCOMPARE(obj.optInt(QStringLiteral("c")), std::optional<qint64>(3));
    // A present optional value keeps its type check.
    QVERIFY_THROWS_EXCEPTION(DecodingError, obj.optInt(QStringLiteral("d")));
    // Within range for a 32-bit field.
    const Object big = Object::parse(R"({"n":4294967296})");
    // 4294967296 is 2^32, which fits optInt but no 32-bit integer. Plain truncation would turn it
    // into 0 without an error.
    QVERIFY_THROWS_EXCEPTION(DecodingError, big.optInt32(QStringLiteral("n")));
}

void TestJson::lenientReadsFallBack()
{
    const Object obj = Object::parse(R"({"s":5,"b":"yes","n":1.5,"i":2.5,"ok":true})");
    // A value of the wrong type yields the fallback instead of an error; the number 5 is not
    // turned into text.
    QCOMPARE(obj.stringOr(QStringLiteral("s"), QStringLiteral("def")), QStringLiteral("def"));
    QCOMPARE(obj.boolOr(QStringLiteral("b"), false), false);
    // The fallback differs from the stored value, so a reader that returned its fallback
    // regardless would fail here.
    QCOMPARE(obj.boolOr(QStringLiteral("ok"), false), true);
    QCOMPARE(obj.numberOr(QStringLiteral("n"), 0), 1.5);
    // 2.5 is neither rounded nor truncated: a number that is not integral counts as unreadable and
    // gives 9.
    QCOMPARE(obj.intOr(QStringLiteral("i"), 9), qint64(9));
    QCOMPARE(obj.intOr(QStringLiteral("absent"), 4), qint64(4));
}

void TestJson::nestedListsNameTheIndex()
{
    const Object obj = Object::parse(R"({"buckets":[{"ports":[1,2]},{"ports":[3,"x"]}]})");
    try {
        // The error starts in the inner lambda and passes through both toList calls, and the final
        // path must name the position at each level.
        obj.required(QStringLiteral("buckets")).toList([](const Value& b) {
            return b.toObject().required(QStringLiteral("ports")).toList(
                [](const Value& p) { return p.toInt(); });
        });
        QFAIL("no error");
    } catch (const DecodingError& error) {
        // Indexes count from zero: the text "x" is the second port of the second bucket.
        QCOMPARE(error.path(), QStringLiteral("buckets[1].ports[1]"));
    }
}

void TestJson::documentsThatAreNotObjects_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("<html>");
    // An array and a bare null are valid JSON, yet parse accepts nothing but an object at the top.
    QTest::newRow("array") << QByteArray("[1]");
    QTest::newRow("null") << QByteArray("null");
    // A complete object is not enough; further content after it makes the whole document invalid.
    QTest::newRow("two values") << QByteArray("{} {}");
    QTest::newRow("truncated") << QByteArray("{\"a\":");
}

void TestJson::documentsThatAreNotObjects()
{
    QFETCH(QByteArray, document);
    QVERIFY_THROWS_EXCEPTION(DecodingError, Object::parse(document));
}

void TestJson::prettyOutputIsSortedAndStable()
{
    QJsonObject obj;
    // Keys go in out of alphabetical order, at the top and in the nested object, so the order in
    // the text cannot come from insertion.
    obj.insert(QStringLiteral("zeta"), 1);
    obj.insert(QStringLiteral("alpha"), QStringLiteral("x"));
    obj.insert(QStringLiteral("mid"), QJsonObject{{QStringLiteral("b"), true}, {QStringLiteral("a"), false}});
    const QByteArray text = core::json::writePretty(obj);
    QVERIFY(text.indexOf("alpha") < text.indexOf("mid"));
    QVERIFY(text.indexOf("mid") < text.indexOf("zeta"));
    // The quotes belong to the search, as a bare a would already match inside "alpha".
    QVERIFY(text.indexOf("\"a\"") < text.indexOf("\"b\""));
    QVERIFY(text.contains('\n'));
    QVERIFY(text.endsWith('\n'));
    // Writing, parsing and writing again must give identical bytes, so saving an unchanged
    // document does not alter it.
    QCOMPARE(core::json::writePretty(Object::parse(text).raw()), text);
    QCOMPARE(core::json::writeCompact(QJsonObject{}), QByteArray("{}"));
}

void TestJson::quotedEscapes()
{
    QCOMPARE(core::quoted(QStringLiteral("a\"b\\c\nd\re\tf")),
             QStringLiteral("\"a\\\"b\\\\c\\nd\\re\\tf\""));
    QCOMPARE(core::quoted(QString()), QStringLiteral("\"\""));
    // Other control characters are escaped too; the text stays on one line.
    QCOMPARE(core::quoted(QString(QChar(0)) + u"\x1b[0m\x7f\u00e9"),
             QStringLiteral("\"\\u{00}\\u{1B}[0m\\u{7F}\u00e9\""));
}


void TestJson::keysGivenTwiceAreRefused_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("path"); // empty: accepted
    QTest::newRow("top level") << QByteArray(R"({"id":"a","id":"b"})") << QStringLiteral("id");
    // The repeated keys are not neighbours, and the path must lead to the second list element.
    QTest::newRow("nested in a list")
        << QByteArray(R"({"buckets":[{"id":"a"},{"id":"b","state":"x","id":"c"}]})")
        << QStringLiteral("buckets[1].id");
    QTest::newRow("same key by escape") << QByteArray(R"({"ab":1,"a\u0062":2})")
                                        << QStringLiteral("ab");
    // Each object has its own set of keys, so a and b may both hold an id.
    QTest::newRow("same key in sibling objects")
        << QByteArray(R"({"a":{"id":1},"b":{"id":2}})") << QString();
    // Quoted key text within a string value is data and must not count as a key.
    QTest::newRow("key text inside a value")
        << QByteArray(R"({"id":"\"id\":","note":"id"})") << QString();
    QTest::newRow("keys differing in case") << QByteArray(R"({"Id":1,"id":2})") << QString();
}

void TestJson::keysGivenTwiceAreRefused()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, path);
    try {
        Object::parse(document);
        // Reaching this line means the document was accepted, which is right only for rows without
        // a path.
        QVERIFY2(path.isEmpty(), "accepted");
    } catch (const DecodingError& error) {
        QCOMPARE(error.path(), path);
        // message() gives the reason alone, without the key that description() puts before it.
        QCOMPARE(error.message(), QStringLiteral("is given more than once"));
    }
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
