#include "Screenshot.h"
#include "widgets/SymbolIcons.h"
#include "widgets/SymbolView.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QTest>

namespace {

struct Coverage {
    int painted = 0;      // pixels with any alpha
    int solid = 0;        // pixels at least half covered
    int offColour = 0;    // painted pixels whose colour is not the tint
    QByteArray alphaMask; // the shape, independent of the colour
};

Coverage coverageOf(const QImage& rendered, const QColor& tint)
{
    const QImage image = rendered.convertToFormat(QImage::Format_ARGB32);
    Coverage coverage;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int alpha = qAlpha(pixel);
            coverage.alphaMask.append(static_cast<char>(alpha));
            if (alpha == 0)
                continue;
            ++coverage.painted;
            if (alpha >= 128)
                ++coverage.solid;
            // Faint edge pixels lose precision when un-premultiplied; judge the rest exactly.
            const int tolerance = alpha >= 128 ? 2 : 255;
            if (std::abs(qRed(pixel) - tint.red()) > tolerance ||
                std::abs(qGreen(pixel) - tint.green()) > tolerance ||
                std::abs(qBlue(pixel) - tint.blue()) > tolerance)
                ++coverage.offColour;
        }
    }
    return coverage;
}

// A literal names a file, a host, a bundle or a FUSE file-system type rather than a symbol.
bool namesAFileOrHost(const QString& literal)
{
    static const QRegularExpression notSymbol(QStringLiteral(
        R"(\.(svg|png|html|js|php|py|json|toml|txt|yml|yaml|img|gz|enc|age|download|installing|wasm|io)$|)"
        R"(^(com|io|org|fuse)\.)"));
    return notSymbol.match(literal).hasMatch();
}

struct SourceSymbol {
    QString name;
    QString place; // file:line
};

// The symbol names the sources ask for: every dotted name ("arrow.clockwise") that is not a file
// or host; every name that is the first argument of a call named for a symbol or an icon
// (`new SymbolView(QStringLiteral("checkmark") …`, `symbolIcon(…)`, either side of a `?:`); and
// every name a function named for a symbol returns (`editorPanelSymbol`). Names only kept in
// tables of other shapes are not found here; the screens' own check sees them drawn.
QList<SourceSymbol> symbolsInSources()
{
    static const QRegularExpression literal(
        QStringLiteral(R"re((?:QStringLiteral\(|\bu)"([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re"));
    static const QRegularExpression symbolFunction(QStringLiteral(
        R"(\n[A-Za-z][^\n;]*\b\w*[Ss]ymbol\w*\([^;{}]*\)\s*(?:const\s*)?\{)"));
    static const QRegularExpression symbolCall(
        QStringLiteral(R"((?:symbol|icon)\w*\s*\(\s*(?:[^;]*\?[^;]*:\s*)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression returned(QStringLiteral(R"((?:\breturn|\?|:)\s*$)"));
    QList<SourceSymbol> found;
    QDirIterator files(testsupport::sourceDir() + QStringLiteral("/src"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QStringLiteral("/SymbolIcons.cpp")))
            continue; // the table itself
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());

        // The bodies of functions named for a symbol.
        QList<std::pair<qsizetype, qsizetype>> bodies;
        for (auto it = symbolFunction.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            qsizetype depth = 0;
            qsizetype end = match.capturedEnd() - 1;
            for (; end < text.size(); ++end) {
                if (text.at(end) == u'{')
                    ++depth;
                else if (text.at(end) == u'}' && --depth == 0)
                    break;
            }
            bodies.append({match.capturedEnd(), end});
        }

        for (auto it = literal.globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            const QString name = match.captured(1);
            const qsizetype at = match.capturedStart(1);
            bool wanted = name.contains(u'.') && !namesAFileOrHost(name);
            if (!wanted) {
                // What comes before the literal in its statement.
                qsizetype from = at;
                while (from > 0 && !QStringView(u";{}").contains(text.at(from - 1)))
                    --from;
                const qsizetype start = match.capturedStart(0);
                const QString before = text.mid(from, start - from);
                wanted = symbolCall.match(before.right(120)).hasMatch();
                for (const auto& [bodyStart, bodyEnd] : std::as_const(bodies)) {
                    if (at > bodyStart && at < bodyEnd && returned.match(before).hasMatch())
                        wanted = true;
                }
            }
            if (wanted) {
                const int line = static_cast<int>(text.left(at).count(u'\n')) + 1;
                found.append({name, path.mid(testsupport::sourceDir().size() + 1) + u':' +
                                        QString::number(line)});
            }
        }
    }
    return found;
}

QByteArray bytesOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    return QByteArray(reinterpret_cast<const char*>(argb.constBits()),
                      static_cast<qsizetype>(argb.sizeInBytes()));
}

} // namespace

class SymbolIconsTest final : public QObject {
    Q_OBJECT
private slots:
    void everyNameRendersInItsTint_data();
    void everyNameRendersInItsTint();
    void everyNameHasAnIconOfItsOwn();
    void everyBundledIconIsInTheTable();
    void unknownNameDrawsThePlaceholder();
    void everySymbolTheSourcesNameHasAnIcon();
    void viewAndIconDrawTheNamedSymbolInItsColour();
    void contactSheet();
};

void SymbolIconsTest::everyNameRendersInItsTint_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    for (const QString& name : SymbolIcons::names()) {
        for (const int size : {16, 32})
            QTest::addRow("%s@%d", qPrintable(name), size) << name << size;
    }
}

void SymbolIconsTest::everyNameRendersInItsTint()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QVERIFY(SymbolIcons::contains(name));
    const QString path = SymbolIcons::resourcePath(name);
    QVERIFY(path != SymbolIcons::placeholderPath());
    QVERIFY2(QSvgRenderer(path).isValid(), qPrintable(path));

    const QColor green(0x1e, 0xa0, 0x50);
    const QImage image = SymbolIcons::render(name, green, QSize(size, size));
    QCOMPARE(image.size(), QSize(size, size));
    const Coverage onGreen = coverageOf(image, green);
    // Something recognisable: a real share of the square, some of it well covered.
    QVERIFY2(onGreen.painted >= size * size / 10, qPrintable(QString::number(onGreen.painted)));
    QVERIFY(onGreen.painted < size * size);
    QVERIFY(onGreen.solid > 0);
    QCOMPARE(onGreen.offColour, 0);

    // Another colour paints the same shape in that colour: the tint applies, the drawing does not.
    const QColor red(0xe0, 0x30, 0x20);
    const Coverage onRed = coverageOf(SymbolIcons::render(name, red, QSize(size, size)), red);
    QCOMPARE(onRed.offColour, 0);
    QCOMPARE(onRed.alphaMask, onGreen.alphaMask);

    // A translucent colour makes a translucent symbol.
    const QImage faint =
        SymbolIcons::render(name, QColor(0xe0, 0x30, 0x20, 0x40), QSize(size, size))
            .convertToFormat(QImage::Format_ARGB32);
    int maxAlpha = 0;
    for (int y = 0; y < faint.height(); ++y) {
        for (int x = 0; x < faint.width(); ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(faint.pixel(x, y)));
    }
    QVERIFY2(maxAlpha > 0x20 && maxAlpha <= 0x40, qPrintable(QString::number(maxAlpha)));
}

void SymbolIconsTest::everyNameHasAnIconOfItsOwn()
{
    // Two names wired to one drawing (or to the placeholder) by mistake render alike.
    QHash<QByteArray, QString> seen;
    seen.insert(bytesOf(SymbolIcons::render(QStringLiteral("not.a.symbol"), Qt::black, {32, 32})),
                QStringLiteral("placeholder"));
    for (const QString& name : SymbolIcons::names()) {
        const QByteArray bytes = bytesOf(SymbolIcons::render(name, Qt::black, {32, 32}));
        QVERIFY2(!seen.contains(bytes),
                 qPrintable(name + QStringLiteral(" draws like ") + seen.value(bytes)));
        seen.insert(bytes, name);
    }
    QCOMPARE(seen.size(), SymbolIcons::names().size() + 1);
}

void SymbolIconsTest::everyBundledIconIsInTheTable()
{
    QSet<QString> used{SymbolIcons::placeholderPath()};
    for (const QString& name : SymbolIcons::names())
        used.insert(SymbolIcons::resourcePath(name));
    const QStringList files = QDir(QStringLiteral(":/symbols")).entryList(QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QString& file : files) {
        QVERIFY2(used.contains(QStringLiteral(":/symbols/") + file), qPrintable(file));
    }
}

void SymbolIconsTest::unknownNameDrawsThePlaceholder()
{
    const QString unknown = QStringLiteral("no.such.symbol");
    QVERIFY(!SymbolIcons::contains(unknown));
    QVERIFY(!SymbolIcons::contains(QString()));
    QVERIFY(!SymbolIcons::contains(QStringLiteral("Circle.Fill")));
    QCOMPARE(SymbolIcons::resourcePath(unknown), SymbolIcons::placeholderPath());
    QVERIFY(QSvgRenderer(SymbolIcons::placeholderPath()).isValid());

    const QColor blue(0x20, 0x60, 0xe0);
    const QImage placeholder = SymbolIcons::render(unknown, blue, {32, 32});
    const Coverage coverage = coverageOf(placeholder, blue);
    QVERIFY(coverage.painted > 0);
    QCOMPARE(coverage.offColour, 0);
    QCOMPARE(bytesOf(SymbolIcons::render(QString(), blue, {32, 32})), bytesOf(placeholder));
    QCOMPARE(bytesOf(SymbolView::icon(unknown, blue, 32).pixmap(32, 32).toImage()),
             bytesOf(placeholder));

    // A screen can tell the placeholder from a real symbol, as a view and as an icon.
    QCOMPARE(SymbolView::icon(unknown, blue).name(), QLatin1String(SymbolView::placeholderIconName));
    QVERIFY(SymbolView::icon(QStringLiteral("circle"), blue).name().isEmpty());
    QVERIFY(SymbolView(unknown, blue).property("symbolPlaceholder").toBool());
    QVERIFY(!SymbolView(QStringLiteral("circle"), blue).property("symbolPlaceholder").toBool());
}

void SymbolIconsTest::everySymbolTheSourcesNameHasAnIcon()
{
    const QList<SourceSymbol> symbols = symbolsInSources();
    // The scan finds the names in their usual places: views, icons, tables and symbol functions.
    QSet<QString> names;
    for (const SourceSymbol& symbol : symbols)
        names.insert(symbol.name);
    for (const char* known : {"checkmark", "folder", "envelope", "server.rack", "trash", "plus"})
        QVERIFY2(names.contains(QString::fromLatin1(known)), known);

    QStringList missing;
    for (const SourceSymbol& symbol : symbols) {
        if (!SymbolIcons::contains(symbol.name))
            missing << symbol.place + u": " + symbol.name;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u'\n')));
}

void SymbolIconsTest::viewAndIconDrawTheNamedSymbolInItsColour()
{
    const QColor orange(0xff, 0x95, 0x00);
    SymbolView view(QStringLiteral("circle.fill"), orange, 24);
    QCOMPARE(view.sizeHint(), QSize(24, 24));
    view.resize(40, 24); // wider than tall: the symbol stays square, centred
    QImage grabbed = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(QColor(grabbed.pixel(20, 12)), orange);
    QVERIFY(QColor(grabbed.pixel(2, 12)) != orange);

    // A ring is hollow where the disc is full.
    view.setSymbol(QStringLiteral("circle"), orange);
    grabbed = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(QColor(grabbed.pixel(20, 12)) != orange);
    QCOMPARE(QColor(grabbed.pixel(20, 3)), orange);

    // Painting into a high-density pixmap draws at its full resolution.
    QPixmap dense(64, 64);
    dense.setDevicePixelRatio(2);
    dense.fill(Qt::transparent);
    {
        QPainter painter(&dense);
        SymbolView::paintSymbol(painter, QRectF(0, 0, 32, 32), QStringLiteral("circle.fill"),
                                orange);
    }
    const QImage denseImage = dense.toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(bytesOf(denseImage.copy(0, 0, 64, 64)),
             bytesOf(SymbolIcons::render(QStringLiteral("circle.fill"), orange, {64, 64})));

    const QImage icon =
        SymbolView::icon(QStringLiteral("shippingbox.fill"), orange, 32).pixmap(32, 32).toImage();
    QCOMPARE(coverageOf(icon, orange).offColour, 0);
    QVERIFY(coverageOf(icon, orange).painted > 0);
}

void SymbolIconsTest::contactSheet()
{
    QWidget sheet;
    sheet.setObjectName(QStringLiteral("symbolContactSheet"));
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, Qt::white);
    sheet.setPalette(palette);
    auto* grid = new QGridLayout(&sheet);
    const QList<QColor> tints{QColor(0x1c, 0x1c, 0x1e), QColor(0x00, 0x7a, 0xff),
                              QColor(0xff, 0x3b, 0x30), QColor(0x34, 0xc7, 0x59)};
    QStringList names = SymbolIcons::names();
    names.append(QStringLiteral("no.such.symbol"));
    const int columns = 3;
    for (int i = 0; i < names.size(); ++i) {
        const int row = i / columns;
        const int column = (i % columns) * 3;
        const QColor tint = tints.at(i % tints.size());
        grid->addWidget(new SymbolView(names.at(i), tint, 16, &sheet), row, column);
        grid->addWidget(new SymbolView(names.at(i), tint, 32, &sheet), row, column + 1);
        grid->addWidget(new QLabel(names.at(i), &sheet), row, column + 2);
    }
    sheet.adjustSize();
    // The sheet shows the placeholder on purpose: the screen check names its two views alone.
    const QStringList faults = testsupport::screenFaults(sheet);
    QCOMPARE(faults.size(), 2);
    for (const QString& fault : faults)
        QVERIFY2(fault.contains(QStringLiteral("placeholder symbol for \"no.such.symbol\"")),
                 qPrintable(fault));
    const QString shot = testsupport::binaryDir() + QStringLiteral("/screenshots/symbol-icons.png");
    QDir().mkpath(QFileInfo(shot).absolutePath());
    QVERIFY(sheet.grab().save(shot));
    QCOMPARE(sheet.findChildren<SymbolView*>().size(), 2 * names.size());
}

QTEST_MAIN(SymbolIconsTest)
#include "tst_symbolicons.moc"
