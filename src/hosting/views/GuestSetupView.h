#pragma once

#include "hosting/Provisioning.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace hosting {

class ActivitySpinner;
class RuntimeProvisioning;
class SetupLog;

// The first-run setup screen: a fixed header, then what the provisioning state says — the
// step with a progress bar while running, the error with "Try again" and "Show setup log"
// after a failure, a spinner otherwise. It decides nothing: it shows the state it is given and
// hands retries back. Children carry object names for tests ("setupLabel", "setupProgress",
// "retryButton", "showSetupLogButton", "setupSpinner", …).
class GuestSetupView final : public QWidget {
public:
    // Reveals a file in the file manager (platform Desktop::revealInFileManager).
    using RevealFile = std::function<void(const QString& path)>;

    // "Show setup log" shows `log`'s file.
    GuestSetupView(Provisioning state, const SetupLog& log, std::function<void()> onRetry,
                   QWidget* parent = nullptr);
    // Follows the model's state from now on; its setup log is the one shown.
    GuestSetupView(RuntimeProvisioning& model, std::function<void()> onRetry,
                   QWidget* parent = nullptr);

    const Provisioning& state() const { return m_state; }
    void setState(const Provisioning& state);
    // What "Show setup log" uses; without one the log's folder is opened.
    void setRevealFile(RevealFile reveal) { m_reveal = std::move(reveal); }

    static constexpr int screenWidth = 420;
    static constexpr int progressMaxWidth = 300;

private:
    void showSetupLog();

    Provisioning m_state;
    std::function<void()> m_onRetry;
    RevealFile m_reveal;
    QString m_setupLogFile;

    QWidget* m_running = nullptr;
    QLabel* m_label = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_failed = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_showLog = nullptr;
    QWidget* m_waiting = nullptr;
    ActivitySpinner* m_spinner = nullptr;
};

} // namespace hosting
