#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QSlider;

namespace platform {
class Preferences;
}

namespace hosting {

// The card on which the user chooses the machine's memory ("guestMemoryGB", whole GB, default
// 4) and which says when the running machine does not have the chosen value yet. Moving the
// slider writes the preference at once and touches nothing else. Children carry object names
// for tests ("memorySlider", "memorySummary", "memorySliderMax", "memoryRestartNote", …).
class MemoryCard final : public QWidget {
public:
    MemoryCard(platform::Preferences& preferences, std::uint64_t hostBytes,
               QWidget* parent = nullptr);

    // What the card reads of the runtime model: its running flag and the memory its machine
    // got at the last start. See bindRuntime().
    void setRuntime(bool isRunning, std::optional<int> appliedMemoryGB);

    // The chosen value as stored (not clamped).
    int memoryGB() const;
    // Running, with an applied value that differs from the chosen one.
    bool pendingRestart() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void userMoved(int position);

    platform::Preferences& m_preferences;
    std::uint64_t m_hostBytes;
    bool m_isRunning = false;
    std::optional<int> m_appliedMemoryGB;
    bool m_updating = false;

    QLabel* m_summary = nullptr;
    QSlider* m_slider = nullptr;
    QWidget* m_note = nullptr;
};

// Keeps the card's view of the runtime model current. `Model` has isRunning(),
// appliedMemoryGB() (an optional int) and the signals isRunningChanged and
// appliedMemoryGBChanged.
template <typename Model> void bindRuntime(MemoryCard* card, Model* model)
{
    const auto update = [card, model] {
        card->setRuntime(model->isRunning(), model->appliedMemoryGB());
    };
    QObject::connect(model, &Model::isRunningChanged, card, update);
    QObject::connect(model, &Model::appliedMemoryGBChanged, card, update);
    update();
}

} // namespace hosting
