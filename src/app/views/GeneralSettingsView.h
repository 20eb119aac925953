#pragma once

#include <QWidget>

class QComboBox;

namespace platform {
class Preferences;
}

// The General tab of the settings window: the appearance picker.
//
// The picker shows the stored "appearance" read exactly (any other text shows System) and
// follows the preference while open; only a choice by the user writes it.
class GeneralSettingsView final : public QWidget {
    Q_OBJECT
public:
    // `preferences` must outlive the view.
    explicit GeneralSettingsView(platform::Preferences& preferences, QWidget* parent = nullptr);

private:
    void showStoredAppearance();

    platform::Preferences& m_preferences;
    QComboBox* m_picker;
};
