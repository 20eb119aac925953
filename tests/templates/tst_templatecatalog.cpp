// The built-in catalog against the published figures, the catalog rules, and the remote refresh
// against a local server.

#include "support/HttpServerDouble.h"
#include "support/WaitFor.h"
#include "templates/DeployTemplateCatalog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

using testsupport::HttpServerDouble;
using Response = HttpServerDouble::Response;

// Lets a whole server answer be a column of a data-driven test.
Q_DECLARE_METATYPE(HttpServerDouble::Response)

namespace {

// The full built-in list, hidden templates included, parsed anew on each call. A document that
// does not parse gives an empty list, so the count check in the first test fails instead of an
// empty optional being read.
QList<DeployTemplate> builtIn()
{
    return DeployTemplateCatalog::parse(DeployTemplateCatalog::bundledDocument())
        .value_or(QList<DeployTemplate>{});
}

// Searches the full list, so hidden templates such as "valheim" are found too. Callers check the
// result before they use it, or name an id that the first tests already require.
std::optional<DeployTemplate> builtInTemplate(const QString& id)
{
    for (const DeployTemplate& each : builtIn()) {
        if (each.id == id)
            return each;
    }
    return std::nullopt;
}

// Keeps the order of the list, which lets the tests compare order and content in one step.
QStringList idsOf(const QList<DeployTemplate>& templates)
{
    QStringList ids;
    for (const DeployTemplate& each : templates)
        ids.append(each.id);
    return ids;
}

// The smallest template the parser accepts: id, name, compose and extraPorts. `floor` adds
// minMemoryMB, and `extra` is raw JSON put in before the closing brace, so it has to begin with a
// comma. For example, ("ollama", 512) ends in "extraPorts": 0, "minMemoryMB": 512}. The id is
// inserted without escaping and must not contain quotes or backslashes.
QByteArray templateJson(const QString& id, std::optional<qint64> floor = std::nullopt,
                        const QString& extra = {})
{
    QString text = u"{\"id\": \"" + id + u"\", \"name\": \"" + id +
                   u"\", \"compose\": \"services: {}\", \"extraPorts\": 0";
    if (floor)
        text += u", \"minMemoryMB\": " + QString::number(*floor);
    return (text + extra + u'}').toUtf8();
}

// Joins the parts without checking them, so that a test can slip in a broken template. An empty
// list gives {"templates": []}.
QByteArray catalogJson(const QList<QByteArray>& templates)
{
    return "{\"templates\": [" + templates.join(", ") + "]}";
}

// The ids of the built-in list in order, the hidden ones left out.
const QStringList kVisibleIds = {
    QStringLiteral("jellyfin"),
    QStringLiteral("ollama"),
    QStringLiteral("lnbits"),
    QStringLiteral("nginx"),
    QStringLiteral("node"),
    QStringLiteral("python"),
    QStringLiteral("postgres"),
    QStringLiteral("wordpress"),
    QStringLiteral("redis"),
    QStringLiteral("mongo"),
    QStringLiteral("mysql"),
    QStringLiteral("ghost"),
    QStringLiteral("nextcloud-postgres"),
    QStringLiteral("centrifugo"),
    QStringLiteral("livestream"),
    QStringLiteral("minecraft"),
    QStringLiteral("minecraft-paper"),
    QStringLiteral("minecraft-bedrock"),
};

} // namespace

// The first group of tests holds the built-in document to tables written out here, the second
// feeds small handmade documents to the parser and the list filters, and the third loads from a
// local HTTP server. Adding or changing a built-in template means changing the tables too: the id
// list above, the row of figures, the compose row and, when it asks for passwords, the credentials
// set.
class TemplateCatalogTest final : public QObject {
    Q_OBJECT
private slots:
    void builtInCatalogHasEveryTemplateInOrder();
    void builtInTemplateMatchesItsRow_data();
    void builtInTemplateMatchesItsRow();
    void builtInComposeRunsItsImagesOnItsPorts_data();
    void builtInComposeRunsItsImagesOnItsPorts();
    void builtInCredentialsAreAskedForAndNeverFixed();
    void builtInCatalogCarriesOnlyItsOwnFields();

    void parseRefusesTheWholeDocument_data();
    void parseRefusesTheWholeDocument();
    void memoryFloorsComeFromTheBuiltInCatalog();
    void verifiedHidesExactIdsOnly();

    void loadUsesOrRefusesTheRemoteCatalog_data();
    void loadUsesOrRefusesTheRemoteCatalog();
    void loadAsksTheWebHostWithoutCredentials();
    void loadStopsAnOversizedBody();
    void runResultAddressKeepsTheIdInOneSegment_data();
    void runResultAddressKeepsTheIdInOneSegment();
};

// The figures hang together: 24 templates are 18 visible ones plus 6 hidden ones. bundled() has to
// give the same ids as verified() applied to the full list, so both hide the same templates and
// keep the document's order.
void TemplateCatalogTest::builtInCatalogHasEveryTemplateInOrder()
{
    const QList<DeployTemplate> all = builtIn();
    QCOMPARE(all.size(), 24);
    QCOMPARE(idsOf(DeployTemplateCatalog::verified(all)), kVisibleIds);
    QCOMPARE(idsOf(DeployTemplateCatalog::bundled()), kVisibleIds);
    QCOMPARE(DeployTemplateCatalog::unavailableTemplateIds().size(), 6);
}

// One row for each of the 24 templates, the hidden ones included, in the order of the document.
void TemplateCatalogTest::builtInTemplateMatchesItsRow_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tagline");
    QTest::addColumn<qint64>("extraPorts");
    QTest::addColumn<qint64>("minMemoryMB");
    // Port numbers in this table are offsets, not real ports: 1 stands for the first extra port,
    // the one the compose text calls VELMORA_XTRA_PORT1.
    QTest::addColumn<QList<qint64>>("externalPorts");
    QTest::addColumn<QString>("udpOffsets"); // "1,2,3"
    // Compared as text, so the order of the keys counts; they stand in alphabetical order.
    QTest::addColumn<QString>("readyCheck"); // its JSON, compact; empty for none
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("hasLogo");

    // Texts go through fromUtf8 because some are not plain ASCII, such as the arrow in the tagline
    // of "livestream".
    const auto row = [](const char* id, const char* name, const char* tagline, qint64 extra,
                        qint64 floor, QList<qint64> external, const char* udp, const char* check,
                        bool hidden, bool logo) {
        QTest::newRow(id) << QString::fromUtf8(id) << QString::fromUtf8(name)
                          << QString::fromUtf8(tagline) << extra << floor << external
                          << QString::fromUtf8(udp) << QString::fromUtf8(check) << hidden << logo;
    };
    row("jellyfin", "Jellyfin", "Media Server", 0, 2048, {}, "", "", false, true);
    row("ollama", "Ollama AI", "Local LLM", 0, 8192, {}, "", "", false, true);
    row("lnbits", "LNbits", "Lightning Wallet", 0, 2048, {}, "", "", false, true);
    row("nginx", "Nginx", "Web Server", 0, 1024, {}, "", "", false, true);
    row("node", "Node.js", "JS Runtime", 0, 1024, {}, "", "", false, true);
    row("python", "Python", "Flask/FastAPI", 0, 1024, {}, "", "", false, true);
    // The usual shape of a database: the web interface takes the primary port, and the one extra
    // port, offset 1, is the database server itself, published to the outside.
    row("postgres", "PostgreSQL", "Database", 1, 2048, {1}, "", "", false, true);
    row("wordpress", "WordPress", "CMS + MySQL", 0, 2048, {}, "", "", false, true);
    row("redis", "Redis", "Cache/KV Store", 1, 1024, {1}, "", "", false, true);
    row("mongo", "MongoDB", "NoSQL DB", 1, 2048, {1}, "", "", false, true);
    row("mysql", "MySQL", "Database", 1, 2048, {1}, "", "", false, true);
    row("ghost", "Ghost", "Blog Platform", 0, 2048, {}, "", R"({"attempts":180,"path":"/"})", false,
        true);
    row("nextcloud", "Nextcloud", "File Sync", 0, 2048, {}, "", "", true, true);
    row("nextcloud-postgres", "Nextcloud/Postgres", "File Sync + Postgres", 0, 2048, {}, "", "",
        false, true);
    row("centrifugo", "Centrifugo", "Pub/Sub", 0, 2048, {}, "", "", false, true);
    row("openclaw", "OpenClaw AI", "Web API", 0, 2048, {}, "", "", true, false);
    row("openclaw-desktop", "OpenClaw Desktop", "Desktop", 0, 4096, {}, "", "", true, false);
    row("funkwhale", "Funkwhale", "Music Server", 0, 4096, {}, "", "", true, false);
    row("livestream", "Live Stream", "OBS → HLS", 1, 2048, {1}, "",
        R"({"attempts":60,"protocol":"tcp"})", false, false);
    // Two extra ports, but only offset 1 is external. The ready check uses the same offset, so it
    // asks the game port (25565 in the compose rows below) rather than the web page on the primary
    // port.
    row("minecraft", "Minecraft", "Game Server", 2, 3072, {1}, "",
        R"({"attempts":240,"portOffset":1,"protocol":"minecraft"})", false, true);
    row("minecraft-paper", "Minecraft (Paper)", "Game Server + Plugins", 2, 3584, {1}, "",
        R"({"attempts":240,"portOffset":1,"protocol":"minecraft"})", false, true);
    row("minecraft-bedrock", "Minecraft (Bedrock)", "Game Server", 1, 2048, {1}, "1", "", false,
        true);
    row("valheim", "Valheim", "Game Server", 1, 4096, {1}, "1", "", true, true);
    // All three extra ports are external and all three are UDP, so the offsets appear in both
    // columns.
    row("ark-survival-evolved", "ARK: Survival Evolved", "Game Server", 3, 8192, {1, 2, 3}, "1,2,3",
        "", true, true);
}

// Compares the parsed template field by field with its row, then checks what has to hold for all
// built-in templates alike.
void TemplateCatalogTest::builtInTemplateMatchesItsRow()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, tagline);
    QFETCH(qint64, extraPorts);
    QFETCH(qint64, minMemoryMB);
    QFETCH(QList<qint64>, externalPorts);
    QFETCH(QString, udpOffsets);
    QFETCH(QString, readyCheck);
    QFETCH(bool, hidden);
    QFETCH(bool, hasLogo);

    const std::optional<DeployTemplate> found = builtInTemplate(id);
    // Ends the row here when the id is missing; the lines below read through the optional.
    QVERIFY(found);
    const DeployTemplate& t = *found;
    QCOMPARE(t.name, name);
    // Compared as an optional, so a missing tagline differs from an empty one.
    QCOMPARE(t.tagline, std::optional<QString>(tagline));
    QCOMPARE(t.extraPorts, extraPorts);
    QCOMPARE(t.minMemoryMB, std::optional<qint64>(minMemoryMB));
    // A missing list and an empty one count as the same here.
    QCOMPARE(t.externalPorts.value_or(QList<qint64>{}), externalPorts);
    QStringList udp;
    for (auto it = t.externalPortProtocols.value_or(QMap<qint64, QString>{}).constBegin();
         it != t.externalPortProtocols.value_or(QMap<qint64, QString>{}).constEnd(); ++it) {
        // Protocols other than these two are refused. "tcp" is allowed but not collected, so a row
        // need not mention it.
        QVERIFY2(it.value() == u"udp" || it.value() == u"tcp", qPrintable(it.value()));
        if (it.value() == u"udp")
            udp.append(QString::number(it.key()));
    }
    // A QMap is walked in ascending order of its keys, which makes the joined text predictable:
    // offsets 3, 1 and 2 still give "1,2,3".
    QCOMPARE(udp.join(u','), udpOffsets);
    const QString check = t.readyCheck
                              ? QString::fromUtf8(core::json::writeCompact(t.readyCheck->toJson()))
                              : QString();
    QCOMPARE(check, readyCheck);
    // Checked in both directions: a hidden template must be on the unavailable list, and a visible
    // one must not be.
    QCOMPARE(DeployTemplateCatalog::unavailableTemplateIds().contains(id), hidden);
    // Some templates have no logo, "livestream" for one; where there is an address it has to be
    // https.
    QCOMPARE(t.logoURL.has_value(), hasLogo);
    if (t.logoURL)
        QVERIFY2(t.logoURL->startsWith(u"https://"), qPrintable(*t.logoURL));
    // Every built-in template describes itself.
    QVERIFY(t.description && !t.description->isEmpty());
    QVERIFY(t.urls && !t.urls->isEmpty());
    QVERIFY(t.docs && t.docs->startsWith(u"https://"));
}

// What each compose text must contain. The parts are looked for as plain text and not parsed as
// YAML, so a row may name just a piece of an image reference, such as "open-webui:main".
void TemplateCatalogTest::builtInComposeRunsItsImagesOnItsPorts_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QStringList>("mappings");     // placeholder:container port, as written
    QTest::addColumn<QStringList>("placeholders"); // guest-filled ones that must appear

    const auto row = [](const char* id, std::initializer_list<const char*> images,
                        QStringList mappings, QStringList placeholders) {
        QStringList imageNames;
        for (const char* image : images)
            imageNames.append(QString::fromUtf8(image));
        QTest::newRow(id) << QString::fromUtf8(id) << imageNames << mappings << placeholders;
    };
    // Builds the mapping of the primary port: api("8096") gives ${VELMORA_API_PORT}:8096. The left
    // side is a placeholder for the host's port, the right side is the port inside the container.
    const auto api = [](const char* port) -> QString {
        return u"${VELMORA_API_PORT}:" + QString::fromUtf8(port);
    };
    // The same for extra port `n`, counted from 1. The protocol goes with the container port:
    // xtra(1, "19132/udp") gives ${VELMORA_XTRA_PORT1}:19132/udp.
    const auto xtra = [](int n, const char* port) -> QString {
        return u"${VELMORA_XTRA_PORT" + QString::number(n) + u"}:" + QString::fromUtf8(port);
    };
    const QString apiUrl = QStringLiteral("${VELMORA_API_URL}");
    const QString host = QStringLiteral("${VELMORA_PUBLIC_HOST}");
    // The media folder is mounted read-only, so the container cannot change what is in it.
    const QString media = QStringLiteral("${VELMORA_VOLUME_MEDIA}:/media:ro");

    row("jellyfin", {"jellyfin/jellyfin"}, {api("8096")}, {apiUrl, media});
    row("ollama", {"ollama/ollama", "open-webui:main"}, {api("8080")}, {});
    row("lnbits", {"lnbits/lnbits:latest"}, {api("5000")}, {});
    row("nginx", {"nginx:alpine"}, {api("80")},
        {QStringLiteral("./html:/usr/share/nginx/html:ro")});
    // The container installs and starts the app from the starter files, so this command, the port
    // and those files have to change together.
    row("node", {"node:20-alpine"}, {api("3000")}, {QStringLiteral("npm install && npm start")});
    row("python", {"python:3.11-slim"}, {api("5000")},
        {QStringLiteral("pip install -r requirements.txt && python app.py")});
    row("postgres", {"postgres:16-alpine", "adminer"}, {api("8080"), xtra(1, "5432")}, {});
    row("wordpress", {"mysql:8", "wordpress:latest"}, {api("80")}, {});
    row("redis", {"redis:alpine", "redis-commander"}, {api("8081"), xtra(1, "6379")}, {});
    row("mongo", {"mongo:7", "mongo-express"}, {api("8081"), xtra(1, "27017")}, {});
    row("mysql", {"mysql:8", "adminer"}, {api("8080"), xtra(1, "3306")}, {});
    row("ghost", {"ghost:5-alpine"}, {api("2368")}, {apiUrl});
    row("nextcloud", {"nextcloud:apache"}, {api("80")}, {apiUrl, host});
    row("nextcloud-postgres", {"postgres:16-alpine", "nextcloud:apache"}, {api("80")},
        {apiUrl, host});
    row("centrifugo", {"centrifugo/centrifugo:v5"}, {api("8000")}, {});
    row("openclaw", {"openclaw/openclaw:latest"}, {api("18789")}, {});
    row("openclaw-desktop", {"linuxserver/webtop:alpine-xfce", "openclaw/openclaw:latest"},
        {api("3000")}, {});
    row("funkwhale",
        {"postgres:15-alpine", "redis:7-alpine", "funkwhale/api:1.4.0", "funkwhale/front:1.4.0"},
        {api("80")}, {host});
    row("livestream", {"bluenviron/mediamtx:latest"}, {api("8888"), xtra(1, "1935")}, {});
    // The second extra port is reached by WebSocket through the public host, with the port number
    // as a prefix of the host name. That is why offset 2 is missing from the external ports in the
    // table of figures.
    row("minecraft", {"itzg/minecraft-server", "itzg/rcon"},
        {api("4326"), xtra(1, "25565"), xtra(2, "4327")},
        {QStringLiteral("wss://${VELMORA_XTRA_PORT2}-${VELMORA_PUBLIC_HOST}")});
    // "TYPE: PAPER" is no image. It rides along in this list because the list is just text to look
    // for, and it tells this template from the plain "minecraft" one, whose images and ports are
    // the same.
    row("minecraft-paper", {"itzg/minecraft-server", "itzg/rcon", "TYPE: PAPER"},
        {api("4326"), xtra(1, "25565"), xtra(2, "4327")},
        {QStringLiteral("wss://${VELMORA_XTRA_PORT2}-${VELMORA_PUBLIC_HOST}")});
    row("minecraft-bedrock", {"itzg/minecraft-bedrock-server", "nginx:alpine"},
        {api("80"), xtra(1, "19132/udp")}, {});
    // UDP is stated twice for a game port, here in the mapping and in the catalog's protocol for
    // that offset. A change to one needs the other.
    row("valheim", {"lloesche/valheim-server", "nginx:alpine"}, {api("80"), xtra(1, "2456/udp")},
        {});
    row("ark-survival-evolved", {"hermsi/ark-server:latest", "nginx:alpine"},
        {api("80"), xtra(1, "7777/udp"), xtra(2, "7778/udp"), xtra(3, "27015/udp")}, {});
}

// First looks for the parts named in the row, then applies rules that hold for all templates: the
// extra ports in range, the primary port published, and the network setting on game servers alone.
void TemplateCatalogTest::builtInComposeRunsItsImagesOnItsPorts()
{
    QFETCH(QString, id);
    QFETCH(QStringList, images);
    QFETCH(QStringList, mappings);
    QFETCH(QStringList, placeholders);

    const std::optional<DeployTemplate> found = builtInTemplate(id);
    QVERIFY(found);
    const QString& compose = found->compose;
    // "services:" must be a key at the very start of a line, either as the first line or after
    // others, such as leading comments.
    QVERIFY2(compose.contains(u"\nservices:\n") || compose.startsWith(u"services:\n"),
             qPrintable(compose));
    for (const QString& image : images)
        QVERIFY2(compose.contains(image), qPrintable(image));
    // The quotes belong to the match: without the closing one, a mapping to port 80 would also be
    // found in a mapping to 8080.
    for (const QString& mapping : mappings)
        QVERIFY2(compose.contains(u'"' + mapping + u'"'), qPrintable(mapping));
    for (const QString& placeholder : placeholders)
        QVERIFY2(compose.contains(placeholder), qPrintable(placeholder));

    // Exactly the ports it declares: every extra-port placeholder lies within `extraPorts`, and
    // the primary port is published.
    static const QRegularExpression extra(QStringLiteral(R"(\$\{VELMORA_XTRA_PORT(\d+)\})"));
    // Goes through each use of an extra-port placeholder, also in comments and addresses, not just
    // in the port mappings.
    for (auto it = extra.globalMatch(compose); it.hasNext();) {
        const qint64 n = it.next().captured(1).toLongLong();
        // Numbers start at 1. With two extra ports, 1 and 2 pass and 3 fails; with none declared,
        // a single placeholder is enough to fail.
        QVERIFY2(n >= 1 && n <= found->extraPorts, qPrintable(id));
    }
    QVERIFY(compose.contains(u"${VELMORA_API_PORT}:"));
    // The game servers run on a network with a smaller MTU.
    const bool game =
        id.startsWith(u"minecraft") || id == u"valheim" || id == u"ark-survival-evolved";
    // An equality rather than a plain check, so that a template which is not a game server fails
    // when it carries the setting.
    QCOMPARE(compose.contains(u"com.docker.network.driver.mtu: \"1400\""), game);
    // The public host appears only in comment lines for the user.
    if (id == u"livestream") {
        for (const QString& line : compose.split(u'\n')) {
            // The "#" has to be the first character of the line; an indented comment would fail.
            if (line.contains(u"${VELMORA_PUBLIC_HOST}"))
                QVERIFY2(line.startsWith(u'#'), qPrintable(line));
        }
        // Without this the loop above would also pass on a text that never names the host.
        QVERIFY(compose.contains(u"${VELMORA_PUBLIC_HOST}"));
    }
}

// Ties three things together for each template: whether it is on the list, the fields it asks the
// user for, and the placeholders in its compose text.
void TemplateCatalogTest::builtInCredentialsAreAskedForAndNeverFixed()
{
    // The templates whose apps need initial passwords or secrets. Redis is among them: its
    // server is published on a public port.
    const QSet<QString> withCredentials{QStringLiteral("postgres"),
                                        QStringLiteral("wordpress"),
                                        QStringLiteral("mongo"),
                                        QStringLiteral("mysql"),
                                        QStringLiteral("nextcloud-postgres"),
                                        QStringLiteral("centrifugo"),
                                        QStringLiteral("openclaw"),
                                        QStringLiteral("openclaw-desktop"),
                                        QStringLiteral("funkwhale"),
                                        QStringLiteral("minecraft"),
                                        QStringLiteral("minecraft-paper"),
                                        QStringLiteral("valheim"),
                                        QStringLiteral("ark-survival-evolved"),
                                        QStringLiteral("redis")};
    // Matches Compose's form for a variable that must be set, ${NAME:?message}, and captures the
    // name. Compose stops with the message when the variable is unset or empty. The plain ${NAME}
    // form does not match.
    static const QRegularExpression required(QStringLiteral(R"(\$\{([A-Z0-9_]+):\?[^}]+\})"));
    for (const DeployTemplate& t : builtIn()) {
        // Works both ways: a template on the list must ask for something, and one that asks for
        // something must be on the list.
        QCOMPARE(t.requestFields.has_value(), withCredentials.contains(t.id));
        QSet<QString> keys;
        for (const TemplateRequestField& field :
             t.requestFields.value_or(QList<TemplateRequestField>{})) {
            QCOMPARE(field.type, QStringLiteral("password"));
            QVERIFY(field.required);
            // A default would give all installations the same password, so none may be offered.
            QVERIFY(!field.defaultValue);
            QVERIFY(!field.label.isEmpty());
            keys.insert(field.key);
        }
        // Each answer is named by a placeholder that refuses to run without it, and the compose
        // names no other.
        QSet<QString> named;
        for (auto it = required.globalMatch(t.compose); it.hasNext();)
            named.insert(it.next().captured(1));
        // Equal sets rule out both mistakes: a question whose answer is not used in the compose
        // text, and a required variable the user is never asked for, which would keep the app from
        // starting.
        QCOMPARE(named, keys);
        // No secret is written into the text itself.
        static const QRegularExpression fixedSecret(
            QStringLiteral(R"((PASS|SECRET|TOKEN|_KEY)[A-Z_]*: *"?[A-Za-z0-9]+"?\s*$)"),
            QRegularExpression::MultilineOption);
        // The pattern looks at each line for a name with PASS, SECRET, TOKEN or _KEY in it,
        // followed by a plain literal. "DB_PASSWORD: abc123" is caught, while "DB_PASSWORD:
        // ${DB_PASSWORD:?needed}" is not, because its value begins with a dollar sign.
        QVERIFY2(!t.compose.contains(fixedSecret), qPrintable(t.id));
    }
    // Centrifugo asks for four secrets, the two Minecraft servers for two passwords each.
    QCOMPARE(builtInTemplate(QStringLiteral("centrifugo"))->requestFields->size(), 4);
    QCOMPARE(builtInTemplate(QStringLiteral("minecraft"))->requestFields->size(), 2);
}

// Fields that the parser knows but the built-in document leaves out must stay unset, not be filled
// with defaults.
void TemplateCatalogTest::builtInCatalogCarriesOnlyItsOwnFields()
{
    for (const DeployTemplate& t : builtIn()) {
        QVERIFY2(!t.hostServices && !t.testCommands && !t.ratings && !t.ciTested && !t.website &&
                     !t.sourceURL && !t.license,
                 qPrintable(t.id));
    }
    // Encoding and decoding again gives the same catalog.
    const DeployTemplateCatalog catalog{builtIn()};
    const QByteArray encoded = core::json::writeCompact(catalog.toJson());
    // Compares whole templates, so a field that toJson() drops or writes in another form shows up
    // here.
    QCOMPARE(DeployTemplateCatalog::parse(encoded), std::optional(catalog.templates));
}

// The rows change one thing at a time in a document that is otherwise accepted, so a refusal can
// be put down to that change.
void TemplateCatalogTest::parseRefusesTheWholeDocument_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("accepted");

    const QByteArray good = templateJson(QStringLiteral("good"));
    QTest::newRow("two good templates")
        << catalogJson({good, templateJson(QStringLiteral("other"))}) << true;
    // Well-formed, yet refused: an empty catalog counts as no catalog, so loading one falls back
    // to the built-in list.
    QTest::newRow("empty list") << catalogJson({}) << false;
    QTest::newRow("no templates key") << QByteArray("{}") << false;
    QTest::newRow("not JSON") << QByteArray("<html>") << false;
    // Cutting three characters takes off the brace of the template, the bracket of the list and
    // the outer brace.
    QTest::newRow("truncated") << catalogJson({good}).chopped(3) << false;
    // The first template is fine, but one bad neighbour costs the whole document; the good ones
    // are not picked out.
    QTest::newRow("one template lacks compose")
        << catalogJson({good, "{\"id\": \"x\", \"name\": \"x\", \"extraPorts\": 0}"}) << false;
    QTest::newRow("extraPorts as text")
        << catalogJson(
               {"{\"id\": \"x\", \"name\": \"x\", \"compose\": \"\", \"extraPorts\": \"1\"}"})
        << false;
    // The floor is a whole number of megabytes, so 1.5 is refused rather than rounded.
    QTest::newRow("fractional floor")
        << catalogJson({templateJson(QStringLiteral("x"), std::nullopt,
                                     QStringLiteral(", \"minMemoryMB\": 1.5"))})
        << false;
    // null for an optional field means the same as leaving the field out.
    QTest::newRow("null floor") << catalogJson(
                                       {templateJson(QStringLiteral("x"), std::nullopt,
                                                     QStringLiteral(", \"minMemoryMB\": null"))})
                                << true;
    // JSON keys are always text, but these are port offsets, so the key has to read as a number:
    // "1" would do, "one" does not.
    QTest::newRow("protocol key is a word")
        << catalogJson(
               {templateJson(QStringLiteral("x"), std::nullopt,
                             QStringLiteral(", \"externalPortProtocols\": {\"one\": \"udp\"}"))})
        << false;
    QTest::newRow("required flag as text")
        << catalogJson({templateJson(
               QStringLiteral("x"), std::nullopt,
               QStringLiteral(", \"requestFields\": [{\"key\": \"k\", \"label\": \"l\", \"type\": "
                              "\"password\", \"required\": \"yes\"}]"))})
        << false;
    // A mistake in a nested, optional part is still enough to refuse everything: ratings may be
    // missing, but if they are there they must be complete.
    QTest::newRow("ratings without blend")
        << catalogJson(
               {templateJson(QStringLiteral("x"), std::nullopt,
                             QStringLiteral(", \"ratings\": {\"github\": {\"score\": 4}}"))})
        << false;
    // Keys the parser does not know are passed over, so a catalog may gain fields without older
    // programs refusing it.
    QTest::newRow("unknown keys ignored")
        << catalogJson({templateJson(QStringLiteral("x"), std::nullopt,
                                     QStringLiteral(", \"future\": [1]"))})
        << true;
}

// Refusal is the empty optional that parse() returns; a parser that threw instead would fail the
// row.
void TemplateCatalogTest::parseRefusesTheWholeDocument()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, accepted);
    QCOMPARE(DeployTemplateCatalog::parse(document).has_value(), accepted);
}

// Templates that state no memory floor get the built-in one for the same id, and a stated floor
// wins. The five templates cover a floor filled in, a floor kept, a hidden id, an unknown id, and
// one with other fields that must survive.
void TemplateCatalogTest::memoryFloorsComeFromTheBuiltInCatalog()
{
    const QByteArray document = catalogJson({
        templateJson(QStringLiteral("jellyfin")),
        templateJson(QStringLiteral("ollama"), 512),
        templateJson(QStringLiteral("valheim")), // hidden, but its floor still counts
        templateJson(QStringLiteral("newcomer")),
        templateJson(QStringLiteral("minecraft"), std::nullopt,
                     QStringLiteral(", \"externalPortProtocols\": {\"1\": \"udp\"}, \"ciTested\": "
                                    "{\"ok\": true, \"at\": \"2025-01-31T09:15:00Z\"}")),
    });
    const QList<DeployTemplate> filled =
        DeployTemplateCatalog::withBundledMemoryFloors(*DeployTemplateCatalog::parse(document));
    QCOMPARE(filled.size(), 5);
    QCOMPARE(filled.at(0).minMemoryMB, std::optional<qint64>(2048));
    // The document's own 512 stays, although the built-in floor for "ollama" is 8192.
    QCOMPARE(filled.at(1).minMemoryMB, std::optional<qint64>(512));
    // Shows that the floor is looked up in the full built-in list: "valheim" is missing from
    // bundled(), which leaves hidden templates out.
    QCOMPARE(filled.at(2).minMemoryMB, std::optional<qint64>(4096));
    // An id the built-in catalog does not know stays without a floor; no general default is put
    // in.
    QCOMPARE(filled.at(3).minMemoryMB, std::nullopt);
    QCOMPARE(filled.at(4).minMemoryMB, std::optional<qint64>(3072));
    // Everything else of a completed template stays.
    QCOMPARE(filled.at(4).externalPortProtocols,
             (std::optional<QMap<qint64, QString>>({{1, QStringLiteral("udp")}})));
    QVERIFY(filled.at(4).ciTested && filled.at(4).ciTested->ok);
}

// The filter compares whole ids with their case: "valheim" goes, "Valheim" stays. What is left
// keeps its order.
void TemplateCatalogTest::verifiedHidesExactIdsOnly()
{
    const auto parsed = DeployTemplateCatalog::parse(catalogJson({
        templateJson(QStringLiteral("valheim")),
        templateJson(QStringLiteral("Valheim")),
        templateJson(QStringLiteral("a")),
        templateJson(QStringLiteral("funkwhale")),
        templateJson(QStringLiteral("b")),
    }));
    QVERIFY(parsed);
    QCOMPARE(idsOf(DeployTemplateCatalog::verified(*parsed)),
             (QStringList{QStringLiteral("Valheim"), QStringLiteral("a"), QStringLiteral("b")}));
}

// The rows fall into two kinds: answers that are used, and answers that are refused as a whole in
// favour of the built-in list. The marker "built-in" stands for that list, so the rows need not
// repeat it.
void TemplateCatalogTest::loadUsesOrRefusesTheRemoteCatalog_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QStringList>("expected"); // ids; {"built-in"} for the built-in list

    const QStringList builtInList{QStringLiteral("built-in")};
    const QByteArray remote =
        catalogJson({templateJson(QStringLiteral("zeta")), templateJson(QStringLiteral("jellyfin")),
                     templateJson(QStringLiteral("nextcloud"))});
    // Remote templates go through the same filter as the built-in ones: "nextcloud" is hidden and
    // drops out, while the unknown "zeta" stays.
    QTest::newRow("whole remote catalog")
        << Response::json(200, remote)
        << QStringList{QStringLiteral("zeta"), QStringLiteral("jellyfin")};
    // The document itself is valid, so it is used, and the result is an empty list. The fallback
    // depends on what was parsed, not on what is left after hiding.
    QTest::newRow("only hidden templates")
        << Response::json(200, catalogJson({templateJson(QStringLiteral("valheim"))}))
        << QStringList{};
    QTest::newRow("empty list") << Response::json(200, catalogJson({})) << builtInList;
    QTest::newRow("status 500") << Response::json(500, remote) << builtInList;
    // A status from the success range with a perfectly good body, and still refused.
    QTest::newRow("status 203") << Response::json(203, remote) << builtInList;
    QTest::newRow("malformed template")
        << Response::json(200, catalogJson({templateJson(QStringLiteral("a")),
                                            "{\"id\": \"b\", \"name\": \"b\", \"extraPorts\": 0}"}))
        << builtInList;
    QTest::newRow("not JSON") << Response::text(200, "<html>maintenance</html>") << builtInList;

    Response truncated = Response::json(200, remote.left(remote.size() / 2));
    // The header promises the full length while half the body is sent and the connection closed,
    // as when a transfer breaks off.
    truncated.headers.append({"Content-Length", QByteArray::number(remote.size())});
    truncated.closeConnection = true;
    QTest::newRow("truncated body") << truncated << builtInList;

    Response slow = Response::later(); // never answered within the time-out
    QTest::newRow("slow server") << slow << builtInList;
    QTest::newRow("dropped connection") << Response::dropped() << builtInList;
    QTest::newRow("not HTTP") << Response::notHttp() << builtInList;
}

// Plays one answer through a real HTTP exchange. waitFor rethrows what a task throws, so a load
// that reported a bad answer as an exception would fail the row; the built-in list has to come
// back as a normal result.
void TemplateCatalogTest::loadUsesOrRefusesTheRemoteCatalog()
{
    QFETCH(Response, response);
    QFETCH(QStringList, expected);

    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(response);
    QNetworkAccessManager network;
    DeployTemplateCatalog::LoadOptions options;
    options.address = server.url(QStringLiteral("/api/velmora/deploy-templates"));
    // Kept short because the row with the slow server waits for all of it.
    options.timeout = std::chrono::milliseconds(300);

    const QList<DeployTemplate> loaded =
        testsupport::waitFor(DeployTemplateCatalog::load(network, options));
    // Shows that the list did not come from the built-in catalog without asking. It is a lower
    // bound, so a request sent again after a dropped connection does no harm.
    QVERIFY(server.requests().size() >= 1);
    if (expected == QStringList{QStringLiteral("built-in")}) {
        // Compares the whole templates and not just their ids, because a remote catalog may use
        // the same ids with other content.
        QCOMPARE(loaded, DeployTemplateCatalog::bundled());
    } else {
        QCOMPARE(idsOf(loaded), expected);
        // A remote template without a floor is completed from the built-in one.
        for (const DeployTemplate& each : loaded) {
            // The remote "jellyfin" states no floor, so 2048 can have come from the built-in
            // catalog alone.
            if (each.id == u"jellyfin")
                QCOMPARE(each.minMemoryMB, std::optional<qint64>(2048));
        }
    }
}

// Loads the same document twice and changes nothing but the cap, which shows that the first
// refusal is due to the size.
void TemplateCatalogTest::loadStopsAnOversizedBody()
{
    // A whole, valid catalog, but longer than the cap: it is refused while it downloads.
    QByteArray body = catalogJson({templateJson(QStringLiteral("zeta"))});
    // Spaces after the closing brace are allowed in JSON, so the 256 KiB of padding leaves the
    // document valid while taking it far past the 64 KiB cap.
    body.append(QByteArray(256 * 1024, ' '));
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(Response::json(200, body));
    QNetworkAccessManager network;
    DeployTemplateCatalog::LoadOptions options;
    options.address = server.url(QStringLiteral("/api/velmora/deploy-templates"));
    // Long enough that the time-out is not what ends the first load.
    options.timeout = std::chrono::milliseconds(5000);
    options.maxBytes = 64 * 1024;
    QCOMPARE(testsupport::waitFor(DeployTemplateCatalog::load(network, options)),
             DeployTemplateCatalog::bundled());
    // Within the cap the same document is taken.
    options.maxBytes = 1024 * 1024;
    QCOMPARE(idsOf(testsupport::waitFor(DeployTemplateCatalog::load(network, options))),
             QStringList{QStringLiteral("zeta")});
}

// Takes the path the application takes, without options: the address comes from VELMORA_WEB_HOST.
// The request must then be a bare GET that carries no sign of who is asking.
void TemplateCatalogTest::loadAsksTheWebHostWithoutCredentials()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.enqueue(Response::json(200, catalogJson({templateJson(QStringLiteral("solo"))})));
    // Has to be set before the address is asked for and stay set until the load has ended.
    qputenv("VELMORA_WEB_HOST", server.baseUrl().toString().toUtf8());
    QCOMPARE(DeployTemplateCatalog::remoteAddress(),
             server.url(QStringLiteral("/api/velmora/deploy-templates")));

    QNetworkAccessManager network;
    const QList<DeployTemplate> loaded = testsupport::waitFor(DeployTemplateCatalog::load(network));
    // The variable belongs to the whole process, so it is removed before the checks below can end
    // the test early.
    qunsetenv("VELMORA_WEB_HOST");
    QCOMPARE(idsOf(loaded), QStringList{QStringLiteral("solo")});
    // Exactly one request, so the one examined next is the one the load made.
    QCOMPARE(server.requests().size(), 1);
    const HttpServerDouble::Request request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/api/velmora/deploy-templates"));
    QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(!request.hasHeader("Cookie"));
    QVERIFY(request.body.isEmpty());
}

// An empty target means that no address may be made for the id. The other rows give the path as it
// must arrive at the server, still percent-encoded.
void TemplateCatalogTest::runResultAddressKeepsTheIdInOneSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("plain") << QStringLiteral("minecraft-paper")
                           << QByteArray(
                                  "/v1/api/velmora/deploy-templates/minecraft-paper/run-result");
    // With its slashes left as they are, this id would climb two folders and name another address;
    // as %2F they stay part of the one segment.
    QTest::newRow("slash and dots")
        << QStringLiteral("../../admin")
        << QByteArray("/v1/api/velmora/deploy-templates/..%2F..%2Fadmin/run-result");
    // Dots are not percent-encoded, and a segment of "." or ".." is resolved away as a step in the
    // path. Encoding cannot help here, so such an id gets no address.
    QTest::newRow("dots only") << QStringLiteral("..") << QByteArray();
    QTest::newRow("one dot") << QStringLiteral(".") << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("query and fragment")
        << QStringLiteral("a?b=1#c")
        << QByteArray("/v1/api/velmora/deploy-templates/a%3Fb%3D1%23c/run-result");
    // The percent sign has to be encoded itself, as %25, or decoding could not give the id back.
    QTest::newRow("percent and space")
        << QStringLiteral("50% off")
        << QByteArray("/v1/api/velmora/deploy-templates/50%25%20off/run-result");
}

// Sends a real request instead of comparing the QUrl, because the network layer could still
// normalise or decode the path on its way out.
void TemplateCatalogTest::runResultAddressKeepsTheIdInOneSegment()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, target);
    HttpServerDouble server;
    QVERIFY(server.listen());
    server.setDefaultResponse(Response::json(200, "{}"));
    QNetworkAccessManager network;
    const std::optional<QUrl> address =
        DeployTemplateCatalog::runResultAddress(server.url(QStringLiteral("/v1")), id);
    // Whether there is an address must agree with the row; rows that expect none end just below.
    QCOMPARE(address.has_value(), !target.isEmpty());
    if (!address)
        return;
    QNetworkRequest request(*address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // Declared after the network manager, so the reply is deleted before the manager it belongs
    // to.
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray("{}")));
    QVERIFY(server.waitForRequests(1));
    QCOMPARE(server.lastRequest().target, target);
    // Decoded, the id is one whole segment.
    const QList<QByteArray> segments = server.lastRequest().rawPath.split('/');
    // The leading slash gives an empty first part: "", "v1", "api", "velmora", "deploy-templates",
    // the id, "run-result" make seven, with the id at index 5. A slash let through in the id would
    // raise the count.
    QCOMPARE(segments.size(), 7);
    QCOMPARE(QUrl::fromPercentEncoding(segments.at(5)), id);
}

// No windows are needed, but the core application it creates is: the network classes and waitFor
// run on its event loop.
QTEST_GUILESS_MAIN(TemplateCatalogTest)
#include "tst_templatecatalog.moc"
