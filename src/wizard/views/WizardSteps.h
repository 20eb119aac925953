#pragma once

// The New Runner sheet's steps. Each reads the wizard's state on changed() and writes it through
// the wizard's setters and operations; none holds state of its own but what it shows.

#include "library/views/LibraryServices.h"
#include "templates/DeployTemplate.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class AppLibraryView;
class NewRunnerWizard;
class QBoxLayout;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class TemplateFailureView;
class TemplateFinishedView;
class TemplateOptionsView;
class TemplateProgressView;
class QVBoxLayout;

// "This app sends email", bound to the wizard's mail flag.
class RunnerMailOptionView final : public QWidget {
    Q_OBJECT
public:
    RunnerMailOptionView(NewRunnerWizard& wizard, bool genericEnvironment,
                         QWidget* parent = nullptr);
    void refresh();

private:
    NewRunnerWizard& m_wizard;
    QCheckBox* m_check = nullptr;
};

// Three category cards, one per way to create a Runner.
class PickStepView final : public QWidget {
    Q_OBJECT
public:
    explicit PickStepView(NewRunnerWizard& wizard, QWidget* parent = nullptr);
};

// An app folder on this computer: chooser, pasted path, what was detected, name and mail.
class VibeStepView final : public QWidget {
    Q_OBJECT
public:
    explicit VibeStepView(NewRunnerWizard& wizard, QWidget* parent = nullptr);
    void refresh();

private:
    void pickFolder();

    NewRunnerWizard& m_wizard;
    QLineEdit* m_paste = nullptr;
    QPushButton* m_use = nullptr;
    QLabel* m_pathError = nullptr;
    QLabel* m_detected = nullptr;
    QWidget* m_landingRow = nullptr;
    QLineEdit* m_landing = nullptr;
    QLineEdit* m_name = nullptr;
    RunnerMailOptionView* m_mail = nullptr;
};

// An empty Runner of a chosen runtime.
class AdvancedStepView final : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedStepView(NewRunnerWizard& wizard, QWidget* parent = nullptr);
    void refresh();

private:
    NewRunnerWizard& m_wizard;
    QList<QPushButton*> m_cards;
    QLineEdit* m_name = nullptr;
    RunnerMailOptionView* m_mail = nullptr;
};

// The template step: the catalog with the Docker runtime banner, then for the chosen template
// its install options, the install in progress, the failed install, or the finished one with
// something missing.
class TemplateStepView final : public QWidget {
    Q_OBJECT
public:
    TemplateStepView(NewRunnerWizard& wizard, LibraryContext library, QWidget* parent = nullptr);
    void refresh();
    AppLibraryView* library() const { return m_browser; }

private:
    NewRunnerWizard& m_wizard;
    LibraryContext m_library;
    QLabel* m_docker = nullptr;
    QPushButton* m_retry = nullptr;
    QWidget* m_catalog = nullptr;
    QLabel* m_unavailable = nullptr;
    QBoxLayout* m_libraryColumn = nullptr;
    AppLibraryView* m_browser = nullptr;
    QList<DeployTemplate> m_shownTemplates;
    QScrollArea* m_optionsArea = nullptr;
    TemplateOptionsView* m_options = nullptr;
    TemplateProgressView* m_progress = nullptr;
    TemplateFailureView* m_failure = nullptr;
    TemplateFinishedView* m_finished = nullptr;
};

// The name row shared by the folder and runtime steps.
QWidget* makeNameRow(NewRunnerWizard& wizard, const QString& placeholder, QLineEdit*& field);
