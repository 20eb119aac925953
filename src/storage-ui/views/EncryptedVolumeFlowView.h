#pragma once

#include "storage/RecoveryPhrase.h"
#include "storage/RunnerStorage.h"

#include <QDateTime>
#include <QDialog>

#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QStackedWidget;

namespace core {
class Sleeper;
}
namespace storage {
class EncryptedSpaceCreation;
}

// The sheet that puts the Runner store on a disk, inside a new encrypted space or plainly:
// protect (encrypt or not), the recovery phrase (copied, saved or
// printed, then two of its words typed back), and creating. It answers once through `ready`:
// the folder to move the store into, or none when it was closed.
class EncryptedVolumeFlowView final : public QDialog {
    Q_OBJECT
public:
    enum class Step { protect, phrase, creating };

    // How long Copy reads "Copied!" after the last copy.
    static constexpr std::chrono::milliseconds copiedFor{1500};

    // `creation` and `sleeper` (which times the "Copied!" mark) must outlive the sheet.
    EncryptedVolumeFlowView(storage::RunnerStorage::VolumeFacts volume,
                            storage::EncryptedSpaceCreation& creation, core::Sleeper& sleeper,
                            storage::RecoveryPhrase phrase = storage::RecoveryPhrase::generate(),
                            QWidget* parent = nullptr);

    Step step() const { return m_step; }
    const storage::RecoveryPhrase& phrase() const { return m_phrase; }
    const QList<int>& challenge() const { return m_challenge; }
    bool confirmationPasses() const;
    bool savedPhraseActions() const { return m_saved; }

    // The recovery phrase file: created with mode 0600 from the start, written atomically.
    static bool savePhraseFile(const QString& path, const QString& volumeName,
                               const storage::RecoveryPhrase& phrase, const QDateTime& now);
    // Prints the phrase; a printer that writes a file (PDF) gets a file of mode 0600.
    static bool printPhrase(QPrinter& printer, const QString& volumeName,
                            const storage::RecoveryPhrase& phrase);
    // What the save and print buttons do once a file or printer is chosen.
    void saveTo(const QString& path);
    void printTo(QPrinter& printer);
    // Runs the creation with `phrase` (the generated one, or the phrase the user typed for a
    // space already on the disk).
    void startCreation(storage::RecoveryPhrase phrase);
    // The end of a creation: hands on the folder, unless the sheet was closed meanwhile.
    void finishCreation(const std::optional<QString>& folder);

signals:
    // At most once.
    void ready(const std::optional<QString>& folder);

protected:
    void reject() override;

private:
    void answer(const std::optional<QString>& folder);
    void copyPhrase();
    void showStep(Step step);
    void refresh();
    QWidget* protectStep();
    QWidget* phraseStep();
    QWidget* creatingStep();

    storage::RunnerStorage::VolumeFacts m_volume;
    storage::EncryptedSpaceCreation& m_creation;
    core::Sleeper& m_sleeper;
    storage::RecoveryPhrase m_phrase;
    QList<int> m_challenge;
    Step m_step = Step::protect;
    bool m_encrypt = true;
    bool m_saved = false;
    bool m_answered = false;
    bool m_copied = false;
    // Counts the copies: only the wait of the last one takes the mark away.
    quint64 m_copies = 0;
    QPushButton* m_copy = nullptr;
    QLabel* m_title;
    QStackedWidget* m_steps;
    QLineEdit* m_typedA = nullptr;
    QLineEdit* m_typedB = nullptr;
    QLabel* m_tip = nullptr;
    QLabel* m_creatingStep = nullptr;
    QLabel* m_flowError = nullptr;
    QWidget* m_existingPhrase = nullptr;
    QPushButton* m_back;
    QPushButton* m_continue;
    QPushButton* m_create;
    QPushButton* m_close;
};
