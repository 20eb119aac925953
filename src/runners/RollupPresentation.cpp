/*
 * Maps a rolled-up Runner state to the label, symbol and tint that views show, and turns state
 * text into such a state. The functions keep no state of their own.
 */
#include "RollupPresentation.h"

namespace RollupPresentation {

QString label(RollupState state)
{
    return rawValue(state);
}

// Running and stopped share one symbol, so only label and tint tell them apart.
QString symbol(RollupState state)
{
    switch (state) {
    case RollupState::starting:
        return QStringLiteral("clock.fill");
    case RollupState::running:
    case RollupState::stopped:
        return QStringLiteral("circle.fill");
    case RollupState::degraded:
        return QStringLiteral("exclamationmark.triangle.fill");
    case RollupState::failed:
        return QStringLiteral("xmark.octagon.fill");
    case RollupState::unknown:
        break;
    }
    return QStringLiteral("questionmark.circle.fill");
}

RollupTint tint(RollupState state)
{
    // Stopped and unknown leave the switch and share the neutral tint.
    switch (state) {
    case RollupState::starting:
        return RollupTint::orange;
    case RollupState::running:
        return RollupTint::green;
    case RollupState::degraded:
        return RollupTint::yellow;
    case RollupState::failed:
        return RollupTint::red;
    case RollupState::stopped:
    case RollupState::unknown:
        break;
    }
    return RollupTint::secondary;
}

// Text that matches no case becomes unknown, so callers can pass guest text straight in.
RollupState fromStateText(const QString& state)
{
    return rollupStateFromRawValue(state).value_or(RollupState::unknown);
}

} // namespace RollupPresentation
