#pragma once

#include "WizardSteps.h"

// The New Runner sheet's content: header (title, step, step indicator, close), the step on show,
// and footer (Back, the last failure, what a creation is doing, the step's main button). It
// shares the wizard with the creations it starts, so closing it never ends a creation.

#include <QMessageBox>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>

class AdvancedStepView;
class NewRunnerWizard;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class TemplateStepView;
class VibeStepView;

class NewRunnerSheet final : public QWidget {
    Q_OBJECT
public:
    explicit NewRunnerSheet(std::shared_ptr<NewRunnerWizard> wizard, LibraryContext library = {},
                            QWidget* parent = nullptr);
    ~NewRunnerSheet() override;

    NewRunnerWizard& wizard() const { return *m_wizard; }

    // The size of the largest visible window with a title bar among the application's windows
    // (the first one wins a tie), or 0 by 0.
    static QSizeF largestTitledWindowSize(const QWidget* except);

    // The question asked when the sheet is closed during a creation; none while not asked.
    QWidget* closeQuestion() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Close, Cancel, Escape or the window's close: at once, or during a creation after asking
    // whether it goes on in the background or stops.
    void requestClose();
    // Sizes the sheet for the step, no larger than its screen, then centres it on its window
    // within the screen.
    void fitToScreen();

    std::shared_ptr<NewRunnerWizard> m_wizard;
    bool m_shown = false;
    int m_placedStep = -1;
    QLabel* m_stepTitle = nullptr;
    QWidget* m_secondDot = nullptr;
    QLabel* m_stepCount = nullptr;
    QStackedWidget* m_steps = nullptr;
    VibeStepView* m_vibe = nullptr;
    TemplateStepView* m_template = nullptr;
    AdvancedStepView* m_advanced = nullptr;
    QPushButton* m_back = nullptr;
    QLabel* m_error = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_progress = nullptr;
    QLabel* m_runNote = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_create = nullptr;
    QPointer<QMessageBox> m_closeQuestion;
};
