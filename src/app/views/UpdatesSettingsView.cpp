/*
 * Shows whether this install takes beta updates, lets the user change it, and opens the release
 * history. The stored preference is the source of truth: a click writes it, and a change of its
 * key reads it back into the switch and the caption through showStoredPreference(). At most one
 * history sheet is open at a time, and its opening and finishing drive the
 * showingReleaseHistoryChanged signal.
 */
#include "UpdatesSettingsView.h"

#include "widgets/ViewStyle.h"

#include "app/UpdateChannels.h"
#include "platform/Preferences.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdatesSettingsView::UpdatesSettingsView(platform::Preferences& preferences,
                                         ReleaseHistoryView::Fetch fetch, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_fetch(std::move(fetch))
    , m_betaSwitch(new QCheckBox(QStringLiteral("Get beta updates"), this))
    , m_caption(ViewStyle::makeCaption({}, this))
{
    setObjectName(QStringLiteral("updatesSettingsView"));
    setFixedWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(ViewStyle::makeSectionHeader(QStringLiteral("Updates"), this));
    m_betaSwitch->setObjectName(QStringLiteral("betaUpdatesSwitch"));
    layout->addWidget(m_betaSwitch);
    m_caption->setObjectName(QStringLiteral("betaUpdatesCaption"));
    layout->addWidget(m_caption);
    layout->addSpacing(16);
    auto* history = new QPushButton(QStringLiteral("View Release History\u2026"), this);
    history->setObjectName(QStringLiteral("viewReleaseHistoryButton"));
    layout->addWidget(history, 0, Qt::AlignLeft);
    layout->addStretch(1);

    showStoredPreference();
    // `clicked` comes only from the user: showing the stored value never writes it.
    connect(m_betaSwitch, &QCheckBox::clicked, this,
            [this](bool on) { UpdateChannels::betaOptInSetting().write(m_preferences, on); });
    // The signal covers every preference, so the key is compared first. A change made elsewhere
    // while the tab is open shows up here too.
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        if (key == UpdateChannels::betaOptInSetting().key)
            showStoredPreference();
    });
    connect(history, &QPushButton::clicked, this, &UpdatesSettingsView::openReleaseHistory);
}

void UpdatesSettingsView::showStoredPreference()
{
    const bool on = UpdateChannels::betaOptIn(m_preferences);
    m_betaSwitch->setChecked(on);
    m_caption->setText(
        on ? QStringLiteral(
                 "This install also receives beta builds \u2014 new features land here first.")
           : QStringLiteral("This install receives stable releases only."));
}

void UpdatesSettingsView::openReleaseHistory()
{
    // The guarded pointer becomes null once the finished sheet is deleted, so the next press
    // builds a new one.
    if (m_sheet)
        return;
    auto* sheet = new ReleaseHistoryView(m_preferences, m_fetch, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this] { setShowingReleaseHistory(false); });
    // Stored before the signal goes out, so a listener that asks for releaseHistorySheet() already
    // gets the sheet.
    m_sheet = sheet;
    setShowingReleaseHistory(true);
    sheet->open();
}

void UpdatesSettingsView::setShowingReleaseHistory(bool showing)
{
    // Only a real change is announced; a repeated value emits nothing.
    if (m_showingReleaseHistory == showing)
        return;
    m_showingReleaseHistory = showing;
    emit showingReleaseHistoryChanged(showing);
}
