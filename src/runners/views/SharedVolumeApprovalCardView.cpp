/*
 * Shows one shared-volume request and hands the user's answer to the model. update() stores the
 * model, the bucket and the request together and refills the labels from that same request. A
 * press on either button goes through runAction(), which copies the stored values into the
 * coroutine act(); act() awaits the model's approve or decline call and then runs the completion
 * callback if the card still exists. Before the first update() a press does nothing.
 */
#include "SharedVolumeApprovalCardView.h"

#include "core/VisibleText.h"
#include "runners/AppModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

const QString SharedVolumeApprovalCardView::allowTitle = QStringLiteral("Allow and deploy");
const QString SharedVolumeApprovalCardView::keepTitle = QStringLiteral("Keep current deployment");

namespace {

constexpr int kCornerRadius = 12;
constexpr int kInset = 14;
constexpr int kRowSpacing = 8;
constexpr int kButtonSpacing = 12;
const QString kReadWrite = QStringLiteral("read-write");

// Puts one fact on each line. A new volume with folder "a/b", no authorized Runners, the mode
// "read-write" and a mount of "/data" in "web" gives three lines: "Creates a new shared volume.",
// "File manager folder: a/b" and "Access: read and write — web: /data".
QString infoText(const SharedVolumeRequest& request)
{
    QStringList lines;
    lines.append(request.exists
                     ? QStringLiteral("Joins the existing shared volume other Runners already use.")
                     : QStringLiteral("Creates a new shared volume."));
    lines.append(u"File manager folder: " + request.folder);
    // The line is left out when nobody is authorized yet, so it never ends in a bare colon. Runner
    // names pass through core::visibleText() before they are joined.
    if (!request.authorizedRunners.isEmpty()) {
        QStringList names;
        for (const SharedVolumeAuthorizedRunner& runner : request.authorizedRunners)
            names.append(core::visibleText(runner.name));
        lines.append(u"Already authorized: " + names.join(QStringLiteral(", ")));
    }
    // One "read-write" entry among the requested modes is enough for "read and write"; anything
    // else, an empty list included, reads as "read-only".
    QString access = u"Access: " + (request.requestedModes.contains(kReadWrite)
                                        ? QStringLiteral("read and write")
                                        : QStringLiteral("read-only"));
    if (!request.mounts.isEmpty()) {
        QStringList mounts;
        for (const SharedVolumeMount& mount : request.mounts)
            mounts.append(mount.service + u": " + mount.target);
        access += u" — " + mounts.join(QStringLiteral(", "));
    }
    lines.append(access);
    return lines.join(u'\n');
}

} // namespace

SharedVolumeApprovalCardView::SharedVolumeApprovalCardView(QWidget* parent)
    : QWidget(parent)
    , m_titleLabel(new QLabel(this))
    , m_keyLabel(new QLabel(this))
    , m_infoLabel(new QLabel(this))
    , m_allowButton(new QPushButton(allowTitle, this))
    , m_keepButton(new QPushButton(keepTitle, this))
    , m_stack(new QVBoxLayout(this))
{
    const qreal systemSize = QApplication::font().pointSizeF();
    // As tall as its content, never stretched by the page around it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    m_titleLabel->setText(QStringLiteral("Shared folder access requested"));
    QFont titleFont = QApplication::font();
    titleFont.setWeight(QFont::DemiBold);
    m_titleLabel->setFont(titleFont);

    QFont keyFont = QApplication::font();
    keyFont.setPointSizeF(systemSize + 2);
    keyFont.setWeight(QFont::Bold);
    m_keyLabel->setFont(keyFont);
    m_keyLabel->setObjectName(QStringLiteral("shared-volume-key"));
    // A QLabel otherwise guesses the format from its text, so a key with markup characters could
    // be drawn as rich text instead of as written.
    m_keyLabel->setTextFormat(Qt::PlainText);

    // The placeholder colour of the label's own palette becomes its text colour, which sets the
    // details back behind the key.
    QPalette secondary = m_infoLabel->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_infoLabel->setPalette(secondary);
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->setObjectName(QStringLiteral("shared-volume-info"));

    m_allowButton->setObjectName(QStringLiteral("shared-volume-allow"));
    m_keepButton->setObjectName(QStringLiteral("shared-volume-keep"));
    connect(m_allowButton, &QPushButton::clicked, this, &SharedVolumeApprovalCardView::onAllow);
    connect(m_keepButton, &QPushButton::clicked, this, &SharedVolumeApprovalCardView::onKeep);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kButtonSpacing);
    buttons->addWidget(m_allowButton);
    buttons->addWidget(m_keepButton);
    // The stretch takes the spare width, so both buttons stay together at the leading edge.
    buttons->addStretch(1);

    // Leading, top and bottom insets are fixed; the content may end short of the trailing one.
    m_stack->setContentsMargins(kInset, kInset, kInset, kInset);
    m_stack->setSpacing(kRowSpacing);
    m_stack->addWidget(m_titleLabel, 0, Qt::AlignLeading);
    m_stack->addWidget(m_keyLabel, 0, Qt::AlignLeading);
    m_stack->addWidget(m_infoLabel);
    m_stack->addLayout(buttons);
}

// May be called again for another request. All three values are replaced together, so a press
// answers the request whose key is on display. The number of info lines can change with the
// request, so the layout is told to ask for the size again.
void SharedVolumeApprovalCardView::update(AppModel* model, const BucketSummary& bucket,
                                          const SharedVolumeRequest& request)
{
    m_model = model;
    m_bucket = bucket;
    m_request = request;
    m_keyLabel->setText(request.key);
    m_infoLabel->setText(infoText(request));
    updateGeometry();
}

void SharedVolumeApprovalCardView::setActionCompletion(std::function<void()> completion)
{
    m_actionCompletion = std::move(completion);
}

// Fills the whole widget with the base colour and no outline; the labels and buttons are child
// widgets and are painted on top of it.
void SharedVolumeApprovalCardView::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius);
}

void SharedVolumeApprovalCardView::onAllow()
{
    runAction(true);
}

void SharedVolumeApprovalCardView::onKeep()
{
    runAction(false);
}

void SharedVolumeApprovalCardView::runAction(bool allow)
{
    // The bucket and the request are empty until the first update(). The model pointer is null
    // until then too, and becomes null again when the model is destroyed.
    if (!m_model || !m_bucket || !m_request)
        return;
    // Not awaited: the task finishes on its own; a second press starts a second action.
    act(m_model, *m_bucket, m_request->key, allow, QPointer(this));
}

// Static, with its arguments taken by value, because the wait can outlast the card and a later
// update() can replace the card's request. The decision stays tied to the bucket and key that were
// stored when the button was pressed.
QCoro::Task<> SharedVolumeApprovalCardView::act(QPointer<AppModel> model, BucketSummary bucket,
                                                QString key, bool allow,
                                                QPointer<SharedVolumeApprovalCardView> card)
{
    try {
        if (allow)
            co_await model->approveSharedVolume(std::move(bucket), std::move(key));
        else
            co_await model->declineSharedVolume(std::move(bucket), std::move(key));
    } catch (const std::exception& error) {
        // The model records its own failures; anything else must not end the program.
        qWarning("Shared volume action failed: %s", error.what());
    }
    // Looked at only after the wait, since the card may have been destroyed meanwhile. A failure
    // logged above also arrives here, so the completion means "finished", not "succeeded".
    if (card && card->m_actionCompletion)
        card->m_actionCompletion();
}
