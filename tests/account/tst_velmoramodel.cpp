// The account model's own rules: what a stored snapshot restores to (and what happens to one
// that cannot be read), the activity log, the action wrapper, the change rule and the pure
// helpers. The model's work against the real client is in tests/cloud-sim/tst_accountmodel.

#include "account-client/MockVelmoraService.h"
#include "account-model/LiveVelmoraModel.h"
#include "core/Json.h"
#include "platform/Preferences.h"
#include "support/ManualClock.h"
#include "support/ManualSleeper.h"
#include "support/WaitFor.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString key = LiveVelmoraModel::defaultStorageKey;

// Refuses every request of the sign-in and link operations with one text.
class RefusingService final : public VelmoraService {
public:
    QCoro::Task<QString> createAccount(QString) override { throw refusal(); }
    QCoro::Task<VelmoraLink> signInWithApple(AppleAuthorization, QString) override
    {
        throw refusal();
    }
    QCoro::Task<VelmoraLink> finalizeWebAppleSignIn(AppleWebSession, QString) override
    {
        throw refusal();
    }
    QCoro::Task<VelmoraLink> createLink(QString) override { throw refusal(); }
    QCoro::Task<VelmoraLink> renameLink(VelmoraLink, QString) override { throw refusal(); }
    QCoro::Task<> applySecureConnection(VelmoraLink) override { throw refusal(); }
    QCoro::Task<QString> probeConnection(VelmoraLink) override { throw refusal(); }
    QCoro::Task<std::optional<bool>> connectionActive() override { co_return std::nullopt; }
    QCoro::Task<> disconnect() override { throw refusal(); }
    QCoro::Task<> retire(VelmoraLink) override { throw refusal(); }

private:
    static LiveVelmoraError refusal() { return LiveVelmoraError::server(u"Not today."_qs); }
};

VelmoraLink shopLink(bool applied)
{
    return {u"shop"_qs,      u"https://shop-on.velmora.example"_qs,
            u"10.99.0.2"_qs, std::nullopt,
            applied,         u"acct"_qs};
}

QByteArray snapshot(const QJsonObject& object)
{
    return core::json::writeCompact(object);
}

} // namespace

class TestVelmoraModel final : public QObject {
    Q_OBJECT
private slots:
    void restore_data();
    void restore();
    void activityLog();
    void redaction_data();
    void redaction();
    void actionWrapper();
    void equalWritesNotifyNobody();
    void signInFromTheSheetsPointOfView();
    void placeholderNames_data();
    void placeholderNames();
    void projectNameFromPublicURL_data();
    void projectNameFromPublicURL();
    void statusText();
};

void TestVelmoraModel::restore_data()
{
    QTest::addColumn<QVariant>("stored");         // bytes, text (another type) or none
    QTest::addColumn<QString>("stage");           // the model's stage afterwards
    QTest::addColumn<QString>("accountId");       // "" for none
    QTest::addColumn<QString>("lastProjectName"); // "" for none
    QTest::addColumn<QString>("storedAfter");     // the stored stage, "<none>" when removed
    QTest::addColumn<bool>("setAside");           // unreadable: kept beside, with a warning

    const QJsonObject link = shopLink(true).toJson();
    QTest::newRow("nothing stored")
        << QVariant() << u"signedOut"_qs << QString() << QString() << u"<none>"_qs << false;
    QTest::newRow("link without a remembered name")
        << QVariant(snapshot({{u"stage"_qs, u"connected"_qs},
                              {u"accountId"_qs, u"acct"_qs},
                              {u"link"_qs, link},
                              {u"activity"_qs, QJsonArray{u"[09:00:00] hello"_qs}}}))
        << u"connected"_qs << u"acct"_qs << u"shop"_qs << u"connected"_qs << false;
    QTest::newRow("remembered name, nulls read as absent")
        << QVariant(snapshot({{u"stage"_qs, u"signedOut"_qs},
                              {u"accountId"_qs, QJsonValue()},
                              {u"link"_qs, QJsonValue()},
                              {u"activity"_qs, QJsonArray()},
                              {u"lastProjectName"_qs, u"cafe"_qs},
                              {u"somethingNew"_qs, 1}}))
        << u"signedOut"_qs << QString() << u"cafe"_qs << u"signedOut"_qs << false;
    QTest::newRow("waiting for a name comes back signed out")
        << QVariant(
               snapshot({{u"stage"_qs, u"appleAuthenticated"_qs}, {u"activity"_qs, QJsonArray()}}))
        << u"signedOut"_qs << QString() << QString() << u"signedOut"_qs << false;
    QTest::newRow("error without a link forgets the account")
        << QVariant(snapshot({{u"stage"_qs, u"error"_qs},
                              {u"accountId"_qs, u"acct"_qs},
                              {u"accountEmail"_qs, u"a@b.example"_qs},
                              {u"activity"_qs, QJsonArray()}}))
        << u"error"_qs << QString() << QString() << u"error"_qs << false;
    QTest::newRow("error with a link stays")
        << QVariant(snapshot({{u"stage"_qs, u"error"_qs},
                              {u"accountId"_qs, u"acct"_qs},
                              {u"link"_qs, link},
                              {u"activity"_qs, QJsonArray()}}))
        << u"error"_qs << u"acct"_qs << u"shop"_qs << u"error"_qs << false;
    QTest::newRow("no activity") << QVariant(snapshot(
                                        {{u"stage"_qs, u"connected"_qs}, {u"link"_qs, link}}))
                                 << u"signedOut"_qs << QString() << QString() << u"<none>"_qs
                                 << true;
    QTest::newRow("no stage") << QVariant(snapshot({{u"activity"_qs, QJsonArray()}}))
                              << u"signedOut"_qs << QString() << QString() << u"<none>"_qs << true;
    QTest::newRow("unknown stage")
        << QVariant(snapshot({{u"stage"_qs, u"online"_qs}, {u"activity"_qs, QJsonArray()}}))
        << u"signedOut"_qs << QString() << QString() << u"<none>"_qs << true;
    QTest::newRow("malformed link")
        << QVariant(snapshot({{u"stage"_qs, u"connected"_qs},
                              {u"link"_qs, QJsonObject{{u"projectName"_qs, u"shop"_qs}}},
                              {u"activity"_qs, QJsonArray()}}))
        << u"signedOut"_qs << QString() << QString() << u"<none>"_qs << true;
    QTest::newRow("not JSON") << QVariant(QByteArray("{\"stage\":")) << u"signedOut"_qs << QString()
                              << QString() << u"<none>"_qs << true;
    QTest::newRow("stored as text")
        << QVariant(u"{}"_qs) << u"signedOut"_qs << QString() << QString() << u"<none>"_qs << true;
}

void TestVelmoraModel::restore()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, stage);
    QFETCH(QString, accountId);
    QFETCH(QString, lastProjectName);
    QFETCH(QString, storedAfter);
    QFETCH(bool, setAside);

    platform::Preferences preferences;
    if (stored.typeId() == QMetaType::QByteArray)
        preferences.setBytes(key, stored.toByteArray());
    else if (stored.typeId() == QMetaType::QString)
        preferences.setText(key, stored.toString());
    if (setAside)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"the saved account state could not be read"_qs));
    testsupport::ManualSleeper sleeper;
    LiveVelmoraModel model(std::make_shared<MockVelmoraService>(sleeper), key, preferences,
                           sleeper);

    QCOMPARE(VelmoraStages::rawValue(model.stage()), stage);
    QCOMPARE(model.accountId().value_or(QString()), accountId);
    QCOMPARE(model.lastProjectName().value_or(QString()), lastProjectName);
    if (stage == u"error" && !model.link())
        QCOMPARE(model.accountEmail(), std::nullopt);
    QVERIFY(!model.hasPendingSignIn());
    QVERIFY(!model.busy());
    QCOMPARE(model.lastError(), std::nullopt);
    const std::optional<QByteArray> after = preferences.bytes(key);
    QCOMPARE(after ? core::json::Object::parse(*after).required(u"stage"_qs).toString()
                   : u"<none>"_qs,
             storedAfter);
    if (after && stage == u"error" && !model.link())
        QVERIFY(!core::json::Object::parse(*after).contains(u"accountId"_qs));
    // What could not be read is kept beside, never read again.
    const std::optional<QByteArray> aside = preferences.bytes(LiveVelmoraModel::unreadableKey(key));
    QCOMPARE(aside.has_value(), setAside);
    if (setAside)
        QCOMPARE(*aside, stored.toByteArray());
}

void TestVelmoraModel::activityLog()
{
    platform::Preferences preferences;
    testsupport::ManualSleeper sleeper;
    LiveVelmoraModel model(std::make_shared<MockVelmoraService>(sleeper), key, preferences,
                           sleeper);
    QTime now(9, 5, 3);
    model.setTimeOfDay([&now] { return now; });
    QSignalSpy changes(&model, &LiveVelmoraModel::activityChanged);
    model.log(u"hello"_qs);
    model.log(u"hello"_qs); // the same line again is still a change
    QCOMPARE(changes.count(), 2);
    QCOMPARE(model.activity().first(), u"[09:05:03] hello"_qs);
    for (int i = 0; i < 45; ++i) {
        now = QTime(23, 59, i);
        model.log(QString::number(i));
    }
    QCOMPARE(model.activity().size(), LiveVelmoraModel::activityLimit);
    QCOMPARE(model.activity().first(), u"[23:59:44] 44"_qs);
    QCOMPARE(model.activity().last(), u"[23:59:05] 5"_qs);
    QCOMPARE(model.activityText().count(u'\n'), LiveVelmoraModel::activityLimit - 1);
    // Logging alone writes nothing.
    QVERIFY(!preferences.contains(key));
}

void TestVelmoraModel::redaction_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QStringList>("secrets");
    QTest::newRow("e-mail") << u"Create account jane.doe+x@mail.example.org"_qs
                            << u"Create account j…@mail.example.org"_qs << QStringList();
    QTest::newRow("bearer") << u"Authorization: Bearer abc.def"_qs
                            << u"Authorization: Bearer [redacted]"_qs << QStringList();
    QTest::newRow("token in an address")
        << u"velmora://auth?token=s3cr3t&uuid=peer-1"_qs
        << u"velmora://auth?token=[redacted]&uuid=peer-1"_qs << QStringList();
    // A secret this computer holds is masked wherever it appears; an identifier never is,
    // however long.
    QTest::newRow("known secret") << u"session 0123456789abcdef0123456789abcdef0123 expired"_qs
                                  << u"session [redacted] expired"_qs
                                  << QStringList{u"0123456789abcdef0123456789abcdef0123"_qs};
    QTest::newRow("long Runner id")
        << u"⚡ Live App on for 3f9d2c7a-41be-4c55-9a8e-0f6f1d2e3b4c5d6e7f8091a2b3"_qs
        << u"⚡ Live App on for 3f9d2c7a-41be-4c55-9a8e-0f6f1d2e3b4c5d6e7f8091a2b3"_qs
        << QStringList{u"another-secret-value"_qs};
    QTest::newRow("web token") << u"got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl back"_qs
                               << u"got [redacted] back"_qs << QStringList();
    QTest::newRow("API key") << u"key sk-proj-ABCDEFGHIJKLMNOPQRST0123 refused"_qs
                             << u"key [redacted] refused"_qs << QStringList();
    QTest::newRow("ordinary line")
        << u"URL https://my-shop-on.velmora.example prepared"_qs
        << u"URL https://my-shop-on.velmora.example prepared"_qs << QStringList();
}

void TestVelmoraModel::redaction()
{
    QFETCH(QString, message);
    QFETCH(QString, kept);
    QFETCH(QStringList, secrets);
    QCOMPARE(LiveVelmoraModel::redacted(message, secrets), kept);
}

void TestVelmoraModel::actionWrapper()
{
    platform::Preferences preferences;
    testsupport::ManualSleeper sleeper;
    LiveVelmoraModel model(std::make_shared<RefusingService>(), key, preferences, sleeper);
    model.beginAppleWebSignIn({u"token"_qs, u"peer"_qs, u"https://peer-on.x.example"_qs, true});
    QSignalSpy busy(&model, &VelmoraModel::busyChanged);
    testsupport::waitFor(model.completeSignIn(u"shop"_qs, true));
    QCOMPARE(busy.count(), 2);
    QVERIFY(!model.busy());
    QCOMPARE(model.stage(), VelmoraStage::error);
    QCOMPARE(model.lastError(), std::optional(u"Not today."_qs));
    QCOMPARE(model.statusText(), u"Not today."_qs);
    QCOMPARE(model.activity().at(0).mid(11), u"✕ Set up shop with Apple: Not today."_qs);
    QCOMPARE(model.activity().at(1).mid(11), u"▶ Set up shop with Apple"_qs);
    // The error stage is on disk as soon as it is reported.
    QCOMPARE(core::json::Object::parse(*preferences.bytes(key)).required(u"stage"_qs).toString(),
             u"error"_qs);

    // A refused guard writes only the error and its line.
    model.reset();
    testsupport::waitFor(model.completeSignIn(u""_qs, true));
    QCOMPARE(model.lastError(), std::optional(u"Sign in with Apple first."_qs));
    QCOMPARE(model.activity(), QStringList{model.activity().first()});
    QVERIFY(model.activity().first().endsWith(u"] ✕ Sign in with Apple first."_qs));
    QCOMPARE(model.stage(), VelmoraStage::signedOut);
    QVERIFY(!preferences.contains(key));

    // A native sign-in is spent by its first attempt.
    model.beginAppleSignIn({u"id"_qs, u"code"_qs, u"nonce"_qs});
    testsupport::waitFor(model.completeSignIn(u"shop"_qs, false));
    QVERIFY(!model.hasPendingSignIn());
    testsupport::waitFor(model.completeSignIn(u"shop"_qs, false));
    QCOMPARE(model.lastError(), std::optional(u"Sign in with Apple first."_qs));
}

void TestVelmoraModel::equalWritesNotifyNobody()
{
    platform::Preferences preferences;
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper(&clock);
    sleeper.setAutoAdvance(true);
    LiveVelmoraModel model(std::make_shared<MockVelmoraService>(sleeper), key, preferences,
                           sleeper);
    QSignalSpy errors(&model, &VelmoraModel::lastErrorChanged);
    model.reportAppleSignInFailure(u"Nope"_qs);
    model.reportAppleSignInFailure(u"Nope"_qs);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(model.activity().first().mid(11), u"✕ Sign in with Apple: Nope"_qs);

    model.beginAppleWebSignIn({u"token"_qs, u"peer"_qs, u"https://peer-on.x.example"_qs, true});
    testsupport::waitFor(model.completeSignIn(u"shop"_qs, true));
    QVERIFY(model.isGreen());
    QSignalSpy links(&model, &VelmoraModel::linkChanged);
    QSignalSpy stages(&model, &VelmoraModel::stageChanged);
    QSignalSpy green(&model, &VelmoraModel::isGreenChanged);
    // Connecting a connected link writes the same link and stage in the end, but passes
    // through configApplied.
    testsupport::waitFor(model.connect());
    QCOMPARE(stages.count(), 2);
    QCOMPARE(green.count(), 2);
    const int linkChanges = int(links.count());
    model.persist();
    QCOMPARE(links.count(), linkChanges);
}

void TestVelmoraModel::signInFromTheSheetsPointOfView()
{
    platform::Preferences preferences;
    testsupport::ManualClock clock;
    testsupport::ManualSleeper sleeper(&clock);
    sleeper.setAutoAdvance(true);
    LiveVelmoraModel model(std::make_shared<MockVelmoraService>(sleeper), key, preferences,
                           sleeper);
    QSignalSpy pending(&model, &VelmoraModel::pendingSignInChanged);
    // A returning account's address names the project, unless the name is a generated one.
    model.beginAppleWebSignIn(
        {u"token"_qs, u"peer"_qs, u"https://app0123abcd-on.x.example"_qs, false});
    QCOMPARE(model.lastProjectName(), std::nullopt);
    model.beginAppleWebSignIn({u"token"_qs, u"peer"_qs, u"https://bakery-on.x.example"_qs, false});
    QCOMPARE(model.lastProjectName(), std::optional(u"bakery"_qs));
    model.beginAppleWebSignIn({u"token"_qs, u"peer"_qs, u"https://other-on.x.example"_qs, false});
    QCOMPARE(model.lastProjectName(), std::optional(u"bakery"_qs));
    QCOMPARE(pending.count(), 1);
    QCOMPARE(model.statusText(), u"Signed in with Apple — choose a project name"_qs);
    testsupport::waitFor(model.completeSignIn(u"bakery"_qs, false));
    QCOMPARE(model.stage(), VelmoraStage::linkReady);
    QCOMPARE(model.accountId(), std::optional(u"peer"_qs)); // the link's own
    QVERIFY(!model.hasPendingSignIn());
    QCOMPARE(pending.count(), 2);
}

void TestVelmoraModel::placeholderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("placeholder");
    QTest::newRow("app + 8") << u"app0123abcd"_qs << true;
    QTest::newRow("u + 12") << u"u0123456789ab"_qs << true;
    QTest::newRow("upper case") << u"app0123ABCD"_qs << false;
    QTest::newRow("app + 7") << u"app0123abc"_qs << false;
    QTest::newRow("app + 9") << u"app0123abcde"_qs << false;
    QTest::newRow("u + 11") << u"u0123456789a"_qs << false;
    QTest::newRow("u + 13") << u"u0123456789abc"_qs << false;
    QTest::newRow("a name") << u"bakery"_qs << false;
}

void TestVelmoraModel::placeholderNames()
{
    QFETCH(QString, name);
    QFETCH(bool, placeholder);
    QCOMPARE(LiveVelmoraModel::isPlaceholderProjectName(name), placeholder);
}

void TestVelmoraModel::projectNameFromPublicURL_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name"); // "" for none
    QTest::newRow("shop") << u"https://shop-on.velmora.example"_qs << u"shop"_qs;
    QTest::newRow("no -on") << u"https://shop.velmora.example"_qs << QString();
    QTest::newRow("only -on") << u"https://-on.velmora.example"_qs << QString();
    QTest::newRow("not an address") << u"not a url"_qs << QString();
}

void TestVelmoraModel::projectNameFromPublicURL()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(LiveVelmoraModel::projectName(url).value_or(QString()), name);
}

void TestVelmoraModel::statusText()
{
    platform::Preferences preferences;
    preferences.setBytes(
        key, snapshot({{u"stage"_qs, u"connected"_qs}, {u"activity"_qs, QJsonArray()}}));
    testsupport::ManualSleeper sleeper;
    LiveVelmoraModel connected(std::make_shared<MockVelmoraService>(sleeper), key, preferences,
                               sleeper);
    QCOMPARE(connected.statusText(), u"Online — "_qs);
    QVERIFY(!connected.isGreen());
    LiveVelmoraModel fresh(std::make_shared<MockVelmoraService>(sleeper), std::nullopt, preferences,
                           sleeper);
    QCOMPARE(fresh.statusText(), u"No Velmora account yet"_qs);
    // Without a storage key a link's name is still remembered.
    fresh.persist();
    QCOMPARE(fresh.lastProjectName(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestVelmoraModel)
#include "tst_velmoramodel.moc"
