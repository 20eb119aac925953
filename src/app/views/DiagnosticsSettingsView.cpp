/*
 * Builds the settings pane for crash reports, saved diagnostics, the uninstaller script and the
 * full reset, and carries out its buttons. Saving and showing the uninstaller both end in
 * reveal(), which asks the desktop to show the file and, if no file manager answers, uncovers a
 * notice with the path. Reveal and reset run as detached coroutines that can outlast the pane, so
 * they check a QPointer before touching its widgets. The work itself comes from the Dependencies
 * given to the constructor.
 */
#include "DiagnosticsSettingsView.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include "app/CrashReporter.h"
#include "app/UninstallCommand.h"
#include "core/Detach.h"
#include "platform/Desktop.h"
#include "platform/Preferences.h"

#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shared by the failure status and the reset button's icon and text.
const QColor failureRed(255, 59, 48);

QLabel* help(const QString& text, const QString& name, QWidget* parent)
{
    QLabel* label = ViewStyle::makeCaption(text, parent);
    label->setObjectName(name);
    return label;
}

// Where a file is, for when no file manager answered a reveal: the path, selectable, and Copy.
// Hidden until then.
QWidget* pathNotice(const QString& name, QWidget* parent)
{
    // The notice carries the file's path in its "path" property, which reveal() sets and Copy
    // reads. The label cannot serve for that: its text has a sentence in front and invisible break
    // characters inside the path.
    auto* notice = new QWidget(parent);
    notice->setObjectName(name);
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* path = ViewStyle::makeCaption(QString(), notice);
    path->setObjectName(QStringLiteral("revealedPath"));
    // Plain text, so that a path containing "<" or "&" is shown as it is and not read as markup.
    path->setTextFormat(Qt::PlainText);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(path, 1);
    auto* copy = new QPushButton(QStringLiteral("Copy"), notice);
    copy->setObjectName(QStringLiteral("copyRevealedPathButton"));
    QObject::connect(copy, &QPushButton::clicked, notice, [notice] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(notice->property("path").toString());
    });
    row->addWidget(copy, 0, Qt::AlignTop);
    notice->hide();
    return notice;
}

} // namespace

DiagnosticsSettingsView::DiagnosticsSettingsView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
{
    // Only these two are required throughout; writeReport, runDestructiveResetFlow and relaunch
    // may be empty and are tested where they are used.
    Q_ASSERT(m_dependencies.preferences && m_dependencies.desktop);
    setObjectName(QStringLiteral("DiagnosticsSettingsView"));
    // event() relies on this fixed width to work out the height of the wrapped texts.
    setFixedWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    // Diagnostics.
    layout->addWidget(ViewStyle::makeSectionHeader(QStringLiteral("Diagnostics"), this));
    m_toggle =
        new QCheckBox(QStringLiteral("Send crash && error reports"), this); // "&&" shows one "&"
    m_toggle->setObjectName(QStringLiteral("crashReportingToggle"));
    // Set before the signal is connected, so that showing the stored value does not write it back.
    m_toggle->setChecked(app::CrashReporter::userEnabled(*m_dependencies.preferences));
    // Stored at once; the crash-reporting client reads it at the next launch.
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        app::CrashReporter::enabledSetting().write(*m_dependencies.preferences, on);
    });
    layout->addWidget(m_toggle);
    layout->addWidget(help(
        QStringLiteral(
            "Helps fix crashes you hit. Reports are stripped of all personal data before they "
            "leave your computer \u2014 no account info, Apple identity, tokens, email addresses, "
            "mailbox passwords, file contents, or full paths are ever sent. Takes effect on the "
            "next launch."),
        QStringLiteral("crashReportingHelp"), this));
    auto* save = new QPushButton(QStringLiteral("Save diagnostics\u2026"), this);
    save->setObjectName(QStringLiteral("saveDiagnosticsButton"));
    connect(save, &QPushButton::clicked, this, &DiagnosticsSettingsView::saveDiagnostics);
    layout->addWidget(save, 0, Qt::AlignLeft);
    m_statusLabel = help(QString(), QStringLiteral("diagnosticsStatus"), this);
    // Takes no room until setStatus() first shows it.
    m_statusLabel->hide();
    layout->addWidget(m_statusLabel);
    m_savedPathNotice = pathNotice(QStringLiteral("savedPathNotice"), this);
    layout->addWidget(m_savedPathNotice);
    layout->addWidget(help(
        QStringLiteral(
            "Writes one Velmora-diagnostics-\u2026.txt to your Desktop \u2014 setup log, guest "
            "console, install state, disk, and app version \u2014 to hand over if setup or a "
            "reinstall fails. It contains no passwords or keys."),
        QStringLiteral("saveDiagnosticsHelp"), this));

    // Reset.
    layout->addSpacing(12);
    layout->addWidget(ViewStyle::makeSectionHeader(QStringLiteral("Reset"), this));
    auto* reset = new QPushButton(QStringLiteral("Reset Velmora\u2026"), this);
    reset->setObjectName(QStringLiteral("resetButton"));
    reset->setIcon(SymbolView::icon(QStringLiteral("arrow.counterclockwise"), failureRed));
    // A copy of the button's own palette with one role changed, so the rest of its look stays as
    // it was.
    QPalette destructive = reset->palette();
    destructive.setColor(QPalette::ButtonText, failureRed);
    reset->setPalette(destructive);
    connect(reset, &QPushButton::clicked, this, &DiagnosticsSettingsView::reset);
    layout->addWidget(reset, 0, Qt::AlignLeft);
    layout->addWidget(help(
        QStringLiteral(
            "Uninstall-and-start-over: wipes the downloaded runtime and everything local so setup "
            "runs fresh, with the option to also permanently delete your Velmora account. Use "
            "this if setup got stuck or you want a clean install. Tip: holding Alt while opening "
            "Velmora offers this same reset before anything starts."),
        QStringLiteral("resetHelp"), this));
    auto* uninstaller = new QPushButton(QStringLiteral("Show uninstaller\u2026"), this);
    uninstaller->setObjectName(QStringLiteral("showUninstallerButton"));
    connect(uninstaller, &QPushButton::clicked, this, &DiagnosticsSettingsView::showUninstaller);
    layout->addWidget(uninstaller, 0, Qt::AlignLeft);
    m_uninstallerPathNotice = pathNotice(QStringLiteral("uninstallerPathNotice"), this);
    layout->addWidget(m_uninstallerPathNotice);
    layout->addWidget(help(
        QStringLiteral(
            "Reveals \u201cUninstall Velmora.command\u201d, a script that removes Velmora "
            "completely \u2014 the app included; run it in a terminal. It lives outside the app, "
            "so it still works after you delete the app."),
        QStringLiteral("uninstallerHelp"), this));
    // Takes up spare height, keeping the rows together at the top.
    layout->addStretch(1);
}

void DiagnosticsSettingsView::saveDiagnostics()
{
    // A missing writer counts as a failed save.
    const std::optional<QString> path =
        m_dependencies.writeReport ? m_dependencies.writeReport() : std::nullopt;
    // Hidden before the outcome is looked at: after a failed save, the path of an earlier report
    // must not stay beside the failure text.
    m_savedPathNotice->hide();
    if (!path) {
        setStatus(QString::fromUtf8(saveFailedText));
        return;
    }
    // The text must begin with "Saved", since setStatus() picks the colour by that word.
    setStatus(u"Saved " + QFileInfo(*path).fileName());
    reveal(*path, m_savedPathNotice);
}

void DiagnosticsSettingsView::showUninstaller()
{
    // When install() gives no path, the place where the script belongs is revealed instead, so the
    // user still learns where to look.
    const QString path =
        app::UninstallCommand::install(m_dependencies.applicationSupport)
            .value_or(app::UninstallCommand::destination(m_dependencies.applicationSupport));
    reveal(path, m_uninstallerPathNotice);
}

// Returns at once; the notice appears later, and only if the desktop reports that nobody answered.
// `notice` must come from pathNotice(), whose property and label are filled in here.
void DiagnosticsSettingsView::reveal(const QString& path, QWidget* notice)
{
    // A notice left from an earlier attempt goes away while this one is under way.
    notice->hide();
    const QPointer<QWidget> shown(notice);
    // The coroutine takes its values as parameters, not captures: parameters are copied into its
    // frame, while the lambda object is gone once this statement ends and captures would go with
    // it. The desktop is passed as a plain pointer and so must outlive the call.
    core::detach(
        [](platform::Desktop* desktop, QString file, QPointer<QWidget> target) -> QCoro::Task<> {
            const bool answered = co_await desktop->revealInFileManagerReported(file);
            if (!target || answered)
                co_return;
            // Copy gets the path unchanged, while the label shows it with a zero-width space after
            // each slash: "/tmp/a.txt" gains two invisible characters that would spoil a pasted
            // path.
            target->setProperty("path", file);
            target->findChild<QLabel*>(QStringLiteral("revealedPath"))
                ->setText(u"No file manager answered. The file is at " +
                          // A break may come after each slash: a long path wraps, never clips.
                          QString(file).replace(u'/', QStringLiteral("/\u200b")));
            target->show();
        }(m_dependencies.desktop, path, shown),
        "reveal a file");
}

void DiagnosticsSettingsView::reset()
{
    // One reset at a time: further clicks do nothing until runReset() clears the flag.
    if (!m_dependencies.runDestructiveResetFlow || m_resetOpen)
        return;
    core::detach(runReset(), "the reset from the settings");
}

// Runs the reset flow and relaunches the application if the flow ends armed. The task starts
// running when called, so m_resetOpen is set before reset() returns and a quick second click finds
// it.
QCoro::Task<void> DiagnosticsSettingsView::runReset()
{
    // The pane may be closed while the flow waits; after the co_await its members are reached only
    // through this pointer.
    QPointer self(this);
    m_resetOpen = true;
    // The flow and the relaunch are the application's: copied, they outlive this pane.
    const auto relaunch = m_dependencies.relaunch;
    auto flow = m_dependencies.runDestructiveResetFlow(app::LaunchReset::settingsPromptCopy());
    const bool armed = co_await std::move(flow);
    if (self)
        self->m_resetOpen = false;
    // Uses the local copy, not the member, so an armed reset relaunches even when the pane is
    // gone.
    if (armed && relaunch)
        relaunch();
}

// Raises the minimum height whenever the layout reports a change, for example when the status line
// or a path notice appears.
bool DiagnosticsSettingsView::event(QEvent* event)
{
    // The width is fixed, so the height the wrapped texts need at it is known: never less, or
    // the help texts are squeezed when the status line shows up in a window that keeps its
    // height (a window's layout does not ask its texts' height for a width).
    if (event->type() == QEvent::LayoutRequest && layout())
        setMinimumHeight(layout()->totalHeightForWidth(width()));
    // The event is passed on in every case; the height is set in addition to the usual handling.
    return QWidget::event(event);
}

// Shows a status under the save button, coloured by its first word: "Saved report.txt" gets the
// quiet secondary colour, and text that does not start with "Saved" gets failureRed.
void DiagnosticsSettingsView::setStatus(const QString& status)
{
    m_status = status;
    m_statusLabel->setText(status);
    ViewStyle::setTextColor(m_statusLabel, status.startsWith(u"Saved")
                                               ? ViewStyle::secondaryColor(palette())
                                               : failureRed);
    m_statusLabel->show();
}
