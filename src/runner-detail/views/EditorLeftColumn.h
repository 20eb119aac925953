#pragma once

#include "EditorPanels.h"

#include <QWidget>

class ConfigEditor;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace platform {
class Desktop;
}

// The column at the left of every panel: the toolbar (folders, Delete), auto start, Run and
// Stop, then the form (runtime type, version, one row per setting of the type).
class EditorLeftColumn final : public QWidget {
    Q_OBJECT
public:
    // `desktop` may be null: folders then do not open. A compose Runner's lifecycle comes from
    // the panels offered.
    EditorLeftColumn(ConfigEditor& editor, platform::Desktop* desktop, const EditorPanels& panels,
                     QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeToolbar();
    QWidget* makeAutoStart();
    // Run and Stop of every Runner that is not a compose one.
    QWidget* makeLifecycleButtons();
    QWidget* makeForm();
    void drawToolbarMenu();
    void drawLifecycle();
    void drawForm();
    void drawFieldRows();

    ConfigEditor& m_editor;
    platform::Desktop* m_desktop;
    QToolButton* m_folderMenu = nullptr;
    QCheckBox* m_autoStart = nullptr;
    QPushButton* m_run = nullptr;
    QPushButton* m_stop = nullptr;
    QComboBox* m_typePicker = nullptr;
    QLineEdit* m_version = nullptr;
    QLabel* m_sectionHeader = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QString m_rowsType;
};
