#pragma once

#include "app/LaunchReset.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace platform {
class Desktop;
class Preferences;
} // namespace platform

// The Diagnostics tab of the settings window: consent to crash and error reports (read at the
// next launch), saving the diagnostics report, revealing the uninstaller and the reset that
// wipes the local installation and reopens the application. Children carry object names for
// tests ("crashReportingToggle", "saveDiagnosticsButton", "diagnosticsStatus",
// "resetButton", "showUninstallerButton").
class DiagnosticsSettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* saveFailedText =
        "Couldn\u2019t write diagnostics. Check Desktop permissions and try again.";

    struct Dependencies {
        platform::Preferences* preferences = nullptr;
        platform::Desktop* desktop = nullptr;
        // Writes the diagnostics report; its path, or nothing when that failed.
        std::function<std::optional<QString>()> writeReport;
        // The application-support folder, where the uninstaller lives.
        QString applicationSupport;
        // Opens the reset dialog; true when the reset was armed.
        std::function<QCoro::Task<bool>(const app::LaunchReset::PromptCopy&)>
            runDestructiveResetFlow;
        // Reopens the application; in the application it never returns.
        std::function<void()> relaunch;
    };

    explicit DiagnosticsSettingsView(Dependencies dependencies, QWidget* parent = nullptr);

    const std::optional<QString>& diagnosticsStatus() const { return m_status; }

    void saveDiagnostics();
    void showUninstaller();
    // Opens the reset dialog unless it is open; reopens the application once a reset is armed.
    void reset();

protected:
    bool event(QEvent* event) override;

private:
    void setStatus(const QString& status);
    QCoro::Task<void> runReset();
    // Reveals `path`; when no file manager answers, `notice` shows the path with Copy.
    void reveal(const QString& path, QWidget* notice);

    Dependencies m_dependencies;
    std::optional<QString> m_status;
    QCheckBox* m_toggle = nullptr;
    QLabel* m_statusLabel = nullptr;
    QWidget* m_savedPathNotice = nullptr;
    QWidget* m_uninstallerPathNotice = nullptr;
    bool m_resetOpen = false;
};
