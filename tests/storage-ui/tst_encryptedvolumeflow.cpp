// The sheet that puts the Runner store on a disk: plainly, or in a new encrypted space after the
// recovery phrase was saved (a file and a PDF print-out, both private to the user) and two of
// its words typed back; a failed creation; and a sheet closed before its creation ended.

#include "../storage/EncryptedSpaceTools.h"
#include "platform/Preferences.h"
#include "storage-ui/views/EncryptedVolumeFlowView.h"
#include "storage-ui/views/StoragePanels.h"
#include "storage/EncryptedSpaceCreation.h"
#include "support/CreationModes.h"
#include "support/Files.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/ScreenCheck.h"
#include "support/Screenshot.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using storage::EncryptedSpaceCreation;
using storage::EncryptedVolume;
using storage::RecoveryPhrase;
using testsupport::EncryptedSpaceTools;

namespace {

const QString diskUuid = QStringLiteral("0b6e5f7a-93d2-4d0c-8a51-3c1f2e9d4b21");
const RecoveryPhrase phrase(QStringList{u"acorn"_qs, u"bolt"_qs, u"cedar"_qs, u"dune"_qs,
                                        u"ember"_qs, u"fox"_qs, u"grove"_qs, u"zinnia"_qs});

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

struct FlowFixture {
    FlowFixture()
    {
        sleeper.setAutoAdvance(true);
        const QString root = testsupport::freshTestFolder(u"flow"_qs);
        disk = root + u"/media/Fast";
        QDir().mkpath(disk);
        tools.mountPoint = root + u"/run/velmora/Velmora";
        tools.disks.append({disk, u"/dev/sdb1"_qs, u"ext4"_qs, diskUuid});
        tools.install(runner);
        EncryptedVolume::Dependencies dependencies;
        dependencies.processes = &runner;
        dependencies.secrets = &secrets;
        dependencies.defaults = &defaults;
        dependencies.sleeper = &sleeper;
        dependencies.mountPoint = tools.mountPoint;
        volume = std::make_unique<EncryptedVolume>(std::move(dependencies));
        creation = std::make_unique<EncryptedSpaceCreation>(*volume, runner, defaults);
        flow = std::make_unique<EncryptedVolumeFlowView>(
            storage::RunnerStorage::VolumeFacts{u"Fast"_qs, disk, true, false, u"ext4"_qs,
                                                500'000'000'000, diskUuid},
            *creation, copySleeper, phrase);
        flow->show();
    }
    QPushButton* button(const char* name) const
    {
        return flow->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    void typeChallenge(const QString& first, const QString& second)
    {
        flow->findChild<QLineEdit*>(u"typedA"_qs)->setText(first);
        flow->findChild<QLineEdit*>(u"typedB"_qs)->setText(second);
    }

    testsupport::FakeProcessRunner runner;
    testsupport::MemorySecretStore secrets;
    platform::Preferences defaults;
    testsupport::ManualSleeper sleeper;     // the waits for the mount pass at once
    testsupport::ManualSleeper copySleeper; // the "Copied!" mark's, advanced by the test
    EncryptedSpaceTools tools;
    QString disk;
    std::unique_ptr<EncryptedVolume> volume;
    std::unique_ptr<EncryptedSpaceCreation> creation;
    std::unique_ptr<EncryptedVolumeFlowView> flow;
};

} // namespace

class TestEncryptedVolumeFlow final : public QObject {
    Q_OBJECT
private slots:
    void skipEncryptionAnswersTheDiskFolder();
    void savedPhraseConfirmedThenCreated();
    void phraseFilesArePrivate();
    void copyMarksUntilLastCopyIsOld();
    void failedCreationOffersClose();
    void spaceAlreadyOnTheDiskOpensWithItsTypedPhrase();
    void closedSheetNeverAnswersAgain();
    void hostingPanelsLookForTheSpaceWhereItMounts();
};

void TestEncryptedVolumeFlow::skipEncryptionAnswersTheDiskFolder()
{
    FlowFixture f;
    QSignalSpy ready(f.flow.get(), &EncryptedVolumeFlowView::ready);
    QCOMPARE(f.flow->findChild<QLabel*>(u"flowTitle"_qs)->text(), u"Move Runners to Fast"_qs);
    QVERIFY(testsupport::saveScreenshot(*f.flow, u"storage/encrypt-protect"_qs));
    // No size limit is offered (nothing enforces one), and the choices promise only what the
    // space holds: the Runners' files, not the Docker disk.
    QVERIFY(!f.flow->findChild<QSlider*>());
    for (const QLabel* label : f.flow->findChildren<QLabel*>())
        QVERIFY2(!label->text().contains(u"hard limit") && !label->text().contains(u"passwords"),
                 qPrintable(label->text()));
    QVERIFY(f.flow->findChild<QLabel*>(u"encryptCaption"_qs)
                ->text()
                .contains(u"Docker Runners\u2019 images and volumes (their databases) stay on "
                          u"this computer\u2019s own disk"));
    f.flow->findChild<QRadioButton*>(u"skipChoice"_qs)->click();
    QVERIFY(testsupport::saveScreenshot(*f.flow, u"storage/encrypt-protect-skipped"_qs));
    QCOMPARE(f.button("continueButton")->text(), u"Continue without encryption"_qs);
    f.button("continueButton")->click();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).value<std::optional<QString>>(),
             std::optional(f.disk + u"/Velmora"));
    QVERIFY(f.runner.requests().empty());
}

void TestEncryptedVolumeFlow::savedPhraseConfirmedThenCreated()
{
    FlowFixture f;
    QSignalSpy ready(f.flow.get(), &EncryptedVolumeFlowView::ready);
    f.button("continueButton")->click();
    QCOMPARE(f.flow->step(), EncryptedVolumeFlowView::Step::phrase);
    QVERIFY(f.flow->findChild<QLabel*>(u"phraseTip"_qs)->isVisible());
    QVERIFY(testsupport::saveScreenshot(*f.flow, u"storage/encrypt-phrase"_qs));
    const QList<int> challenge = f.flow->challenge();
    QCOMPARE(challenge.size(), 2);
    // Wrong words, or the right words swapped, keep Create disabled.
    f.typeChallenge(phrase.words().at(challenge[1]), phrase.words().at(challenge[0]));
    QVERIFY(!f.button("createButton")->isEnabled());
    f.flow->findChild<QPushButton*>(u"copyPhrase"_qs)->click();
    QVERIFY(f.flow->savedPhraseActions());
    QVERIFY(!f.flow->findChild<QLabel*>(u"phraseTip"_qs)->isVisible());
    // Back and forth keeps the phrase and the typed words.
    f.button("backButton")->click();
    f.button("continueButton")->click();
    QCOMPARE(f.flow->challenge(), challenge);
    f.typeChallenge(u" " + phrase.words().at(challenge[0]).toUpper(),
                    phrase.words().at(challenge[1]));
    QVERIFY(f.button("createButton")->isEnabled());
    f.button("createButton")->click();
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).value<std::optional<QString>>(),
             std::optional(f.tools.mountPoint + u"/Velmora"));
    // The space opens with the phrase, which the keyring now holds.
    QCOMPARE(f.defaults.text(EncryptedVolume::configKey), std::optional(diskUuid));
}

void TestEncryptedVolumeFlow::phraseFilesArePrivate()
{
    FlowFixture f;
    QTemporaryDir folder;
    // With no umask to narrow them, each file gets the mode it is made with: private from the
    // start, never made readable and then narrowed.
    const mode_t umask = ::umask(0);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });
    testsupport::creationModes::take();
    const QString text = folder.path() + u"/Velmora recovery phrase \u2014 Fast.txt";
    QVERIFY(EncryptedVolumeFlowView::savePhraseFile(text, u"Fast"_qs, phrase,
                                                    QDateTime(QDate(2026, 1, 2), QTime(3, 4))));
    QCOMPARE(modeOf(text), 0600);
    QFile saved(text);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(saved.readAll()).split(u'\n');
    QCOMPARE(lines.at(0), u"Velmora recovery phrase for the encrypted space on Fast"_qs);
    QVERIFY(lines.at(1).startsWith(u"Saved "_qs));
    QCOMPARE(lines.at(3), phrase.display());
    QCOMPARE(lines.last(), QString()); // the last line ends with a line feed
    for (const auto& call : testsupport::creationModes::take())
        QVERIFY2(!call.function.endsWith("chmod"), call.path.constData());

    // Printed to a PDF file: private as well, also where a readable file was in the way.
    const QString pdf = folder.path() + u"/phrase.pdf";
    QFile open(pdf);
    QVERIFY(open.open(QIODevice::WriteOnly));
    open.close();
    QFile::setPermissions(pdf, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadOther);
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    testsupport::creationModes::take();
    f.flow->printTo(printer);
    QCOMPARE(modeOf(pdf), 0600);
    QFile printed(pdf);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    QVERIFY(printed.read(4) == "%PDF");
    for (const auto& call : testsupport::creationModes::take())
        QVERIFY2(!call.function.endsWith("chmod") || !call.path.endsWith(".pdf"),
                 call.path.constData());
    QVERIFY(f.flow->savedPhraseActions());
}

void TestEncryptedVolumeFlow::copyMarksUntilLastCopyIsOld()
{
    using namespace std::chrono_literals;
    FlowFixture f;
    f.button("continueButton")->click();
    QPushButton* copy = f.button("copyPhrase");
    QCOMPARE(copy->text(), u"Copy"_qs);
    QGuiApplication::clipboard()->clear();
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), phrase.display());
    QCOMPARE(copy->text(), u"Copied!"_qs);
    QVERIFY(testsupport::saveScreenshot(*f.flow, u"storage/encrypt-phrase-copied"_qs));
    f.copySleeper.advance(1499ms);
    QCOMPARE(copy->text(), u"Copied!"_qs);
    f.copySleeper.advance(1ms);
    QCOMPARE(copy->text(), u"Copy"_qs);

    // Copied again 1 s later: the mark stays until 1.5 s after the second copy.
    copy->click();
    f.copySleeper.advance(1000ms);
    copy->click();
    f.copySleeper.advance(1000ms);
    QCOMPARE(copy->text(), u"Copied!"_qs);
    f.copySleeper.advance(499ms);
    QCOMPARE(copy->text(), u"Copied!"_qs);
    f.copySleeper.advance(1ms);
    QCOMPARE(copy->text(), u"Copy"_qs);
    QCOMPARE(f.copySleeper.pendingCount(), 0);
}

// The disk holds a space made with another phrase: the flow says so and takes that space's
// phrase, typed as the user saved it, to open it instead of making another.
void TestEncryptedVolumeFlow::spaceAlreadyOnTheDiskOpensWithItsTypedPhrase()
{
    FlowFixture f;
    testsupport::writeFile(f.disk + u"/Velmora.gocryptfs/gocryptfs.conf", "{}");
    f.tools.passphrase = "apple basil chess delta eagle fossil gecko hazel";
    QSignalSpy ready(f.flow.get(), &EncryptedVolumeFlowView::ready);
    f.button("continueButton")->click();
    const QList<int> challenge = f.flow->challenge();
    f.typeChallenge(phrase.words().at(challenge[0]), phrase.words().at(challenge[1]));
    f.button("createButton")->click();
    QTRY_COMPARE(f.creation->flowError(), EncryptedSpaceCreation::existingSpaceMessage);
    QTRY_VERIFY(!f.creation->creating());
    auto* row = f.flow->findChild<QWidget*>(u"existingPhraseRow"_qs);
    QVERIFY(row && row->isVisible());
    QVERIFY(testsupport::saveScreenshot(*f.flow, u"storage/encrypt-existing-space"_qs));
    f.flow->findChild<QLineEdit*>(u"existingPhraseField"_qs)
        ->setText(u" Apple basil chess delta-eagle fossil gecko hazel "_qs);
    f.button("existingPhraseButton")->click();
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).value<std::optional<QString>>(),
             std::optional(f.tools.mountPoint + u"/Velmora"));
    QCOMPARE(f.secrets.read(EncryptedVolume::keychainService, diskUuid).data,
             QByteArray("apple basil chess delta eagle fossil gecko hazel"));
    for (const core::ToolRun& request : f.runner.requests())
        QVERIFY(!request.arguments.contains(u"-init"));
}

void TestEncryptedVolumeFlow::failedCreationOffersClose()
{
    FlowFixture f;
    // The disk has no UUID the space can be recorded under.
    f.tools.disks.first().uuid.clear();
    QSignalSpy ready(f.flow.get(), &EncryptedVolumeFlowView::ready);
    f.button("continueButton")->click();
    f.typeChallenge(phrase.words().at(f.flow->challenge()[0]),
                    phrase.words().at(f.flow->challenge()[1]));
    f.button("createButton")->click();
    QTRY_VERIFY(f.button("closeAfterFailure")->isVisible());
    QCOMPARE(f.flow->step(), EncryptedVolumeFlowView::Step::creating);
    QVERIFY(!f.flow->findChild<QLabel*>(u"flowError"_qs)->text().isEmpty());
    QCOMPARE(ready.size(), 0);
    QVERIFY(testsupport::saveScreenshot(*f.flow, u"storage/encrypt-failed"_qs));
    f.button("closeAfterFailure")->click();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).value<std::optional<QString>>(), std::nullopt);
}

void TestEncryptedVolumeFlow::closedSheetNeverAnswersAgain()
{
    FlowFixture f;
    QSignalSpy ready(f.flow.get(), &EncryptedVolumeFlowView::ready);
    f.flow->findChild<QAbstractButton*>(u"closeButton"_qs)->click();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.at(0).at(0).value<std::optional<QString>>(), std::nullopt);
    // A creation that ends after the sheet was closed starts no move.
    f.flow->finishCreation(f.tools.mountPoint + u"/Velmora");
    QCOMPARE(ready.size(), 1);
}

// The storage card and the storage-location panel tell whether the store is protected by
// looking for the encrypted space where the application's own space mounts.
void TestEncryptedVolumeFlow::hostingPanelsLookForTheSpaceWhereItMounts()
{
    FlowFixture f;
    pages::RuntimeStorage storage;
    storage.processes = &f.runner;
    storage.volume = f.volume.get();
    const storage::StorageProtection::Inputs inputs = pages::protectionInputs(storage, &f.defaults);
    QCOMPARE(inputs.encryptedMountPath, f.tools.mountPoint);
    QCOMPARE(inputs.runner, &f.runner);
    QCOMPARE(inputs.preferences, &f.defaults);
    // Without a space: where a space would mount by default.
    storage.volume = nullptr;
    QCOMPARE(pages::protectionInputs(storage, &f.defaults).encryptedMountPath,
             EncryptedVolume::defaultMountPoint());
}

QTEST_MAIN(TestEncryptedVolumeFlow)
#include "tst_encryptedvolumeflow.moc"
