#pragma once

#include "core/Error.h"
#include "core/ProcessRunner.h"
#include "storage/RunnerStorage.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

namespace storage {

class RunnerDataFolder;

// A move that failed, with the text the panel shows.
class MoveError final : public core::Error {
public:
    explicit MoveError(QString message)
        : m_message(std::move(message))
    {
    }
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// Moves the Runner store: copies it, verifies the copy, sets the original aside under a
// time-stamped name and points the default path at the new home; never deletes. While it runs
// the data folder's move guard is up, so hosting does not start. Also lists and removes the
// copies earlier moves set aside. The state the "Where Runners live" panel shows lives here, so
// a move runs to its end even when the panel goes.
class StoreMove final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        core::ProcessRunner* processes = nullptr; // required
        RunnerDataFolder* dataFolder = nullptr;   // required; its path is the default path
        // Whether hosting runs at this moment; asked at the start of every move.
        std::function<bool()> isHostingLive;
        // Local time, for the archive names' stamp; none: the clock.
        std::function<QDateTime()> now;
    };

    static inline const QString hostingRunningMessage =
        QStringLiteral("Ostrel is running \u2014 stop it first, then move. Nothing was changed.");
    static inline const QString cannotWriteMessage = QStringLiteral(
        "Can't write there \u2014 check that the folder is yours and the disk is not mounted "
        "read-only.");
    static inline const QString alreadyThereMessage =
        QStringLiteral("Runners already live there \u2014 nothing to move.");
    static inline const QString insideStoreMessage = QStringLiteral(
        "That folder is inside the Runner storage \u2014 choose a folder outside it. Nothing was "
        "changed.");
    static inline const QString holdsStoreMessage = QStringLiteral(
        "That folder holds the Runner storage itself \u2014 choose a folder outside it. Nothing "
        "was changed.");
    static inline const QString olderCopyMessage = QStringLiteral(
        "That folder holds an older copy of these Runners that an earlier move left there (it is "
        "listed under \u201CArchived copies\u201D). Remove it there first, or choose another "
        "folder. Nothing was changed.");
    static inline const QString verificationMessage = QStringLiteral(
        "Verification found differences \u2014 the move was NOT applied. Nothing changed; try "
        "again.");

    explicit StoreMove(Dependencies dependencies, QObject* parent = nullptr);

    // The hosting page hands over its own question when it builds the panel.
    void setHostingLive(std::function<bool()> isHostingLive)
    {
        m_dependencies.isHostingLive = std::move(isHostingLive);
    }

    // The default path (the data folder's), the store's real place, and whether they differ.
    QString baseDir() const;
    QString livePath() const;
    bool isMoved() const;

    bool isMoving() const { return m_moving; }
    const std::optional<QString>& stepTitle() const { return m_stepTitle; }
    const std::optional<QString>& moveError() const { return m_moveError; }
    bool moveDone() const { return m_moveDone; }
    // The done message has served its turn (hosting started, or the archive went).
    void dismissDone();

    // Why `path` can never take the store (inside it, or holding it); none when it may.
    std::optional<QString> refusal(const QString& path) const;
    // The data already at a chosen destination, for the reintegrate-or-replace question; none
    // when there is nothing (or the path is the default path, or it is refused).
    QCoro::Task<std::optional<RunnerStorage::ExistingData>> existingDataAt(QString path);
    QCoro::Task<> move(QString path, RunnerStorage::DestinationChoice choice);

    // Runs one step; answers its merged output, or throws MoveError (the step's failure text).
    static QCoro::Task<QString> run(core::ProcessRunner& processes, RunnerStorage::Step step);
    // `stamp`, or stamp-2, stamp-3 … : the first for which no archive name of this move exists
    // yet, so a second move in the same minute never puts one archive into another.
    static QString uniqueStamp(const QString& stamp, const QString& baseDir,
                               const QString& destination);

    // The copies set aside by earlier moves, largest first, and the user's selection.
    const QList<RunnerStorage::Archive>& archives() const { return m_archives; }
    const QSet<QString>& selectedArchives() const { return m_selected; }
    void setSelected(const QString& path, bool selected);
    qint64 selectedBytes() const;
    const std::optional<QString>& reclaimError() const { return m_reclaimError; }
    bool isReclaiming() const { return m_reclaiming; }
    // Whether a selected copy holds something changed after the newest change of the live
    // store: removing it may lose work that is nowhere else.
    bool selectionHoldsNewerWork() const;
    QCoro::Task<> reloadArchives();
    // Deletes the selected copies for good (never the live store), then lists again.
    QCoro::Task<> reclaimSelected();

signals:
    void changed();

private:
    void finish();

    Dependencies m_dependencies;
    bool m_moving = false;
    std::optional<QString> m_stepTitle;
    std::optional<QString> m_moveError;
    bool m_moveDone = false;
    QList<RunnerStorage::Archive> m_archives;
    QSet<QString> m_selected;
    std::optional<QString> m_reclaimError;
    bool m_reclaiming = false;
    qint64 m_liveNewestChange = 0;
};

} // namespace storage
