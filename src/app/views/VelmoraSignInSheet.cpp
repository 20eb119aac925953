/*
 * Builds one of two pages, chosen at construction: signing in with Apple through the browser, or
 * naming the project. An error line, the quit group and the version stand under both. The model's
 * change signals lead to refresh(), which reads the model's state afresh, updates the page through
 * refreshNaming() and fits the window. Widgets of the page that was not built stay null, so the
 * shared methods test for them. The user's acts leave through m_actions or the model, while the
 * outcome of the web sign-in enters through handleWebCallback() and touches only the model.
 */
#include "VelmoraSignInSheet.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include "account-model/VelmoraModel.h"
#include "account-ui/ProjectNaming.h"
#include "app/CrashReporter.h"
#include "core/Detach.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The error Sign in with Apple's web flow returns when the user cancels. handleWebCallback()
// compares against it to stay silent, since a cancelled sign-in is not a failure to report.
const QString cancelledByUser = QStringLiteral("user_cancelled_authorize");

QProgressBar* makeSpinner(QWidget* parent)
{
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0); // busy: no amount
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    return spinner;
}

QFont sized(QFont font, int pointSize, QFont::Weight weight)
{
    font.setPointSize(pointSize);
    font.setWeight(weight);
    return font;
}

// Awaits the naming step's submission; the sheet may be gone by then, the model is not.
QCoro::Task<void> complete(QPointer<VelmoraModel> model, QString project, bool connect)
{
    if (!model)
        co_return;
    auto completion = model->completeSignIn(std::move(project), connect);
    co_await std::move(completion);
}

} // namespace

VelmoraSignInSheet::VelmoraSignInSheet(VelmoraModel& model, bool hostingReady, VelmoraGateStep step,
                                       Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_hostingReady(hostingReady)
    , m_step(step)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("VelmoraSignInSheet"));
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(18);

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    // A rounded square of pale blue with the link symbol on it.
    auto* icon = new QWidget(this);
    icon->setObjectName(QStringLiteral("signInIcon"));
    icon->setFixedSize(68, 68);
    icon->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the background and the rounded corners do not spread
    // to the symbol inside it.
    icon->setStyleSheet(
        QStringLiteral("#signInIcon { background: rgba(0, 122, 255, 36); border-radius: 18px; }"));
    auto* iconLayout = new QVBoxLayout(icon);
    iconLayout->addWidget(new SymbolView(QStringLiteral("link"), ViewStyle::blue(), 34, icon), 0,
                          Qt::AlignCenter);
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setFont(sized(font(), 17, QFont::Bold));
    heading->setAlignment(Qt::AlignHCenter);
    header->addWidget(heading);
    QLabel* line = ViewStyle::makeCaption(subtitle, this);
    line->setAlignment(Qt::AlignHCenter);
    header->addWidget(line);
    layout->addLayout(header);

    // The page is made once, here: no later call swaps it, so going from signing in to naming
    // takes a new sheet.
    layout->addWidget(step == VelmoraGateStep::nameProject ? makeProjectStep() : makeSignInStep());

    m_errorLine = new QLabel(this);
    m_errorLine->setObjectName(QStringLiteral("errorLine"));
    m_errorLine->setFont(ViewStyle::captionFont());
    m_errorLine->setWordWrap(true);
    m_errorLine->setAlignment(Qt::AlignHCenter);
    // An error can carry text that came from outside the application, so it is shown literally and
    // never read as markup.
    m_errorLine->setTextFormat(Qt::PlainText);
    ViewStyle::setTextColor(m_errorLine, QColor(Qt::red));
    layout->addWidget(m_errorLine);

    layout->addWidget(makeQuitGroup());

    const app::BuildInfo build = app::BuildInfo::current();
    auto* version = new QLabel(appVersionLabel(build.shortVersion, build.version), this);
    version->setObjectName(QStringLiteral("appVersionLabel"));
    version->setFont(ViewStyle::captionFont());
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    version->setAlignment(Qt::AlignHCenter);
    ViewStyle::setTextColor(version, ViewStyle::tertiaryColor(palette()));
    layout->addWidget(version);

    // The loop works because the four signals share one member-pointer type. Each leads to a full
    // refresh, so it does not matter in which order the model emits them.
    for (auto signal : {&VelmoraModel::stageChanged, &VelmoraModel::busyChanged,
                        &VelmoraModel::lastErrorChanged, &VelmoraModel::lastProjectNameChanged})
        QObject::connect(&m_model, signal, this, &VelmoraSignInSheet::refresh);
    // Comes last because it uses the error line and the widgets of the page built above, and sizes
    // the window around all of them.
    refresh();
}

QWidget* VelmoraSignInSheet::makeSignInStep()
{
    // Linux offers no platform Sign in with Apple (AppleSignInCapability): always the web way.
    m_signInButton = new QPushButton(QStringLiteral("Continue with Apple"), this);
    m_signInButton->setObjectName(QStringLiteral("continueWithAppleButton"));
    m_signInButton->setFixedSize(300, 46);
    m_signInButton->setFont(sized(font(), 11, QFont::Medium));
    m_signInButton->setIcon(SymbolView::icon(QStringLiteral("applelogo"), Qt::white, 36));
    m_signInButton->setIconSize(QSize(18, 18));
    m_signInButton->setToolTip(
        QStringLiteral("Sign in with your Apple account in a secure browser window."));
    // A style sheet replaces the native look, disabled state included, so that state needs its own
    // colours to be seen while the model is busy.
    m_signInButton->setStyleSheet(
        QStringLiteral("QPushButton { background: black; color: white; border-radius: 8px; }"
                       "QPushButton:disabled { background: #555; color: #ccc; }"));
    QObject::connect(m_signInButton, &QPushButton::clicked, this,
                     &VelmoraSignInSheet::startWebSignIn);
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(m_signInButton, 0, Qt::AlignHCenter);

    // When the browser cannot be opened: the sentence, and the start page to open by hand.
    m_browserFailureBox = new QWidget(holder);
    m_browserFailureBox->setObjectName(QStringLiteral("browserFailureBox"));
    auto* box = new QVBoxLayout(m_browserFailureBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(6);
    auto* failure = new QLabel(browserFailure, m_browserFailureBox);
    failure->setObjectName(QStringLiteral("browserFailureLine"));
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    failure->setAlignment(Qt::AlignHCenter);
    failure->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(failure, QColor(Qt::red));
    // The sheet's width is fixed: each wrapped text's height at that width is its minimum.
    const int textWidth = 420 - 2 * 28;
    // The width is 420 less two margins of 28, so 364. It must follow the constructor's fixed
    // width and margins, or the reserved height no longer fits the wrapped lines.
    failure->setMinimumHeight(failure->heightForWidth(textWidth));
    box->addWidget(failure);
    QLabel* hint = ViewStyle::makeCaption(browserFailureHint, m_browserFailureBox);
    hint->setWordWrap(true);
    hint->setMinimumHeight(hint->heightForWidth(textWidth));
    box->addWidget(hint);
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(6);
    m_startPageLine = new QLabel(m_browserFailureBox);
    m_startPageLine->setObjectName(QStringLiteral("startPageLine"));
    m_startPageLine->setTextFormat(Qt::PlainText);
    m_startPageLine->setWordWrap(true);
    m_startPageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_startPageLine->setFont(ViewStyle::captionFont());
    // A long address breaks anywhere rather than widening the sheet, and takes the height its
    // lines need at the width it gets.
    QSizePolicy addressPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addressPolicy.setHeightForWidth(true);
    m_startPageLine->setSizePolicy(addressPolicy);
    addressRow->addWidget(m_startPageLine, 1);
    auto* copy = new QPushButton(QStringLiteral("Copy"), m_browserFailureBox);
    copy->setObjectName(QStringLiteral("copyStartPageButton"));
    // Copies the address kept as a property, not the label's text: showBrowserFailure() puts
    // invisible break characters into the text, and they would spoil a pasted address.
    QObject::connect(copy, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(m_startPageLine->property("address").toString());
    });
    addressRow->addWidget(copy, 0, Qt::AlignTop);
    box->addLayout(addressRow);
    // Stays hidden until showBrowserFailure() has an address to put in it; startWebSignIn() hides
    // it again at every new try.
    m_browserFailureBox->hide();
    column->addWidget(m_browserFailureBox);
    return holder;
}

QWidget* VelmoraSignInSheet::makeProjectStep()
{
    m_projectPages = new QWidget(this);
    m_projectPages->setObjectName(QStringLiteral("projectStep"));
    auto* pages = new QVBoxLayout(m_projectPages);
    pages->setContentsMargins(0, 0, 0, 0);

    // The naming form.
    auto* form = new QWidget(m_projectPages);
    form->setObjectName(QStringLiteral("nameYourProject"));
    form->setFixedWidth(340);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    auto* signedIn = new QHBoxLayout;
    signedIn->setSpacing(4);
    signedIn->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"),
                                       ViewStyle::secondaryColor(palette()), 12, form));
    signedIn->addWidget(ViewStyle::makeCaption(QStringLiteral("Signed in with Apple"), form), 1);
    formLayout->addLayout(signedIn);
    formLayout->addSpacing(18);
    auto* heading = new QLabel(QStringLiteral("Name your project"), form);
    heading->setObjectName(QStringLiteral("nameYourProjectHeading"));
    heading->setFont(sized(font(), 17, QFont::Bold));
    formLayout->addWidget(heading);
    formLayout->addSpacing(4);
    QLabel* explanation = ViewStyle::makeCaption(
        QStringLiteral("This becomes your public URL — where the world reaches the Runners on "
                       "this computer. You can rename it later."),
        form);
    // The form's width is fixed: the wrapped text's height at that width is its minimum.
    explanation->setMinimumHeight(explanation->heightForWidth(340));
    formLayout->addWidget(explanation);
    formLayout->addSpacing(18);
    m_projectField = new QLineEdit(form);
    m_projectField->setObjectName(QStringLiteral("projectNameField"));
    m_projectField->setPlaceholderText(QStringLiteral("my-app"));
    m_projectField->setFont(sized(font(), 16, QFont::DemiBold));
    m_projectField->setTextMargins(14, 12, 14, 12);
    // Never squeezed below its text when the step's pages change.
    // (the text, its margins, the 2-point border and some air).
    m_projectField->setFixedHeight(QFontMetrics(m_projectField->font()).height() + 36);
    // Runs for typed text and for the name refresh() fills in, so the hint, the border and the
    // claim button follow both.
    QObject::connect(m_projectField, &QLineEdit::textChanged, this,
                     &VelmoraSignInSheet::refreshNaming);
    // Return obeys the same rule as the button: with an invalid name, a busy model or hosting not
    // ready it does nothing.
    QObject::connect(m_projectField, &QLineEdit::returnPressed, this, [this] {
        if (m_claimButton->isEnabled())
            submitProject();
    });
    formLayout->addWidget(m_projectField);
    formLayout->addSpacing(10);
    m_hintLine = new QLabel(form);
    m_hintLine->setObjectName(QStringLiteral("projectHint"));
    m_hintLine->setTextFormat(Qt::PlainText);
    QFont mono = ViewStyle::captionFont();
    // The style hint lets Qt choose another fixed-width font where the family named below is not
    // installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    m_hintLine->setFont(mono);
    m_hintLine->setContentsMargins(2, 0, 2, 0);
    formLayout->addWidget(m_hintLine);
    formLayout->addSpacing(18);
    auto* claimRow = new QHBoxLayout;
    claimRow->setSpacing(8);
    m_claimSpinner = makeSpinner(form);
    m_claimSpinner->setObjectName(QStringLiteral("claimProgress"));
    claimRow->addWidget(m_claimSpinner);
    m_claimButton = new QPushButton(QStringLiteral("Claim my URL"), form);
    m_claimButton->setObjectName(QStringLiteral("claimButton"));
    m_claimButton->setDefault(true);
    m_claimButton->setMinimumHeight(32);
    QObject::connect(m_claimButton, &QPushButton::clicked, this,
                     &VelmoraSignInSheet::submitProject);
    claimRow->addWidget(m_claimButton, 1);
    formLayout->addLayout(claimRow);
    m_waitingLine = ViewStyle::makeCaption(waitingForHosting, form);
    m_waitingLine->setObjectName(QStringLiteral("waitingForHostingLine"));
    m_waitingLine->setTextFormat(Qt::PlainText);
    m_waitingLine->setWordWrap(true);
    // Reserves the height the sentence needs when wrapped at the form's fixed width of 340, as for
    // the explanation above.
    m_waitingLine->setMinimumHeight(m_waitingLine->heightForWidth(340));
    formLayout->addSpacing(6);
    formLayout->addWidget(m_waitingLine);
    pages->addWidget(form);
    m_namingForm = form;
    return m_projectPages;
}

QWidget* VelmoraSignInSheet::makeQuitGroup()
{
    auto* group = new QWidget(this);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_quitButton = new QPushButton(QStringLiteral("Quit Velmora"), group);
    m_quitButton->setObjectName(QStringLiteral("quitButton"));
    // The shortcut belongs to the button, so once quit() disables the button the key stops working
    // as well.
    m_quitButton->setShortcut(QKeySequence::Quit);
    m_quitButton->setToolTip(
        QStringLiteral("Quit Velmora (Ctrl+Q). Hosting is stopped safely first."));
    QObject::connect(m_quitButton, &QPushButton::clicked, this, &VelmoraSignInSheet::quit);
    layout->addWidget(m_quitButton, 0, Qt::AlignHCenter);
    m_quittingLine = ViewStyle::makeCaption(
        QStringLiteral("Stopping hosting safely — this can take a moment."), group);
    m_quittingLine->setObjectName(QStringLiteral("quittingLine"));
    m_quittingLine->setAlignment(Qt::AlignHCenter);
    m_quittingLine->hide();
    layout->addWidget(m_quittingLine);
    return group;
}

// Empty on the sign-in page, which has no name field.
QString VelmoraSignInSheet::project() const
{
    return m_projectField ? m_projectField->text() : QString();
}

// A missing part becomes a dash: "1.2" and "34" give "Velmora 1.2 (build 34)", and without a build
// number the text is "Velmora 1.2 (build —)".
QString VelmoraSignInSheet::appVersionLabel(const std::optional<QString>& shortVersion,
                                            const std::optional<QString>& build)
{
    const QString none = QStringLiteral("—");
    return u"Velmora " + shortVersion.value_or(none) + u" (build " + build.value_or(none) + u')';
}

// A session starts the sign-in, a cancel by the user ends quietly, and everything else is reported
// as a failure. A callback with neither a session nor an error takes the last way with an empty
// text.
void VelmoraSignInSheet::handleWebCallback(VelmoraModel& model, const AppleWebCallback& callback)
{
    if (const AppleWebSession* session = callback.session()) {
        model.beginAppleWebSignIn(*session);
        return;
    }
    const QString error = callback.error() ? *callback.error() : QString();
    if (error == cancelledByUser)
        return;
    handleWebFailure(model, error);
}

// Prefers the friendly wording; a text that has none is reported as it came, so the detail is not
// lost.
void VelmoraSignInSheet::handleWebFailure(VelmoraModel& model, const QString& text)
{
    model.reportAppleSignInFailure(VelmoraSignInError::friendly(text).value_or(text));
}

void VelmoraSignInSheet::startWebSignIn()
{
    if (m_browserFailureBox)
        m_browserFailureBox->hide();
    // A missing action counts the same as one that returns false: the browser did not open.
    // Without a startPage action the address is empty, and the failure box then shows a disabled
    // Copy button.
    if (!m_actions.startWebSignIn || !m_actions.startWebSignIn())
        showBrowserFailure(m_actions.startPage ? m_actions.startPage() : QUrl());
}

void VelmoraSignInSheet::showBrowserFailure(const QUrl& startPage)
{
    if (!m_browserFailureBox)
        return;
    // Breaks are allowed after every character, so the whole address stays in view.
    const QString address = startPage.toString(QUrl::FullyEncoded);
    // A zero-width space follows each character, which gives the label a place to wrap without a
    // visible mark. "ab" becomes four characters: a, a break, b, a break.
    QString breakable;
    for (const QChar c : address) {
        breakable += c;
        breakable += QChar(0x200B);
    }
    // The unbroken address is kept beside the visible text for the Copy button.
    m_startPageLine->setProperty("address", address);
    m_startPageLine->setText(breakable);
    // The button is not kept as a member, so it is looked up by object name in the label's parent,
    // the failure box. Renaming the button in makeSignInStep() means renaming it here, as the
    // result is used without a test.
    m_startPageLine->parentWidget()->findChild<QPushButton*>(
        QStringLiteral("copyStartPageButton"))->setEnabled(!address.isEmpty());
    m_browserFailureBox->show();
    fitWindow();
}

void VelmoraSignInSheet::hideBrowserFailure()
{
    // isHidden() tells whether the box itself was hidden. isVisible() would also be false for a
    // box that is due to show in a sheet not yet on screen, and the call would wrongly do nothing.
    if (!m_browserFailureBox || m_browserFailureBox->isHidden())
        return;
    m_browserFailureBox->hide();
    fitWindow();
}

void VelmoraSignInSheet::hostingReadyChanged(bool ready)
{
    // The new value is stored before the comparison, so refreshNaming() already works with it. A
    // repeated value changes nothing, and on the sign-in page refreshNaming() returns at once.
    if (std::exchange(m_hostingReady, ready) != ready)
        refreshNaming();
}

void VelmoraSignInSheet::submitProject()
{
    // The task gets its own copy of the name and a guarded pointer to the model, and nothing of
    // the sheet, so it can go on after the sheet closes. Both ways here need the claim button
    // enabled, so the name is valid and hosting is ready at this point.
    core::detach(complete(QPointer(&m_model), project(), m_hostingReady), "naming the project");
}

void VelmoraSignInSheet::quit()
{
    if (m_quitting)
        return;
    // Set once and not cleared in any method here: after the first request the button stays
    // disabled, and further calls return above.
    m_quitting = true;
    m_quitButton->setText(QStringLiteral("Quitting Velmora…"));
    m_quitButton->setEnabled(false);
    m_quittingLine->show();
    // The line just shown is laid out first, so that the window is resized to include it before
    // the quit action runs.
    layout()->activate();
    if (isWindow())
        adjustSize();
    // The quit road stops hosting first and arms the force-quit backstop for as long as that
    // stop may take (longer with docker Runners running): a shorter deadline here would kill
    // the machine in the middle of its graceful stop.
    if (m_actions.quit)
        m_actions.quit();
    else
        QCoreApplication::quit();
}

void VelmoraSignInSheet::refresh()
{
    // Only an error that friendly() has words for is shown; for none, the line is hidden and takes
    // no space.
    const std::optional<QString> error = VelmoraSignInError::friendly(m_model.lastError());
    m_errorLine->setText(error.value_or(QString()));
    m_errorLine->setVisible(error.has_value());
    if (m_signInButton)
        m_signInButton->setEnabled(!m_model.busy());
    if (!m_projectPages) {
        fitWindow();
        return;
    }
    // A name remembered from an earlier visit is offered, never claimed by itself: the user
    // sees which account signed in before anything is set up with it.
    const QString remembered = m_model.lastProjectName().value_or(QString());
    // The flag is tested last, so it is not used up while no name is remembered or the field holds
    // text. With "my-app" remembered, the first refresh fills it in; if the user then clears the
    // field, later refreshes leave it empty.
    if (!remembered.isEmpty() && m_projectField->text().isEmpty() &&
        !std::exchange(m_rememberedOffered, true))
        m_projectField->setText(remembered);
    // Needed even when the text did not change, because the claim button and the spinner also
    // depend on whether the model is busy.
    refreshNaming();
    fitWindow();
}

void VelmoraSignInSheet::fitWindow()
{
    // The sheet's window follows the page's height, wrapped lines included: a host dialog's
    // layout alone would keep its height and squeeze the icon over the title. A part shown or
    // hidden tells its parents one level per posted request: those are taken first, or the
    // window would keep the size of the page before the change.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    layout()->activate();
    // As a window of its own the sheet resizes itself; inside a dialog it resizes that dialog. Any
    // other host window keeps its size.
    if (isWindow())
        adjustSize();
    else if (auto* host = qobject_cast<QDialog*>(window()))
        host->adjustSize();
}

// Derives everything the naming form shows from the field's text, the model's busy state and
// m_hostingReady. It keeps no state of its own, so it may be called at any time and any number of
// times.
void VelmoraSignInSheet::refreshNaming()
{
    if (!m_projectField)
        return;
    const QString name = project();
    const bool valid = ProjectNaming::isValid(name);
    if (const std::optional<QString> hint = ProjectNaming::hint(name)) {
        // Set back each time, because the other branch leaves the label in rich text and a hint
        // must not be read as markup.
        m_hintLine->setTextFormat(Qt::PlainText);
        m_hintLine->setText(*hint);
        ViewStyle::setTextColor(m_hintLine, ViewStyle::orange());
    } else {
        // The dot tells valid (green) from not; the address itself is secondary text.
        const QColor dot = valid ? ViewStyle::green() : ViewStyle::secondaryColor(palette());
        const QString preview = ProjectNaming::previewURL(name, QStringLiteral("your-project"));
        // Rich text is needed to colour the dot alone. The preview is built from what the user
        // typed, so it is escaped: a "<" in the name shows as itself.
        m_hintLine->setTextFormat(Qt::RichText);
        m_hintLine->setText(u"<span style=\"color:" + dot.name() + u"\">●</span> " +
                            preview.toHtmlEscaped());
        ViewStyle::setTextColor(m_hintLine, ViewStyle::secondaryColor(palette()));
    }
    m_hintLine->setProperty("valid", valid);
    // Both styles have a border of 2 pixels, so the text does not shift when the name becomes
    // valid; only the colour changes.
    m_projectField->setStyleSheet(
        valid ? QStringLiteral("QLineEdit { border: 2px solid palette(highlight); "
                               "border-radius: 12px; }")
              : QStringLiteral("QLineEdit { border: 2px solid rgba(128,128,128,90); "
                               "border-radius: 12px; }"));
    // All three must hold. A valid name with an idle model but hosting not ready leaves the button
    // disabled, and the waiting line below says why.
    m_claimButton->setEnabled(valid && !m_model.busy() && m_hostingReady);
    m_claimSpinner->setVisible(m_model.busy());
    m_waitingLine->setVisible(!m_hostingReady);
}
