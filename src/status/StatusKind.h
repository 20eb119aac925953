#pragma once

#include "guest-api/ComposeStartProgress.h"

#include <QString>

#include <optional>
#include <variant>

namespace app {

// A screen's passing status: a centred HUD, a toast at the bottom with an optional action, or
// a progress card. Two values are equal when they are the same case with equal fields (a
// progress record compared field by field).
class StatusKind final {
public:
    struct Hud {
        QString symbol;
        QString title;
        QString tintName;
        bool operator==(const Hud&) const = default;
    };
    struct Toast {
        QString symbol;
        QString message;
        std::optional<QString> actionTitle;
        QString tintName;
        bool operator==(const Toast&) const = default;
    };
    struct Progress {
        QString title;
        std::optional<ComposeStartProgress> composeProgress;
        bool operator==(const Progress&) const = default;
    };

    static StatusKind hud(QString symbol, QString title, QString tintName)
    {
        return StatusKind(Hud{std::move(symbol), std::move(title), std::move(tintName)});
    }
    static StatusKind toast(QString symbol, QString message, std::optional<QString> actionTitle,
                            QString tintName)
    {
        return StatusKind(Toast{std::move(symbol), std::move(message), std::move(actionTitle),
                                std::move(tintName)});
    }
    static StatusKind progress(QString title,
                               std::optional<ComposeStartProgress> composeProgress = std::nullopt)
    {
        return StatusKind(Progress{std::move(title), std::move(composeProgress)});
    }

    // The payload of the case this value is, or null.
    const Hud* asHud() const { return std::get_if<Hud>(&m_value); }
    const Toast* asToast() const { return std::get_if<Toast>(&m_value); }
    const Progress* asProgress() const { return std::get_if<Progress>(&m_value); }

    bool operator==(const StatusKind&) const = default;

private:
    template <typename Case>
    explicit StatusKind(Case value)
        : m_value(std::move(value))
    {
    }

    std::variant<Hud, Toast, Progress> m_value;
};

// The colours a status may be drawn in.
enum class StatusTint { green, red, orange, blue };

// "red", "orange" and "blue" exactly; every other name ("Red", "purple", "") is green.
StatusTint statusTint(const QString& tintName);

// What the progress card says: the title without a record or for an "idle" one, else the
// record's stage label, with " — still working" when it is stalled.
QString progressDisplayText(const QString& title,
                            const std::optional<ComposeStartProgress>& composeProgress);

// Whether the progress card shows a bar (a record whose stage is not "idle") rather than a
// spinner.
bool progressShowsBar(const std::optional<ComposeStartProgress>& composeProgress);

} // namespace app
