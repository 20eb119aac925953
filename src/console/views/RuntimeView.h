#pragma once

#include "console/OstrelPresentationState.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class AppModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SymbolView;

namespace hosting {
class ActivitySpinner;
class RuntimeModel;
} // namespace hosting

namespace platform {
class Preferences;
}

// What the storage-location panel is made with.
struct StorageMoveOptions {
    bool hostingRunning = false;
    // Whether hosting runs now; true once the runtime model is gone.
    std::function<bool()> isHostingLive;
    QString baseDir;
};

// The hosting control screen, titled "Ostrel": the state card (status, Start and Stop, errors
// and warnings, the state's description, the automatic-start switch), the memory card, the
// storage card while online, the storage-location panel, and the service error banner. It keeps
// nothing of its own but the preference: everything is read from the models as they change.
// Children carry object names for tests ("hostingTitle", "startButton", "stopButton", …).
class RuntimeView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // "autoStartOstrel" and "guestMemoryGB"; must outlive the view.
        platform::Preferences* preferences = nullptr;
        std::uint64_t hostMemoryBytes = 0;
        // The storage card and the storage-location panel; left out while empty.
        std::function<QWidget*(AppModel& model)> storageCard;
        std::function<QWidget*(const StorageMoveOptions& options)> storageMoveView;
        // The Runner store's base folder; the user's "Tarnwick" folder when empty.
        QString baseDir;
    };

    static const QString autoStartHelp;
    static const QString dockerWarningText;

    // `model` and `appModel` (optional) must outlive the view.
    RuntimeView(hosting::RuntimeModel& model, AppModel* appModel, Options options,
                QWidget* parent = nullptr);

    // Where hosting stands, read from the models now.
    OstrelPresentationState presentationState() const;
    // "autoStartOstrel", true when absent.
    bool autoStartHosting() const;

private:
    void refresh();
    void refreshStorageCard(OstrelPresentationState state);
    void rebuildMovePanel();

    hosting::RuntimeModel& m_model;
    QPointer<AppModel> m_appModel;
    Options m_options;

    QWidget* m_content;
    QVBoxLayout* m_column;
    hosting::ActivitySpinner* m_spinner;
    SymbolView* m_mark;
    QLabel* m_title;
    QPushButton* m_start;
    QPushButton* m_stop;
    QLabel* m_lastError;
    QWidget* m_securityWarning;
    QLabel* m_securityWarningText;
    QWidget* m_dockerWarning;
    QLabel* m_description;
    QCheckBox* m_autoStart;
    QWidget* m_storageSlot;
    QWidget* m_storageCard = nullptr;
    QWidget* m_movePanel = nullptr;
    QPointer<QWidget> m_movePanelContent;
    bool m_movePanelRunning = false;
    QLabel* m_banner;
    QWidget* m_bannerCard;
};
