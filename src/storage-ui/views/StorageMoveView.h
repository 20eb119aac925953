#pragma once

#include "StorageDestinationSheet.h"

#include "storage/StorageProtection.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace core {
class Sleeper;
}
namespace platform {
class OwnerAuthentication;
}
namespace storage {
class EncryptedSpaceCreation;
class EncryptedVolume;
class StoreMove;
} // namespace storage

// The hosting page's "Where Runners live" panel: where the store is, on which disk and how it
// is protected; "Move…" opens the destination sheet and runs the move through the store move;
// the steps, a failure or the done message; and the archived copies of earlier moves. While
// the store lives in the encrypted space, its recovery phrase can be shown again once the
// owner of this computer has authenticated.
class StorageMoveView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool hostingRunning = false;
        // What the destination sheet lists disks with, and the protection state.
        storage::StorageProtection::Inputs protection;
        // Creates the encrypted space for a disk the user protects; none: disks are used as
        // they are.
        storage::EncryptedSpaceCreation* creation = nullptr;
        // Times the encryption flow's "Copied!" mark; required with `creation`.
        core::Sleeper* sleeper = nullptr;
        // The encrypted space whose recovery phrase "Show again…" shows, and what asks the
        // owner first; without the space there is no such row.
        storage::EncryptedVolume* volume = nullptr;
        platform::OwnerAuthentication* authentication = nullptr;
    };

    static inline const QString noSpaceMessage =
        QStringLiteral("No encrypted space is configured.");
    static inline const QString cannotAuthenticateMessage =
        QStringLiteral("This computer can't authenticate right now.");
    static inline const QString keyMissingMessage =
        QStringLiteral("The key isn't in this computer's keyring.");
    static inline const QString notVerifiedMessage =
        QStringLiteral("Not verified \u2014 the phrase stays hidden.");
    static inline const QString revealReason =
        QStringLiteral("show your Runner storage recovery phrase");

    // `move` must outlive the view.
    StorageMoveView(storage::StoreMove& move, Options options, QWidget* parent = nullptr);

    QString locationLine() const;
    const std::optional<storage::StorageProtection>& protection() const { return m_protection; }

    // Measures the store (off this thread), then opens the destination sheet with its size.
    void openSheet();
    QCoro::Task<> openMeasuredSheet();
    StorageDestinationSheet* sheet() const { return m_sheet; }
    // What a chosen destination does: asks about data already there, or starts the move.
    QCoro::Task<> handlePicked(QString path);
    QMessageBox* existingDataChoice() const { return m_choice; }
    QMessageBox* reclaimConfirmation() const { return m_reclaimBox; }
    void confirmReclaim();

    // Shows the encrypted space's recovery phrase after the owner has authenticated, or says
    // why not. The phrase is held only here while shown, never logged.
    QCoro::Task<> revealPhrase();
    void hidePhrase();
    // Opens the encrypted space with a phrase the user typed and puts its key in the keyring
    // ("Enter phrase…"); the outcome shows below the field.
    QCoro::Task<> unlockWithPhrase(QString typed);
    const std::optional<QString>& phraseEntryResult() const { return m_phraseEntryResult; }
    static inline const QString phraseOpenedMessage =
        QStringLiteral("Unlocked — the key is in your keyring again.");
    const std::optional<QString>& revealedPhrase() const { return m_revealedPhrase; }
    const std::optional<QString>& revealError() const { return m_revealError; }

signals:
    // Redrawn after a change of the move's state or the protection state.
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QCoro::Task<> refreshProtection();
    // The archived copies, then the protection, read again (for a panel that may be closed
    // meanwhile).
    static QCoro::Task<> reloadArchivesAndProtection(QPointer<StorageMoveView> self);
    QWidget* archivesSection(QWidget* parent);
    void addRecoveryPhraseRows(QVBoxLayout* column);
    void finishReveal(std::optional<QString> error);

    storage::StoreMove& m_move;
    Options m_options;
    std::optional<storage::StorageProtection> m_protection;
    std::optional<QString> m_hardwareLabel;
    std::optional<QString> m_revealedPhrase;
    std::optional<QString> m_revealError;
    bool m_revealing = false;
    bool m_phraseEntryOpen = false;
    bool m_unlockingWithPhrase = false;
    bool m_phraseEntryOpened = false;
    QString m_typedPhrase;
    std::optional<QString> m_phraseEntryResult;
    bool m_measuring = false;
    bool m_lastDone = false;
    bool m_shownOnce = false;
    QPointer<StorageDestinationSheet> m_sheet;
    QPointer<QMessageBox> m_choice;
    QPointer<QMessageBox> m_reclaimBox;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
};
