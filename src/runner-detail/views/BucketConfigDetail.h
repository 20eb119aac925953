#pragma once

#include "EditorPanels.h"

#include "guest-api/BucketRecords.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AppModel;
class ConfigEditor;
class ConfigEditorStore;
class ConfigTab;
class ProtectionModel;
class QLabel;
class QMessageBox;
class VelmoraModel;

namespace core {
class ProcessRunner;
class Sleeper;
} // namespace core

namespace hosting {
class SetupLog;
}
namespace platform {
class Desktop;
class Preferences;
} // namespace platform

// A Runner's configuration page: its name with "Configuration" above the configuration editor,
// which it feeds from the Runner model and the account model, and the confirmation that the
// editor's Delete opens. The editor's state for its Runner comes from the window's store (or is
// the page's own without one); another Runner gets another page.
class BucketConfigDetail final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The left column's width preference; must outlive the page.
        platform::Preferences* preferences = nullptr;
        platform::Desktop* desktop = nullptr;
        // What the page's waits sleep on; required, must outlive the page.
        core::Sleeper* sleeper = nullptr;
        // Runs the Runner's test commands and reachability tests; required, must outlive the
        // page.
        core::ProcessRunner* processes = nullptr;
        // The panels other screens offer the editor (the compose stack, the Git source).
        EditorPanels panels;
        // Where a reserved port that could not be written to the configuration file is noted;
        // may be null. Must outlive the page.
        const hosting::SetupLog* setupLog = nullptr;
        // The window's editors, one per Runner, so that unsaved edits and running actions
        // outlive the page; null: the page makes an editor of its own. Must outlive the page.
        ConfigEditorStore* editors = nullptr;
    };

    // The models, the switches store and `options.preferences` must outlive the page.
    BucketConfigDetail(AppModel& model, VelmoraModel& velmoraModel, BucketSummary bucket,
                       ProtectionModel* protection, std::function<void()> onOpenLogs,
                       std::function<void()> onDeleted, Options options, QWidget* parent = nullptr);
    ~BucketConfigDetail() override;

    ConfigEditor& editor() const;
    ConfigTab* tab() const { return m_tab; }
    // The delete confirmation while it is up.
    QMessageBox* deleteConfirmation() const;

    static const QString deleteMessage;
    static QString deleteTitle(const QString& name);

private:
    void updateInputs();
    void followList();
    void presentDeleteConfirmation();

    AppModel& m_model;
    VelmoraModel& m_velmora;
    ProtectionModel* m_protection;
    std::function<void()> m_onOpenLogs;
    std::function<void()> m_onDeleted;
    const hosting::SetupLog* m_setupLog;
    // The window's store may let the editor go before a page awaiting its deferred deletion.
    QPointer<ConfigEditor> m_editor;
    ConfigTab* m_tab;
    QLabel* m_title;
    QPointer<QMessageBox> m_deleteDialog;
};
