/*
 * Checks the hosting memory card as a widget: the range and texts it derives from the host's
 * memory, and the restart note shown while a running machine uses a different amount from the
 * stored one. Each test puts a MemoryCard over preferences kept in a scratch file; the note test
 * also ties a FakeRuntime to it with bindRuntime. Key presses on the slider end up in the
 * preferences, runtime changes arrive as signals, and the note's visibility depends on both. The
 * preferences are created before the card, so they outlive it.
 */
#include "support/Screenshot.h"

#include "hosting/HostingStoredItems.h"
#include "hosting/MemorySettings.h"
#include "hosting/views/MemoryCard.h"
#include "platform/Preferences.h"

#include <QLabel>
#include <QSlider>
#include <QTest>

using hosting::MemoryCard;

namespace {

constexpr std::uint64_t gib = 1ULL << 30;

// The two things the card reads of the runtime model, with their signals.
class FakeRuntime final : public QObject {
    Q_OBJECT
public:
    bool isRunning() const { return m_running; }
    std::optional<int> appliedMemoryGB() const { return m_applied; }
    void start(int gb)
    {
        // Both values are set before either signal goes out, so a slot that reads the pair never
        // sees a running machine with the previous amount.
        m_applied = gb;
        m_running = true;
        emit appliedMemoryGBChanged();
        emit isRunningChanged();
    }
    void stop()
    {
        // The applied amount stays set after a stop, so the card has to look at isRunning() too
        // and cannot hide the note by the amounts alone.
        m_running = false;
        emit isRunningChanged();
    }

signals:
    void isRunningChanged();
    void appliedMemoryGBChanged();

private:
    bool m_running = false;
    std::optional<int> m_applied;
};

// Gives the card the height its wrapped texts need at the width of the hosting screen's column.
void fit(MemoryCard& card)
{
    // The size hint of wrapped labels is not worked out for this width, so heightForWidth(420) is
    // preferred and the hint is only the fallback.
    card.resize(420,
                card.hasHeightForWidth() ? card.heightForWidth(420) : card.sizeHint().height());
}

QString preferencesFile(const QString& name)
{
    // A file left by an earlier run would bring its stored choice along, so it is deleted first;
    // with no such file the remove simply fails, which does not matter here.
    const QString path = testsupport::scratchRoot() + u"/memcard-" + name + u".json";
    QFile::remove(path);
    return path;
}

} // namespace

class TestMemoryCard : public QObject {
    Q_OBJECT

private slots:
    void sliderBounds_data();
    void sliderBounds();
    void restartNoteFollowsChoiceAndRuntime();
};

void TestMemoryCard::sliderBounds_data()
{
    QTest::addColumn<quint64>("hostBytes");
    QTest::addColumn<int>("max");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("summary");
    // The upper bound is the host's whole gigabytes less 2, and not below 2: 16 gives 14, 5 gives
    // 3, and one byte under 5 counts as 4 and gives 2. There the bounds meet, so the slider is
    // disabled. The quint64 casts are needed because a row's values must have exactly the column's
    // type, and std::uint64_t can be a different 64-bit type.
    QTest::newRow("16 GB") << quint64(16 * gib) << 14 << true
                           << QString::fromUtf8("4 GB of the computer's 16 GB");
    QTest::newRow("5 GB") << quint64(5 * gib) << 3 << true
                          << QString::fromUtf8("4 GB of the computer's 5 GB");
    QTest::newRow("just under 5 GB")
        << quint64(5 * gib - 1) << 2 << false << QString::fromUtf8("4 GB of the computer's 4 GB");
}

void TestMemoryCard::sliderBounds()
{
    QFETCH(quint64, hostBytes);
    QFETCH(int, max);
    QFETCH(bool, enabled);
    QFETCH(QString, summary);
    // The byte count differs in each row, so each row gets its own preferences file.
    platform::Preferences preferences(preferencesFile(QString::number(hostBytes)));
    MemoryCard card(preferences, hostBytes);
    card.resize(420, card.sizeHint().height());
    card.show();
    auto* slider = card.findChild<QSlider*>(QStringLiteral("memorySlider"));
    QCOMPARE(slider->minimum(), 2);
    QCOMPARE(slider->maximum(), max);
    QCOMPARE(slider->isEnabled(), enabled);
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("memorySliderMin"))->text(),
             QStringLiteral("2"));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("memorySliderMax"))->text(),
             QString::number(max) + u" GB");
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("memorySummary"))->text(), summary);
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("memoryHint"))->text(),
             QStringLiteral("Runners share this memory · at least 2 GB stays with Linux · "
                            "recommended 4 GB"));
    QVERIFY(!preferences.contains(hosting::memorySetting().key)); // showing writes nothing
    fit(card);
    QVERIFY(testsupport::saveScreenshot(
        card,
        u"hosting/memory-card-" + QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-')));
}

void TestMemoryCard::restartNoteFollowsChoiceAndRuntime()
{
    platform::Preferences preferences(preferencesFile(QStringLiteral("note")));
    // Stored before the card is built, so the slider has to pick up 6 at construction.
    preferences.setInteger(hosting::memorySetting().key, 6);
    MemoryCard card(preferences, 16 * gib);
    FakeRuntime runtime;
    hosting::bindRuntime(&card, &runtime);
    card.resize(420, card.sizeHint().height());
    card.show();
    auto* slider = card.findChild<QSlider*>(QStringLiteral("memorySlider"));
    auto* note = card.findChild<QWidget*>(QStringLiteral("memoryRestartNote"));
    QCOMPARE(slider->value(), 6);
    QVERIFY(!note->isVisible());

    // Applied and stored are both 6, so running alone does not ask for a restart.
    runtime.start(6);
    QVERIFY(!card.pendingRestart());
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right); // one step: 8
    QCOMPARE(preferences.integer(hosting::memorySetting().key), std::optional<qint64>(8));
    QVERIFY(card.pendingRestart());
    QVERIFY(note->isVisible());
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("memoryRestartText"))->text(),
             QStringLiteral("Applies the next time Ostrel starts — Stop, then Start, above. "
                            "Runners keep their data."));
    QCOMPARE(card.findChild<QLabel*>(QStringLiteral("memorySummary"))->text(),
             QStringLiteral("8 GB of the computer's 16 GB"));
    fit(card);
    QVERIFY(testsupport::saveScreenshot(card, QStringLiteral("hosting/memory-card-restart-note")));

    // Back at the applied 6, the note goes away: it follows the comparison of the two amounts, not
    // the fact that the slider was moved.
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(preferences.integer(hosting::memorySetting().key), std::optional<qint64>(6));
    QVERIFY(!note->isVisible());

    QTest::keyClick(slider, Qt::Key_Right);
    QVERIFY(note->isVisible());
    // Stored is 8 and applied is still 6 here, so only the stopped state can hide the note; the
    // start with 8 then makes the amounts equal.
    runtime.stop();
    QVERIFY(!note->isVisible()); // a stopped machine needs no note
    runtime.start(8);
    QVERIFY(!note->isVisible());
}

QTEST_MAIN(TestMemoryCard)
#include "tst_memorycard.moc"
