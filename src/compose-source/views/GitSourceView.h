#pragma once

#include "guest-api/GitRecords.h"

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>

class ConfigEditor;
class GitSourceSection;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

// The Git source form. It keeps nothing of its own: draw() shows the values it is given, and
// every edit leaves as the whole edited record (or the interval checkbox's new value) through
// a callback, as do the two button presses. Drawing never reports an edit back.
class GitSourceForm final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const GitConfig&)> onConfig;
        std::function<void(bool)> onIntervalEnabled;
        std::function<void()> onSave;
        std::function<void()> onRefresh;
    };

    explicit GitSourceForm(Callbacks callbacks, QWidget* parent = nullptr);

    void draw(const GitConfig& config, bool intervalEnabled, bool busy, const QString& statusText,
              const QList<DeploymentRecord>& history);

    // The deployment cards shown, first three of the history at most.
    int deploymentRows() const;

private:
    QLineEdit* textField(const QString& name, const QString& placeholder,
                         void (*write)(GitConfig&, const QString&));
    void edit(const std::function<void(GitConfig&)>& change);

    Callbacks m_callbacks;
    GitConfig m_config;
    bool m_intervalEnabled = false;
    QList<DeploymentRecord> m_history;
    bool m_drawn = false;

    QLineEdit* m_url = nullptr;
    QLineEdit* m_branch = nullptr;
    QLineEdit* m_subPath = nullptr;
    QLineEdit* m_outputDir = nullptr;
    QLineEdit* m_install = nullptr;
    QLineEdit* m_build = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_token = nullptr;
    QCheckBox* m_enabled = nullptr;
    QCheckBox* m_hostStart = nullptr;
    QCheckBox* m_interval = nullptr;
    QSpinBox* m_minutes = nullptr;
    QLabel* m_minutesCaption = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_refresh = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_deployments = nullptr;
    QVBoxLayout* m_deploymentList = nullptr;
};

// The Source (Git) section of a Runner's configuration editor: a title, a note and the form,
// on a card, over the editor's GitSourceSection. Each time it comes on screen it loads the
// Runner's Git source and deployments.
class GitSourceView final : public QFrame {
    Q_OBJECT
public:
    GitSourceView(ConfigEditor& editor, QWidget* parent = nullptr);
    // `section` must outlive the view.
    explicit GitSourceView(GitSourceSection& section, QWidget* parent = nullptr);

    GitSourceForm* form() const { return m_form; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    GitSourceSection& m_section;
    GitSourceForm* m_form;
};
