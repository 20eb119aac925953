#pragma once

#include "StorageDestinationSheet.h"

#include "storage/StorageProtection.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace storage {
class EncryptedSpaceCreation;
class StoreMove;
} // namespace storage

// The hosting page's "Where Runners live" panel: where the store is, on which disk and how it
// is protected; "Move…" opens the destination sheet and runs the move through the store move;
// the steps, a failure or the done message; and the archived copies of earlier moves.
class StorageMoveView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool hostingRunning = false;
        qint64 storeBytes = 0;
        // What the destination sheet lists disks with, and the protection state.
        storage::StorageProtection::Inputs protection;
        // Creates the encrypted space for a disk the user protects; none: disks are used as
        // they are.
        storage::EncryptedSpaceCreation* creation = nullptr;
    };

    // `move` must outlive the view.
    StorageMoveView(storage::StoreMove& move, Options options, QWidget* parent = nullptr);

    QString locationLine() const;
    const std::optional<storage::StorageProtection>& protection() const { return m_protection; }

    // Opens the destination sheet.
    void openSheet();
    StorageDestinationSheet* sheet() const { return m_sheet; }
    // What a chosen destination does: asks about data already there, or starts the move.
    QCoro::Task<> handlePicked(QString path);
    QMessageBox* existingDataChoice() const { return m_choice; }
    QMessageBox* reclaimConfirmation() const { return m_reclaimBox; }
    void confirmReclaim();

signals:
    // Redrawn after a change of the move's state or the protection state.
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QCoro::Task<> refreshProtection();
    QWidget* archivesSection(QWidget* parent);

    storage::StoreMove& m_move;
    Options m_options;
    std::optional<storage::StorageProtection> m_protection;
    std::optional<QString> m_hardwareLabel;
    bool m_lastDone = false;
    bool m_shownOnce = false;
    QPointer<StorageDestinationSheet> m_sheet;
    QPointer<QMessageBox> m_choice;
    QPointer<QMessageBox> m_reclaimBox;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
};
