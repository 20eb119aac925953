#pragma once

#include "runner-detail/VibeSourceSyncFlow.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class SymbolView;
namespace app {
class LineLimitedLabel;
}

// The source-folder sync panel: connects a Runner to the folder on this computer that holds
// its project, switches syncing on save, and copies the folder in with a restart behind a
// confirmation. It calls no service and starts no work: everything it shows comes from the
// host's values (setInputs, at every change), and every action leaves through the host's
// callbacks. Its own state is only whether the confirmation is open and the pasted path.
class VibeSourceSyncPanel final : public QFrame {
    Q_OBJECT
public:
    struct Inputs {
        // The connected source folder; none: no folder is connected.
        std::optional<QString> sourceURL;
        // A sync started from this host runs.
        bool isSyncing = false;
        // The host's latest message about the folder or the sync, and its verdict.
        std::optional<QString> statusMessage;
        bool statusIsError = false;
        bool statusIsSuccess = false;
        // The sync-on-save flag as last read from the guest; none until read.
        std::optional<bool> autoSyncEnabled;
        // The host's verdict on the last submitted path.
        std::optional<QString> pathError;
    };
    struct Callbacks {
        std::function<void()> onChooseSource;
        // The user confirmed a sync.
        std::function<void()> onSync;
        std::function<void(bool)> onToggleAutoSync;
        // A typed or pasted path, exactly as typed; none: the host takes no pasted paths and
        // the panel shows no path row.
        std::function<void(const QString&)> onSubmitPath;
    };

    static const QString noFolderText;
    static const QString confirmText;
    static const QString autoSyncOnText;
    static const QString autoSyncOffText;
    // What the progress line says while no status message is given: the sync flow's own.
    static inline const QString& copyingText = VibeSourceSyncFlow::syncRunningText;

    explicit VibeSourceSyncPanel(Callbacks callbacks, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(Inputs inputs);

    bool confirmsSync() const { return m_confirmsSync; }
    const QString& pastedPath() const { return m_pastedPath; }

    // "Use this path" is enabled: not syncing, and the path is not blank once spaces and tabs
    // (not line breaks) are taken off both ends.
    static bool pathUsable(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void submitPath();

    Callbacks m_callbacks;
    Inputs m_inputs;
    bool m_confirmsSync = false;
    QString m_pastedPath;

    QLabel* m_headerText;
    app::LineLimitedLabel* m_path;
    QPushButton* m_choose;
    QLineEdit* m_pathField;
    QPushButton* m_usePath;
    QLabel* m_pathError;
    QWidget* m_autoSyncBlock;
    QCheckBox* m_autoSync;
    QLabel* m_autoSyncText;
    QWidget* m_syncBlock;
    QPushButton* m_syncButton;
    QFrame* m_confirmBox;
    QPushButton* m_confirm;
    QPushButton* m_cancel;
    QWidget* m_progressRow;
    QProgressBar* m_progress;
    QLabel* m_progressText;
    QWidget* m_statusRow;
    SymbolView* m_statusSymbol;
    QLabel* m_statusText;
};
