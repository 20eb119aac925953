#pragma once

#include "platform/ModifierKeys.h"

#include <QGuiApplication>

// The keys as the window system reports them now; Option is Alt.
class GuiModifierKeys final : public platform::ModifierKeys {
public:
    bool optionDown() const override
    {
        return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    }
};
