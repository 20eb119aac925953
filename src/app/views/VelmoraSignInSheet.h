#pragma once

#include "DetailRouter.h"

#include "account-client/AppleSignIn.h"
#include "account-client/VelmoraAccessGate.h"
#include "account-client/VelmoraRecords.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class VelmoraModel;

// The content of the sheet that holds the main window until this computer is signed in to the
// Velmora account and its project owns a public URL. Two steps: signing in (in the browser, the
// web way: Linux has no platform Sign in with Apple) and naming the project. A project name the
// account remembers is offered in the naming field; only the user's Claim submits it. Claim
// waits until hosting is ready, so that the claimed link is connected at once. The sheet
// cannot be closed, so it carries its own Quit.
//
// All account state is the model's; the sheet keeps only view state and calls the model's
// actions. The web sign-in's outcome reaches the model through handleWebCallback, wherever
// the callback address arrives.
class VelmoraSignInSheet final : public QWidget, public app::DetailPageUpdates {
    Q_OBJECT
public:
    struct Actions {
        // Opens the account service's start page in the browser; false when it could not.
        std::function<bool()> startWebSignIn;
        // The start page of the latest sign-in, offered to be opened by hand when the browser
        // could not be.
        std::function<QUrl()> startPage;
        // The application's quit road (which stops hosting safely first); empty:
        // QCoreApplication::quit().
        std::function<void()> quit;
    };

    // `model` must outlive the sheet.
    VelmoraSignInSheet(VelmoraModel& model, bool hostingReady, VelmoraGateStep step,
                       Actions actions, QWidget* parent = nullptr);

    VelmoraGateStep step() const { return m_step; }
    bool hostingReady() const { return m_hostingReady; }
    bool quitting() const { return m_quitting; }
    QString project() const;

    void hostingReadyChanged(bool ready) override;
    // Says that the browser could not be opened, with the start page to copy.
    void showBrowserFailure(const QUrl& startPage);
    // The sign-in came back (however it was opened): the start page is spent, so it goes.
    void hideBrowserFailure();

    // "Velmora <version> (build <build>)", each missing value an em dash.
    static QString appVersionLabel(const std::optional<QString>& shortVersion,
                                   const std::optional<QString>& build);
    // Hands a web sign-in's outcome to the model: a session begins the naming step, an error
    // is shown reworded, the user's own cancellation shows nothing.
    static void handleWebCallback(VelmoraModel& model, const AppleWebCallback& callback);
    // A web sign-in that failed before any callback (the browser could not be opened …).
    static void handleWebFailure(VelmoraModel& model, const QString& text);

    static inline const QString title = QStringLiteral("Sign in to Velmora");
    static inline const QString subtitle =
        QStringLiteral("Velmora gives this computer a public URL so your Runners are reachable "
                       "from anywhere.");
    static inline const QString browserFailure =
        QStringLiteral("The browser could not be opened to sign in.");
    static inline const QString browserFailureHint =
        QStringLiteral("Open this address in your browser to continue:");
    static inline const QString waitingForHosting =
        QStringLiteral("Waiting for hosting to start before claiming your URL…");

private:
    QWidget* makeSignInStep();
    QWidget* makeProjectStep();
    QWidget* makeQuitGroup();
    void startWebSignIn();
    void submitProject();
    void quit();
    // Brings every shown value in line with the model.
    void refresh();
    void refreshNaming();
    void fitWindow();

    VelmoraModel& m_model;
    bool m_hostingReady;
    VelmoraGateStep m_step;
    Actions m_actions;
    bool m_quitting = false;
    // The remembered name was put in the field once.
    bool m_rememberedOffered = false;

    QPushButton* m_signInButton = nullptr;
    QWidget* m_browserFailureBox = nullptr;
    QLabel* m_startPageLine = nullptr;
    QWidget* m_projectPages = nullptr;
    QWidget* m_namingForm = nullptr;
    QLabel* m_waitingLine = nullptr;
    QLineEdit* m_projectField = nullptr;
    QLabel* m_hintLine = nullptr;
    QPushButton* m_claimButton = nullptr;
    QProgressBar* m_claimSpinner = nullptr;
    QLabel* m_errorLine = nullptr;
    QPushButton* m_quitButton = nullptr;
    QLabel* m_quittingLine = nullptr;
};
