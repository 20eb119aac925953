#pragma once

#include "guest-api/BucketRecords.h"

#include <QPointer>
#include <QWidget>

class AppModel;
class QVBoxLayout;
class SharedVolumeApprovalCardView;

// Shows the approval card of a Runner's pending shared-volume decision, padded on the leading,
// trailing and top edges, or nothing at all (no margins either). Redraws whenever the model's
// reviews or recorded decisions change, so a decided card gives way to the Runner's next
// pending request, or to nothing.
class SharedVolumeApprovalSection final : public QWidget {
    Q_OBJECT

public:
    SharedVolumeApprovalSection(AppModel* model, BucketSummary bucket, QWidget* parent = nullptr);

    // The card, while one is shown; null otherwise.
    SharedVolumeApprovalCardView* card() const;

private:
    void redraw();

    QPointer<AppModel> m_model;
    BucketSummary m_bucket;
    QVBoxLayout* m_layout;
    SharedVolumeApprovalCardView* m_card = nullptr; // made on first use, then filled again
};
