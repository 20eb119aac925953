// The Reserved Ports section end to end: reservations through the real account model against
// the cloud stand-in, written into the Runner's configuration file in the guest simulator's data
// folder, and reachability tests run with the system's netcat against local ports.

#include "../app/Screenshot.h"
#include "../cloud-sim/AccountStandIns.h"

#include "account-model/LiveVelmoraModel.h"
#include "core/Detach.h"
#include "guest-api/BucketAPIClient.h"
#include "hosting/SetupLog.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "platform/Preferences.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/ReservedPortsState.h"
#include "runner-detail/views/ReservedPortsSection.h"
#include "runner-detail/views/TestsSection.h"
#include "runners/AppModel.h"
#include "support/HttpServerDouble.h"
#include "support/ListedRunner.h"
#include "support/SourceFolders.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

using namespace accountstandins;
using namespace std::chrono_literals;

namespace {

// Everything one test needs, from the account model to the editor's process runner. Members are
// destroyed in reverse order of declaration, so the Runner model goes before the source folders
// and the client it was built on. Editors made by a test point into this object and have to be
// destroyed before it, which declaring them after the stand ensures.
struct Stand : StandIns {
    QTemporaryDir home;
    std::unique_ptr<platform::Preferences> preferences;
    std::unique_ptr<LiveVelmoraModel> account;
    std::unique_ptr<BucketAPIClient> client;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    QTemporaryDir logs;
    std::unique_ptr<hosting::SetupLog> setupLog;
    platform::Preferences editorPreferences;
    platform::SpawnProcessRunner processes; // the system's netcat, for real

    bool startAll()
    {
        if (!start())
            return false;
        preferences =
            std::make_unique<platform::Preferences>(home.filePath(QStringLiteral("prefs.json")));
        account = std::make_unique<LiveVelmoraModel>(
            std::shared_ptr<VelmoraService>(std::shared_ptr<void>(), service.get()),
            LiveVelmoraModel::defaultStorageKey, *preferences, sleeper);
        client = std::make_unique<BucketAPIClient>(
            guest->baseUrl(), [] { return kGuestSecret; }, &session);
        // The model and its editors read the Runners' files in the data folder this stand uses.
        model = std::make_unique<AppModel>(*client, sourceFolders.dataFolder(data.path()),
                                           sourceFolders.folders());
        setupLog = std::make_unique<hosting::SetupLog>(logs.path());
        return true;
    }

    // Blocks until the sign-in has completed, so a reservation submitted afterwards meets a
    // signed-in account. A test that wants the account's refusal submits before calling this.
    void signIn()
    {
        account->beginAppleWebSignIn(webSession());
        testsupport::waitFor(account->completeSignIn(QStringLiteral("shop"), true));
    }

    // Creates the Runner through the guest API and then refreshes the model, so the returned
    // summary is the one the model lists. If the model does not list it, the result is an empty
    // summary without id or ports.
    BucketSummary runner(const QString& name, const QString& type = QStringLiteral("nodejs"))
    {
        const CreateBucketResponse created = testsupport::waitFor(
            client->createBucket(QStringLiteral("local"), name, type, QString()));
        testsupport::waitFor(model->refresh());
        return testsupport::listedRunner(*model, created.bucket.id).value_or(BucketSummary{});
    }

    // Makes a new editor over the shared model and preferences. Calling it twice for one Runner
    // gives two separate editors, which is how a test checks that a reservation is read back.
    std::unique_ptr<ConfigEditor> editor(const BucketSummary& bucket, bool connected = true)
    {
        ConfigEditorInputs inputs;
        inputs.velmoraConnected = connected;
        inputs.setupLog = setupLog.get();
        // The callback captures the account pointer by value and nothing of the editor, so a
        // reservation still under way can finish after the editor is gone, as long as the stand
        // lives.
        LiveVelmoraModel* reserver = account.get();
        inputs.onReservePort = [reserver](qint64 port, QString proto,
                                          std::optional<QString> label) {
            // The page passes no label as an empty one, as the account model takes it.
            return reserver->reservePort(port, std::move(proto), label.value_or(QString()));
        };
        auto made = std::make_unique<ConfigEditor>(*model, bucket, std::move(inputs),
                                                   editorPreferences, processes);
        // Hands over the stand's own sleeper, so a test can read from its requests how often and
        // how long the reservation waited between attempts to write.
        made->part<ReservedPortsState>().setSleeper(&sleeper);
        made->setShown(true);
        return made;
    }

    // Builds on the same data folder that startAll() gives to the model, so a file written here is
    // the one the editors read.
    QString configPath(const QString& id) const
    {
        return data.path() + u"/buckets/" + id + u"/.tovel/config.json";
    }

    // "<missing>" tells an absent file from an empty one. It is not valid JSON, so
    // reservedInFile() reads it as a file without ports.
    QByteArray config(const QString& id) const
    {
        QFile file(configPath(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Replaces the whole file. The folder is created first so that this also works where it does
    // not exist yet.
    void writeConfig(const QString& id, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(configPath(id)).path());
        QFile file(configPath(id));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    // An empty result means that nothing was logged, and it is also what a log file that does not
    // exist yet gives.
    QString setupLogText() const
    {
        QFile file(setupLog->fileURL());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// Searches the whole tree below the parent by object name and gives null when nothing matches.
// Several checks rely on that null to prove that a row has no command or button.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    return parent.findChild<T*>(name);
}

// Lists the ports in file order. Text that is not JSON, or a top-level array such as "[1, 2]", has
// no object to look in and gives an empty list, while an entry without a numeric port counts as 0.
QList<qint64> reservedInFile(const QByteArray& bytes)
{
    QList<qint64> ports;
    const QJsonArray list =
        QJsonDocument::fromJson(bytes).object().value(u"reservedPorts").toArray();
    for (const QJsonValue& entry : list)
        ports.append(entry.toObject().value(u"port").toInteger());
    return ports;
}

// The section as a user drives it: open the form, type a label, press Reserve, wait.
void reserveThroughTheForm(ReservedPortsSection& section, ReservedPortsState& state,
                           const QString& label)
{
    child<QPushButton>(section, u"ports-reserve"_qs)->click();
    auto* field = child<QLineEdit>(section, u"ports-form-label"_qs);
    field->setText(label);
    // QLineEdit emits textEdited for typing but not for setText(), so the signal is sent by hand
    // to stand for the user's keystrokes.
    emit field->textEdited(label);
    child<QPushButton>(section, u"ports-form-submit"_qs)->click();
    // On a timeout this macro returns from the helper only and the caller carries on, so callers
    // still check the state and the error themselves.
    QTRY_VERIFY_WITH_TIMEOUT(!state.reservingPort(), 10'000);
}

} // namespace

// Apart from the two table-driven checks of plain functions, each test builds its own Stand, so no
// account, data folder or log carries over from one test to the next.
class TestReservedPorts final : public QObject {
    Q_OBJECT
private slots:
    void portOptions_data();
    void portOptions();
    void reachabilityArgumentsOnlyForAnAddress_data();
    void reachabilityArgumentsOnlyForAnAddress();
    void reservationThroughTheAccount();
    void reservationIntoAMissingFile();
    void reservationThatCannotBeWritten();
    void answerAfterTheEditorWentIsKept();
    void reachabilityRuns();
};

void TestReservedPorts::portOptions_data()
{
    QTest::addColumn<qint64>("primary");
    QTest::addColumn<qint64>("extra");
    QTest::addColumn<QStringList>("labels");
    // With a single choice the label is just "Port 8080". The words "Primary" and "Extra" appear
    // once there is something to tell apart.
    QTest::newRow("no extra ports") << qint64(8080) << qint64(0) << QStringList{u"Port 8080"_qs};
    // A Runner without a listed port comes in as 0, and a negative number of extra ports counts as
    // none, so one option is still offered.
    QTest::newRow("no listed port") << qint64(0) << qint64(-1) << QStringList{u"Port 0"_qs};
    QTest::newRow("two extra ports")
        << qint64(8080) << qint64(2)
        << QStringList{u"Primary port (8080)"_qs, u"Extra port 1 (8081)"_qs,
                       u"Extra port 2 (8082)"_qs};
}

void TestReservedPorts::portOptions()
{
    QFETCH(qint64, primary);
    QFETCH(qint64, extra);
    QFETCH(QStringList, labels);
    const QList<RunnerPortOption> options = runnerPortOptions(primary, extra);
    QStringList seen;
    // Extra ports follow the primary one without gaps: with primary 8080 and two extras, index 2
    // must be 8082.
    for (qsizetype i = 0; i < options.size(); ++i) {
        seen.append(options.at(i).label);
        QCOMPARE(options.at(i).port, primary + i);
    }
    QCOMPARE(seen, labels);
}

void TestReservedPorts::reachabilityArgumentsOnlyForAnAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("arguments");
    // Stands for "no command at all", which is expected for an address that is neither an IP
    // address nor a host name.
    const QStringList none;
    // The command probes without sending data (-z) and gives up after 3 seconds (-w 3). It targets
    // the public port 20001, not the container port 8080.
    QTest::newRow("IPv4, tcp") << "203.0.113.10"
                               << "tcp" << QStringList{u"/usr/bin/nc"_qs, u"-z"_qs,           u"-w"_qs,
                                                       u"3"_qs,  u"203.0.113.10"_qs, u"20001"_qs};
    // Here the protocol is matched without regard to case, so "UDP" adds -u. The symbol shown in
    // the overview treats the same spelling as not udp.
    QTest::newRow("UDP in capitals still udp")
        << "2001:db8::1"
        << "UDP" << QStringList{u"/usr/bin/nc"_qs, u"-z"_qs,          u"-u"_qs,   u"-w"_qs,
                                u"3"_qs,  u"2001:db8::1"_qs, u"20001"_qs};
    QTest::newRow("host name")
        << "edge-1.example.net"
        << "tcp" << QStringList{u"/usr/bin/nc"_qs,   u"-z"_qs, u"-w"_qs, u"3"_qs, u"edge-1.example.net"_qs,
                                u"20001"_qs};
    // Netcat would take an address that begins with a hyphen as an option instead of a host.
    QTest::newRow("an option") << "-e/bin/sh"
                               << "tcp" << none;
    QTest::newRow("shell text") << "1.2.3.4; rm -rf ~"
                                << "tcp" << none;
    QTest::newRow("space inside") << "1.2.3.4 5"
                                  << "tcp" << none;
    // The characters alone are all allowed in a host name, so this row covers the rule that a
    // label may not end in a hyphen.
    QTest::newRow("label ending in a hyphen") << "bad-.example"
                                              << "tcp" << none;
    QTest::newRow("empty") << ""
                           << "tcp" << none;
}

void TestReservedPorts::reachabilityArgumentsOnlyForAnAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, protocol);
    QFETCH(QStringList, arguments);
    RunnerReservedPort port{20001, protocol, 8080, address, std::nullopt};
    // No result and an empty argument list compare equal here, which lets the rejected rows use a
    // plain empty list.
    QCOMPARE(reachabilityArguments(port).value_or(QStringList{}), arguments);
}

void TestReservedPorts::reservationThroughTheAccount()
{
    Stand s;
    QVERIFY(s.startAll());
    const BucketSummary bucket = s.runner(u"db"_qs);
    QVERIFY(!bucket.ports.isEmpty());
    // Written before the editor is made, so that the editor finds one extra port and the form has
    // two ports to choose from.
    s.writeConfig(bucket.id, R"({"type": "nodejs", "runtime": {"extraPorts": 1}})");
    auto editor = s.editor(bucket);
    ReservedPortsState& state = editor->part<ReservedPortsState>();
    ReservedPortsSection section(*editor);
    section.resize(560, 420);
    // isVisible() is true only when the parents are shown too, so the visibility checks below
    // depend on this call.
    section.show();
    QVERIFY(child<QLabel>(section, u"ports-empty-note"_qs)->isVisible());
    auto* reserve = child<QPushButton>(section, u"ports-reserve"_qs);
    QVERIFY(reserve->isEnabled());

    // Not signed in: the account's error, in the form, which keeps the user's choices.
    reserve->click();
    QVERIFY(child<QWidget>(section, u"ports-form"_qs)->isVisible());
    QVERIFY(!child<QLabel>(section, u"ports-empty-note"_qs)->isVisible());
    auto* picker = child<QComboBox>(section, u"ports-form-port"_qs);
    QVERIFY(picker->isVisible());
    // One primary and one extra port make two entries. Without the extra port the form would show
    // a text instead of this picker.
    QCOMPARE(picker->count(), 2);
    QCOMPARE(state.reservePortSelection(), std::optional<qint64>(bucket.ports.first()));
    picker->setCurrentIndex(1);
    QCOMPARE(state.reservePortSelection(), std::optional<qint64>(bucket.ports.first() + 1));
    child<QPushButton>(section, u"ports-form-udp"_qs)->click();
    QCOMPARE(state.reservePortProto(), u"udp"_qs);
    auto* label = child<QLineEdit>(section, u"ports-form-label"_qs);
    // The spaces and the tab are deliberate input: the field has to keep them as typed after an
    // error, while the stored label must come out trimmed to "game".
    label->setText(u"  game \t"_qs);
    emit label->textEdited(label->text());
    child<QPushButton>(section, u"ports-form-submit"_qs)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!state.reservingPort(), 10'000);
    QCOMPARE(child<QLabel>(section, u"ports-form-error"_qs)->text(),
             u"The public connection is not active inside Ostrel."_qs);
    QVERIFY(state.showReservePortForm());
    QCOMPARE(label->text(), u"  game \t"_qs);
    QCOMPARE(state.reservePortSelection(), std::optional<qint64>(bucket.ports.first() + 1));
    // The refused reservation leaves no trace in the editor's list.
    QVERIFY(editor->reservedPorts().isEmpty());
    QVERIFY(apptest::saveScreenshot(section, u"configpanels-ports-error"_qs));

    // Cancel clears the label and the error and keeps the protocol.
    child<QPushButton>(section, u"ports-form-cancel"_qs)->click();
    QVERIFY(!state.showReservePortForm());
    QVERIFY(!state.reservePortError());
    QCOMPARE(state.reservePortLabel(), QString());
    QCOMPARE(state.reservePortProto(), u"udp"_qs);

    s.signIn();
    // The protocol is still udp from before the cancel, so the helper only has to type the label.
    // The port goes back to the primary one because the form was opened anew.
    reserveThroughTheForm(section, state, u"  game \t"_qs);
    QVERIFY2(!state.reservePortError(), qPrintable(state.reservePortError().value_or(QString())));
    QCOMPARE(editor->reservedPorts().size(), 1);
    const RunnerReservedPort reserved = editor->reservedPorts().first();
    QCOMPARE(reserved.containerPort, bucket.ports.first()); // the form opened on the primary port
    QCOMPARE(reserved.protocolName, u"udp"_qs);
    QCOMPARE(reserved.label, std::optional(u"game"_qs));
    // The model keeps its own list for each Runner, and it has to agree with the editor's as soon
    // as the reservation is done.
    QCOMPARE(s.model->reservedPortsByBucket().value(bucket.id), editor->reservedPorts());
    // Written into the file, next to what was there.
    const QByteArray file = s.config(bucket.id);
    QCOMPARE(reservedInFile(file), QList<qint64>{reserved.port});
    // Adding the port must merge into the file: the runtime settings written at the start of the
    // test are still there.
    QCOMPARE(
        QJsonDocument::fromJson(file).object().value(u"runtime").toObject().value(u"extraPorts"),
        QJsonValue(1));
    // The log gets a line when a port cannot be saved, so an empty log confirms the normal path.
    QVERIFY(s.setupLogText().isEmpty());
    // The form closed; the port has its row, with the raw-traffic note and a reachability test.
    QVERIFY(!state.showReservePortForm());
    QVERIFY(child<QLabel>(section, u"ports-raw-note"_qs)->isVisible());
    QWidget* row = child<QWidget>(section, u"ports-row-"_qs + QString::number(reserved.port));
    QVERIFY(row);
    QCOMPARE(child<QLabel>(*row, u"ports-row-"_qs + QString::number(reserved.port) + u"-label"_qs)
                 ->text(),
             u"game"_qs);
    QVERIFY(
        child<QLabel>(*row, u"ports-row-"_qs + QString::number(reserved.port) + u"-command"_qs));
    QVERIFY(apptest::saveScreenshot(section, u"configpanels-ports"_qs));

    // The file is the lasting record: a new editor reads the port back.
    auto again = s.editor(bucket);
    QCOMPARE(again->reservedPorts(), editor->reservedPorts());
}

void TestReservedPorts::reservationIntoAMissingFile()
{
    Stand s;
    QVERIFY(s.startAll());
    s.signIn();
    const BucketSummary bucket = s.runner(u"cache"_qs);
    QFile::remove(s.configPath(bucket.id));
    // The folder goes as well as the file, so the save has to create both. This happens before the
    // editor is made, which therefore starts without any configuration.
    QDir(QFileInfo(s.configPath(bucket.id)).path()).removeRecursively();
    auto editor = s.editor(bucket);
    ReservedPortsState& state = editor->part<ReservedPortsState>();
    ReservedPortsSection section(*editor);
    // Only the primary port: a text instead of a picker.
    child<QPushButton>(section, u"ports-reserve"_qs)->click();
    QCOMPARE(child<QLabel>(section, u"ports-form-port-text"_qs)->text(),
             u"Port "_qs + QString::number(bucket.ports.first()));
    // The section is not shown in this test, so isVisible() would be false for every child.
    // isHidden() reports whether the picker itself was hidden.
    QVERIFY(child<QComboBox>(section, u"ports-form-port"_qs)->isHidden());
    child<QPushButton>(section, u"ports-form-submit"_qs)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!state.reservingPort(), 10'000);
    QCOMPARE(editor->reservedPorts().size(), 1);
    QCOMPARE(reservedInFile(s.config(bucket.id)),
             QList<qint64>{editor->reservedPorts().first().port});
    QVERIFY(s.sleeper.requests().empty()); // written at the first attempt
    QVERIFY(s.setupLogText().isEmpty());
}

void TestReservedPorts::reservationThatCannotBeWritten()
{
    Stand s;
    QVERIFY(s.startAll());
    s.signIn();
    const BucketSummary bucket = s.runner(u"broken"_qs);
    // Made before the file is broken, so the failure appears at the time of saving and not when
    // the editor is first opened.
    auto editor = s.editor(bucket);
    // The file the user broke by hand is not overwritten.
    s.writeConfig(bucket.id, "[1, 2]");
    ReservedPortsState& state = editor->part<ReservedPortsState>();
    state.openForm();
    // Drives the state directly, without a section, and waits for the whole submission including
    // its repeated attempts to write.
    testsupport::waitFor(state.submitReservePort());
    QCOMPARE(s.config(bucket.id), QByteArray("[1, 2]"));
    QCOMPARE(editor->reservedPorts().size(), 1); // shown and cached all the same
    QCOMPARE(s.model->reservedPortsByBucket().value(bucket.id).size(), 1);
    // The save is tried again after each of seven waits of 250 ms, 1750 ms in total, before it
    // gives up. A save that works at once asks for no wait.
    QCOMPARE(s.sleeper.requests(), std::vector<std::chrono::milliseconds>(7, 250ms));
    const RunnerReservedPort reserved = editor->reservedPorts().first();
    const QString log = s.setupLogText();
    // One line for the whole reservation, not one for each attempt that failed.
    QCOMPARE(log.count(u'\n'), 1);
    QVERIFY2(log.contains(u"⚠️ Reserved port "_qs + QString::number(reserved.port) + u"→" +
                          QString::number(bucket.ports.first()) + u" for " + bucket.id +
                          u" but could not persist it to .tovel/config.json — it will not survive "
                          u"a relaunch until the Runner is re-opened with a working config read."),
             qPrintable(log));
    // The form says so, and stays open until the user closes it.
    QVERIFY(state.showReservePortForm());
    // The reservation itself succeeded, so this error is about saving and names the port that the
    // account now holds.
    QCOMPARE(state.reservePortError(),
             std::optional(ReservedPortsState::saveFailureText(reserved.port)));
    // Later reads of the files (the overview refreshes every few seconds) keep the port while
    // the account holds it, so that deleting the Runner releases it.
    QVERIFY(testsupport::listedRunner(*s.model, bucket.id));
    s.model->refreshReservedPortsForVisibleBuckets();
    QCOMPARE(s.model->reservedPortsByBucket().value(bucket.id), QList<RunnerReservedPort>{reserved});
    // Once the file lists it (fixed by hand), the file is the record again.
    s.writeConfig(bucket.id, R"({"type":"nodejs"})");
    // The file is readable again but does not list the port. That alone must not drop it, because
    // no read has yet found it in the file.
    s.model->refreshReservedPortsForVisibleBuckets();
    QCOMPARE(s.model->reservedPortsByBucket().value(bucket.id), QList<RunnerReservedPort>{reserved});
    s.writeConfig(bucket.id, R"({"type":"nodejs","reservedPorts":[)" +
                                 QJsonDocument(reserved.toJson()).toJson(QJsonDocument::Compact) +
                                 "]}");
    // This read in between is what makes the file the record. Without it the next refresh would
    // keep the port, as the one after the repair did.
    s.model->refreshReservedPortsForVisibleBuckets();
    s.writeConfig(bucket.id, R"({"type":"nodejs"})");
    s.model->refreshReservedPortsForVisibleBuckets();
    // Now a file without the entry means that the port was removed, and the model follows it.
    QVERIFY(s.model->reservedPortsByBucket().value(bucket.id).isEmpty());
}

void TestReservedPorts::answerAfterTheEditorWentIsKept()
{
    Stand s;
    QVERIFY(s.startAll());
    s.signIn();
    const BucketSummary bucket = s.runner(u"late"_qs);
    auto editor = s.editor(bucket);
    ReservedPortsState& state = editor->part<ReservedPortsState>();
    state.openForm();
    // The user leaves while the account is still answering.
    core::detach(state.submitReservePort(), "reservation");
    // Shows that the submission has started and is still waiting for its answer. Had it already
    // finished, destroying the editor next would prove nothing.
    QVERIFY(state.reservingPort());
    // The state belongs to the editor, so its reference must not be used after this line. The
    // result is read from the model and the file instead.
    editor.reset();
    QTRY_COMPARE_WITH_TIMEOUT(s.model->reservedPortsByBucket().value(bucket.id).size(), 1, 10'000);
    const RunnerReservedPort reserved = s.model->reservedPortsByBucket().value(bucket.id).first();
    // Compared without a further wait: once the model lists the port, the file has to hold it too.
    QCOMPARE(reservedInFile(s.config(bucket.id)), QList<qint64>{reserved.port});
}

void TestReservedPorts::reachabilityRuns()
{
    Stand s;
    QVERIFY(s.startAll());
    const BucketSummary bucket = s.runner(u"mqtt"_qs);
    QTcpServer listening;
    // No port number is given, so the system picks a free one and the test cannot clash with a
    // service already running.
    QVERIFY(listening.listen(QHostAddress::LocalHost));
    testsupport::ClosedLoopbackPort closed;
    // Five entries for five cases: a port that listens, a closed one, an address that is not a
    // host, no address at all, and a port above 65535. The ports chosen at run time are spliced in
    // as numbers.
    const QByteArray ports =
        R"({"type": "nodejs", "reservedPorts": [
        {"port": )" +
        QByteArray::number(listening.serverPort()) +
        R"(, "protocolName": "tcp", "containerPort": 1883, "publicIp": "127.0.0.1", "label": "Broker"},
        {"port": )" +
        QByteArray::number(closed.port()) +
        R"(, "protocolName": "tcp", "containerPort": 1883, "publicIp": "127.0.0.1"},
        {"port": 20003, "protocolName": "udp", "containerPort": 1883, "publicIp": "1.2.3.4;id"},
        {"port": 20004, "protocolName": "udp", "containerPort": 1883},
        {"port": 70000, "protocolName": "tcp", "containerPort": 1883, "publicIp": "127.0.0.1"}
    ]})";
    s.writeConfig(bucket.id, ports);
    // Without a Velmora connection reserving is disabled, but the ports from the file are still
    // listed and can be tested.
    auto editor = s.editor(bucket, false);
    // Entries with a bad address or port are kept, so that the section can show them with a reason
    // instead of dropping them silently.
    QCOMPARE(editor->reservedPorts().size(), 5);
    ReservedPortsState& state = editor->part<ReservedPortsState>();
    // Shorter than the 15 seconds waited for the results below, so a run that is stopped by its
    // deadline would still be seen as ended.
    state.setDeadline(10s);
    ReservedPortsSection section(*editor);
    section.resize(560, 480);
    section.show();
    auto* reserve = child<QPushButton>(section, u"ports-reserve"_qs);
    QVERIFY(!reserve->isEnabled());
    QVERIFY(reserve->toolTip().startsWith(u"Connect Velmora first"));
    // No address: no test row.
    QVERIFY(!child<QPushButton>(section, u"ports-row-20004-run"_qs));
    // Without a public address just the port is shown, with its colon.
    QCOMPARE(child<QLabel>(section, u"ports-row-20004-address"_qs)->text(), u":20004"_qs);

    const QString open = u"ports-row-"_qs + QString::number(listening.serverPort());
    const QString shut = u"ports-row-"_qs + QString::number(closed.port());
    // Entries that cannot be an address or a port are shown as invalid entries of the file:
    // no command to copy or run, and the reason.
    for (const auto& [port, why] :
         {std::pair{20003, u"The address is neither an IP address nor a host name."_qs},
          std::pair{70000, u"Port 70000 is outside 1–65535."_qs}}) {
        const QString row = u"ports-row-"_qs + QString::number(port);
        QVERIFY(!child<QPushButton>(section, row + u"-run"_qs));
        QVERIFY(!child<QLabel>(section, row + u"-command"_qs));
        QCOMPARE(child<QLabel>(section, row + u"-invalid"_qs)->text(),
                 u"Invalid entry of .tovel/config.json — not tested: "_qs + why);
    }
    QCOMPARE(child<QLabel>(section, u"ports-row-20003-address"_qs)->text(), u"1.2.3.4;id:20003"_qs);
    // The address comes from the file as free text, so the label must show it literally and not
    // interpret it as rich text.
    QCOMPARE(child<QLabel>(section, u"ports-row-20003-address"_qs)->textFormat(), Qt::PlainText);
    // Both tests are started before either is waited for, so the state has to keep their runs
    // apart by port.
    child<QPushButton>(section, open + u"-run"_qs)->click();
    child<QPushButton>(section, shut + u"-run"_qs)->click();
    // Asked to test one anyway, it fails at once with the reason, nothing run.
    QVERIFY(state.runReservedPortTest(editor->reservedPorts().at(2)));
    // Index 2 is the entry for port 20003. Its verdict is read straight after the call, without
    // letting the event loop run, because no process is started.
    QCOMPARE(state.run(20003)->verdict, RunnerTest::Verdict::fail);
    QCOMPARE(state.run(20003)->output,
             u"Not tested: The address is neither an IP address nor a host name."_qs);
    QTRY_VERIFY_WITH_TIMEOUT(
        !state.run(listening.serverPort())->running && !state.run(closed.port())->running, 15'000);
    // An open port passes, but a refused connection is not reported as a failure: the verdict asks
    // the user to judge, and netcat is expected to have printed nothing.
    QCOMPARE(child<TestVerdictBox>(section, open + u"-result"_qs)->verdictText(), u"PASS"_qs);
    QCOMPARE(child<TestVerdictBox>(section, shut + u"-result"_qs)->verdictText(),
             u"check the result"_qs);
    QCOMPARE(child<TestVerdictBox>(section, shut + u"-result"_qs)->outputText(), QString());
    QVERIFY(apptest::saveScreenshot(section, u"configpanels-ports-reachability"_qs));
}

QTEST_MAIN(TestReservedPorts)
#include "tst_reservedports.moc"
