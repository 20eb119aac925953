#pragma once

#include "app/MoveToApplications.h"

class QWidget;

namespace app {

// The install offer and its failure notice as message boxes.
class MoveToApplicationsPrompt final : public MoveToApplications::Prompt {
public:
    explicit MoveToApplicationsPrompt(QWidget* parent = nullptr)
        : m_parent(parent)
    {
    }

    std::optional<int> chooseDestination(AppInstallState state,
                                         const QList<InstallDestination>& choices) override;
    void showFailure(const QString& title, const QString& text) override;

private:
    QWidget* m_parent;
};

} // namespace app
