#pragma once

#include "account-client/ProjectEmail.h"
#include "guest-api/BucketRecords.h"

#include "core/KeyedTask.h"

#include "ScreenParts.h"

#include <QList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QVBoxLayout;
class VelmoraModel;

namespace core {
class Sleeper;
}

struct ProjectEmailViewOptions {
    // What the copy acknowledgement waits on; required, must outlive the view.
    core::Sleeper* sleeper = nullptr;
    // Asks where to save the profile, offering `suggestedName`; none: cancelled. Unset: a
    // save dialog.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseSaveFile;
};

// The project mailbox's page: turns the mailbox on, waits while it is provisioned, shows the
// server settings with copy buttons, copies the credentials as JSON, resets the password, saves
// the mail configuration profile (readable by the user only) and lists each Runner's "+tag"
// address. Every request is one call of the account model; the page keeps only whether the
// password is shown and which value was copied last.
class ProjectEmailView : public QWidget {
    Q_OBJECT
public:
    using Options = ProjectEmailViewOptions;

    static constexpr std::chrono::seconds pollInterval{5};
    static constexpr int pollAttempts = 12;
    static constexpr std::chrono::milliseconds copiedFor{1500};

    // `model` must outlive the page.
    ProjectEmailView(VelmoraModel& model, QList<BucketSummary> buckets, bool hostingReady,
                     Options options, QWidget* parent = nullptr);

    void setBuckets(QList<BucketSummary> buckets);
    void setHostingReady(bool ready) { m_hostingReady = ready; }

    // The label of the value copied last, until its acknowledgement ends.
    const std::optional<QString>& copied() const { return m_copied; }
    bool passwordShown() const { return m_showPassword; }

    // The file name the profile save offers for `record`.
    static QString suggestedProfileName(const ProjectEmail& record);

    void redrawNow();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();
    void startPageTask();
    QWidget* panel(const QString& title, const std::optional<QString>& subtitle, QWidget* body);
    QWidget* loadFailedBody();
    QWidget* loadingBody();
    QWidget* enableBody();
    QWidget* provisioningBody();
    void addReadyPanels(const ProjectEmail& record);
    QWidget* valueRow(const QString& label, const QString& value, QWidget* parent);
    QWidget* passwordRow(const ProjectEmail& record, QWidget* parent);
    void copy(const QString& text, const QString& label);
    void downloadProfile(const ProjectEmail& record);

    VelmoraModel& m_model;
    QList<BucketSummary> m_buckets;
    bool m_hostingReady;
    Options m_options;
    core::Sleeper* m_sleeper;
    bool m_showPassword = false;
    std::optional<QString> m_copied;
    QVBoxLayout* m_content = nullptr;
    ScreenParts::DeferredRedraw m_redraw;
    core::KeyedTask<std::optional<QString>> m_pageTask{this, "project e-mail page"};
};
