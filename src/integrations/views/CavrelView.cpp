/*
 * Builds the page as three cards, for prerequisites, app and plugin, and redraws their contents
 * from the page's fields instead of editing widgets in place. refresh() reads the state on disk
 * into those fields and then calls render(), which sets the card titles and swaps in freshly made
 * content. Button presses lead to the operations, removals by way of a confirmation dialog; an
 * operation changes busy flags and results and calls render() again. So a changed field shows once
 * render() has run, and the cards must exist before the first refresh().
 */
#include "CavrelView.h"

#include "IntegrationCard.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "integrations/CavrelPlugin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <tuple>

namespace {

// A range of 0 to 0 puts QProgressBar in its busy mode, which moves without claiming a share of
// work done. Callers add one while the matching flag is set, and the next render() drops it with
// the old content.
QProgressBar* spinner(QWidget* parent, const QString& objectName)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    return bar;
}

// The widget owns the layout from here on. Margins are zero so that columns nested in a card add
// no inset of their own.
QVBoxLayout* column(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Members are initialised in the order the header declares them, so m_dependencies is filled
// before m_install and m_sleeper read from it; the parameter has been moved from by then.
// m_install is shared because running tasks keep a copy of it, which lets them finish after the
// page is gone. m_sleeper is a plain reference, so the sleeper must outlive the page.
CavrelView::CavrelView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_install(std::make_shared<CavrelSourceInstall>(m_dependencies.settings,
                                                      *m_dependencies.processes))
    , m_sleeper(*m_dependencies.sleeper)
{
    Q_ASSERT(m_dependencies.processes && m_dependencies.desktop && m_dependencies.sleeper);
    setObjectName(QStringLiteral("CavrelView"));
    setWindowTitle(QStringLiteral("Cavrel"));

    QVBoxLayout* layout = IntegrationStyle::scrolledColumn(this, 720);
    // The header and cards are made children of whichever widget the column's layout sits on, not
    // of the page itself, so that they belong to the widget that lays them out.
    QWidget* body = layout->parentWidget();

    auto* header = new QWidget(body);
    QVBoxLayout* headerLayout = column(header, 4);
    auto* title = new QLabel(QStringLiteral("Cavrel"), header);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(ViewStyle::scaledFont(2.0, QFont::Bold));
    headerLayout->addWidget(title);
    headerLayout->addWidget(IntegrationStyle::secondaryText(
        QStringLiteral("A free, open-source AI design tool. Deploy what you build there straight "
                       "to a Runner on this computer."),
        header));
    layout->addWidget(header);

    m_prereqCard = new IntegrationCard(QStringLiteral("Before step 1 — install what's missing"),
                                       IntegrationStyle::orange(), body);
    m_prereqCard->setObjectName(QStringLiteral("cavrelPrereqCard"));
    layout->addWidget(m_prereqCard);
    // Title and colour stay empty here, because render() picks them from the state that refresh()
    // reads.
    m_appCard = new IntegrationCard({}, {}, body);
    m_appCard->setObjectName(QStringLiteral("cavrelAppCard"));
    layout->addWidget(m_appCard);
    m_pluginCard = new IntegrationCard({}, {}, body);
    m_pluginCard->setObjectName(QStringLiteral("cavrelPluginCard"));
    layout->addWidget(m_pluginCard);
    // Takes up the spare height, so the cards stay together at the top of a tall page.
    layout->addStretch(1);

    // Comes last, because render() uses all three cards.
    refresh();
}

// Files can change while the page is hidden, for instance when a tool is installed from a
// terminal, so what was read earlier can't be relied on.
void CavrelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

// isInstalled() and needsRepair() get the same two readings, so their answers rest on one look at
// the disk. Busy flags, the install phase and the results are left alone, apart from a
// missing-tools failure, so a call in the middle of an operation doesn't lose its progress.
void CavrelView::refresh()
{
    m_missingPrereqs = m_install->missingPrerequisites();
    m_cloned = m_install->isCloned();
    const bool complete = m_install->isWorkingTreeComplete();
    m_installed = CavrelSourceInstall::isInstalled(m_cloned, complete);
    m_needsRepair = CavrelSourceInstall::needsRepair(m_cloned, complete);
    m_pluginLooksInstalled = m_install->isPluginInstalled();
    // The secret is asked for at each reading instead of being kept, so the check gets the one in
    // use now. With no function set, it gets a null string.
    m_credentialsLookConfigured = CavrelPlugin::ostrelCredentialsLookConfigured(
        m_dependencies.connectionFilePath,
        m_dependencies.currentSecret ? m_dependencies.currentSecret() : QString());
    // Which tools are missing is now the prerequisites card's to say, as it stands.
    if (m_appInstallResult && m_appInstallResult->missingTools)
        m_appInstallResult.reset();
    render();
}

// A rough position taken from the wording of the phase, not a measure of work done. The texts are
// matched as case-sensitive substrings of what the install task reports, so a phase reworded there
// falls through to the last value. A phase containing "Installing dependencies" gives 0.85; an
// empty one, as at the start, gives 0.1.
double CavrelView::installProgressFraction() const
{
    if (m_installPhase.contains(u"Installing dependencies"))
        return 0.85;
    if (m_installPhase.contains(u"Downloading Cavrel"))
        return 0.3;
    if (m_installPhase.contains(u"Restoring missing"))
        return 0.25;
    return 0.1;
}

// The slot follows the content now in the card. Being a QPointer, it turns null by itself if that
// widget is destroyed elsewhere, so old content is touched only while it exists. Once the old
// content has left the card, a search by object name finds just the new widgets, which reuse the
// same names.
void CavrelView::replaceContent(IntegrationCard* card, QPointer<QWidget>& slot, QWidget* content)
{
    if (slot) {
        // Out of the card now, deleted later: it may hold the button whose press led here.
        slot->hide();
        // Leaving the parent also takes the widget out of the card's layout. Nothing owns it after
        // this, hence the deletion asked for next.
        slot->setParent(nullptr);
        slot->deleteLater();
    }
    slot = content;
    card->content()->addWidget(content);
}

// Rebuilds all three contents whatever has changed, so callers need only set their fields first.
// Pointers to widgets inside the old contents must not be used after the call: those widgets are
// out of the page and waiting to be deleted.
void CavrelView::render()
{
    // Hides the whole card when no tool is missing. Its content is rebuilt even then, so the slot
    // is filled in both cases.
    m_prereqCard->setVisible(!m_missingPrereqs.isEmpty());
    replaceContent(m_prereqCard, m_prereqContent, makePrereqContent());

    // The third title, which has no colour, is left for when both flags are false.
    if (m_installed)
        m_appCard->setTitle(QStringLiteral("Step 1 — Installed"), IntegrationStyle::green());
    else if (m_needsRepair)
        m_appCard->setTitle(QStringLiteral("Step 1 — Finish install"), IntegrationStyle::orange());
    else
        m_appCard->setTitle(QStringLiteral("Step 1 — Install Cavrel"));
    replaceContent(m_appCard, m_appContent, makeAppContent());

    // Both are needed: a plugin without credentials, or credentials without a plugin, still shows
    // step 2 as work to do.
    if (m_pluginLooksInstalled && m_credentialsLookConfigured)
        m_pluginCard->setTitle(QStringLiteral("Step 2 — Ready to publish"),
                               IntegrationStyle::green());
    else
        m_pluginCard->setTitle(QStringLiteral("Step 2 — Install plugin & connect"));
    replaceContent(m_pluginCard, m_pluginContent, makePluginContent());
}

// Null means there is nothing to show, and callers test for it before adding to a layout. A
// success may carry its own text, which wins over successText: {true, ""} with "Restarted." shows
// "Restarted.", while {true, "2 checks passed"} shows that text. A failure shows its own text
// alone, so callers that show only failures pass an empty successText.
QWidget* CavrelView::resultLabel(const std::optional<Result>& result, const QString& successText,
                                 const QString& objectName, QWidget* parent)
{
    if (!result)
        return nullptr;
    QWidget* label =
        result->succeeded
            ? IntegrationStyle::iconLabel(QStringLiteral("checkmark.circle.fill"),
                                          result->text.isEmpty() ? successText : result->text,
                                          IntegrationStyle::green(), font(), parent)
            : IntegrationStyle::iconLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                          result->text, ViewStyle::failureRed(), font(), parent);
    label->setObjectName(objectName);
    return label;
}

// Cloning is what needs a repository, so a copy already on disk silences the notice even in a
// build that names none. Returns null when there is nothing to say.
QWidget* CavrelView::makeNoRepositoryNotice(QWidget* parent)
{
    if (m_cloned || m_install->namesRepository())
        return nullptr;
    QWidget* notice = IntegrationStyle::iconLabel(
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("This build of Velmora names no Cavrel repository, so it cannot install "
                       "Cavrel."),
        IntegrationStyle::orange(), font(), parent);
    notice->setObjectName(QStringLiteral("cavrelNoRepository"));
    return notice;
}

QWidget* CavrelView::makePrereqContent()
{
    auto* content = new QWidget(m_prereqCard);
    QVBoxLayout* layout = column(content, 10);
    // With nothing missing this card is hidden and the notice is left to makeAppContent(); the
    // test here and its opposite there keep it from being made in both cards.
    if (!m_missingPrereqs.isEmpty())
        if (QWidget* notice = makeNoRepositoryNotice(content))
            layout->addWidget(notice);
    layout->addWidget(IntegrationStyle::secondaryText(
        QStringLiteral("Cavrel's source install needs these on this computer first. Paste each "
                       "command in a terminal, then Check again."),
        content));
    // The const view keeps the loop from detaching the list, which would copy it if it is shared.
    for (const QString& tool : std::as_const(m_missingPrereqs)) {
        auto* row = new QWidget(content);
        // The tool's name tells the rows apart, since the parts inside are called "command" and
        // "copy" in each of them. A tool named git gives a row called cavrelPrereq-git.
        row->setObjectName(u"cavrelPrereq-" + tool);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        QLabel* command =
            IntegrationStyle::commandBox(CavrelSourceInstall::installCommand(tool), 10, row);
        command->setObjectName(QStringLiteral("command"));
        rowLayout->addWidget(command, 1);
        // An empty optional equals no string, so the rows read "Copy" until something is copied.
        // The field holds a single name, so copying a second command moves the mark to its row.
        const bool copied = m_copiedPrereq == tool;
        QPushButton* copy = IntegrationStyle::button(
            copied ? QStringLiteral("Copied!") : QStringLiteral("Copy"),
            copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), row);
        copy->setObjectName(QStringLiteral("copy"));
        IntegrationStyle::makeProminent(copy);
        // The tool is captured by value because the press comes after the loop, and its reference
        // into the list, have ended.
        connect(copy, &QPushButton::clicked, this, [this, tool] { copyCommand(tool); });
        rowLayout->addWidget(copy, 0, Qt::AlignTop);
        layout->addWidget(row);
    }
    QPushButton* again = new QPushButton(QStringLiteral("Check again"), content);
    again->setObjectName(QStringLiteral("cavrelCheckAgain"));
    // refresh() rebuilds this card too, so the button is replaced while its own press is still
    // being handled; the delayed deletion in replaceContent() allows for that.
    connect(again, &QPushButton::clicked, this, &CavrelView::refresh);
    layout->addWidget(again, 0, Qt::AlignLeft);
    return content;
}

// The bar keeps no state of its own. Each render() during an install makes a new one from
// m_installPhase, so it jumps from step to step as phases are reported.
QWidget* CavrelView::makeInstallProgress(QWidget* parent)
{
    auto* progress = new QWidget(parent);
    progress->setObjectName(QStringLiteral("cavrelInstallProgress"));
    progress->setMaximumWidth(320);
    QVBoxLayout* layout = column(progress, 6);
    auto* bar = new QProgressBar(progress);
    bar->setRange(0, 1000);
    // The fraction becomes a whole number out of 1000: 0.85 gives 850, and the starting 0.1 gives
    // 100.
    bar->setValue(int(installProgressFraction() * 1000));
    bar->setTextVisible(false);
    layout->addWidget(bar);
    QLabel* phase = ViewStyle::makeCaption(
        m_installPhase.isEmpty() ? QStringLiteral("Installing…") : m_installPhase, progress);
    phase->setObjectName(QStringLiteral("phase"));
    layout->addWidget(phase);
    return progress;
}

// An installed copy returns early with its open, restart and remove row. Repair and first install
// differ in their opening text, then share the install button, progress bar and results below it.
QWidget* CavrelView::makeAppContent()
{
    auto* content = new QWidget(m_appCard);
    QVBoxLayout* layout = column(content, m_installed ? 8 : 10);
    // Both helpers capture by reference, which holds because they are called only before this
    // method returns. The click handler inside removeButton outlives the call, so it captures just
    // the page.
    auto addResult = [&](const std::optional<Result>& result, const QString& text,
                         const QString& name) {
        if (QWidget* label = resultLabel(result, text, name, content))
            layout->addWidget(label);
    };
    auto removeButton = [&] {
        QPushButton* remove = new QPushButton(QStringLiteral("Remove Cavrel"), content);
        remove->setObjectName(QStringLiteral("cavrelRemoveApp"));
        IntegrationStyle::makeDestructive(remove);
        remove->setEnabled(!m_removingApp);
        connect(remove, &QPushButton::clicked, this, [this] {
            confirm(m_confirmRemoveApp, QStringLiteral("Remove Cavrel?"),
                    QStringLiteral("Stops it and moves the installed copy to the Trash. You can "
                                   "restore it from there, or install it again."),
                    QStringLiteral("Move to Trash"), QStringLiteral("cavrelConfirmRemoveApp"),
                    &CavrelView::removeApp);
        });
        return remove;
    };

    if (m_installed) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"),
                                      IntegrationStyle::green(), 16, content));
        row->addWidget(new QLabel(QStringLiteral("Cavrel is installed."), content));
        row->addStretch(1);
        QPushButton* open = new QPushButton(QStringLiteral("Open Cavrel"), content);
        open->setObjectName(QStringLiteral("cavrelOpen"));
        // launch() sets the flag before it renders, so the button comes back disabled and a second
        // press can't start another task. The other busy flags work the same way.
        open->setEnabled(!m_launching);
        connect(open, &QPushButton::clicked, this, &CavrelView::launch);
        row->addWidget(open);
        if (m_launching)
            row->addWidget(spinner(content, QStringLiteral("cavrelLaunching")));
        QPushButton* restartButton = new QPushButton(QStringLiteral("Restart"), content);
        restartButton->setObjectName(QStringLiteral("cavrelRestart"));
        restartButton->setEnabled(!m_restarting);
        connect(restartButton, &QPushButton::clicked, this, &CavrelView::restart);
        row->addWidget(restartButton);
        if (m_restarting)
            row->addWidget(spinner(content, QStringLiteral("cavrelRestarting")));
        row->addWidget(removeButton());
        layout->addLayout(row);
        addResult(m_restartResult, QStringLiteral("Restarted."),
                  QStringLiteral("cavrelRestartResult"));
        // A failed start from "Open Cavrel" shows here, where its button is.
        if (m_appInstallResult && !m_appInstallResult->succeeded)
            addResult(m_appInstallResult, {}, QStringLiteral("cavrelAppResult"));
        // A successful removal leaves no installed copy, so its message belongs to the branch
        // further down; only a failure is told here.
        if (m_removeAppResult && !m_removeAppResult->succeeded)
            addResult(m_removeAppResult, {}, QStringLiteral("cavrelRemoveAppResult"));
        return content;
    }

    if (m_needsRepair) {
        layout->addWidget(IntegrationStyle::iconLabel(
            QStringLiteral("exclamationmark.triangle.fill"),
            QStringLiteral("The download didn't finish — Cavrel's files are incomplete, so it "
                           "can't build or start yet."),
            IntegrationStyle::orange(), font(), content));
        layout->addWidget(IntegrationStyle::secondaryText(
            QStringLiteral("Repair re-checks out the missing files from the copy already on this "
                           "computer and installs dependencies — no full re-download."),
            content));
    } else {
        // Said first on the page: in the prerequisites card while it shows, else here.
        if (m_missingPrereqs.isEmpty())
            if (QWidget* notice = makeNoRepositoryNotice(content))
                layout->addWidget(notice);
        layout->addWidget(IntegrationStyle::secondaryText(
            QStringLiteral("Installs Cavrel from source (git clone + pnpm install) and starts it "
                           "locally — no installer to download, nothing to copy by hand. Needs "
                           "git, Node, and pnpm already on this computer."),
            content));
    }
    auto* row = new QHBoxLayout;
    // One handler serves both labels. The install task reads again from the disk whether the copy
    // is cloned and complete, and passes both answers on to install().
    QPushButton* install = new QPushButton(
        m_needsRepair ? QStringLiteral("Repair install") : QStringLiteral("Install Cavrel"),
        content);
    install->setObjectName(QStringLiteral("cavrelInstall"));
    IntegrationStyle::makeProminent(install);
    install->setEnabled(!m_installingApp);
    connect(install, &QPushButton::clicked, this, &CavrelView::installAndLaunch);
    row->addWidget(install);
    // An unfinished copy can be removed instead of repaired. The first-install state gets no such
    // button.
    if (m_needsRepair)
        row->addWidget(removeButton());
    row->addStretch(1);
    layout->addLayout(row);
    if (m_installingApp)
        layout->addWidget(makeInstallProgress(content));
    addResult(m_appInstallResult,
              m_needsRepair ? QStringLiteral("Repaired and running.")
                            : QStringLiteral("Installed and running."),
              QStringLiteral("cavrelAppResult"));
    // A removal's outcome: the step is back to its first state once the copy is gone.
    addResult(m_removeAppResult, QStringLiteral("Moved to the Trash."),
              QStringLiteral("cavrelRemoveAppResult"));
    return content;
}

// The status line appears once the plugin is there: green with credentials, orange without. With
// credentials but no plugin there is no status line, and the button still offers to install.
QWidget* CavrelView::makePluginContent()
{
    auto* content = new QWidget(m_pluginCard);
    QVBoxLayout* layout = column(content, 10);
    layout->addWidget(IntegrationStyle::secondaryText(
        QStringLiteral("Installs the Velmora deploy plugin into Cavrel — adds \"Deploy to "
                       "Ostrel\" alongside its built-in Vercel/Cloudflare options — and connects "
                       "it to this computer's Tarnwick automatically. No copying a URL or key by "
                       "hand."),
        content));
    const bool ready = m_pluginLooksInstalled && m_credentialsLookConfigured;
    if (m_pluginLooksInstalled) {
        QWidget* status =
            ready ? IntegrationStyle::iconLabel(
                        QStringLiteral("checkmark.circle.fill"),
                        QStringLiteral("Plugin installed and connected — publish straight from "
                                       "Cavrel."),
                        IntegrationStyle::green(), font(), content)
                  : IntegrationStyle::iconLabel(QStringLiteral("exclamationmark.circle"),
                                                QStringLiteral("Plugin installed, not yet "
                                                               "connected."),
                                                IntegrationStyle::orange(), font(), content);
        status->setObjectName(QStringLiteral("cavrelPluginStatus"));
        layout->addWidget(status);
    }
    auto* row = new QHBoxLayout;
    // Two ampersands show as one on the button; a single one would be taken as the mark of a
    // shortcut key.
    QPushButton* install = new QPushButton(ready ? QStringLiteral("Reinstall && reconnect")
                                                 : QStringLiteral("Install plugin && connect"),
                                           content);
    install->setObjectName(QStringLiteral("cavrelInstallPlugin"));
    IntegrationStyle::makeProminent(install);
    // The plugin goes into the copy from step 1, so that step has to be finished first; the hint
    // below the row says so while the button is disabled.
    install->setEnabled(!m_installingPlugin && m_installed);
    connect(install, &QPushButton::clicked, this, &CavrelView::installPlugin);
    row->addWidget(install);
    if (m_pluginLooksInstalled) {
        QPushButton* verify = new QPushButton(QStringLiteral("Verify install"), content);
        verify->setObjectName(QStringLiteral("cavrelVerifyPlugin"));
        verify->setEnabled(!m_verifying && m_installed);
        connect(verify, &QPushButton::clicked, this, &CavrelView::verifyInstall);
        row->addWidget(verify);
        QPushButton* remove = new QPushButton(QStringLiteral("Remove plugin"), content);
        remove->setObjectName(QStringLiteral("cavrelRemovePlugin"));
        IntegrationStyle::makeDestructive(remove);
        remove->setEnabled(!m_removingPlugin);
        connect(remove, &QPushButton::clicked, this, [this] {
            confirm(m_confirmRemovePlugin, QStringLiteral("Remove the Velmora deploy plugin?"),
                    QStringLiteral("Uninstalls it from Cavrel's plugin registry. Reinstall "
                                   "anytime from step 2."),
                    QStringLiteral("Remove Plugin"), QStringLiteral("cavrelConfirmRemovePlugin"),
                    &CavrelView::removePlugin);
        });
        row->addWidget(remove);
    }
    // One spinner serves the three operations, so two running together still show a single one.
    if (m_installingPlugin || m_verifying || m_removingPlugin)
        row->addWidget(spinner(content, QStringLiteral("cavrelPluginBusy")));
    row->addStretch(1);
    layout->addLayout(row);
    if (!m_installed) {
        QLabel* hint = ViewStyle::makeCaption(m_needsRepair
                                                  ? QStringLiteral("Repair the install in step 1 first.")
                                                  : QStringLiteral("Finish step 1 first."),
                                              content);
        hint->setObjectName(QStringLiteral("cavrelPluginHint"));
        layout->addWidget(hint);
    }
    // The tuples hold pointers, so the results are not copied, and having the same type in each
    // entry is what lets the braces form one list to loop over. Any results still held appear one
    // below the other: install, verification, removal.
    for (auto [result, text, name] :
         {std::tuple{&m_pluginResult, QStringLiteral("Plugin installed and connected."),
                     QStringLiteral("cavrelPluginResult")},
          std::tuple{&m_verifyResult, QStringLiteral("Verified — no issues found."),
                     QStringLiteral("cavrelVerifyResult")},
          std::tuple{&m_removePluginResult, QStringLiteral("Plugin removed."),
                     QStringLiteral("cavrelRemovePluginResult")}})
        if (QWidget* label = resultLabel(*result, text, name, content))
            layout->addWidget(label);
    return content;
}

// The dialog is made on the first call and reused afterwards, so its texts and its action stay
// those of that call; each dialog field therefore belongs to one question. It is a child of the
// page and not of a card's content, which lets it stay open while render() replaces the button
// that asked for it.
void CavrelView::confirm(QPointer<QMessageBox>& dialog, const QString& title,
                         const QString& message, const QString& action,
                         const QString& objectName, void (CavrelView::*run)())
{
    if (!dialog) {
        dialog = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
        dialog->setObjectName(objectName);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setInformativeText(message);
        QPushButton* go = dialog->addButton(action, QMessageBox::DestructiveRole);
        go->setObjectName(QStringLiteral("confirm"));
        QPushButton* cancel = dialog->addButton(QMessageBox::Cancel);
        // Enter then cancels, so the removal takes a deliberate press of the other button.
        dialog->setDefaultButton(cancel);
        // Connected once, together with making the dialog. Connecting at each call would run the
        // operation several times for one press after the dialog had been reopened.
        connect(go, &QPushButton::clicked, this, run);
    }
    // Returns at once without waiting for an answer; the operation starts later, from the button's
    // own signal.
    dialog->open();
}
