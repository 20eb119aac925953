// Fleet statistics: the feedback document, and its fetch from a local server.

#include "support/HttpServerDouble.h"
#include "support/WaitFor.h"
#include "templates/TemplateFleetStats.h"

#include <QNetworkAccessManager>
#include <QTest>

using testsupport::HttpServerDouble;
using Response = HttpServerDouble::Response;
using Stats = TemplateFleetStats;

// Checks TemplateFleetStats from three sides: decoding the feedback document for one template id,
// fetching that document over HTTP, and building its address from a base URL. The literal JSON
// samples have hand-written counterparts in feedback() and runs(), so the two must change
// together. Fetches go to an HttpServerDouble in the same process, which answers with a prepared
// response and records the request for inspection. Most tests are table-driven: a _data slot fills
// typed columns, and the metatype declarations here let those columns carry Response and optional
// values.
Q_DECLARE_METATYPE(HttpServerDouble::Response)
Q_DECLARE_METATYPE(std::optional<TemplateFleetStats>)

namespace {

// The second comment's time is the word "yesterday", which must come through unchanged: the
// comment times are kept as text and not parsed as dates.
const QByteArray kFeedback = R"({"stars_avg": 4.5, "count": 12, "worked_pct": 91,
    "recent": [{"stars": 5, "comment": "Runs great", "at": "2025-01-30T10:00:00Z"},
               {"stars": 3, "comment": "Slow first start", "at": "yesterday"}]})";
const QByteArray kRuns =
    R"({"macs": 40, "ok_macs": 38, "success_pct": 95, "last_ok": "2025-02-01T08:00:00Z"})";

// The decoded form of kFeedback, member by member in declaration order. Changing a value in one
// without the other breaks the rows that expect a successful decode.
Stats::UserFeedback feedback()
{
    return {4.5,
            12,
            91,
            {{5, QStringLiteral("Runs great"), QStringLiteral("2025-01-30T10:00:00Z")},
             {3, QStringLiteral("Slow first start"), QStringLiteral("yesterday")}}};
}

// The decoded form of kRuns; last_ok stays the text from the document.
Stats::Runs runs()
{
    return {40, 38, 95, QStringLiteral("2025-02-01T08:00:00Z")};
}

} // namespace

// Qt Test calls each private slot, and runs a slot that has a _data partner once for every row of
// it.
class TemplateFleetStatsTest final : public QObject {
    Q_OBJECT
private slots:
    void decodeKeepsOnlyTheTemplatesEntries_data();
    void decodeKeepsOnlyTheTemplatesEntries();
    void payloadRoundTrips();
    void fetchAsksOnceWithoutCredentials_data();
    void fetchAsksOnceWithoutCredentials();
    void addressKeepsTheBasePath_data();
    void addressKeepsTheBasePath();
};

// All rows are decoded for the id "ghost", so an entry under another key counts as somebody
// else's.
void TemplateFleetStatsTest::decodeKeepsOnlyTheTemplatesEntries_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<std::optional<Stats>>("expected");
    using Expected = std::optional<Stats>;

    QTest::newRow("both") << (R"({"feedback": {"ghost": )" + kFeedback +
                              R"(}, "runs": {"ghost": )" + kRuns + "}}")
                          << Expected(Stats{feedback(), runs()});
    // A side without an entry for the template is left empty while the other side is still
    // delivered.
    QTest::newRow("only runs") << (R"({"runs": {"ghost": )" + kRuns + "}}")
                               << Expected(Stats{std::nullopt, runs()});
    QTest::newRow("empty feedback map, runs entry")
        << (R"({"feedback": {}, "runs": {"ghost": )" + kRuns + "}}")
        << Expected(Stats{std::nullopt, runs()});
    // With neither side present the result is an empty optional, not a Stats holding two empty
    // members.
    QTest::newRow("null maps") << QByteArray(R"({"feedback": null, "runs": null})") << Expected();
    QTest::newRow("other templates only")
        << (R"({"feedback": {"redis": )" + kFeedback + R"(}, "runs": {"mysql": )" + kRuns + "}}")
        << Expected();
    QTest::newRow("key differs in case") << (R"({"runs": {"Ghost": )" + kRuns + "}}") << Expected();
    // The "ghost" entry is sound here, yet "many" as a count in the "redis" entry makes the whole
    // document fail: entries are decoded before the wanted one is picked out.
    QTest::newRow("malformed entry of another template")
        << (R"({"runs": {"ghost": )" + kRuns +
            R"(, "redis": {"macs": "many", "ok_macs": 1, "success_pct": 1}}})")
        << Expected();
    // A null worked_pct and a missing last_ok both become an empty optional, while an empty recent
    // list is a valid value.
    QTest::newRow("worked_pct null, last_ok missing, no comments")
        << QByteArray(
               R"({"feedback": {"ghost": {"stars_avg": 3, "count": 1, "worked_pct": null, "recent": []}},
                         "runs": {"ghost": {"macs": 1, "ok_macs": 0, "success_pct": 0}}})")
        << Expected(Stats{Stats::UserFeedback{3, 1, std::nullopt, {}},
                          Stats::Runs{1, 0, 0, std::nullopt}});
    QTest::newRow("recent missing")
        << QByteArray(R"({"feedback": {"ghost": {"stars_avg": 3, "count": 1}}})") << Expected();
    // A count of 1.5 is refused instead of being cut down to 1.
    QTest::newRow("count as fraction")
        << QByteArray(R"({"feedback": {"ghost": {"stars_avg": 3, "count": 1.5, "recent": []}}})")
        << Expected();
    // Text that does not parse and JSON whose top level is not an object both end as an empty
    // result, without an exception leaving decode().
    QTest::newRow("not JSON") << QByteArray("<html/>") << Expected();
    QTest::newRow("an array") << QByteArray("[]") << Expected();
}

void TemplateFleetStatsTest::decodeKeepsOnlyTheTemplatesEntries()
{
    QFETCH(QByteArray, document);
    QFETCH(std::optional<Stats>, expected);
    QCOMPARE(Stats::decode(document, QStringLiteral("ghost")), expected);
}

void TemplateFleetStatsTest::payloadRoundTrips()
{
    // The redis entry has no last_ok, which the last check below relies on.
    const QByteArray document = R"({"feedback": {"ghost": )" + kFeedback +
                                R"(}, "runs": {"ghost": )" + kRuns +
                                R"(, "redis": {"macs": 2, "ok_macs": 2, "success_pct": 100}}})";
    const Stats::Payload payload = Stats::Payload::fromJson(core::json::Object::parse(document));
    // Payload keeps the entries of all templates; narrowing them to one id is left to decode().
    QCOMPARE(payload.runs->size(), 2);
    QCOMPARE(Stats::Payload::fromJson(core::json::Object(payload.toJson())), payload);
    // An absent value is left out on encoding and not written as null.
    QVERIFY(!payload.runs->value(QStringLiteral("redis")).toJson().contains(u"last_ok"));
}

void TemplateFleetStatsTest::fetchAsksOnceWithoutCredentials_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("found");
    const QByteArray document = R"({"runs": {"ghost": )" + kRuns + "}}";
    QTest::newRow("200") << Response::json(200, document) << true;
    QTest::newRow("204") << Response::withStatus(204) << false;
    // The body is the same one that succeeds with 200, so a 2xx status alone is not enough.
    QTest::newRow("203 with a document") << Response::json(203, document) << false;
    QTest::newRow("500") << Response::json(500, document) << false;
    QTest::newRow("slow") << Response::later() << false;
    QTest::newRow("dropped") << Response::dropped() << false;
    // The first 20 bytes end just after the brace that opens the ghost entry, while Content-Length
    // announces the full document. Closing the connection then ends the transfer early instead of
    // leaving the client waiting.
    Response truncated = Response::json(200, document.left(20));
    truncated.headers.append({"Content-Length", QByteArray::number(document.size())});
    truncated.closeConnection = true;
    QTest::newRow("truncated") << truncated << false;
}

void TemplateFleetStatsTest::fetchAsksOnceWithoutCredentials()
{
    QFETCH(Response, response);
    QFETCH(bool, found);
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(response);
    // The manager owns its replies, so it has to outlive the wait below.
    QNetworkAccessManager network;
    const std::optional<Stats> stats = testsupport::waitFor(
        Stats::fetch(network, QStringLiteral("ghost"), server.url(QStringLiteral("/v1")),
                     std::chrono::milliseconds(300)));
    // QCOMPARE leaves the function on a mismatch, so the optional is dereferenced only when it
    // holds a value.
    QCOMPARE(stats.has_value(), found);
    if (found)
        QCOMPARE(*stats, (Stats{std::nullopt, runs()}));
    // The request is read with first(), which needs a non-empty list.
    QVERIFY(server.requests().size() >= 1);
    const HttpServerDouble::Request request = server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QStringLiteral("/v1/api/velmora/deploy-templates/feedback"));
    QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(request.body.isEmpty());
}

void TemplateFleetStatsTest::addressKeepsTheBasePath_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<QUrl>("address");
    QTest::newRow("bare host") << QUrl(QStringLiteral("https://api.example"))
                               << QUrl(QStringLiteral(
                                      "https://api.example/api/velmora/deploy-templates/feedback"));
    // A base with and without the trailing slash must give the same address, with no doubled
    // slash.
    QTest::newRow("trailing slash")
        << QUrl(QStringLiteral("https://api.example/"))
        << QUrl(QStringLiteral("https://api.example/api/velmora/deploy-templates/feedback"));
    // Resolving an absolute path against the base by the usual URL rules would drop "/base"; the
    // expected address has the path appended to it instead.
    QTest::newRow("with a path")
        << QUrl(QStringLiteral("http://127.0.0.1:9/base"))
        << QUrl(QStringLiteral("http://127.0.0.1:9/base/api/velmora/deploy-templates/feedback"));
}

void TemplateFleetStatsTest::addressKeepsTheBasePath()
{
    QFETCH(QUrl, base);
    QFETCH(QUrl, address);
    QCOMPARE(Stats::feedbackAddress(base), address);
}

// No widgets are used, so a core application is enough to supply the event loop that networking
// needs.
QTEST_GUILESS_MAIN(TemplateFleetStatsTest)
#include "tst_templatefleetstats.moc"
