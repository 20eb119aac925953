// The account screens' small rules: a Runner's Live App story in the activity list, a Runner's
// public endpoint state, and the private files the user saves.
#include "account-ui/LiveAppLifecycleLog.h"
#include "account-ui/PrivateExport.h"
#include "account-ui/PublicEndpointState.h"
#include "core/AtomicFile.h"
#include "support/Files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Checks three pieces of account screen logic without opening a window: which activity lines
// belong to one Runner, which endpoint state follows from a connection flag and an optional URL,
// and which permissions a saved export ends up with. The first two are table tests, where a data
// slot fills named rows and the slot of the same name without the suffix fetches one row per run.
// The export test works on real files in a temporary folder. Columns and fetches must agree on
// name and type, and a custom column type has to be known to Qt's meta-type system, hence this
// declaration.
Q_DECLARE_METATYPE(PublicEndpointState)

using testsupport::modeOf;

class TestAccountUiRules final : public QObject {
    Q_OBJECT
private slots:
    void lifecycleLines_data();
    void lifecycleLines();
    void endpointState_data();
    void endpointState();
    void privateExportIsUserOnly();
};

void TestAccountUiRules::lifecycleLines_data()
{
    QTest::addColumn<QStringList>("activity");
    QTest::addColumn<QString>("forId");
    QTest::addColumn<QStringList>("allIds");
    QTest::addColumn<QStringList>("expected");

    // Names no Runner, so it is expected for r1 and r2 alike.
    const QString ready = QStringLiteral("[09:15:00] ✓ Live App fallback ready");
    const QString onR1 = QStringLiteral("[09:16:00] ⚡️ Live App on for r1");
    const QString onR2 = QStringLiteral("[09:17:00] ⚡️ Live App on for r2");
    const QString notLiveApp = QStringLiteral("[09:18:00] ▶ Connect r1");
    // Names r1 but is expected nowhere: the match on "Fallback" is case-sensitive and the line
    // lacks "Live App". The next line, with a capital F, does count.
    const QString lowerFallback = QStringLiteral("[09:19:00] fallback for r1");
    const QString upperFallback = QStringLiteral("[09:20:00] Fallback lost r2");
    const QStringList activity{ready, onR1, onR2, notLiveApp, lowerFallback, upperFallback};
    const QStringList both{QStringLiteral("r1"), QStringLiteral("r2")};

    QTest::newRow("r1 of r1, r2") << activity << QStringLiteral("r1") << both
                                  << QStringList{ready, onR1};
    QTest::newRow("r2 of r1, r2") << activity << QStringLiteral("r2") << both
                                  << QStringList{ready, onR2, upperFallback};
    // With no known ids no line can be recognised as another Runner's, so onR2 stays in r1's list.
    // The Connect line is still left out, because it is not a Live App line.
    QTest::newRow("no known ids: every Live App line")
        << activity << QStringLiteral("r1") << QStringList()
        << QStringList{ready, onR1, onR2, upperFallback};
    // Ids are matched as plain substrings: "r10" contains "r1", so this line also counts as naming
    // r1. The reverse does not hold, so a line for r1 is dropped when r10 is asked for.
    const QString onR10 = QStringLiteral("⚡️ Live App on for r10");
    const QStringList prefixIds{QStringLiteral("r1"), QStringLiteral("r10")};
    QTest::newRow("r10 named, kept for r1 too")
        << QStringList{onR10} << QStringLiteral("r1") << prefixIds << QStringList{onR10};
    QTest::newRow("r1 named, dropped for r10")
        << QStringList{onR1} << QStringLiteral("r10") << prefixIds << QStringList();
    // Every string contains the empty string, so an empty id taken at face value would make the
    // ready line look like another Runner's and drop it.
    QTest::newRow("an empty known id drops nothing")
        << QStringList{ready, onR1} << QStringLiteral("r1") << QStringList{QString()}
        << QStringList{ready, onR1};
}

void TestAccountUiRules::lifecycleLines()
{
    QFETCH(QStringList, activity);
    QFETCH(QString, forId);
    QFETCH(QStringList, allIds);
    QFETCH(QStringList, expected);
    QCOMPARE(LiveAppLifecycleLog::lines(activity, forId, allIds), expected);
}

void TestAccountUiRules::endpointState_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("url"); // "-": absent
    QTest::addColumn<PublicEndpointState>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("pillLabel");
    QTest::addColumn<bool>("pillEnabled");

    const QString url = QStringLiteral("https://8080-shop-on.velmora.app");
    const QString starting = QStringLiteral("Runner is still starting — its public link will "
                                            "appear automatically once the port is ready.");
    const QString connect = QStringLiteral("Connect Velmora to get this Runner's public URL.");
    // A known URL decides the state by itself: this row and the next differ only in the connection
    // flag and expect the same result.
    QTest::newRow("url, connected")
        << true << url << PublicEndpointState::ready(url) << url << QStringLiteral("Open") << true;
    QTest::newRow("url, connection down")
        << false << url << PublicEndpointState::ready(url) << url << QStringLiteral("Open") << true;
    // An empty URL counts as no URL. While connected, both give the starting state rather than a
    // ready state with nothing to open.
    QTest::newRow("empty url, connected") << true << QString() << PublicEndpointState::starting()
                                          << starting << QStringLiteral("Starting…") << false;
    QTest::newRow("no url, connected")
        << true << QStringLiteral("-") << PublicEndpointState::starting() << starting
        << QStringLiteral("Starting…") << false;
    QTest::newRow("no url, down") << false << QStringLiteral("-")
                                  << PublicEndpointState::disconnected() << connect
                                  << QStringLiteral("Link") << false;
}

void TestAccountUiRules::endpointState()
{
    QFETCH(bool, connected);
    QFETCH(QString, url);
    QFETCH(PublicEndpointState, state);
    QFETCH(QString, message);
    QFETCH(QString, pillLabel);
    QFETCH(bool, pillEnabled);
    // A table cell cannot hold a missing value next to an empty one, so "-" becomes nullopt here
    // and an empty string stays a present but empty URL.
    const std::optional<QString> given = url == u"-" ? std::nullopt : std::optional(url);
    const PublicEndpointState resolved = PublicEndpointState::resolve(connected, given);
    QCOMPARE(resolved, state);
    QCOMPARE(resolved.message(), message);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(resolved.sidebarPill(), (PublicEndpointState::Pill{pillLabel, pillEnabled}));
    // Ready states are equal only with the same URL.
    QVERIFY(PublicEndpointState::ready(QStringLiteral("https://a.app")) !=
            PublicEndpointState::ready(QStringLiteral("https://b.app")));
}

void TestAccountUiRules::privateExportIsUserOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("velmora-mail.mobileconfig"));
    // The "ä" takes two bytes in UTF-8, so reading the file back also proves the encoding.
    savePrivateExport(fresh, QStringLiteral("<plist>pässword</plist>"));
    QCOMPARE(modeOf(fresh), mode_t(0600));
    QFile file(fresh);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("<plist>pässword</plist>"));

    // Saving over a file others could read leaves a file only the user can read.
    const QString existing = dir.filePath(QStringLiteral("credentials.json"));
    core::writeFileAtomically(existing, "old", core::FileAccess::Shared);
    // Sets the starting mode explicitly, so the check does not depend on the mode the first write
    // or the process umask produced.
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0644) == 0);
    savePrivateExport(existing, QStringLiteral("{}"));
    QCOMPARE(modeOf(existing), mode_t(0600));

    // A folder that cannot be written reports the failure.
    QVERIFY_THROWS_EXCEPTION(
        core::FileError,
        savePrivateExport(dir.filePath(QStringLiteral("missing/x.json")), QStringLiteral("{}")));
}

QTEST_GUILESS_MAIN(TestAccountUiRules)
#include "tst_accountuirules.moc"
