#pragma once

#include "OverlayCardHost.h"

#include "status/StatusKind.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class SymbolView;

namespace app {

class LineLimitedLabel;

// The colour of a status tint.
QColor statusTintColor(StatusTint tint);

// What the three status cards share: a translucent rounded card (or capsule) with a faint light
// border. The overlay that floats a card draws its shadow (`shadow`).
class StatusCard : public QWidget {
    Q_OBJECT
public:
    // HUD and ProgressHUD: black at 35 %, 30 px blur, 12 px down.
    static constexpr CardShadow hudShadow{0.35, 30, 12};
    // Toast: black at 30 %, 20 px blur, 8 px down.
    static constexpr CardShadow toastShadow{0.3, 20, 8};

protected:
    // `radius` < 0 draws a capsule.
    StatusCard(qreal radius, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

// A passing message in the middle of the screen: a large symbol over a title.
class HUD final : public StatusCard {
    Q_OBJECT
public:
    HUD(const QString& symbol, const QString& title, const QColor& tint, QWidget* parent = nullptr);
    void setContent(const QString& symbol, const QString& title, const QColor& tint);

private:
    SymbolView* m_symbol;
    QLabel* m_title;
};

// Work under way: a bar for a start-progress record that is past "idle", otherwise a spinner,
// over the display text.
class ProgressHUD final : public StatusCard {
    Q_OBJECT
public:
    ProgressHUD(const QString& title, const std::optional<ComposeStartProgress>& composeProgress,
                QWidget* parent = nullptr);
    void setContent(const QString& title,
                    const std::optional<ComposeStartProgress>& composeProgress);

    static QString displayText(const QString& title,
                               const std::optional<ComposeStartProgress>& composeProgress)
    {
        return progressDisplayText(title, composeProgress);
    }

private:
    QProgressBar* m_bar;
    QWidget* m_spinner;
    LineLimitedLabel* m_text;
};

// A capsule at the bottom of the screen: symbol, message and, when it has both a title and an
// action, a button after a divider.
class Toast final : public StatusCard {
    Q_OBJECT
public:
    Toast(const QString& symbol, const QString& message, const QColor& tint,
          const std::optional<QString>& actionTitle = std::nullopt,
          std::function<void()> action = {}, QWidget* parent = nullptr);
    void setContent(const QString& symbol, const QString& message, const QColor& tint,
                    const std::optional<QString>& actionTitle, std::function<void()> action);

    static constexpr int maxWidth = 460;

private:
    SymbolView* m_symbol;
    LineLimitedLabel* m_message;
    QWidget* m_divider;
    QPushButton* m_button;
    std::function<void()> m_action;
};

} // namespace app
