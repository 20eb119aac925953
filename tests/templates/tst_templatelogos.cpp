// Template colours and symbols, logo downloads, and the logo tile.

#include "../app/Screenshot.h"
#include "widgets/SymbolIcons.h"
#include "support/HttpServerDouble.h"
#include "support/WaitFor.h"
#include "templates/DeployTemplateCatalog.h"
#include "templates/views/LogoCache.h"
#include "templates/TemplateSymbols.h"
#include "templates/views/TemplateLogo.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QTest>

using testsupport::HttpServerDouble;
using Response = HttpServerDouble::Response;

// Checks how a template gets its hue and symbol, how LogoCache downloads and remembers logos, and
// how the TemplateLogo widget goes from a coloured symbol tile to the downloaded picture. The
// pictures are encoded in memory and served by a local HttpServerDouble, whose request count shows
// whether an answer came from the cache. The widget tests depend on the event loop: a picture can
// arrive only while a QTRY_ macro or a wait is running it, so checks made straight after
// construction see the state before any reply.
Q_DECLARE_METATYPE(HttpServerDouble::Response)

namespace {

// Encodes a plain one-colour image. PNG is lossless, so the tests can compare pixels for exact
// equality after the round trip, and the oblong default of 40 by 20 would reveal swapped sides.
QByteArray pngOf(const QColor& color, QSize size = QSize(40, 20))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The image writer needs a device that is already open for writing.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Twice as wide as high, so the size check also shows whether the proportions survive rendering.
const QByteArray kSvg = "<?xml version=\"1.0\"?>\n"
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"16\">\n"
                        "  <rect width=\"32\" height=\"16\" fill=\"#ff0000\"/>\n"
                        "</svg>\n";

// Adds the content type by hand, because the generic response builder takes only a status and a
// body.
Response picture(const QByteArray& bytes, const QByteArray& type)
{
    Response response = Response::withStatus(200, bytes);
    response.headers.append({"Content-Type", type});
    return response;
}

// Sets just the texts that the symbol choice is tested on; the other fields keep their defaults,
// so such a template has no logo address unless a test adds one.
DeployTemplate named(const QString& id, const QString& name, std::optional<QString> tagline = {},
                     std::optional<QString> description = {})
{
    DeployTemplate t;
    t.id = id;
    t.name = name;
    t.tagline = std::move(tagline);
    t.description = std::move(description);
    return t;
}

} // namespace

// The tests go from pure functions over the download cache to the widget that uses both.
class TemplateLogosTest final : public QObject {
    Q_OBJECT
private slots:
    void hueDependsOnlyOnTheId_data();
    void hueDependsOnlyOnTheId();
    void symbolFromIdOrKeywords_data();
    void symbolFromIdOrKeywords();
    void everyChosenSymbolIsBundled();

    void onlySafeAddressesAreFetched_data();
    void onlySafeAddressesAreFetched();
    void downloadsDecodeOrFailForGood_data();
    void downloadsDecodeOrFailForGood();

    void tileShowsSymbolThenPicture();
    void tileFollowsItsTemplate();
    void contactSheet();
};

// The hues are written as whole degrees and pinned to fixed numbers. A hash seeded per process, as
// qHash may be, would give other colours on each start and fail these rows.
void TemplateLogosTest::hueDependsOnlyOnTheId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("degrees");
    // An empty id is valid input and has a fixed hue as well.
    QTest::newRow("empty") << QString() << 43;
    QTest::newRow("jellyfin") << QStringLiteral("jellyfin") << 262;
    QTest::newRow("minecraft") << QStringLiteral("minecraft") << 250;
    QTest::newRow("a") << QStringLiteral("a") << 6;
    // Going over UTF-8 bytes and going over UTF-16 units give different input for this id, so the
    // row holds the choice in place.
    QTest::newRow("non-ASCII bytes") << QStringLiteral("Ünïcode") << 133;
}

void TemplateLogosTest::hueDependsOnlyOnTheId()
{
    QFETCH(QString, id);
    QFETCH(int, degrees);
    // The function returns a fraction of the colour circle: 262 degrees for "jellyfin" is about
    // 0.728.
    QCOMPARE(templateHue(id), degrees / 360.0);
    QCOMPARE(templateHue(QString(id)), templateHue(id));
}

void TemplateLogosTest::symbolFromIdOrKeywords_data()
{
    QTest::addColumn<DeployTemplate>("deployTemplate");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("known id") << named(QStringLiteral("jellyfin"), QStringLiteral("Anything"))
                              << QStringLiteral("play.rectangle.fill");
    // The name would match a video or streaming keyword, but the id is looked up first and
    // decides.
    QTest::newRow("known id wins over keywords")
        << named(QStringLiteral("node"), QStringLiteral("Video streaming"))
        << QStringLiteral("chevron.left.forwardslash.chevron.right");
    // This id is not in the list of known ids and none of its texts holds a keyword, so it ends at
    // the default box symbol, even with "Game Server" as tagline.
    QTest::newRow("bedrock goes through the keywords")
        << named(QStringLiteral("minecraft-bedrock"), QStringLiteral("Minecraft (Bedrock)"),
                 QStringLiteral("Game Server"))
        << QStringLiteral("shippingbox.fill");
    // The keyword includes the space before it. Without that, words such as "email" or "container"
    // would count as AI; the price is that "AIChat" in the next row gets the default symbol.
    QTest::newRow("space before ai") << named(QStringLiteral("x"), QStringLiteral("Chat AI"))
                                     << QStringLiteral("brain.head.profile");
    QTest::newRow("ai without a space") << named(QStringLiteral("x"), QStringLiteral("AIChat"))
                                        << QStringLiteral("shippingbox.fill");
    // The order of the keywords decides, not the order of the fields: "stream" in the description
    // beats "video" in the name.
    QTest::newRow("stream before video") << named(QStringLiteral("x"), QStringLiteral("Video hub"),
                                                  std::nullopt, QStringLiteral("Live streams"))
                                         << QStringLiteral("dot.radiowaves.up.forward");
    QTest::newRow("keyword in the description")
        << named(QStringLiteral("x"), QStringLiteral("Keeper"), QStringLiteral("Tool"),
                 QStringLiteral("A Lightning node"))
        << QStringLiteral("bitcoinsign.circle.fill");
    // Ids are case-sensitive, unlike keywords, so "Jellyfin" is not the known id "jellyfin".
    QTest::newRow("id compared exactly") << named(QStringLiteral("Jellyfin"), QStringLiteral("Box"))
                                         << QStringLiteral("shippingbox.fill");
    QTest::newRow("SQL in capitals")
        << named(QStringLiteral("x"), QStringLiteral("MariaDB"), QStringLiteral("SQL"))
        << QStringLiteral("cylinder.split.1x2.fill");
}

void TemplateLogosTest::symbolFromIdOrKeywords()
{
    QFETCH(DeployTemplate, deployTemplate);
    QFETCH(QString, symbol);
    QCOMPARE(templateIcon(deployTemplate), symbol);
}

void TemplateLogosTest::everyChosenSymbolIsBundled()
{
    // The bundled catalogue has to parse, since the result is dereferenced without a check.
    const QList<DeployTemplate> all =
        *DeployTemplateCatalog::parse(DeployTemplateCatalog::bundledDocument());
    // On failure the message names the symbol that is missing from the bundle.
    for (const DeployTemplate& t : all)
        QVERIFY2(SymbolIcons::contains(templateIcon(t)), qPrintable(templateIcon(t)));
    // Covers the default symbol too, which no bundled template may happen to use.
    QVERIFY(SymbolIcons::contains(templateIcon(named(QStringLiteral("x"), QStringLiteral("y")))));
}

void TemplateLogosTest::onlySafeAddressesAreFetched_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << QStringLiteral("https://cdn.example/logo.png") << true;
    QTest::newRow("http elsewhere") << QStringLiteral("http://cdn.example/logo.png") << false;
    // Plain http is accepted for the loopback address only, and the download tests here depend on
    // that exception to reach their local server.
    QTest::newRow("http loopback") << QStringLiteral("http://127.0.0.1:8/logo.png") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("no host") << QStringLiteral("https:///x.png") << false;
    QTest::newRow("not a URL") << QStringLiteral("ht tp://bad host/") << false;
}

void TemplateLogosTest::onlySafeAddressesAreFetched()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    // Strict parsing leaves a malformed address invalid; the tolerant mode would try to repair it
    // first.
    QCOMPARE(LogoCache::isAllowedAddress(QUrl(address, QUrl::StrictMode)), allowed);
    // Allowed rows stop after the address check, so the test does not contact the hosts they name.
    if (allowed)
        return;
    // A refused address fails at once, without any request.
    QNetworkAccessManager network;
    LogoCache cache(network);
    QCOMPARE(testsupport::waitFor(cache.load(address)), std::nullopt);
    // A refusal is remembered in the same way as a failed download.
    QVERIFY(cache.hasFailed(address));
}

void TemplateLogosTest::downloadsDecodeOrFailForGood_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QSize>("size"); // empty: the download fails
    QTest::newRow("PNG") << picture(pngOf(Qt::blue), "image/png") << QSize(40, 20);
    // The 32 by 16 drawing is rendered at eight times its size, 256 by 128, with the proportions
    // kept.
    QTest::newRow("SVG") << picture(kSvg, "image/svg+xml") << QSize(256, 128);
    // No content type is added here, so the bytes themselves have to identify the drawing.
    QTest::newRow("SVG without a type") << Response::withStatus(200, kSvg) << QSize(256, 128);
    // A body that would decode does not rescue an error status.
    QTest::newRow("404 with a picture")
        << picture(pngOf(Qt::blue), "image/png").withStatus(404, pngOf(Qt::blue)) << QSize();
    QTest::newRow("not a picture") << Response::text(200, "<html>hello</html>") << QSize();
    // The picture has only 50,000 pixels in all, so it is the side of 5000 that makes it too
    // large.
    QTest::newRow("huge picture") << picture(pngOf(Qt::blue, QSize(5000, 10)), "image/png")
                                  << QSize();
    QTest::newRow("never answered") << Response::later() << QSize();
}

void TemplateLogosTest::downloadsDecodeOrFailForGood()
{
    QFETCH(Response, response);
    QFETCH(QSize, size);
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(response);
    QNetworkAccessManager network;
    LogoCache cache(network);
    // Set before the first load so that the row without an answer ends after 300 ms.
    cache.setTimeout(std::chrono::milliseconds(300));
    const QString address = server.url(QStringLiteral("/logo")).toString();

    const std::optional<QImage> first = testsupport::waitFor(cache.load(address));
    // A default QSize is -1 by -1 and therefore not valid, which is how a row says that it expects
    // a failure.
    QCOMPARE(first.has_value(), size.isValid());
    if (first)
        QCOMPARE(first->size(), size);
    // Counted before the second load, so that any further request shows up as a difference.
    const int requests = server.requests().size();
    QCOMPARE(requests, 1);
    // Loaded or failed, the address is not asked again.
    const std::optional<QImage> second = testsupport::waitFor(cache.load(address));
    QCOMPARE(second.has_value(), first.has_value());
    QCOMPARE(server.requests().size(), requests);
    // The two queries are opposites once a load has finished: an address is either recorded as
    // failed or has a cached image.
    QCOMPARE(cache.hasFailed(address), !first.has_value());
    QCOMPARE(cache.cached(address).has_value(), first.has_value());
}

void TemplateLogosTest::tileShowsSymbolThenPicture()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(picture(pngOf(Qt::blue), "image/png"));
    QNetworkAccessManager network;
    LogoCache cache(network);
    DeployTemplate t = named(QStringLiteral("jellyfin"), QStringLiteral("Jellyfin"));
    t.logoURL = server.url(QStringLiteral("/jellyfin.png")).toString();

    TemplateLogo logo(t, 72, 16, &cache);
    // No event loop has run since construction, so the reply cannot have arrived and the tile must
    // still show its symbol.
    QVERIFY(!logo.showsPicture());
    QImage tile = logo.grab().toImage();
    // The symbol tile: the template's colour at the corner, white symbol in the middle.
    const QColor corner = tile.pixelColor(10, 10);
    // The tolerance of 0.02 is about 7 degrees of hue and absorbs the rounding to 8-bit colour
    // channels. The sample point lies ten pixels in from both edges.
    QVERIFY2(qAbs(corner.hsvHueF() - templateHue(t.id)) < 0.02, qPrintable(corner.name()));
    // Runs the event loop until the download has reached the widget, or fails after the macro's
    // time limit.
    QTRY_VERIFY(logo.showsPicture());
    tile = logo.grab().toImage();
    QCOMPARE(tile.pixelColor(5, 36), QColor(Qt::white)); // the inset around the picture
    // The middle of the 72-pixel tile, where the picture is drawn.
    QCOMPARE(tile.pixelColor(36, 36), QColor(Qt::blue));

    // A second tile of the same template draws the picture at once, without a request.
    TemplateLogo again(t, 56, 13, &cache);
    // Nothing ran the event loop between construction and this check, so the picture can only have
    // come from the cache.
    QVERIFY(again.showsPicture());
    QCOMPARE(server.requests().size(), 1);
}

void TemplateLogosTest::tileFollowsItsTemplate()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    // One address has a picture and any other gets a 404, so a single server plays both the
    // working and the broken logo.
    server.setHandler([](const HttpServerDouble::Request& request) {
        return request.path == u"/green.png" ? picture(pngOf(Qt::green), "image/png")
                                             : Response::withStatus(404);
    });
    QNetworkAccessManager network;
    LogoCache cache(network);
    DeployTemplate missing = named(QStringLiteral("first"), QStringLiteral("First"));
    missing.logoURL = server.url(QStringLiteral("/gone.png")).toString();
    DeployTemplate present = named(QStringLiteral("second"), QStringLiteral("Second"));
    present.logoURL = server.url(QStringLiteral("/green.png")).toString();

    TemplateLogo logo(missing, 48, 10, &cache);
    // The failure must be on record before the template changes, otherwise the return to it below
    // would not test a remembered failure.
    QTRY_VERIFY(cache.hasFailed(*missing.logoURL));
    QVERIFY(!logo.showsPicture());
    // The widget is reused: giving it another template starts that template's download.
    logo.setTemplate(present);
    QTRY_VERIFY(logo.showsPicture());
    QCOMPARE(logo.grab().toImage().pixelColor(24, 24), QColor(Qt::green));
    // Back to a template whose logo failed: the tile again, and no second request for it.
    logo.setTemplate(missing);
    QVERIFY(!logo.showsPicture());
    // A request sent by mistake would need the event loop to reach the server; the wait gives it
    // that chance before the count. The expected 2 are one request for gone.png and one for
    // green.png.
    QTest::qWait(50);
    QCOMPARE(server.requests().size(), 2);
    // Without a logo address nothing is asked at all.
    logo.setTemplate(named(QStringLiteral("third"), QStringLiteral("Third")));
    QVERIFY(!logo.showsPicture());
    QCOMPARE(server.requests().size(), 2);
}

// Draws the tiles of all bundled templates side by side and saves them as an image for looking at;
// the only thing verified is that saving works.
void TemplateLogosTest::contactSheet()
{
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("template-logos"));
    auto* layout = new QHBoxLayout(&sheet);
    const QList<DeployTemplate> all =
        *DeployTemplateCatalog::parse(DeployTemplateCatalog::bundledDocument());
    // Without a cache there is nothing to download through, so the sheet does not depend on the
    // network. The layout gives each tile to the sheet as its parent, which deletes it.
    for (const DeployTemplate& t : all)
        layout->addWidget(new TemplateLogo(t, 48, 11, nullptr));
    // The sheet is never shown, so it gets its size from the layout by hand.
    sheet.resize(layout->sizeHint());
    QVERIFY(apptest::saveScreenshot(sheet, QStringLiteral("template-logos")));
}

// Widgets and grabs need a full application object, not just a core one.
QTEST_MAIN(TemplateLogosTest)
#include "tst_templatelogos.moc"
