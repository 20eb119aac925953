/*
 * Lays out the options page of a chosen template and keeps it in step with the wizard.
 * showTemplate() stores a template that differs from the current one and has rebuild() replace the
 * whole page; rebuild() creates only the parts the template calls for and ends in refresh(). User
 * input goes to the wizard's setters and refresh() reads it back, so the wizard holds the values
 * and the widgets only display them. Parts that a template does not need stay null, which
 * refresh() tests before touching them. The slider's range and its snapping use the same floor
 * helper, so both count from the same value.
 */
#include "TemplateInstallViews.h"

#include "WizardSteps.h"

#include "hosting/MemorySettings.h"
#include "templates/TemplateDeploy.h"
#include "templates/views/TemplateLogo.h"
#include "widgets/SymbolView.h"
#include "wizard/NewRunnerWizard.h"
#include "wizard/WizardText.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "TemplateViewParts.h"
#include <cmath>

using namespace templateviews;

namespace templateoptions {

int templateFloorGB(const DeployTemplate& deployTemplate)
{
    // A template without a stated requirement gets the lowest value the setting allows.
    if (!deployTemplate.minMemoryMB)
        return hosting::MemorySettings::minGB;
    // Adding 1023 before the integer division rounds up to whole GB: 1536 MB gives 2559 / 1024 =
    // 2, 3072 MB stays at 3 and 3073 MB gives 4.
    const qint64 gb = (*deployTemplate.minMemoryMB + 1023) / 1024;
    return int(std::max<qint64>(gb, hosting::MemorySettings::minGB));
}

QString requirementText(qint64 minMemoryMB)
{
    // Whole GB are written without a decimal. Anything else is rounded to one place, so 2050 MB
    // reads "2.0" rather than "2".
    if (minMemoryMB % 1024 == 0)
        return QString::number(minMemoryMB / 1024);
    return QString::asprintf("%.1f", double(minMemoryMB) / 1024.0);
}

bool isDatabaseTemplate(const DeployTemplate& deployTemplate)
{
    // The list is built once, on the first call. Its entries must be lower case, because the id is
    // lowered before the lookup.
    static const QStringList databases{QStringLiteral("mysql"), QStringLiteral("mongo"),
                                       QStringLiteral("postgres"), QStringLiteral("redis"),
                                       QStringLiteral("mariadb")};
    return databases.contains(deployTemplate.id.toLower());
}

} // namespace templateoptions

// The install options

TemplateOptionsView::TemplateOptionsView(NewRunnerWizard& wizard, LogoCache* logos, QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
    , m_logos(logos)
{
    // Only an empty column is made here. The page comes with the first showTemplate(), and
    // refresh() does nothing until then.
    setObjectName(QStringLiteral("template-options"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
}

void TemplateOptionsView::showTemplate(const DeployTemplate& chosen)
{
    // Returning early keeps the existing widgets, and with them the focus and cursor of a field
    // being edited. It also skips refresh(), so a caller that wants current values has to call
    // that itself. Before the first template the optional is empty and never equal, so the page is
    // built.
    if (m_shown == chosen)
        return;
    // The template must be stored first, because rebuild() reads it from m_shown.
    m_shown = chosen;
    rebuild();
}

void TemplateOptionsView::rebuild()
{
    // Deleting the page destroys every widget on it at once, so rebuild() must not run from inside
    // a signal of one of them. The pointers to optional parts are cleared here or further down,
    // since refresh() takes a non-null pointer to mean that the part exists. The name field, mail
    // option, button and refusal label are created for every template and simply get new values.
    // On the first run m_page is null and the delete does nothing.
    delete m_page;
    m_fields.clear();
    m_memorySymbol = nullptr;
    m_memoryLine = nullptr;
    m_sliderRow = nullptr;
    m_slider = nullptr;
    m_sliderValue = nullptr;
    m_memoryWarning = nullptr;
    m_runningNote = nullptr;
    m_page = new QWidget(this);
    m_column->addWidget(m_page, 0, Qt::AlignHCenter);
    m_page->setMaximumWidth(520);
    m_page->setMinimumWidth(440);
    // This refers to the stored copy rather than the caller's object, so m_shown must not change
    // while the page is being built.
    const DeployTemplate& chosen = *m_shown;
    auto* page = new QVBoxLayout(m_page);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    header->setSpacing(14);
    header->addWidget(new TemplateLogo(chosen, 52, 12, m_logos, m_page), 0, Qt::AlignTop);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(3);
    QLabel* ready = label(QStringLiteral("Your ") + chosen.name +
                              QStringLiteral(" will be ready in a few "
                                             "seconds"),
                          m_page);
    QFont bold = ready->font();
    bold.setBold(true);
    ready->setFont(bold);
    heading->addWidget(ready);
    if (chosen.tagline)
        heading->addWidget(label(*chosen.tagline, m_page, 0.95, true));
    header->addLayout(heading, 1);
    page->addLayout(header);

    // Name.
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(5);
    nameColumn->addWidget(label(QStringLiteral("Runner name"), m_page, 0.9, true));
    m_name = new QLineEdit(m_page);
    m_name->setObjectName(QStringLiteral("template-options-name"));
    m_name->setPlaceholderText(QStringLiteral("my-app"));
    nameColumn->addWidget(m_name);
    page->addLayout(nameColumn);
    // textEdited fires for the user's typing but not for setText(), so refresh() can fill the
    // field without writing back to the wizard.
    connect(m_name, &QLineEdit::textEdited, &m_wizard, &NewRunnerWizard::setName);

    // Memory.
    if (chosen.minMemoryMB) {
        // All memory widgets are made together or not at all. refresh() therefore tests only
        // m_memoryLine before it uses any of them.
        auto* memory = new QVBoxLayout;
        memory->setSpacing(6);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        m_memorySymbol =
            new SymbolView(QStringLiteral("checkmark.circle.fill"), kGreen, 14, m_page);
        line->addWidget(m_memorySymbol);
        m_memoryLine = label(QString(), m_page, 0.95);
        m_memoryLine->setObjectName(QStringLiteral("template-options-memory"));
        line->addWidget(m_memoryLine, 1);
        memory->addLayout(line);
        m_sliderRow = new QWidget(m_page);
        auto* sliderRow = new QHBoxLayout(m_sliderRow);
        sliderRow->setContentsMargins(0, 0, 0, 0);
        sliderRow->setSpacing(10);
        sliderRow->addWidget(
            label(QString::number(hosting::MemorySettings::minGB), m_sliderRow, 0.8, true));
        m_slider = new QSlider(Qt::Horizontal, m_sliderRow);
        m_slider->setObjectName(QStringLiteral("template-options-memory-slider"));
        // These steps govern the keyboard and clicks beside the handle. Dragging can still stop
        // between steps, which the handler below evens out.
        m_slider->setSingleStep(hosting::MemorySettings::stepGB);
        m_slider->setPageStep(hosting::MemorySettings::stepGB);
        sliderRow->addWidget(m_slider, 1);
        sliderRow->addWidget(label(QString::number(m_wizard.capacityGB()) + QStringLiteral(" GB"),
                                   m_sliderRow, 0.8, true));
        m_sliderValue = label(QString(), m_sliderRow, 0.9);
        m_sliderValue->setMinimumWidth(50);
        m_sliderValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        sliderRow->addWidget(m_sliderValue);
        memory->addWidget(m_sliderRow);
        m_memoryWarning = label(QString(), m_page, 0.85);
        m_memoryWarning->setObjectName(QStringLiteral("template-options-memory-warning"));
        memory->addWidget(m_memoryWarning);
        m_runningNote = label(QString(), m_page, 0.85);
        m_runningNote->setObjectName(QStringLiteral("template-options-running-memory"));
        setColor(m_runningNote, kOrange);
        memory->addWidget(m_runningNote);
        page->addLayout(memory);
        // The lambda captures this number by value, so it does not depend on the reference to the
        // stored template.
        const int floor = templateoptions::templateFloorGB(chosen);
        connect(m_slider, &QSlider::valueChanged, this, [this, floor](int value) {
            // Steps of 2 counted from the slider's lower end.
            const int step = hosting::MemorySettings::stepGB;
            // With a floor of 3 and a step of 2, value 6 gives lround(1.5) = 2 steps and so 7.
            // With a maximum of 8, value 8 gives lround(2.5) = 3 steps and so 9, which the next
            // line cuts back to 8. The top of the range can thus be chosen even when it is not a
            // whole number of steps above the floor.
            const int snapped = floor + int(std::lround(double(value - floor) / step)) * step;
            m_wizard.setAllocatedMemoryGB(std::min(snapped, m_slider->maximum()));
        });
    }

    // Consent to reach a service on this computer, and the model server.
    if (const std::optional<QString> consent =
            TemplateDeploy::hostServiceConsentLine(chosen.hostServices)) {
        // The consent text depends on the template alone, so it is written once here and refresh()
        // leaves it as it is.
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new SymbolView(QStringLiteral("lock.open"),
                                       palette().placeholderText().color(), 12, m_page),
                        0, Qt::AlignTop);
        line->addWidget(label(*consent, m_page, 0.9, true), 1);
        page->addLayout(line);
    }
    // The old row was deleted with the previous page, and the pointer must not outlive it when the
    // new template needs no row.
    m_hostRow = nullptr;
    if (chosen.compose.contains(kHostGateway)) {
        m_hostRow = new HostServiceRow(m_wizard, m_page);
        page->addWidget(m_hostRow);
    }

    m_mail = new RunnerMailOptionView(m_wizard, true, m_page);
    page->addWidget(m_mail);

    // Request fields.
    if (chosen.requestFields && !chosen.requestFields->isEmpty()) {
        auto* fields = new QVBoxLayout;
        fields->setSpacing(8);
        QLabel* configuration = label(QStringLiteral("Configuration"), m_page);
        configuration->setFont(bold);
        fields->addWidget(configuration);
        for (const TemplateRequestField& field : *chosen.requestFields) {
            auto* one = new QVBoxLayout;
            one->setSpacing(3);
            one->addWidget(label(field.label, m_page, 0.9, true));
            auto* input = new QLineEdit(m_page);
            input->setObjectName(QStringLiteral("template-field-") + field.key);
            // The key and default travel with the input as dynamic properties, so refresh() can
            // match each field to its wizard value without going back to the template.
            input->setProperty("fieldKey", field.key);
            input->setProperty("fieldDefault", field.defaultValue.value_or(QString()));
            if (field.type == u"password")
                input->setEchoMode(QLineEdit::Password);
            input->setPlaceholderText(field.defaultValue.value_or(QString()));
            // The key is copied for the lambda because `field` refers into the stored template,
            // which is replaced when another one is shown.
            const QString key = field.key;
            connect(input, &QLineEdit::textEdited, &m_wizard,
                    [this, key](const QString& text) { m_wizard.setFieldValue(key, text); });
            one->addWidget(input);
            fields->addLayout(one);
            m_fields.append(input);
        }
        page->addLayout(fields);
    }

    // Native ports.
    m_expose = nullptr;
    // Within this page the result only selects the wording of the port notes. It does not decide
    // whether a port is offered.
    const bool database = templateoptions::isDatabaseTemplate(chosen);
    // External ports take precedence: a template that also has extra ports gets the fixed note and
    // no checkbox, and m_expose stays null. With neither kind this section is left out.
    if (chosen.externalPorts && !chosen.externalPorts->isEmpty()) {
        auto* ports = new QVBoxLayout;
        ports->setSpacing(5);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new SymbolView(QStringLiteral("checkmark.circle"),
                                       palette().placeholderText().color(), 12, m_page));
        line->addWidget(label(QStringLiteral("Public native port included"), m_page, 0.9, true), 1);
        ports->addLayout(line);
        QLabel* note = label(
            database ? QStringLiteral("This template needs direct client access to work \u2014 "
                                      "reserved automatically. \u26a0\ufe0f Use a strong password.")
                     : QStringLiteral("This template needs a raw connection to work \u2014 "
                                      "reserved automatically."),
            m_page, 0.9);
        setColor(note, kOrange);
        ports->addWidget(note);
        page->addLayout(ports);
    } else if (chosen.extraPorts >= 1) {
        auto* ports = new QVBoxLayout;
        ports->setSpacing(5);
        m_expose = new QCheckBox(QStringLiteral("Expose native port to internet"), m_page);
        m_expose->setObjectName(QStringLiteral("template-options-expose"));
        ports->addWidget(m_expose);
        QLabel* note = label(
            database ? QStringLiteral("Allows direct client connections. \u26a0\ufe0f Use a strong "
                                      "password \u2014 this port is accessible from anywhere.")
                     : QStringLiteral("Allows raw TCP connections to this Runner. Only enable if "
                                      "the service needs it."),
            m_page, 0.9);
        setColor(note, kOrange);
        ports->addWidget(note);
        page->addLayout(ports);
        // toggled also fires when refresh() changes the box, but then it only hands the wizard the
        // value just read from it.
        connect(m_expose, &QCheckBox::toggled, &m_wizard, &NewRunnerWizard::setExposeExtraPorts);
    }

    page->addStretch();

    // Actions.
    auto* actions = new QVBoxLayout;
    actions->setSpacing(10);
    m_go = new QPushButton(m_page);
    m_go->setObjectName(QStringLiteral("template-options-go"));
    m_go->setAccessibleName(QStringLiteral("Now go!"));
    m_go->setMinimumWidth(180);
    m_go->setMaximumWidth(260);
    QFont large = m_go->font();
    large.setPointSizeF(large.pointSizeF() * 1.1);
    large.setBold(true);
    m_go->setFont(large);
    actions->addWidget(m_go, 0, Qt::AlignHCenter);
    m_refusal = label(QString(), m_page, 0.9);
    m_refusal->setObjectName(QStringLiteral("template-options-refusal"));
    m_refusal->setAlignment(Qt::AlignCenter);
    setColor(m_refusal, kOrange);
    actions->addWidget(m_refusal);
    auto* back = new QPushButton(QStringLiteral("\u2190 Back to catalog"), m_page);
    back->setObjectName(QStringLiteral("template-options-back"));
    back->setFlat(true);
    actions->addWidget(back, 0, Qt::AlignHCenter);
    page->addLayout(actions);
    connect(m_go, &QPushButton::clicked, &m_wizard, &NewRunnerWizard::confirmTemplateInstall);
    // Enter in the name field goes through the button's click, so it obeys the same enabled state
    // and takes the same path as the mouse.
    connect(m_name, &QLineEdit::returnPressed, m_go, [this] {
        if (m_go->isEnabled())
            m_go->click();
    });
    connect(back, &QPushButton::clicked, &m_wizard, &NewRunnerWizard::backToCatalog);
    // A widget added to a shown layout would otherwise appear only at the next event loop pass.
    m_page->show();
    // By now every widget that refresh() uses without a null test exists. This call fills in the
    // name, the memory state, the field values and the button's label.
    refresh();
}

void TemplateOptionsView::refresh()
{
    if (!m_shown || !m_page)
        return;
    const DeployTemplate& chosen = *m_shown;
    // Setting the text moves the cursor to the end, so it is written only when it differs.
    // Otherwise typing in the middle of the name would be disturbed by each refresh.
    if (m_name->text() != m_wizard.name())
        m_name->setText(m_wizard.name());
    const int allocated = m_wizard.allocatedMemoryGB();
    // The allocation is converted to MB so that the exact requirement is compared, not a rounded
    // one: 2 GB is 2048 and falls short of 2560, while 3 GB is 3072 and meets 3072. The 64-bit
    // conversion comes before the multiplication.
    const bool shortBySetting =
        chosen.minMemoryMB && qint64(allocated) * 1024 < *chosen.minMemoryMB;
    // The memory line exists only for a template with a stated requirement, so minMemoryMB holds a
    // value throughout this block.
    if (m_memoryLine) {
        const QString need = templateoptions::requirementText(*chosen.minMemoryMB);
        m_memorySymbol->setSymbol(shortBySetting ? QStringLiteral("exclamationmark.triangle.fill")
                                                 : QStringLiteral("checkmark.circle.fill"),
                                  shortBySetting ? kOrange : kGreen);
        m_memoryLine->setText(shortBySetting
                                  ? QStringLiteral("Needs ") + need +
                                        QStringLiteral(" GB \u2014 Ostrel only has ") +
                                        QString::number(allocated) + QStringLiteral(" GB")
                                  : QStringLiteral("Requires ") + need +
                                        QStringLiteral(" GB \u2014 Ostrel allocates ") +
                                        QString::number(allocated) + QStringLiteral(" GB"));
        const int floor = templateoptions::templateFloorGB(chosen);
        const int capacity = m_wizard.capacityGB();
        // Where this computer cannot give the template enough, no slider offers values that
        // hosting would cut back at its next start.
        const bool fits = capacity >= floor;
        // The second test matters only when the requirement is met but the allocation lies below
        // the setting's own minimum, since the floor is never lower than that minimum.
        m_sliderRow->setVisible(fits && (shortBySetting || allocated < floor));
        if (fits) {
            // Changing the range or the value emits valueChanged, whose handler writes to the
            // wizard. Without the blocker, an allocation of 2 under a floor of 4 would be raised
            // to 4 merely by showing the page.
            const QSignalBlocker blocker(m_slider);
            m_slider->setRange(floor, capacity);
            // std::clamp requires its lower bound not to exceed the upper one, which the `fits`
            // test ensures.
            m_slider->setValue(std::clamp(allocated, floor, capacity));
        }
        // The label gives the wizard's allocation, which can differ from the handle: at 2 GB under
        // a floor of 4 it reads "2 GB" while the handle rests at 4.
        m_sliderValue->setText(QString::number(allocated) + QStringLiteral(" GB"));
        setColor(m_sliderValue, shortBySetting ? std::optional<QColor>(kOrange) : std::nullopt);
        if (!fits) {
            m_memoryWarning->setText(QStringLiteral(
                "This computer can't allocate enough \u2014 close Velmora, free RAM, or use a "
                "template with a smaller footprint."));
            setColor(m_memoryWarning, kRed);
        } else if (m_sliderRow->isVisibleTo(m_page) && allocated + 2 >= capacity) {
            // isVisibleTo() tells whether the row would show if the page did, so the answer is
            // right even while the page itself is hidden. With the row on show and 2 GB allocated,
            // a capacity of 4 brings up this text and a capacity of 8 does not.
            m_memoryWarning->setText(QStringLiteral("Approaching this computer's ceiling. For "
                                                    "higher allocations, use a computer with "
                                                    "more RAM."));
            setColor(m_memoryWarning, std::nullopt);
        } else {
            m_memoryWarning->clear();
        }
        // Visibility follows from the text, so each branch above has to set or clear it, or an old
        // warning would stay.
        m_memoryWarning->setVisible(!m_memoryWarning->text().isEmpty());
        const std::optional<int> running = m_wizard.runningMemoryGB();
        // This covers a setting that is high enough but not yet in effect. With a need of 3072 MB,
        // a setting of 4 GB passes, while a machine running with 2 GB has only 2048 MB and brings
        // up the note. Without a running value there is no note.
        const bool runningShort =
            !shortBySetting && running && qint64(*running) * 1024 < *chosen.minMemoryMB;
        m_runningNote->setVisible(runningShort);
        if (runningShort)
            m_runningNote->setText(QStringLiteral("Ostrel is running with ") +
                                   QString::number(*running) +
                                   QStringLiteral(" GB \u2014 restart Ostrel to use the new "
                                                  "memory setting."));
    }
    if (m_hostRow)
        m_hostRow->refresh();
    m_mail->refresh();
    for (QLineEdit* input : std::as_const(m_fields)) {
        const QString key = input->property("fieldKey").toString();
        // A key the wizard holds wins even when its text is empty; the template's default is used
        // only while the key is absent.
        const QString text = m_wizard.fieldValues().contains(key)
                                 ? m_wizard.fieldValues().value(key)
                                 : input->property("fieldDefault").toString();
        if (input->text() != text)
            input->setText(text);
    }
    if (m_expose)
        m_expose->setChecked(m_wizard.exposeExtraPorts());

    // A short allocation changes only the label here. Whether the button can be pressed is settled
    // below by the refusal and by a creation already under way.
    m_go->setText(shortBySetting ? QStringLiteral("Raise memory above to start")
                                 : QStringLiteral("Now go!"));
    // The wizard's own reason is asked for first, and the general one replaces it when templates
    // cannot be installed at all.
    std::optional<QString> refusal = m_wizard.startRefusal(chosen);
    if (!m_wizard.templateInstallAvailable())
        refusal = QStringLiteral("Installing a template is not available here.");
    m_go->setEnabled(!refusal && !m_wizard.creating());
    // The button's own label already asks for memory; the running machine has its own line.
    const bool said = shortBySetting || (m_runningNote && m_runningNote->isVisibleTo(m_page));
    // Only the text is held back when the shortage is already stated elsewhere; the refusal still
    // keeps the button disabled.
    m_refusal->setVisible(refusal && !said);
    m_refusal->setText(refusal.value_or(QString()));
    // Fitting comes last, once all texts and visibilities are settled.
    FittedLabel::fitAll(this);
}
