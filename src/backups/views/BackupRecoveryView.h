#pragma once

// The sheet in which a user on a computer without Runners restores the fleet from the
// encrypted cloud backup with the recovery phrase, or declines and starts fresh. Offered before
// a backup, when the account's backup was made with another computer's key, it asks for that
// computer's phrase or, at the user's word, makes a new key instead. It knows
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

    // What the sheet may be given beyond the two operations.
    struct Choices {
        // What happened when a restore answered false, in words; none: failureText.
        std::function<std::optional<QString>()> failure;
        // Set when the sheet is offered before a backup, because the account's backup was made
        // with another computer's key: a new key instead, at the user's word after a warning
        // that names what is lost.
        std::function<void()> onNewKey;
        // Whether the keyring's backup key item holds no key, asked after a failed restore;
        // when it does, the user may agree to replace it (onReplaceDamaged) and the restore
        // runs again.
        std::function<bool()> keyItemDamaged;
        std::function<void()> onReplaceDamaged;
    };

    BackupRecoveryView(Recover onRecover, std::function<void()> onStartFresh,
                       QWidget* parent = nullptr);
    BackupRecoveryView(Recover onRecover, std::function<void()> onStartFresh, Choices choices,
                       QWidget* parent = nullptr);

    static inline const QString newKeyTitle = QStringLiteral("Make a new backup key?");
    static inline const QString newKeyWarning = QStringLiteral(
        "This account's backup was made on another computer, with its own backup key. Backing "
        "up with a new key here replaces that backup: the other computer's recovery phrase no "
        "longer restores it, and its Runners that are not on this computer can no longer be "
        "restored from the cloud.");
    static inline const QString replaceTitle = QStringLiteral("Replace the backup key item?");
    static inline const QString replaceWarning = QStringLiteral(
        "This computer's keyring holds a backup key item (io.velmora.backup-key) whose text is "
        "not a backup key. Restoring with your recovery phrase replaces that text for good.");

    static inline const QString failureText =
        QStringLiteral("Couldn't restore — check the phrase, and that this account has a backup.");

    bool busy() const { return m_busy; }
    std::optional<QString> error() const { return m_error; }

private:
    void restore();
    void confirmNewKey();
    void confirmReplacing(const QString& phrase);
    QCoro::Task<void> runRestore(QString phrase);
    void render();
    QString trimmedPhrase() const;

    Recover m_onRecover;
    std::function<void()> m_onStartFresh;
    Choices m_choices;
    bool m_busy = false;
    std::optional<QString> m_error;

    QLineEdit* m_phrase = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_startFresh = nullptr;
    QPushButton* m_newKey = nullptr;
    QPushButton* m_restore = nullptr;
};
