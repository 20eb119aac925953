#pragma once

#include "app/MoveToApplications.h"

class QWidget;

namespace app {

// The install offer and its failure notice as message boxes, opened without blocking the
// event loop.
class MoveToApplicationsPrompt final : public MoveToApplications::Prompt {
public:
    explicit MoveToApplicationsPrompt(QWidget* parent = nullptr)
        : m_parent(parent)
    {
    }

    QCoro::Task<std::optional<int>> chooseDestination(AppInstallState state,
                                                      QList<InstallDestination> choices) override;
    void showFailure(const QString& title, const QString& text) override;

private:
    QWidget* m_parent;
};

// The offer for the running single-file build at `bundle`, with the message boxes; relaunches
// from the installed copy after an install. `desktop` must outlive the task.
QCoro::Task<void> offerInstall(QString bundle, platform::Desktop& desktop);

} // namespace app
