/*
 * Shows the chosen guest memory and lets the user change it, with the stored preference as the one
 * source of truth. A slider move is rounded to a step and written to the preference, and refresh
 * then reads it back into the summary, the slider and the restart note. Changes of the preference
 * from elsewhere and new values given to setRuntime end in the same refresh. The flag m_updating
 * marks slider moves made by refresh itself, so that they are not written as the user's choice.
 */
#include "MemoryCard.h"

#include "hosting/HostingStoredItems.h"
#include "hosting/MemorySettings.h"
#include "platform/Preferences.h"
#include "widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace hosting {

namespace {

const QColor systemOrange = ViewStyle::orange();

QFont scaled(QFont font, double factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QLabel* label(const QString& text, const char* name, QWidget* parent, double size = 1.0,
              bool secondary = false)
{
    auto* result = new QLabel(text, parent);
    result->setObjectName(QLatin1String(name));
    result->setTextFormat(Qt::PlainText);
    result->setFont(scaled(parent->font(), size));
    if (secondary) {
        QPalette palette = result->palette();
        QColor color = palette.color(QPalette::Active, QPalette::WindowText);
        color.setAlphaF(0.6);
        palette.setColor(QPalette::WindowText, color);
        result->setPalette(palette);
    }
    return result;
}

} // namespace

MemoryCard::MemoryCard(platform::Preferences& preferences, std::uint64_t hostBytes, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_hostBytes(hostBytes)
{
    setObjectName(QStringLiteral("memoryCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* header = new QHBoxLayout;
    auto* title = label(QStringLiteral("Memory"), "memoryTitle", this);
    title->setFont(scaled(font(), 1.0, true));
    header->addWidget(title);
    header->addStretch();
    m_summary = label({}, "memorySummary", this, 0.9, true);
    header->addWidget(m_summary);
    layout->addLayout(header);

    const int maxGB = MemorySettings::maxGB(hostBytes);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->addWidget(label(QStringLiteral("2"), "memorySliderMin", this, 0.8, true));
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("memorySlider"));
    m_slider->setAccessibleName(QStringLiteral("Memory"));
    m_slider->setRange(MemorySettings::minGB, maxGB);
    m_slider->setSingleStep(MemorySettings::stepGB);
    m_slider->setPageStep(MemorySettings::stepGB);
    m_slider->setTickInterval(MemorySettings::stepGB);
    // With under 5 GB in the host the slider still shows a value but cannot be moved.
    m_slider->setEnabled(MemorySettings::hostGB(hostBytes) >= 5);
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(
        label(QString::number(maxGB) + u" GB", "memorySliderMax", this, 0.8, true));
    layout->addLayout(sliderRow);
    // Connected after setRange, which can itself move the value and emit valueChanged; userMoved
    // would then write a preference nobody chose and reach m_note before it exists.
    connect(m_slider, &QSlider::valueChanged, this, &MemoryCard::userMoved);

    auto* hint = label(u"Runners share this memory · at least 2 GB stays with Linux · "
                       u"recommended " +
                           QString::number(MemorySettings::defaultGB) + u" GB",
                       "memoryHint", this, 0.8, true);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    m_note = new QWidget(this);
    m_note->setObjectName(QStringLiteral("memoryRestartNote"));
    auto* noteRow = new QHBoxLayout(m_note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(m_note);
    symbol->setObjectName(QStringLiteral("memoryRestartSymbol"));
    symbol->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(14, 14));
    noteRow->addWidget(symbol);
    auto* noteText = label(QStringLiteral("Applies the next time Ostrel starts — Stop, then "
                                          "Start, above. Runners keep their data."),
                           "memoryRestartText", m_note, 0.9);
    noteText->setWordWrap(true);
    QPalette orange = noteText->palette();
    orange.setColor(QPalette::WindowText, systemOrange);
    noteText->setPalette(orange);
    noteRow->addWidget(noteText, 1);
    layout->addWidget(m_note);

    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        if (key == memorySetting().key)
            refresh();
    });
    refresh();
}

int MemoryCard::memoryGB() const
{
    const platform::Setting<qint64> setting = memorySetting();
    const auto stored = setting.stored(m_preferences);
    // Checked before the cast because the stored value has 64 bits: 3000000000 would not fit a
    // 32-bit int and would come out as another number. A missing value gets the default as well.
    if (!stored || *stored < std::numeric_limits<int>::min() ||
        *stored > std::numeric_limits<int>::max())
        return int(setting.defaultValue);
    return int(*stored);
}

bool MemoryCard::pendingRestart() const
{
    // Without an applied value there is nothing to compare, so no restart is pending. With 4
    // applied on a running machine, choosing 6 gives true and going back to 4 gives false.
    return m_isRunning && m_appliedMemoryGB && *m_appliedMemoryGB != memoryGB();
}

void MemoryCard::setRuntime(bool isRunning, std::optional<int> appliedMemoryGB)
{
    m_isRunning = isRunning;
    m_appliedMemoryGB = appliedMemoryGB;
    refresh();
}

void MemoryCard::refresh()
{
    const int chosen = memoryGB();
    m_summary->setText(QString::number(chosen) + u" GB of the computer's " +
                       QString::number(MemorySettings::hostGB(m_hostBytes)) + u" GB");
    // setValue emits valueChanged at once, while the flag is up. With 64 stored and a slider
    // ending at 12, the slider shows 12 and the summary 64; without the flag, userMoved would
    // overwrite the 64.
    m_updating = true;
    m_slider->setValue(chosen); // the slider clamps to its range
    m_updating = false;
    m_note->setVisible(pendingRestart());
}

void MemoryCard::userMoved(int position)
{
    if (m_updating)
        return;
    // Keep to the slider's steps from its lower end; the top stays reachable.
    const int steps =
        (position - MemorySettings::minGB + MemorySettings::stepGB / 2) / MemorySettings::stepGB;
    // With a lower end of 2 and a step of 2, position 5 counts (5 - 2 + 1) / 2 = 2 steps and
    // becomes 6. If the top is 7, position 7 counts 3 steps, which makes 8, and the cap brings it
    // back to 7.
    const int value =
        std::min(MemorySettings::minGB + steps * MemorySettings::stepGB, m_slider->maximum());
    // The write comes first: refresh reads the preference and so moves the handle to the rounded
    // value.
    memorySetting().write(m_preferences, value);
    refresh();
}

void MemoryCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    // About 6 % of the text colour, so the tint follows light and dark palettes.
    fill.setAlphaF(0.35 * 0.18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

} // namespace hosting
