#pragma once

#include "guest-api/StorageRecords.h"
#include "storage/StorageCardFigures.h"
#include "storage/StorageProtection.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppModel;
class QVBoxLayout;

namespace platform {
class Preferences;
}

// The hosting screen's storage card: the guest's disk use against the user's cap (a bar of
// Docker and Runner files and its legend), the nested capacity bars of this computer's disk, the
// Runner volume and the Docker area, one row per Runner with its size and a delete button, and
// the Docker clean-up. Loads the guest's report each time it comes on screen, on Refresh and
// after a clean-up or a deletion; never on a timer.
class StorageCard final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        // "storageCapGB" and the encrypted space's identifier; must outlive the card.
        platform::Preferences* preferences = nullptr;
        // What the protection badge is worked out with.
        storage::StorageProtection::Inputs protection;
    };

    // `model` must outlive the card. The Runner store is the model's data folder, read at each
    // use: a move of the store changes it while the card lives.
    StorageCard(AppModel& model, Dependencies dependencies, QWidget* parent = nullptr);

    const std::optional<StorageInfo>& info() const { return m_info; }
    bool isLoading() const { return m_loading != 0; }
    bool isPruning() const { return m_pruning; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<storage::StorageProtection>& protection() const { return m_protection; }
    qint64 capGB() const;
    // The open delete confirmation, if any.
    QMessageBox* deleteConfirmation() const { return m_confirmation; }

    QCoro::Task<> load();
    // What coming on screen does: a load, then the protection state.
    QCoro::Task<> appear();
    // Works the protection state out again for where the store is now, and redraws.
    QCoro::Task<> checkProtection();
    QCoro::Task<> prune();
    QCoro::Task<> deleteRunner(RunnerUsage runner);
    // Opens the confirmation for deleting `runner`.
    void confirmDelete(const RunnerUsage& runner);

signals:
    // The card redrew with new state (a load ended, a clean-up began or ended …).
    void changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* header(QWidget* parent);

    AppModel& m_model;
    Dependencies m_dependencies;
    std::optional<StorageInfo> m_info;
    storage::HostMeasurement m_host; // taken with m_info
    int m_loading = 0;
    bool m_pruning = false;
    std::optional<QString> m_message;
    std::optional<storage::StorageProtection> m_protection;
    QPointer<QMessageBox> m_confirmation;
    QVBoxLayout* m_column;
    QWidget* m_body = nullptr;
};
