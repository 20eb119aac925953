/*
 * Checks the tables that say which settings a Runner type offers, with their titles, kinds,
 * defaults and hints. A data-driven test compares keys and type hints, for known types and for
 * names that the tables lack. The other tests walk through the definitions for rules that hold
 * across types, and spell out some definitions field by field. No model or guest is involved and
 * the tests share nothing that changes, so they can run in any order.
 */
#include "runners/ConfigSchema.h"

#include <QTest>

class TestConfigSchema final : public QObject {
    Q_OBJECT

private slots:
    void fieldsForType_data();
    void fieldsForType();
    void typesAndTablesAgree();
    void defaultsMatchTheirKinds();
    void settingDefinitions();
};

namespace {
const QString staticHint = QStringLiteral(
    "Files served by an Express server; SPA mode answers every route with index.html.");

// Keeps the order of the schema, so the comparisons fail on a moved field as well as on a missing
// one.
QStringList keysOf(const TypeSchema& schema)
{
    QStringList keys;
    for (const ConfigFieldDef& field : schema.fields)
        keys.append(field.key);
    return keys;
}
} // namespace

void TestConfigSchema::fieldsForType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("hint");

    const QStringList staticKeys{QStringLiteral("entryPoint"), QStringLiteral("spa"),
                                 QStringLiteral("gzip"), QStringLiteral("cacheControl")};
    // Appended to the expected keys of each row except "static", always at the end.
    const QStringList mail{QStringLiteral("mail"), QStringLiteral("mailGeneric")};

    QTest::newRow("static") << QStringLiteral("static") << staticKeys << staticHint;
    QTest::newRow("nodejs") << QStringLiteral("nodejs")
                            << QStringList{QStringLiteral("entryPoint"),
                                           QStringLiteral("nodeVersion"),
                                           QStringLiteral("packageManager"),
                                           QStringLiteral("startCommand")} +
                                   mail
                            << QStringLiteral("A Node process, isolated in its own network "
                                              "namespace with a per-Runner uid.");
    QTest::newRow("wasm")
        << QStringLiteral("wasm")
        << QStringList{QStringLiteral("wasmType"), QStringLiteral("entryPoint")} + mail
        << QStringLiteral("A WebAssembly module under WasmEdge (preinstalled in the guest).");
    QTest::newRow("python")
        << QStringLiteral("python")
        << QStringList{QStringLiteral("entryPoint"), QStringLiteral("pythonVersion"),
                       QStringLiteral("framework"), QStringLiteral("requirements")} +
               mail
        << QStringLiteral("A Python process; dependencies installed into a per-Runner "
                          "venv.");
    QTest::newRow("php") << QStringLiteral("php")
                         << QStringList{QStringLiteral("entryPoint"), QStringLiteral("phpVersion"),
                                        QStringLiteral("documentRoot")} +
                                mail
                         << QStringLiteral(
                                "PHP served from the guest; front-controller routing supported.");
    // Its own table is empty, so the shared e-mail settings are all it offers; the hint sends the
    // user to the compose file for the rest.
    QTest::newRow("docker") << QStringLiteral("docker") << mail
                            << QStringLiteral("A container stack run by the guest's dockerd. "
                                              "Configured by its docker-compose.yml — edit it in "
                                              "the Compose editor.");
    // Unknown types have no settings of their own (a docker-compose Runner's save never gains
    // a static site's "entryPoint" or "gzip") but, not being "static", get the e-mail settings.
    QTest::newRow("empty") << QString() << mail << QString();
    // Type names are matched with their case: "Static" is neither found in the table nor taken for
    // "static", so it gets the e-mail settings and an empty hint.
    QTest::newRow("capital S") << QStringLiteral("Static") << mail << QString();
    QTest::newRow("docker-compose") << QStringLiteral("docker-compose") << mail << QString();
}

void TestConfigSchema::fieldsForType()
{
    QFETCH(QString, type);
    QFETCH(QStringList, keys);
    QFETCH(QString, hint);

    // The result is the type's own fields followed by the shared ones where they apply. For
    // "nodejs" that is 4 + 2 = 6 fields, so mid(4) below returns the last two, and these are
    // compared as whole definitions, not by key.
    const TypeSchema schema = ConfigSchema::fields(type);
    QCOMPARE(keysOf(schema), keys);
    QCOMPARE(schema.hint, hint);
    // The e-mail settings that are appended are the shared definitions themselves.
    if (keys.endsWith(QStringLiteral("mailGeneric")))
        QCOMPARE(schema.fields.mid(schema.fields.size() - 2), ConfigSchema::baseFields());
}

void TestConfigSchema::typesAndTablesAgree()
{
    // This list has a fixed order, unlike the table's keys, which are sorted before they are
    // compared below.
    QCOMPARE(ConfigSchema::types(), (QStringList{QStringLiteral("static"), QStringLiteral("nodejs"),
                                                 QStringLiteral("wasm"), QStringLiteral("python"),
                                                 QStringLiteral("php"), QStringLiteral("docker")}));
    // Sorting copies of both lists leaves the content to compare: a type without a table, a table
    // without a type and a duplicate would each show up as a difference.
    QStringList tableKeys = ConfigSchema::byType().keys();
    QStringList types = ConfigSchema::types();
    tableKeys.sort();
    types.sort();
    QCOMPARE(tableKeys, types);
    QCOMPARE(ConfigSchema::emailFieldKeys(),
             (QSet<QString>{QStringLiteral("mail"), QStringLiteral("mailGeneric")}));
    // byType() holds a type's own settings. The e-mail ones are added by fields(), which is why
    // "docker" is empty here and yet has two keys in the test above.
    QVERIFY(ConfigSchema::byType().value(QStringLiteral("docker")).fields.isEmpty());
}

void TestConfigSchema::defaultsMatchTheirKinds()
{
    QStringList required;
    QStringList trueByDefault;
    // Starts with the shared settings because the tables by type do not repeat them; each
    // definition is then visited once.
    QList<ConfigFieldDef> all = ConfigSchema::baseFields();
    for (const TypeSchema& schema : ConfigSchema::byType())
        all += schema.fields;
    for (const ConfigFieldDef& field : all) {
        // There is no default label, so a compiler that warns about unhandled enumerators points
        // here when a kind is added.
        switch (field.kind.kind) {
        case FieldKind::Case::toggle:
            QVERIFY2(field.defaultValue.isBool(), qPrintable(field.key));
            QVERIFY(field.kind.choices.isEmpty());
            break;
        case FieldKind::Case::text:
            QVERIFY2(field.defaultValue.isString(), qPrintable(field.key));
            break;
        case FieldKind::Case::choice:
            QVERIFY2(!field.kind.choices.isEmpty(), qPrintable(field.key));
            // A choice starts at its first entry: "wasmType" lists "wasmedge" first and defaults
            // to it. Reordering the choices of a field therefore calls for a new default as well.
            QCOMPARE(field.defaultValue, ConfigValue::string(field.kind.choices.first()));
            break;
        }
        // Ordinary settings are titled with their key as it stands in the configuration; the
        // e-mail ones need a readable title, such as "Project email" for "mail".
        if (!ConfigSchema::emailFieldKeys().contains(field.key))
            QCOMPARE(field.title, field.key);
        else
            QVERIFY(field.title != field.key);
        QVERIFY2(!field.hint.isEmpty(), qPrintable(field.key));
        if (field.required)
            required.append(field.key);
        // Values compare by kind too, so a text "true" would not be collected here.
        if (field.defaultValue == ConfigValue::boolean(true))
            trueByDefault.append(field.key);
    }
    // The lists are collected over the whole set, so this also says that no other setting is
    // required and that no second toggle starts switched on.
    QCOMPARE(required, QStringList{QStringLiteral("wasmType")});
    QCOMPARE(trueByDefault, QStringList{QStringLiteral("gzip")});
}

void TestConfigSchema::settingDefinitions()
{
    // Initialised by position: key, title, kind, default, hint and, last, whether the setting is
    // required.
    const ConfigFieldDef mail{QStringLiteral("mail"),
                              QStringLiteral("Project email"),
                              FieldKind::toggle(),
                              ConfigValue::boolean(false),
                              QStringLiteral("Inject this project's SMTP/IMAP settings as "
                                             "environment variables on Runner start"),
                              false};
    QCOMPARE(ConfigSchema::baseFields().first(), mail);
    QCOMPARE(ConfigSchema::baseFields().last().title, QStringLiteral("Standard SMTP/IMAP names"));

    const ConfigFieldDef wasmType{
        QStringLiteral("wasmType"),
        QStringLiteral("wasmType"),
        FieldKind::choice({QStringLiteral("wasmedge"), QStringLiteral("wasmer"),
                           QStringLiteral("wasmtime"), QStringLiteral("quickjs")}),
        ConfigValue::string(QStringLiteral("wasmedge")),
        QStringLiteral("WASM runtime engine"),
        true};
    // Compared as a whole, so the order of the four engines is fixed as well; the first one is the
    // default.
    QCOMPARE(ConfigSchema::fields(QStringLiteral("wasm")).fields.first(), wasmType);

    const QList<ConfigFieldDef> php = ConfigSchema::fields(QStringLiteral("php")).fields;
    // The positions follow the key lists in fieldsForType_data(): index 2 of "php" is
    // "documentRoot". Inserting a field before it means adjusting the number here.
    QCOMPARE(php.at(2).defaultValue, ConfigValue::string(QStringLiteral(".")));
    const QList<ConfigFieldDef> python = ConfigSchema::fields(QStringLiteral("python")).fields;
    // Index 3 is "requirements". By the rule for choices, "requirements.txt" is its default
    // because it comes first.
    QCOMPARE(python.at(3).kind.choices,
             (QStringList{QStringLiteral("requirements.txt"), QStringLiteral("pyproject.toml"),
                          QStringLiteral("Pipfile"), QStringLiteral("environment.yml")}));
    const QList<ConfigFieldDef> statics = ConfigSchema::fields(QStringLiteral("static")).fields;
    QCOMPARE(statics.at(3).defaultValue, ConfigValue::string({}));
    // Index 1 is "spa"; the longer explanation belongs to the hint, as its title is just the key.
    QCOMPARE(statics.at(1).hint,
             QStringLiteral("Single-page app — serve index.html for all routes"));

    // Kinds and values compare by case and payload.
    QVERIFY(ConfigValue::string(QStringLiteral("true")) != ConfigValue::boolean(true));
    // Payloads of different kinds must stay unequal, or a text could pass for the value of a
    // toggle.
    QVERIFY(ConfigValue::string({}) != ConfigValue::boolean(false));
    // Two fields of the same kind still differ when their choices do.
    QVERIFY(FieldKind::choice({QStringLiteral("a")}) != FieldKind::choice({QStringLiteral("b")}));
    QVERIFY(FieldKind::text() != FieldKind::toggle());
}

QTEST_GUILESS_MAIN(TestConfigSchema)
#include "tst_configschema.moc"
