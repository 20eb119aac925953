/*
 * Builds a page with one combo box and keeps it in step with a stored preference. The rows are
 * added in the order of AppAppearance::allCases(), so a row index is also a position in that list:
 * showing looks the stored value up to select a row, and the user's pick indexes the list to store
 * it. A change to that preference made elsewhere selects the row again.
 */
#include "GeneralSettingsView.h"

#include "widgets/ViewStyle.h"

#include "app/AppAppearance.h"
#include "platform/Preferences.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

GeneralSettingsView::GeneralSettingsView(platform::Preferences& preferences, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_picker(new QComboBox(this))
{
    setObjectName(QStringLiteral("generalSettingsView"));
    setFixedWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(ViewStyle::makeSectionHeader(QStringLiteral("Appearance"), this));

    m_picker->setObjectName(QStringLiteral("appearancePicker"));
    for (AppAppearance appearance : AppAppearance::allCases())
        m_picker->addItem(appearance.label(), appearance.rawValue());
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Appearance"), m_picker);
    layout->addLayout(form);

    auto* caption = ViewStyle::makeCaption(
        QStringLiteral("System follows your computer's Light/Dark setting."), this);
    caption->setObjectName(QStringLiteral("appearanceCaption"));
    layout->addWidget(caption);
    layout->addStretch(1);

    showStoredAppearance();
    // `activated` comes only from the user, so showing the stored value never writes it.
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { AppAppearance::allCases().at(index).store(m_preferences); });
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        if (key == AppAppearance::setting().key)
            showStoredAppearance();
    });
}

void GeneralSettingsView::showStoredAppearance()
{
    // The lookup relies on rows and list sharing one order. A value missing from the list would
    // give -1, which leaves the combo box with no row selected.
    m_picker->setCurrentIndex(
        static_cast<int>(AppAppearance::allCases().indexOf(AppAppearance::stored(m_preferences))));
}
