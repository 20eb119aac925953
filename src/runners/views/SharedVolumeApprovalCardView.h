#pragma once

#include "guest-api/BucketRecords.h"
#include "guest-api/StorageRecords.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppModel;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The card that asks the user about one pending shared-volume request of a Runner: the volume's
// key, what allowing it means, and two buttons that answer through the Runner model. The card
// has no busy state; it goes away when its section finds the decision recorded.
//
// Object names (for tests and accessibility): "shared-volume-key", "shared-volume-allow",
// "shared-volume-keep".
class SharedVolumeApprovalCardView final : public QWidget {
    Q_OBJECT

public:
    static const QString allowTitle; // "Allow and deploy"
    static const QString keepTitle;  // "Keep current deployment"

    explicit SharedVolumeApprovalCardView(QWidget* parent = nullptr);

    // Fills the card with the request to decide; the model must outlive the card's actions.
    using QWidget::update;
    void update(AppModel* model, const BucketSummary& bucket, const SharedVolumeRequest& request);

    // Runs after an action has finished (the model's call has returned).
    void setActionCompletion(std::function<void()> completion);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onAllow();
    void onKeep();
    void runAction(bool allow);
    static QCoro::Task<> act(QPointer<AppModel> model, BucketSummary bucket, QString key,
                             bool allow, QPointer<SharedVolumeApprovalCardView> card);

    QLabel* m_titleLabel;
    QLabel* m_keyLabel;
    QLabel* m_infoLabel;
    QPushButton* m_allowButton;
    QPushButton* m_keepButton;
    QVBoxLayout* m_stack;
    QPointer<AppModel> m_model;
    std::optional<BucketSummary> m_bucket;
    std::optional<SharedVolumeRequest> m_request;
    std::function<void()> m_actionCompletion;
};
