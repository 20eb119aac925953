#pragma once

// The faces of the template step after a template is chosen: its install options, the install
// in progress and a failed install. Each reads the wizard's state on refresh() and writes it
// through the wizard's setters and operations.

#include "templates/DeployTemplate.h"

#include <QList>
#include <QWidget>

class LogoCache;
class NewRunnerWizard;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class RunnerMailOptionView;
class SymbolView;
class TemplateLogo;

// Whether an Ollama server on this computer is reachable from the Runners, with what to do
// when it is not.
class HostServiceRow final : public QWidget {
    Q_OBJECT
public:
    explicit HostServiceRow(NewRunnerWizard& wizard, QWidget* parent = nullptr);
    void refresh();

private:
    NewRunnerWizard& m_wizard;
    QProgressBar* m_spinner = nullptr;
    SymbolView* m_symbol = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_actions = nullptr;
    QLineEdit* m_command = nullptr;
    QToolButton* m_copy = nullptr;
};

class TemplateOptionsView final : public QWidget {
    Q_OBJECT
public:
    TemplateOptionsView(NewRunnerWizard& wizard, LogoCache* logos, QWidget* parent = nullptr);
    // Lays the page out for `chosen` when it is another template than the one shown.
    void showTemplate(const DeployTemplate& chosen);
    void refresh();

private:
    void rebuild();

    NewRunnerWizard& m_wizard;
    LogoCache* m_logos;
    std::optional<DeployTemplate> m_shown;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_page = nullptr;
    QLineEdit* m_name = nullptr;
    SymbolView* m_memorySymbol = nullptr;
    QLabel* m_memoryLine = nullptr;
    QWidget* m_sliderRow = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_sliderValue = nullptr;
    QLabel* m_memoryWarning = nullptr;
    QLabel* m_runningNote = nullptr;
    HostServiceRow* m_hostRow = nullptr;
    RunnerMailOptionView* m_mail = nullptr;
    QList<QLineEdit*> m_fields;
    QCheckBox* m_expose = nullptr;
    QPushButton* m_go = nullptr;
    QLabel* m_refusal = nullptr;
};

class TemplateProgressView final : public QWidget {
    Q_OBJECT
public:
    TemplateProgressView(NewRunnerWizard& wizard, LogoCache* logos, QWidget* parent = nullptr);
    void refresh();

private:
    NewRunnerWizard& m_wizard;
    TemplateLogo* m_logo = nullptr;
    QLabel* m_title = nullptr;
    QProgressBar* m_bar = nullptr;
    QProgressBar* m_spinner = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_consent = nullptr;
    HostServiceRow* m_hostRow = nullptr;
};

class TemplateFailureView final : public QWidget {
    Q_OBJECT
public:
    TemplateFailureView(NewRunnerWizard& wizard, LogoCache* logos, QWidget* parent = nullptr);
    void refresh();

private:
    NewRunnerWizard& m_wizard;
    TemplateLogo* m_logo = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_startHosting = nullptr;
};

// An install that ended live with something missing: what is missing, and the way on to the
// Runner.
class TemplateFinishedView final : public QWidget {
    Q_OBJECT
public:
    TemplateFinishedView(NewRunnerWizard& wizard, LogoCache* logos, QWidget* parent = nullptr);
    void refresh();

private:
    NewRunnerWizard& m_wizard;
    TemplateLogo* m_logo = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
};

namespace templateoptions {

// The memory the template needs in GB, rounded up, and never below the setting's least value.
int templateFloorGB(const DeployTemplate& deployTemplate);
// "1.5" for 1536 MB, "3" for 3072 MB.
QString requirementText(qint64 minMemoryMB);
// mysql, mongo, postgres, redis or mariadb, in any letter case, as the whole id.
bool isDatabaseTemplate(const DeployTemplate& deployTemplate);

} // namespace templateoptions
