// The AI settings pane: the vendor picker and what it shows for each vendor, the model written
// as typed, and the key saved, cleared and reloaded through the keyring (in memory here, and on
// a real gnome-keyring in tst_aisettingsview_keyring).

#include "app/Screenshot.h"
#include "assist/AIConfig.h"
#include "assist/views/AISettingsView.h"
#include "platform/Preferences.h"
#include "platform/linux/LibsecretStore.h"
#include "support/FindChild.h"
#include "support/MemorySecretStore.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>

namespace {

struct Pane {
    explicit Pane(platform::Preferences& preferences,
                  std::shared_ptr<platform::SecretStore> secrets)
        : view(preferences, std::move(secrets))
    {
        view.show();
    }

    template <typename T> T* child(const char* name)
    {
        return testsupport::child<T>(view, name);
    }
    QComboBox* picker() { return child<QComboBox>("aiVendorPicker"); }
    QLineEdit* keyField() { return child<QLineEdit>("aiKeyField"); }
    QLineEdit* modelField() { return child<QLineEdit>("aiModelField"); }
    QLabel* footer() { return child<QLabel>("aiFooter"); }
    QLabel* statusLabel() { return child<QLabel>("aiStatus"); }
    bool showsIncludedLine() { return child<QWidget>("aiIncludedLine")->isVisible(); }
    bool showsKeyRows() { return child<QWidget>("aiKeyRows")->isVisible(); }

    void choose(const QString& raw)
    {
        const int index = picker()->findData(raw);
        QVERIFY(index >= 0);
        picker()->setCurrentIndex(index);
        emit picker()->activated(index); // as the user's choice does
    }
    void save()
    {
        QPushButton* button = child<QPushButton>("aiSaveButton");
        QTest::mouseClick(button, Qt::LeftButton);
    }

    AISettingsView view;
};

const QString kManagedFooter =
    u"AI runs through Velmora with a capped free allowance while you're signed in. Pick a vendor "
    "above and paste your own key for unlimited use."_qs;

} // namespace

class TestAISettingsView final : public QObject {
    Q_OBJECT
private slots:
    void firstStartShowsTheIncludedAllowance();
    void unrecognisedVendorSelectsNothing();
    void choosingAVendorLoadsItsKey();
    void save_data();
    void save();
    void failedSaveKeepsTheOldKey();
    void modelIsWrittenAsTypedAndSharedByVendors();
    void realKeyringStoresAndClearsTheKey();
};

void TestAISettingsView::firstStartShowsTheIncludedAllowance()
{
    platform::Preferences preferences;
    Pane pane(preferences, std::make_shared<testsupport::MemorySecretStore>());
    QCOMPARE(pane.picker()->currentText(), u"Velmora (included)"_qs);
    QCOMPARE(pane.picker()->count(), 6);
    QVERIFY(pane.showsIncludedLine());
    QVERIFY(!pane.showsKeyRows());
    QCOMPARE(pane.footer()->text(), kManagedFooter);
    QVERIFY(!preferences.contains(AIConfigResolver::vendorKey)); // showing writes nothing
    QVERIFY(apptest::saveScreenshot(pane.view, u"ai-settings-included"_qs));
}

void TestAISettingsView::unrecognisedVendorSelectsNothing()
{
    platform::Preferences preferences;
    preferences.setText(AIConfigResolver::vendorKey, u"gpt"_qs);
    Pane pane(preferences, std::make_shared<testsupport::MemorySecretStore>());
    QCOMPARE(pane.picker()->currentIndex(), -1);
    QVERIFY(pane.showsIncludedLine());
    QCOMPARE(pane.footer()->text(), kManagedFooter);
}

void TestAISettingsView::choosingAVendorLoadsItsKey()
{
    platform::Preferences preferences;
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    LLMKeyStore(secrets).save(u"sk-or-stored"_qs, LLMVendor::openrouter);
    Pane pane(preferences, secrets);

    pane.choose(u"openrouter"_qs);
    QCOMPARE(preferences.text(AIConfigResolver::vendorKey), std::optional(u"openrouter"_qs));
    QTRY_COMPARE(pane.keyField()->text(), u"sk-or-stored"_qs);
    QCOMPARE(pane.keyField()->echoMode(), QLineEdit::Password);
    QCOMPARE(pane.keyField()->placeholderText(), u"sk-or-…"_qs);
    QCOMPARE(pane.modelField()->placeholderText(), u"openrouter/auto"_qs);
    QVERIFY(pane.showsKeyRows());
    QVERIFY(!pane.showsIncludedLine());
    QCOMPARE(pane.footer()->text(),
             u"The key is stored in your keyring; requests go directly from this computer to "
             "OpenRouter. Leave Model empty for openrouter/auto."_qs);
    pane.save();
    QTRY_COMPARE(pane.view.status(), u"Saved to the keyring."_qs);
    QVERIFY(apptest::saveScreenshot(pane.view, u"ai-settings-openrouter"_qs));

    // Another vendor: its own key (none), and the result line goes.
    pane.choose(u"openai"_qs);
    QTRY_COMPARE(pane.keyField()->text(), QString());
    QCOMPARE(pane.view.status(), QString());
    QVERIFY(pane.statusLabel()->isHidden());
    // Back to the included allowance: no key field, and the stored keys stay.
    pane.choose(u"managed"_qs);
    QVERIFY(!pane.showsKeyRows());
    QCOMPARE(LLMKeyStore(secrets).load(LLMVendor::openrouter), std::optional(u"sk-or-stored"_qs));
}

void TestAISettingsView::save_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // "<none>": no key
    QTest::addColumn<QString>("status");
    QTest::newRow("empty clears") << QString() << u"<none>"_qs << u"Key cleared."_qs;
    QTest::newRow("blanks only clear") << u"  \t "_qs << u"<none>"_qs << u"Key cleared."_qs;
    QTest::newRow("blanks around are not stored")
        << u"  sk-new \n"_qs << u"sk-new"_qs << u"Saved to the keyring."_qs;
}

void TestAISettingsView::save()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, status);
    platform::Preferences preferences;
    preferences.setText(AIConfigResolver::vendorKey, u"anthropic"_qs);
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    LLMKeyStore(secrets).save(u"sk-ant-old"_qs, LLMVendor::anthropic);
    Pane pane(preferences, secrets);
    QTRY_COMPARE(pane.keyField()->text(), u"sk-ant-old"_qs);

    pane.keyField()->setText(typed);
    pane.save();
    QTRY_COMPARE(pane.view.status(), status);
    QVERIFY(pane.view.statusOK());
    QVERIFY(pane.statusLabel()->isVisible());
    QCOMPARE(LLMKeyStore(secrets).load(LLMVendor::anthropic).value_or(u"<none>"_qs), stored);
    QCOMPARE(pane.keyField()->text(), typed); // the field keeps what was typed
}

void TestAISettingsView::failedSaveKeepsTheOldKey()
{
    platform::Preferences preferences;
    preferences.setText(AIConfigResolver::vendorKey, u"zai"_qs);
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    LLMKeyStore(secrets).save(u"old"_qs, LLMVendor::zai);
    Pane pane(preferences, secrets);
    QTRY_COMPARE(pane.keyField()->text(), u"old"_qs);
    secrets->failWrites = true;
    pane.keyField()->setText(u"new"_qs);
    pane.save();
    QTRY_COMPARE(pane.view.status(), u"Could not save the key to the keyring."_qs);
    QVERIFY(!pane.view.statusOK());
    secrets->failWrites = false;
    QCOMPARE(LLMKeyStore(secrets).load(LLMVendor::zai), std::optional(u"old"_qs));
}

void TestAISettingsView::modelIsWrittenAsTypedAndSharedByVendors()
{
    platform::Preferences preferences;
    preferences.setText(AIConfigResolver::vendorKey, u"openai"_qs);
    Pane pane(preferences, std::make_shared<testsupport::MemorySecretStore>());
    QCOMPARE(pane.modelField()->placeholderText(), u"gpt-4o"_qs);
    QTest::keyClicks(pane.modelField(), u"gpt-4.1"_qs);
    QCOMPARE(preferences.text(AIConfigResolver::modelKey), std::optional(u"gpt-4.1"_qs));
    pane.choose(u"ollama"_qs);
    QCOMPARE(pane.modelField()->text(), u"gpt-4.1"_qs);
    QCOMPARE(pane.modelField()->placeholderText(), u"gpt-oss:120b"_qs);
    QCOMPARE(preferences.text(AIConfigResolver::modelKey), std::optional(u"gpt-4.1"_qs));
}

void TestAISettingsView::realKeyringStoresAndClearsTheKey()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus with gnome-keyring (tst_aisettingsview_keyring)");
    platform::Preferences preferences;
    auto secrets = std::make_shared<platform::LibsecretStore>();
    {
        Pane pane(preferences, secrets);
        pane.choose(u"openai"_qs);
        QTest::keyClicks(pane.modelField(), u"gpt-4o-mini"_qs);
        pane.keyField()->setText(u" sk-real-1 "_qs);
        pane.save();
        QTRY_COMPARE(pane.view.status(), u"Saved to the keyring."_qs);
    }
    QCOMPARE(secrets->read(LLMKeyStore::service, u"openai"_qs).data, QByteArray("sk-real-1"));
    {
        // A pane opened later shows the stored key; the configuration uses it.
        Pane pane(preferences, secrets);
        QCOMPARE(pane.picker()->currentText(), u"OpenAI"_qs);
        QTRY_COMPARE(pane.keyField()->text(), u"sk-real-1"_qs);
        QNetworkAccessManager session;
        const LLMClient client(&session, LLMEndpoints{});
        const AIConfig expected{LLMVendor::openai, u"gpt-4o-mini"_qs, u"sk-real-1"_qs};
        QCOMPARE(AIConfigResolver(preferences, secrets, client).currentAIConfig(),
                 std::optional(expected));
        pane.keyField()->clear();
        pane.save();
        QTRY_COMPARE(pane.view.status(), u"Key cleared."_qs);
    }
    QCOMPARE(secrets->read(LLMKeyStore::service, u"openai"_qs).status,
             platform::SecretStore::Status::NotFound);
}

QTEST_MAIN(TestAISettingsView)
#include "tst_aisettingsview.moc"
