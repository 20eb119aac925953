// Walks the real application as a user would, from inside its own process: the application is
// src/main.cpp unchanged, and this file only adds a startup routine that, when VELMORA_WALK is
// set, signs in through the browser, opens every sidebar page, the sheets and the settings
// panes, closes and reopens the windows, uses both integration pages, and quits. Each step is
// printed as "walk: <step>"; a Qt warning that an object was deleted while shared, or a step
// that never became possible, is printed as "walk: problem: …". The script that runs it
// (app-walk.sh) fails on a problem, a sanitizer report or an exit that is not clean.

#include "app/MainWindowState.h"
#include "app/SidebarSelection.h"
#include "app/views/MainWindow.h"
#include "app/views/SettingsWindow.h"
#include "core/Detach.h"
#include "runners/AppModel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoroTimer>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using namespace std::chrono_literals;

QtMessageHandler previousHandler = nullptr;
int problems = 0;

void say(const QString& line)
{
    std::fprintf(stderr, "walk: %s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

void problem(const QString& what)
{
    ++problems;
    say(u"problem: " + what);
}

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(u"deleted directly"))
        problem(u"Qt: " + message);
    if (previousHandler)
        previousHandler(type, context, message);
}

MainWindow* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

template <typename T = QAbstractButton> T* usable(QObject* root, const QString& name)
{
    if (!root)
        return nullptr;
    for (T* child : root->findChildren<T*>(name)) {
        if (child->isVisible() && child->isEnabled())
            return child;
    }
    return nullptr;
}

QAbstractButton* usableAnywhere(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (QAbstractButton* button = usable(widget, name))
            return button;
    }
    return nullptr;
}

QAction* action(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = widget->findChild<QAction*>(name))
            return found;
    }
    return nullptr;
}

template <typename T> T* topLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// Waits until `ready` holds, painting what shows meanwhile; false when it never did.
QCoro::Task<bool> until(std::function<bool()> ready, std::chrono::milliseconds limit, QString what)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            problem(u"never happened: " + what);
            co_return false;
        }
        co_await QCoro::sleepFor(50ms);
    }
    co_return true;
}

// Lets the screen settle and paints every window, as a user looking at it would.
QCoro::Task<> look(std::chrono::milliseconds settle = 300ms)
{
    co_await QCoro::sleepFor(settle);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            widget->grab();
    }
}

// Answers every open sheet and dialog with its cancel.
QCoro::Task<> dismissSheets()
{
    for (int round = 0; round < 5; ++round) {
        bool found = false;
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                dialog->reject();
                found = true;
            }
        }
        if (!found)
            co_return;
        co_await look(100ms);
    }
}

QCoro::Task<bool> press(QString name, std::chrono::milliseconds limit = 30s)
{
    QAbstractButton* button = nullptr;
    if (!co_await until([&] { return (button = usableAnywhere(name)) != nullptr; }, limit,
                        u"the button " + name))
        co_return false;
    say(u"press " + name);
    button->click();
    co_await look();
    co_return true;
}

QCoro::Task<> trigger(QString name)
{
    QAction* found = action(name);
    if (!found) {
        problem(u"no action " + name);
        co_return;
    }
    say(u"trigger " + name);
    found->trigger();
    co_await look();
}

QCoro::Task<> show(MainWindow* window, app::SidebarSelection selection, QString title)
{
    say(u"page " + title);
    window->state().setSelection(selection);
    co_await look(500ms);
}

QCoro::Task<MainWindow*> reopenMainWindow()
{
    // The panel of the tray item brings the window back; where there is no tray, a second
    // launch does, as the desktop's launcher would.
    if (QAbstractButton* open = usableAnywhere(QStringLiteral("openButton"))) {
        say(QStringLiteral("press openButton"));
        open->click();
    } else {
        say(QStringLiteral("launch again"));
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    }
    co_await until([] { return mainWindow() != nullptr; }, 30s, QStringLiteral("the window back"));
    co_await look();
    co_return mainWindow();
}

QCoro::Task<> settingsPanes()
{
    for (int visit = 0; visit < 3; ++visit) {
        co_await trigger(QStringLiteral("settingsAction"));
        auto* settings = topLevel<SettingsWindow>();
        if (!settings) {
            problem(QStringLiteral("the settings window did not open"));
            co_return;
        }
        QTabWidget* tabs = settings->tabs();
        for (int tab = 0; tab < tabs->count(); ++tab) {
            say(u"settings pane " + tabs->tabText(tab));
            tabs->setCurrentIndex(tab);
            co_await look();
        }
        co_await dismissSheets();
        if (visit == 0) {
            say(QStringLiteral("close the settings window"));
            settings->close();
        } else if (visit == 1) {
            // The window manager takes the window away: its native window goes first.
            say(QStringLiteral("the window manager destroys the settings window"));
            settings->windowHandle()->destroy();
            settings->close();
        } else {
            settings->close();
        }
        co_await look();
    }
}

QCoro::Task<> walk()
{
    say(QStringLiteral("start"));
    if (!co_await until([] { return mainWindow() != nullptr; }, 60s,
                        QStringLiteral("the main window"))) {
        QCoreApplication::exit(3);
        co_return;
    }
    co_await look();

    // Sign in through the browser and name the project.
    if (!co_await press(QStringLiteral("continueWithAppleButton"), 60s)) {
        QCoreApplication::exit(3);
        co_return;
    }
    QLineEdit* projectName = nullptr;
    if (!co_await until(
            [&] { return (projectName = usable<QLineEdit>(mainWindow(), u"projectNameField"_qs)); },
            60s, QStringLiteral("the project's name field"))) {
        QCoreApplication::exit(3);
        co_return;
    }
    if (projectName->text().isEmpty()) {
        say(QStringLiteral("name the project"));
        projectName->setText(QStringLiteral("walk-project"));
    }
    if (!co_await press(QStringLiteral("claimButton"), 60s)) {
        QCoreApplication::exit(3);
        co_return;
    }
    QPointer<MainWindow> window = mainWindow();
    co_await until([&] { return window && !window->contentDisabled(); }, 60s,
                   QStringLiteral("the window unlocked"));
    co_await dismissSheets();

    // A Runner of this walk, for the Runner pages.
    const std::optional<CreateBucketResponse> created =
        co_await window->model().createStaticBucket(QStringLiteral("walk-site"));
    if (!created || !window) {
        problem(QStringLiteral("no Runner could be made"));
        QCoreApplication::exit(3);
        co_return;
    }
    const QString runner = created->bucket.id;
    co_await window->model().refresh();
    say(u"made the Runner " + runner);

    // Every page of the sidebar.
    using Selection = app::SidebarSelection;
    co_await show(window, Selection::runtime(), QStringLiteral("Ostrel"));
    co_await show(window, Selection::mcpServer(), QStringLiteral("MCP Server"));
    co_await show(window, Selection::terminal(), QStringLiteral("Terminal"));
    co_await show(window, Selection::activityLog(), QStringLiteral("Activity Log"));
    co_await show(window, Selection::velmora(), QStringLiteral("Velmora"));
    co_await show(window, Selection::velmoraEmail(), QStringLiteral("Email"));
    co_await show(window, Selection::cavrel(), QStringLiteral("Cavrel"));
    co_await show(window, Selection::bucket(runner), QStringLiteral("Runner overview"));
    co_await show(window, Selection::bucketConfig(runner), QStringLiteral("Runner configuration"));
    co_await show(window, Selection::bucketLogs(runner), QStringLiteral("Runner logs"));

    // The sheets: New Runner, the delete confirmation, the store's destination, About, the
    // Local Terminal.
    co_await show(window, Selection::runtime(), QStringLiteral("Ostrel"));
    if (co_await press(QStringLiteral("newRunnerButton")))
        co_await dismissSheets();
    if (QAbstractButton* move = usable(window, QStringLiteral("moveButton"))) {
        say(QStringLiteral("press moveButton"));
        move->click();
        co_await look(800ms);
        co_await dismissSheets();
    }
    for (const BucketSummary& summary : window->model().buckets()) {
        if (summary.id == runner) {
            say(QStringLiteral("the delete confirmation"));
            window->state().setPendingDelete(summary);
            co_await look();
            co_await dismissSheets();
        }
    }
    co_await trigger(QStringLiteral("aboutAction"));
    co_await dismissSheets();
    co_await trigger(QStringLiteral("localTerminalAction"));
    co_await look(800ms);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->inherits("TerminalWorkspaceView"))
            widget->close();
    }
    co_await look();

    // The settings window: every pane, closed, then taken away by the window manager, and
    // opened again each time.
    co_await settingsPanes();

    // Both integration pages, used.
    if (!window) {
        QCoreApplication::exit(3);
        co_return;
    }
    co_await show(window, Selection::mcpServer(), QStringLiteral("MCP Server"));
    for (const char* name : {"mcpRevealButton", "mcpCopyURLButton", "mcpCopySecretButton"}) {
        if (QAbstractButton* button = usable(window, QString::fromLatin1(name))) {
            say(u"press " + QString::fromLatin1(name));
            button->click();
            co_await look();
        }
    }
    co_await show(window, Selection::cavrel(), QStringLiteral("Cavrel"));
    for (const char* name : {"cavrelCheckAgain", "cavrelInstall", "cavrelInstallPlugin",
                             "cavrelRemovePlugin", "cavrelRemoveApp"}) {
        if (QAbstractButton* button = usable(window, QString::fromLatin1(name))) {
            say(u"press " + QString::fromLatin1(name));
            button->click();
            co_await look(800ms);
            co_await dismissSheets();
        }
    }

    // The main window closed (hosting goes on) and opened again, twice.
    for (int round = 0; round < 2; ++round) {
        say(QStringLiteral("close the main window"));
        window->close();
        co_await look();
        if (QAbstractButton* keep = usableAnywhere(QStringLiteral("keepHostingButton"))) {
            say(QStringLiteral("press keepHostingButton"));
            keep->click();
        }
        co_await until([] { return mainWindow() == nullptr; }, 10s,
                       QStringLiteral("the main window closed"));
        window = co_await reopenMainWindow();
        if (!window) {
            QCoreApplication::exit(3);
            co_return;
        }
        co_await show(window, Selection::bucket(runner), QStringLiteral("Runner overview"));
    }

    say(problems == 0 ? QStringLiteral("finished") : QStringLiteral("finished with problems"));
    co_await trigger(QStringLiteral("quitAction"));
}

void startWalk()
{
    if (qEnvironmentVariableIsEmpty("VELMORA_WALK"))
        return;
    previousHandler = qInstallMessageHandler(watchMessages);
    // The first turn of the event loop: the application has made its window by then, or
    // makes it soon after.
    QTimer::singleShot(0, qApp, [] { core::detach(walk(), "walking the application"); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startWalk)
