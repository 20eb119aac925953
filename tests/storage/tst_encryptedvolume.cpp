// The application's encrypted Runner space: where its slow work runs.

#include "storage/EncryptedVolume.h"

#include <QTest>
#include <QThread>

#include <chrono>
#include <future>

using namespace std::chrono_literals;

class TestEncryptedVolume final : public QObject {
    Q_OBJECT
private slots:
    void utilityThreadIsLowPriorityWorker();
};

void TestEncryptedVolume::utilityThreadIsLowPriorityWorker()
{
    std::promise<std::pair<QThread*, QThread::Priority>> ran;
    auto result = ran.get_future();
    storage::EncryptedVolume::startOnUtilityThread([&ran] {
        ran.set_value({QThread::currentThread(), QThread::currentThread()->priority()});
    });
    QCOMPARE(result.wait_for(5s), std::future_status::ready);
    const auto [thread, priority] = result.get();
    QVERIFY(thread != QThread::currentThread());
    QCOMPARE(priority, QThread::LowPriority);
}

QTEST_GUILESS_MAIN(TestEncryptedVolume)
#include "tst_encryptedvolume.moc"
