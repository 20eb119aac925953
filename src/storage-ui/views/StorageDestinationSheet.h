#pragma once

#include "storage/RunnerStorage.h"

#include <QDialog>

#include <optional>

class QVBoxLayout;
class QLabel;

namespace core {
class Sleeper;
}
namespace storage {
class EncryptedSpaceCreation;
}

// Where the Runner store should go: back to the default folder (only while it lives
// elsewhere), a connected disk, or any other folder. It only hands the chosen folder to
// `picked`; the move is its presenter's.
class StorageDestinationSheet final : public QDialog {
    Q_OBJECT
public:
    // `processes` (lists the disks), `creation` and `sleeper` must outlive the sheet. With
    // `creation` and `sleeper` (which times the encrypted-space sheet's "Copied!") a disk is
    // offered through the encrypted-space sheet; without, its store folder is picked.
    StorageDestinationSheet(core::ProcessRunner& processes, QString volumesRoot, qint64 storeBytes,
                            std::optional<QString> backToDefaultPath,
                            storage::EncryptedSpaceCreation* creation = nullptr,
                            core::Sleeper* sleeper = nullptr, QWidget* parent = nullptr);
    // Opens the encrypted-space sheet for a disk (what pressing its row does).
    void protect(const storage::RunnerStorage::VolumeFacts& volume);

    static inline const QString note = QStringLiteral(
        "The move copies everything first, verifies every file, and archives the original "
        "\u2014 nothing is deleted.");

    // What the folder picker's choice does: refused (the warning shows) or completed with the
    // standard folder name and handed on.
    void pickFolder(const QString& path);
    // The home folder has room for the store and the margin (more than, not equal to).
    static bool homeHasRoom(qint64 freeBytes, qint64 storeBytes);
    // A picked folder completed to the store folder inside it.
    static QString completed(const QString& path);
    const std::optional<QString>& customProblem() const { return m_customProblem; }
    // The store's size the free-space rules count with.
    qint64 storeBytes() const { return m_storeBytes; }
    // The disk list has been read and its rows drawn.
    bool volumesLoaded() const { return m_volumesLoaded; }

signals:
    void picked(const QString& path);

private:
    void loadVolumes();
    void showVolumes(const QList<storage::RunnerStorage::VolumeChoice>& volumes);
    QWidget* cardRow(const QString& symbol, const QString& title, const QString& detail,
                     bool enabled, const QString& name);

    core::ProcessRunner& m_processes;
    QString m_volumesRoot;
    qint64 m_storeBytes;
    std::optional<QString> m_backToDefaultPath;
    storage::EncryptedSpaceCreation* m_creation;
    core::Sleeper* m_sleeper;
    std::optional<QString> m_customProblem;
    bool m_volumesLoaded = false;
    QVBoxLayout* m_volumes;
    QLabel* m_problem;
};
