#pragma once

#include "console/OstrelPresentationState.h"

#include <QPointer>
#include <QWidget>

class AppModel;
class OstrelTerminalHost;
class OstrelTerminalView;
class QLabel;
class QPushButton;
class SymbolView;

namespace hosting {
class ActivitySpinner;
class RuntimeModel;
} // namespace hosting

// The page titled "Terminal": the console of the Linux virtual machine in the terminal the main
// window keeps. While Ostrel starts the runtime model writes the machine's start-up output into
// it and the page is read-only; once the console shell is attached, keystrokes go to the shell.
// The page only routes: output and the terminal's reset come from the runtime model, typed text
// and size changes go to it. Children carry object names for tests ("terminalHint",
// "terminalClearButton", "terminalPlaceholder", "terminalPlaceholderMessage", "terminalBadge").
class OstrelTerminalPage final : public QWidget {
    Q_OBJECT
public:
    OstrelTerminalPage(hosting::RuntimeModel& model, AppModel* appModel,
                       OstrelTerminalHost& terminalHost, QWidget* parent = nullptr);

    // The texts of the page for a state (the placeholder's message and spinner when the machine
    // is not running, the badge while it starts).
    static QString hint(bool shellReady);
    static QString placeholderMessage(OstrelPresentationState state);
    static bool placeholderSpins(OstrelPresentationState state);
    static QString badgeText(OstrelPresentationState state);

    OstrelTerminalView* terminalView() const { return m_terminal; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void layoutArea();

    hosting::RuntimeModel& m_model;
    QPointer<AppModel> m_appModel;

    QLabel* m_hint;
    QPushButton* m_clear;
    QWidget* m_area;
    OstrelTerminalView* m_terminal;
    QWidget* m_inputBlocker;
    QWidget* m_placeholder;
    hosting::ActivitySpinner* m_spinner;
    QLabel* m_message;
    QWidget* m_badge;
    SymbolView* m_badgeSymbol;
    QLabel* m_badgeText;
};
