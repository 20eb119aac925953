#pragma once

#include "assist/LLMKeyStore.h"
#include "assist/LLMVendor.h"

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {
class Preferences;
class SecretStore;
} // namespace platform

// The AI tab of the settings window: the vendor, the model shared by all vendors and, for a
// vendor that needs one, that vendor's key in the keyring.
//
// The picker and the model field write their preferences as they change; the key goes to the
// keyring only on Save and is never written anywhere else. Keyring calls run off the GUI thread;
// a key that arrives after the vendor changed again is dropped.
class AISettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int formWidth = 460;

    // `preferences` must outlive the view.
    AISettingsView(platform::Preferences& preferences,
                   std::shared_ptr<platform::SecretStore> secrets, QWidget* parent = nullptr);

    // The raw value the preference holds ("managed" when absent).
    QString vendorRaw() const;
    const QString& status() const { return m_status; }
    bool statusOK() const { return m_statusOK; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The chosen vendor; managed when the raw value is not a vendor's.
    LLMVendor vendor() const;
    void showVendor();
    void vendorChanged();
    void reloadKey();
    // Reads the key off the GUI thread; shows it unless a later load or save came meanwhile.
    QCoro::Task<> loadKey(LLMVendor chosen, int generation);
    void save();
    QCoro::Task<> saveKey(QString key, LLMVendor chosen, int generation);
    void setStatus(const QString& text, bool ok);

    platform::Preferences& m_preferences;
    LLMKeyStore m_keys;
    QComboBox* m_picker;
    QWidget* m_managedLine;
    QWidget* m_keyRows;
    QLineEdit* m_keyField;
    QLineEdit* m_modelField;
    QPushButton* m_saveButton;
    QLabel* m_statusLabel;
    QLabel* m_footer;
    QString m_shownVendorRaw;
    QString m_status;
    bool m_statusOK = false;
    // Counts key loads and saves, so that only the latest one lands.
    int m_keyGeneration = 0;
};
