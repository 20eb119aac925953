// The rules behind the sidebar's Runner rows, without widgets: which Runners have logs, a
// Runner's public addresses and link pill, and how the runtime model's own status lines read.
#include "app/LogsSupported.h"
#include "app/RunnerLinks.h"
#include "console/OstrelPresentationState.h"
#include "hosting/RuntimeStatusText.h"

#include <QTest>

using app::LinkPill;
// Runs the sidebar's rule functions on plain values and compares the results with expected ones,
// with no widgets created. Most checks are table-driven: Qt Test calls the slot ending in _data
// first, then the slot of the same name once for each row, which reads its columns back with
// QFETCH. The helpers in the unnamed namespace build the Runner and link inputs afresh, so no row
// depends on another. The metatype declarations let the two enums travel through those tables as
// column values.
Q_DECLARE_METATYPE(LinkPill::Form)
Q_DECLARE_METATYPE(OstrelPresentationState)

namespace {

// The id is fixed at "b1", the key under which linkOptionsFromProbes files its probes; change both
// together. The order of the ports is kept, which matters where the first port decides the
// address.
BucketSummary runner(QList<qint64> ports, std::optional<QString> type = std::nullopt)
{
    BucketSummary summary;
    summary.id = QStringLiteral("b1");
    summary.name = QStringLiteral("Blog");
    summary.type = std::move(type);
    summary.state = QStringLiteral("running");
    summary.ports = std::move(ports);
    return summary;
}

// The project name stays "shop" whatever the address, so a test can show that the result rests on
// the address: with publicURL "shop" there is a name but no host, and no public URL is expected.
VelmoraLink linkTo(const QString& publicURL)
{
    VelmoraLink link;
    link.projectName = QStringLiteral("shop");
    link.publicURL = publicURL;
    return link;
}

} // namespace

class TestSidebarRules final : public QObject {
    Q_OBJECT
private slots:
    void logsSupported_data();
    void logsSupported();
    void runnerPublicURL_data();
    void runnerPublicURL();
    void linkPillForms_data();
    void linkPillForms();
    void linkOptionsFromProbes();
    void runtimeStatusTexts_data();
    void runtimeStatusTexts();
};

void TestSidebarRules::logsSupported_data()
{
    QTest::addColumn<QString>("type"); // "<none>": no type
    QTest::addColumn<bool>("supported");
    for (const char* type : {"docker", "docker-compose", "nodejs", "wasm", "python", "php", "ruby",
                             "deno", "bun", "go", "rust"})
        QTest::newRow(type) << QString::fromLatin1(type) << true;
    // The match is exact: "Docker" fails where "docker" passes. The empty string is a type that is
    // present but unknown, a separate case from having no type.
    for (const char* type : {"<none>", "static", "Docker", "java", ""})
        QTest::newRow(type) << QString::fromLatin1(type) << false;
}

void TestSidebarRules::logsSupported()
{
    QFETCH(QString, type);
    QFETCH(bool, supported);
    const std::optional<QString> given =
        type == u"<none>" ? std::nullopt : std::optional<QString>(type);
    QCOMPARE(app::logsSupported(given), supported);
}

void TestSidebarRules::runnerPublicURL_data()
{
    QTest::addColumn<bool>("green");
    QTest::addColumn<QList<qint64>>("ports");
    QTest::addColumn<QString>("link");     // empty: no link
    QTest::addColumn<QString>("expected"); // empty: none

    const QString shop = QStringLiteral("https://shop.example.net");
    QTest::newRow("not connected") << false << QList<qint64>{3000} << shop << QString();
    QTest::newRow("no ports") << true << QList<qint64>{} << shop << QString();
    QTest::newRow("no link") << true << QList<qint64>{3000} << QString() << QString();
    // The first port is put before the host with a hyphen: 3000 and shop.example.net give
    // 3000-shop.example.net. The second port, 3001, plays no part.
    QTest::newRow("first port") << true << QList<qint64>{3000, 3001} << shop
                                << QStringLiteral("https://3000-shop.example.net");
    // Port 6000 is served at the link's address itself, so the expected URL has no port prefix.
    QTest::newRow("the link's own port") << true << QList<qint64>{6000} << shop << shop;
    // "shop" parses as a relative URL with an empty host, which leaves nothing to put the port in
    // front of.
    QTest::newRow("link without host")
        << true << QList<qint64>{3000} << QStringLiteral("shop") << QString();
}

void TestSidebarRules::runnerPublicURL()
{
    QFETCH(bool, green);
    QFETCH(QList<qint64>, ports);
    QFETCH(QString, link);
    QFETCH(QString, expected);
    const std::optional<VelmoraLink> given =
        link.isEmpty() ? std::nullopt : std::optional<VelmoraLink>(linkTo(link));
    const std::optional<QString> got = app::runnerPublicURL(runner(ports), green, given);
    QCOMPARE(got.value_or(QString()), expected);
    // The comparison above cannot tell a missing URL from a present but empty one, since value_or
    // turns both into an empty string. This one requires "no address" to be nullopt.
    QCOMPARE(got.has_value(), !expected.isEmpty());
}

void TestSidebarRules::linkPillForms_data()
{
    QTest::addColumn<bool>("withOptions");
    QTest::addColumn<QString>("publicURL"); // "<none>": none
    QTest::addColumn<bool>("green");
    QTest::addColumn<LinkPill::Form>("form");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("dimmed");

    const QString url = QStringLiteral("https://3000-shop.example.net");
    const QString open = QStringLiteral("Open");
    // The row also passes a usable address and a green state, which alone would give the open
    // form, so it proves that options take precedence.
    QTest::newRow("picker wins") << true << url << true << LinkPill::Form::picker << open << open
                                 << true << false;
    QTest::newRow("one address") << false << url << true << LinkPill::Form::open << open << open
                                 << true << false;
    // The space makes the host invalid. A connected Runner with a bad address gets no pill at all,
    // rather than the starting form, which is for an address that is still absent.
    QTest::newRow("address not parsable")
        << false << QStringLiteral("https://exa mple.com") << true << LinkPill::Form::none
        << QString() << QString() << false << false;
    QTest::newRow("address not a web address")
        << false << QStringLiteral("file:///etc/passwd") << true << LinkPill::Form::none
        << QString() << QString() << false << false;
    QTest::newRow("connected, no address yet")
        << false << QStringLiteral("<none>") << true << LinkPill::Form::starting
        << QStringLiteral("Starting…") << LinkPill::startingTooltip << false << false;
    // An empty address counts as absent: the expected pill is the same as for nullopt in the row
    // before.
    QTest::newRow("connected, empty address")
        << false << QString() << true << LinkPill::Form::starting << QStringLiteral("Starting…")
        << LinkPill::startingTooltip << false << false;
    QTest::newRow("not connected")
        << false << QStringLiteral("<none>") << false << LinkPill::Form::link
        << QStringLiteral("Link") << LinkPill::linkTooltip << false << true;
}

void TestSidebarRules::linkPillForms()
{
    QFETCH(bool, withOptions);
    QFETCH(QString, publicURL);
    QFETCH(bool, green);
    QFETCH(LinkPill::Form, form);
    QFETCH(QString, label);
    QFETCH(QString, tooltip);
    QFETCH(bool, enabled);
    QFETCH(bool, dimmed);
    QList<LinkOption> options;
    if (withOptions)
        options = {
            {QStringLiteral("Open"), QUrl(QStringLiteral("https://3000-shop.example.net"))},
            {QStringLiteral("Port 3001"), QUrl(QStringLiteral("https://3001-shop.example.net"))}};
    const std::optional<QString> url =
        publicURL == u"<none>" ? std::nullopt : std::optional<QString>(publicURL);
    const LinkPill pill = app::linkPillFor(options, url, green);
    QCOMPARE(pill.form, form);
    QCOMPARE(pill.label, label);
    QCOMPARE(pill.tooltip, tooltip);
    QCOMPARE(pill.enabled, enabled);
    QCOMPARE(pill.dimmed, dimmed);
    // Only the open form carries a URL. The picker row passes an address too, yet its pill must
    // leave url unset.
    QCOMPARE(pill.url.has_value(), form == LinkPill::Form::open);
    if (pill.url)
        QCOMPARE(*pill.url, QUrl(publicURL));
}

void TestSidebarRules::linkOptionsFromProbes()
{
    const BucketSummary blog = runner({4000});
    // The entries are out of order on purpose: 4000 is listed second but must come out first,
    // labelled "Open", and 4001 follows as "Port 4001". The entry for 4002 carries false and must
    // be left out.
    const QMap<QString, QList<HttpPortProbe>> probes = {
        {QStringLiteral("b1"), {{1, 4001, true}, {0, 4000, true}, {2, 4002, false}}}};
    const VelmoraLink link = linkTo(QStringLiteral("https://shop.example.net"));

    const QList<LinkOption> options = app::runnerLinkOptions(blog, probes, true, link);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(options, (QList<LinkOption>{{QStringLiteral("Open"),
                                          QUrl(QStringLiteral("https://4000-shop.example.net"))},
                                         {QStringLiteral("Port 4001"),
                                          QUrl(QStringLiteral("https://4001-shop.example.net"))}}));
    // Without a link, disconnected, or for a Runner without probes: nothing.
    QVERIFY(app::runnerLinkOptions(blog, probes, true, std::nullopt).isEmpty());
    QVERIFY(app::runnerLinkOptions(blog, probes, false, link).isEmpty());
    // The copy differs in its id alone and keeps port 4000, so an empty result shows that probes
    // are looked up by Runner id, not by port.
    BucketSummary other = blog;
    other.id = QStringLiteral("b2");
    QVERIFY(app::runnerLinkOptions(other, probes, true, link).isEmpty());
    // A link whose address is not a web address gives nothing to open.
    QVERIFY(app::runnerLinkOptions(blog, probes, true, linkTo(QStringLiteral("ftp://shop.example")))
                .isEmpty());
}

void TestSidebarRules::runtimeStatusTexts_data()
{
    namespace Text = hosting::RuntimeStatusText;
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("activeMachine");
    QTest::addColumn<OstrelPresentationState>("expected");
    QTest::newRow("stopped") << Text::stopped << false << OstrelPresentationState::stopped;
    QTest::newRow("starting") << Text::starting << false << OstrelPresentationState::launching;
    QTest::newRow("stopping") << Text::stopping << true << OstrelPresentationState::stopping;
    QTest::newRow("refused second start")
        << Text::shutdownNotConfirmed << true << OstrelPresentationState::shutdownUnconfirmed;
    // The same text maps to two states, and the active machine decides: held gives
    // shutdownUnconfirmed, not held gives stopped, as the next row shows.
    QTest::newRow("storage error, machine held")
        << Text::storageError << true << OstrelPresentationState::shutdownUnconfirmed;
    QTest::newRow("storage error, no machine")
        << Text::storageError << false << OstrelPresentationState::stopped;
    QTest::newRow("needs setup") << Text::needsSetup << false << OstrelPresentationState::stopped;
}

void TestSidebarRules::runtimeStatusTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, activeMachine);
    QFETCH(OstrelPresentationState, expected);
    // The other three flags stay false in every row, so differences in the result come from the
    // text and activeMachine alone.
    QCOMPARE(ostrelPresentationState({text, false, false, activeMachine, false}), expected);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSidebarRules)
#include "tst_sidebarrules.moc"
