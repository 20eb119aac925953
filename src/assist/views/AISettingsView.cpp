/*
 * Lets the user choose an AI vendor, a model and, where the vendor needs one, an API key. Vendor
 * and model live in the preferences: user edits are written there, and the view follows the
 * preferences' changed signal, so a change made elsewhere shows up too. The key takes another
 * path, through coroutines that call the keyring on another thread. Each load or save takes a new
 * number from m_keyGeneration, and an answer whose number is no longer current does not touch the
 * field or the status line.
 */
#include "AISettingsView.h"

#include "assist/AIConfig.h"

#include "core/Detach.h"
#include "core/OffThread.h"
#include "platform/Preferences.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kAIStatusGreen(0x1e, 0x8a, 0x3c);
const QColor kAIStatusRed(0xc6, 0x28, 0x28);

QFont aiCaptionFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QColor aiSecondaryColor(const QWidget* widget)
{
    return ViewStyle::secondaryColor(widget);
}

// Changes a copy of the label's own palette, so its other colour roles stay as they were.
void setAILabelColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* makeAICaption(const QString& text, QWidget* parent)
{
    auto* label = ViewParts::plainLabel(text, parent);
    label->setFont(aiCaptionFont(parent));
    label->setWordWrap(true);
    setAILabelColor(label, aiSecondaryColor(parent));
    return label;
}

} // namespace

// The children are created in the order the members are declared, and m_keyRows has to exist
// before the fields, the button and the status label that take it as their parent.
AISettingsView::AISettingsView(platform::Preferences& preferences,
                               std::shared_ptr<platform::SecretStore> secrets, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_keys(std::move(secrets))
    , m_picker(new QComboBox(this))
    , m_managedLine(new QWidget(this))
    , m_keyRows(new QWidget(this))
    , m_keyField(new QLineEdit(m_keyRows))
    , m_modelField(new QLineEdit(m_keyRows))
    , m_saveButton(new QPushButton(QStringLiteral("Save"), m_keyRows))
    , m_statusLabel(new QLabel(m_keyRows))
    , m_footer(makeAICaption({}, this))
{
    setObjectName(QStringLiteral("AISettingsView"));
    setFixedWidth(formWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 8, 20, 8);
    auto* header = new QLabel(QStringLiteral("AI (compose Fix + Log Diagnose)"), this);
    header->setTextFormat(Qt::PlainText);
    header->setObjectName(QStringLiteral("aiHeader"));
    QFont headerFont = header->font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    layout->addWidget(header);

    m_picker->setObjectName(QStringLiteral("aiVendorPicker"));
    // The raw value travels with each entry as its item data. showVendor() finds the entry by it
    // and the picker's handler stores it, so labels can change without touching stored
    // preferences.
    for (const LLMVendor vendor : LLMVendor::allCases())
        m_picker->addItem(vendor.label(), vendor.rawValue());
    auto* pickerForm = new QFormLayout;
    pickerForm->addRow(QStringLiteral("Vendor"), m_picker);
    layout->addLayout(pickerForm);

    m_managedLine->setObjectName(QStringLiteral("aiIncludedLine"));
    auto* managedLayout = new QHBoxLayout(m_managedLine);
    managedLayout->setContentsMargins(0, 0, 0, 0);
    managedLayout->addWidget(new SymbolView(QStringLiteral("checkmark.seal.fill"),
                                            aiSecondaryColor(this), 12, m_managedLine),
                             0, Qt::AlignTop);
    managedLayout->addWidget(
        makeAICaption(QStringLiteral("Included with your Velmora account — no key needed (a "
                                     "capped free allowance while signed in)."),
                      m_managedLine),
        1);
    layout->addWidget(m_managedLine);

    m_keyRows->setObjectName(QStringLiteral("aiKeyRows"));
    m_keyField->setObjectName(QStringLiteral("aiKeyField"));
    m_keyField->setEchoMode(QLineEdit::Password);
    m_modelField->setObjectName(QStringLiteral("aiModelField"));
    m_saveButton->setObjectName(QStringLiteral("aiSaveButton"));
    m_saveButton->setDefault(true);
    m_statusLabel->setObjectName(QStringLiteral("aiStatus"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setFont(aiCaptionFont(this));
    // Hidden until setStatus() gets a text, so an empty label takes no room beside the button.
    m_statusLabel->hide();
    auto* keyForm = new QFormLayout(m_keyRows);
    keyForm->setContentsMargins(0, 0, 0, 0);
    keyForm->addRow(QStringLiteral("API key"), m_keyField);
    keyForm->addRow(QStringLiteral("Model"), m_modelField);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(m_saveButton);
    saveRow->addWidget(m_statusLabel, 1);
    keyForm->addRow(saveRow);
    layout->addWidget(m_keyRows);

    m_footer->setObjectName(QStringLiteral("aiFooter"));
    layout->addWidget(m_footer);
    layout->addStretch(1);

    // The stored values are shown before any signal is connected, so filling the widgets cannot
    // set off the handlers below. The key is not read here but when the view is shown.
    m_modelField->setText(AIConfigResolver::modelSetting().read(m_preferences));
    m_shownVendorRaw = vendorRaw();
    showVendor();

    // `activated` and `textEdited` come only from the user, so showing stored values never
    // writes them back.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        // Only the preference is written. The rows, the placeholders and the key follow through
        // the changed handler below, the same path as for a change made elsewhere.
        AIConfigResolver::vendorSetting().write(m_preferences,
                                                m_picker->itemData(index).toString());
    });
    connect(m_modelField, &QLineEdit::textEdited, this, [this](const QString& text) {
        AIConfigResolver::modelSetting().write(m_preferences, text);
    });
    connect(m_saveButton, &QPushButton::clicked, this, &AISettingsView::save);
    connect(&m_preferences, &platform::Preferences::changed, this, [this](const QString& key) {
        // Comparing with the vendor already on display avoids a needless key reload, which would
        // also replace what is typed in the key field, when the same value is written again.
        if (key == AIConfigResolver::vendorKey && vendorRaw() != m_shownVendorRaw)
            vendorChanged();
        if (key == AIConfigResolver::modelKey) {
            const QString model = AIConfigResolver::modelSetting().read(m_preferences);
            // The user's own typing comes back through this signal. Setting an equal text again
            // would move the cursor to the end of the field in the middle of an edit.
            if (m_modelField->text() != model)
                m_modelField->setText(model);
        }
    });
}

QString AISettingsView::vendorRaw() const
{
    // No vendor chosen shows as the managed allowance.
    return AIConfigResolver::vendorSetting()
        .stored(m_preferences)
        .value_or(QStringLiteral("managed"));
}

// Differs from vendorRaw() for an unrecognised stored value: that one returns the text as stored,
// this one falls back to managed so that the rest of the view has a vendor to work with.
LLMVendor AISettingsView::vendor() const
{
    return LLMVendor::fromRawValue(vendorRaw()).value_or(LLMVendor::managed);
}

void AISettingsView::showVendor()
{
    // An unrecognised raw value selects no entry.
    m_picker->setCurrentIndex(m_picker->findData(vendorRaw()));
    // One answer of needsKey() drives both visibilities, so exactly one of the included line and
    // the key rows is switched on.
    const LLMVendor chosen = vendor();
    m_managedLine->setVisible(!chosen.needsKey());
    m_keyRows->setVisible(chosen.needsKey());
    m_keyField->setPlaceholderText(chosen.keyHint());
    m_modelField->setPlaceholderText(chosen.defaultModel());
    m_footer->setText(
        chosen.needsKey()
            ? u"The key is stored in your keyring; requests go directly from this computer to " +
                  chosen.label() + u". Leave Model empty for " + chosen.defaultModel() + u"."
            : QStringLiteral("AI runs through Velmora with a capped free allowance while you're "
                             "signed in. Pick a vendor above and paste your own key for "
                             "unlimited use."));
}

// Records the new raw value first, since the changed handler compares against it. The status line
// is cleared because it spoke of the previous vendor's key.
void AISettingsView::vendorChanged()
{
    m_shownVendorRaw = vendorRaw();
    showVendor();
    setStatus({}, false);
    reloadKey();
}

// Reads the key again each time the view is shown, so a key changed in the keyring while it was
// hidden appears.
void AISettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    reloadKey();
}

void AISettingsView::reloadKey()
{
    // The number goes up even for a vendor without a key. If load 4 is still running when the user
    // switches to managed, the count becomes 5 and the late answer cannot fill the field that was
    // just cleared.
    const int generation = ++m_keyGeneration;
    const LLMVendor chosen = vendor();
    if (!chosen.needsKey()) {
        m_keyField->clear();
        return;
    }
    core::detach(loadKey(chosen, generation), "reading the AI key");
}

QCoro::Task<> AISettingsView::loadKey(LLMVendor chosen, int generation)
{
    // The view can be destroyed while the coroutine waits, so a guarded pointer is taken before
    // the first suspension.
    const QPointer<AISettingsView> self(this);
    // The worker gets its own copies of the key store and the vendor and therefore never reaches
    // into the view from another thread.
    auto load = core::offThread([keys = m_keys, chosen] { return keys.load(chosen); });
    const std::optional<QString> key = co_await std::move(load);
    // The pointer is tested first because m_keyGeneration is itself a member of the view. A vendor
    // without a stored key empties the field.
    if (self && generation == m_keyGeneration)
        m_keyField->setText(key.value_or(QString()));
}

void AISettingsView::save()
{
    // Taking a new number also outdates a load still under way, which would otherwise replace the
    // typed key with the stored one.
    const int generation = ++m_keyGeneration;
    // The field keeps what the user typed; the keyring gets it without surrounding blanks.
    core::detach(saveKey(m_keyField->text().trimmed(), vendor(), generation), "saving the AI key");
}

QCoro::Task<> AISettingsView::saveKey(QString key, LLMVendor chosen, int generation)
{
    const QPointer<AISettingsView> self(this);
    // Keeps a second click from starting another save before this one has answered.
    m_saveButton->setEnabled(false);
    // The key is copied into the lambda, not moved, because the message after the save still needs
    // it.
    auto store =
        core::offThread([keys = m_keys, key, chosen]() mutable { return keys.save(key, chosen); });
    const bool saved = co_await std::move(store);
    if (!self)
        co_return;
    // Enabled again before the generation test: after a vendor change the function returns early,
    // and the button would otherwise stay disabled for the new vendor.
    m_saveButton->setEnabled(true);
    if (generation != m_keyGeneration)
        co_return; // the vendor changed meanwhile: the line belongs to the old one
    if (!saved)
        setStatus(QStringLiteral("Could not save the key to the keyring."), false);
    else
        setStatus(key.isEmpty() ? QStringLiteral("Key cleared.")
                                : QStringLiteral("Saved to the keyring."),
                  true);
}

void AISettingsView::setStatus(const QString& text, bool ok)
{
    m_status = text;
    m_statusOK = ok;
    m_statusLabel->setText(text);
    // The colour does not matter for an empty text, because the label is then hidden; that is why
    // vendorChanged() can pass false without showing an error.
    setAILabelColor(m_statusLabel, ok ? kAIStatusGreen : kAIStatusRed);
    m_statusLabel->setVisible(!text.isEmpty());
}
