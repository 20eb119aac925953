/*
 * Keeps one approval card in step with the model's pending decision for one bucket. The
 * constructor and two model signals lead to redraw(), which asks the model afresh each time and
 * either fills and shows the card or hides it and drops the margins.
 */
#include "SharedVolumeApprovalSection.h"

#include "SharedVolumeApprovalCardView.h"
#include "runners/AppModel.h"

#include <QStyle>
#include <QVBoxLayout>

SharedVolumeApprovalSection::SharedVolumeApprovalSection(AppModel* model, BucketSummary bucket,
                                                         QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_bucket(std::move(bucket))
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("shared-volume-section"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    connect(model, &AppModel::sharedVolumeReviewsChanged, this,
            &SharedVolumeApprovalSection::redraw);
    connect(model, &AppModel::dismissedSharedVolumeKeysChanged, this,
            &SharedVolumeApprovalSection::redraw);
    redraw();
}

SharedVolumeApprovalCardView* SharedVolumeApprovalSection::card() const
{
    // isHidden() tells whether the card itself was hidden, so it still counts as shown while the
    // section or its window is not on screen yet.
    return m_card && !m_card->isHidden() ? m_card : nullptr;
}

void SharedVolumeApprovalSection::redraw()
{
    const std::optional<SharedVolumeRequest> request =
        m_model ? m_model->pendingSharedVolumeDecision(m_bucket) : std::nullopt;
    // Also taken when the model has been destroyed. The card is kept for the next request.
    if (!request) {
        if (m_card)
            m_card->hide();
        m_layout->setContentsMargins(0, 0, 0, 0);
        return;
    }
    if (!m_card) {
        m_card = new SharedVolumeApprovalCardView(this);
        m_layout->addWidget(m_card);
    }
    m_card->update(m_model, m_bucket, *request);
    const QStyle* s = style();
    m_layout->setContentsMargins(s->pixelMetric(QStyle::PM_LayoutLeftMargin),
                                 s->pixelMetric(QStyle::PM_LayoutTopMargin),
                                 s->pixelMetric(QStyle::PM_LayoutRightMargin), 0);
    m_card->show();
}
