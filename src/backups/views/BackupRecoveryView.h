#pragma once

// The sheet in which a user on a computer without Runners restores the fleet from the
// encrypted cloud backup with the recovery phrase, or declines and starts fresh. It knows
// nothing of keys, accounts or the guest: it collects the phrase and calls back. It never
// closes itself; the window closes it in `onStartFresh`, which also follows a restore that
// worked.

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class BackupRecoveryView final : public QWidget {
    Q_OBJECT
public:
    // True when the backup identity was brought back and the restore ran.
    using Recover = std::function<QCoro::Task<bool>(QString phrase)>;

    BackupRecoveryView(Recover onRecover, std::function<void()> onStartFresh,
                       QWidget* parent = nullptr);

    static inline const QString failureText =
        QStringLiteral("Couldn't restore — check the phrase, and that this account has a backup.");

    bool busy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }

private:
    void restore();
    QCoro::Task<void> runRestore(QString phrase);
    void render();
    QString trimmedPhrase() const;

    Recover m_onRecover;
    std::function<void()> m_onStartFresh;
    bool m_busy = false;
    std::optional<QString> m_error;

    QLineEdit* m_phrase = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_startFresh = nullptr;
    QPushButton* m_restore = nullptr;
};
