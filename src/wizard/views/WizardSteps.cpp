/*
 * Builds the New Runner sheet's category, folder and runtime steps, with the name row and mail
 * check box that the latter two share. Input goes one way and display the other: signals from the
 * fields, boxes and cards call the wizard's setters, and refresh() copies the wizard's state back
 * into the widgets. The views do not connect refresh() to changed() themselves, so it has to be
 * called from outside when the wizard changes; the name row's problem line listens for changed()
 * on its own. Constructors that call refresh() do so last, because it touches the widgets they
 * create.
 */
#include "WizardSteps.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"
#include "wizard/NewRunnerWizard.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Small muted text that wraps. The scale multiplies the label's own point size, so 0.8 turns a 10
// point font into 8 points. The colour comes from the palette's placeholder role, and callers that
// need red text override it with a style sheet.
QLabel* caption(const QString& text, QWidget* parent, qreal scale = 0.9)
{
    auto* label = ViewParts::plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The width of the folder step's centred texts.
constexpr int textWidth = 460;

// Writes only a differing text. QLineEdit::setText moves the cursor to the end and drops the
// selection and undo history, so rewriting the same text on a refresh would disturb someone typing
// in the middle of the field.
void setText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

// The coloured band at the top of a category card.
class GradientBand final : public QWidget {
public:
    GradientBand(QColor from, QColor to, QWidget* parent)
        : QWidget(parent)
        , m_from(std::move(from))
        , m_to(std::move(to))
    {
        // Only the height is fixed; the card's layout decides the width. The rounding in
        // paintEvent() works for other heights too, since it is measured from the bottom edge.
        setFixedHeight(64);
    }

protected:
    // Fills the band with a diagonal gradient and rounds its top corners only, so that it joins
    // the card's body with a straight edge.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, m_from);
        gradient.setColorAt(1, m_to);
        QPainterPath path;
        // The shape reaches 12 pixels below the widget, as much as the corner radius. For a band
        // 64 high it is 76 high and its lower corners start to curve at 64, just outside the clip,
        // so the bottom looks square.
        path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 12), 12, 12);
        painter.setClipRect(rect());
        painter.fillPath(path, gradient);
    }

private:
    // The gradient's colours at the top left and bottom right corners.
    QColor m_from;
    QColor m_to;
};

// Builds a card as one push button with the band and body laid out inside it. It connects nothing:
// the caller decides what a click does. The object name is derived from the title, so changing a
// title also changes the name the card is found by.
QPushButton* categoryCard(const wizard::PickCategory& category, QWidget* parent)
{
    auto* card = new QPushButton(parent);
    card->setObjectName(u"category-" + category.title);
    // The button has no text of its own, since the title is a child label; without this, assistive
    // tools would have no name to read for it.
    card->setAccessibleName(category.title);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(base); border: 1px solid palette(mid); "
                       "border-radius: 12px; text-align: left; }"));
    // A push button's height is fixed to its size hint by default. Preferred lets the card grow
    // with the row it stands in.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(card);
    // One pixel on each side keeps the band and body off the card's border, which they would
    // otherwise paint over.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    // The purple to blue pair stands for a title that matches neither of the two tested below.
    QColor from(0x8e, 0x44, 0xad), to(0x2f, 0x6f, 0xd6);
    if (category.title == wizard::templateTitle) {
        from = ViewStyle::green();
        to = QColor(0x30, 0xb0, 0xc7);
    } else if (category.title == wizard::advancedTitle) {
        from = QColor::fromRgbF(0.35f, 0.35f, 0.35f);
        to = QColor::fromRgbF(0.22f, 0.22f, 0.22f);
    }
    auto* band = new GradientBand(from, to, card);
    auto* bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(16, 0, 10, 0);
    bandRow->setSpacing(8);
    bandRow->addWidget(new SymbolView(category.icon, Qt::white, 18, band));
    auto* bandTitle = new QLabel(category.title, band);
    bandTitle->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    bandRow->addWidget(bandTitle);
    bandRow->addStretch();
    // The badge is optional. Without one, the zero top margin centres the title in the band; with
    // one, the margins change so that the badge, aligned to the top, sits 10 pixels below the
    // edge.
    if (category.badge) {
        auto* badge = new QLabel(*category.badge, band);
        badge->setObjectName(QStringLiteral("category-badge"));
        badge->setStyleSheet(QStringLiteral("background: white; color: #8e44ad; font-size: 10px; "
                                            "font-weight: bold; padding: 3px 8px; "
                                            "border-radius: 9px;"));
        bandRow->addWidget(badge, 0, Qt::AlignTop);
        bandRow->setContentsMargins(16, 10, 10, 0);
    }
    column->addWidget(band);

    auto* body = new QWidget(card);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(16, 16, 16, 16);
    bodyColumn->setSpacing(12);
    auto* title = new QLabel(category.title, body);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    bodyColumn->addWidget(title);
    bodyColumn->addWidget(caption(category.blurb, body, 0.95));
    // The check mark is aligned to the top so that it stays beside the first line when a bullet
    // wraps, and the caption takes the remaining width.
    for (const QString& bullet : category.bullets) {
        auto* row = new QHBoxLayout;
        row->setSpacing(7);
        row->addWidget(new SymbolView(QStringLiteral("checkmark"), Qt::gray, 10, body), 0,
                       Qt::AlignTop);
        row->addWidget(caption(bullet, body, 0.92), 1);
        bodyColumn->addLayout(row);
    }
    // Takes up the spare height, so the texts stay at the top when the card is taller than they
    // need.
    bodyColumn->addStretch();
    column->addWidget(body, 1);
    // The whole card is the button: its parts take no clicks of their own.
    for (QWidget* child : card->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return card;
}

} // namespace

// Returns a row without a parent; the caller has to put it in a layout, which gives it one. The
// new field is handed back through the reference and belongs to the row. The row never writes the
// wizard's name into the field: the step's refresh() does that.
QWidget* makeNameRow(NewRunnerWizard& wizard, const QString& placeholder, QLineEdit*& field)
{
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(caption(QStringLiteral("Runner name"), row));
    field = new QLineEdit(row);
    field->setObjectName(QStringLiteral("runner-name"));
    field->setPlaceholderText(placeholder);
    column->addWidget(field);
    // Why Create stays off for the name typed.
    QLabel* problem = caption(QString(), row);
    problem->setObjectName(QStringLiteral("runner-name-problem"));
    problem->setStyleSheet(QStringLiteral("color: #d70015;"));
    problem->hide();
    column->addWidget(problem);
    // textEdited fires for the user's typing but not for setText(), so a refresh that fills the
    // field does not write the name back to the wizard.
    QObject::connect(field, &QLineEdit::textEdited, &wizard, &NewRunnerWizard::setName);
    const auto showProblem = [&wizard, problem] {
        // Before the two colons only namespaces, types and templates are looked up, so this names
        // the namespace although a parameter called wizard is in scope.
        const std::optional<QString> text = wizard::nameProblem(wizard.name());
        problem->setText(text.value_or(QString()));
        problem->setVisible(text.has_value());
    };
    // The label is the connection's context, so the lambda stops being called once the label it
    // points to is destroyed.
    QObject::connect(&wizard, &NewRunnerWizard::changed, problem, showProblem);
    // Shows the state of the name the wizard already holds, without waiting for the first
    // changed().
    showProblem();
    return row;
}

// The genericEnvironment flag picks the caption's wording and nothing else; what the check box
// sets is the same either way.
RunnerMailOptionView::RunnerMailOptionView(NewRunnerWizard& wizard, bool genericEnvironment,
                                           QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    m_check = new QCheckBox(QStringLiteral("This app sends email"), this);
    m_check->setObjectName(QStringLiteral("new-runner-mail"));
    column->addWidget(m_check);
    column->addWidget(caption(
        genericEnvironment
            ? QStringLiteral("Adds this project's SMTP/IMAP settings using both Velmora and "
                             "standard app names.")
            : QStringLiteral("Adds this project's SMTP/IMAP settings using Velmora names."),
        this));
    column->addWidget(
        caption(QStringLiteral("Applied when the Runner starts; restart it after mailbox changes."),
                this, 0.8));
    // Unlike textEdited, toggled also fires when refresh() changes the box. That hands the wizard
    // the value just read from it, and the round trip ends there because setChecked() emits
    // nothing for an unchanged state.
    connect(m_check, &QCheckBox::toggled, &m_wizard, &NewRunnerWizard::setMailEnabled);
    refresh();
}

void RunnerMailOptionView::refresh()
{
    m_check->setChecked(m_wizard.mailEnabled());
}

// The cards are built once and show no wizard state, so this step has no refresh() and keeps no
// reference to the wizard.
PickStepView::PickStepView(NewRunnerWizard& wizard, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* intro = new QWidget(this);
    auto* introColumn = new QVBoxLayout(intro);
    introColumn->setContentsMargins(24, 16, 24, 16);
    introColumn->setSpacing(3);
    introColumn->addWidget(caption(
        QStringLiteral("Choose the type of Runner to create. Every Runner gets a public URL \u2014 "
                       "and IP addresses and ports too, if it needs them \u2014 so it's reachable "
                       "from the internet."),
        intro));
    introColumn->addWidget(caption(QStringLiteral("Apps inside a Runner can be reached from the "
                                                  "internet \u2014 this computer itself never is."),
                                   intro));
    column->addWidget(intro);
    auto* cards = new QHBoxLayout;
    cards->setContentsMargins(24, 0, 24, 6);
    cards->setSpacing(14);
    for (const wizard::PickCategory& category : wizard::pickCategories()) {
        QPushButton* card = categoryCard(category, this);
        // The title is copied into the lambda, which runs long after the loop's category is out of
        // scope.
        connect(card, &QPushButton::clicked, &wizard,
                [&wizard, title = category.title] { wizard.chooseCategory(title); });
        cards->addWidget(card, 1);
    }
    column->addLayout(cards);
    column->addStretch();
}

VibeStepView::VibeStepView(NewRunnerWizard& wizard, QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("folder-box"));
    // The selector limits the border to this box. Without it the rule would also apply to the
    // child widgets, and the labels inside would get dashed frames of their own.
    box->setStyleSheet(QStringLiteral("#folder-box { border: 2px dashed palette(mid); "
                                      "border-radius: 12px; }"));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(24, 24, 24, 24);
    boxColumn->setSpacing(12);
    boxColumn->addWidget(
        new SymbolView(QStringLiteral("folder.badge.plus"), ViewStyle::blue(), 40, box), 0,
        Qt::AlignHCenter);
    auto* heading = new QLabel(QStringLiteral("Choose your app's folder"), box);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    boxColumn->addWidget(heading, 0, Qt::AlignHCenter);
    QLabel* explain = caption(
        QStringLiteral("Select the folder that holds your app's files \u2014 the ones your AI "
                       "assistant generated (index.html, your build output, or a Node project). "
                       "We detect how to run it and publish it."),
        box, 1.0);
    explain->setAlignment(Qt::AlignHCenter);
    // A fixed width and the height its wrapped lines need: a centred item of a box layout is
    // given its minimum height otherwise, which cuts the last line.
    explain->setFixedWidth(textWidth);
    // Measured once because this text never changes. The path error's text does, so refresh()
    // measures that label again each time.
    explain->setMinimumHeight(explain->heightForWidth(textWidth));
    boxColumn->addWidget(explain, 0, Qt::AlignHCenter);
    auto* choose = new QPushButton(QStringLiteral("Choose Folder\u2026"), box);
    choose->setObjectName(QStringLiteral("choose-folder"));
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter in a field could
    // then press one. Here Enter in the path field is meant to submit the path.
    choose->setAutoDefault(false);
    boxColumn->addWidget(choose, 0, Qt::AlignHCenter);
    boxColumn->addWidget(caption(QStringLiteral("or paste a path"), box, 0.8), 0, Qt::AlignHCenter);
    auto* pasteRow = new QHBoxLayout;
    pasteRow->setSpacing(8);
    m_paste = new QLineEdit(box);
    m_paste->setObjectName(QStringLiteral("vibe-paste-path"));
    m_paste->setPlaceholderText(QStringLiteral("/path/to/your/app"));
    m_paste->setMaximumWidth(360);
    m_use = new QPushButton(QStringLiteral("Use"), box);
    m_use->setObjectName(QStringLiteral("vibe-use-path"));
    m_use->setAutoDefault(false);
    pasteRow->addStretch();
    pasteRow->addWidget(m_paste, 1);
    pasteRow->addWidget(m_use);
    pasteRow->addStretch();
    boxColumn->addLayout(pasteRow);
    m_pathError = caption(QString(), box);
    m_pathError->setObjectName(QStringLiteral("vibe-path-error"));
    m_pathError->setAlignment(Qt::AlignHCenter);
    m_pathError->setFixedWidth(textWidth);
    m_pathError->setStyleSheet(QStringLiteral("color: #d70015;"));
    boxColumn->addWidget(m_pathError, 0, Qt::AlignHCenter);
    m_detected = new QLabel(box);
    m_detected->setObjectName(QStringLiteral("vibe-detected"));
    m_detected->setTextFormat(Qt::PlainText); // the folder's path
    m_detected->setStyleSheet(u"color: " + ViewStyle::green().name() + u';');
    boxColumn->addWidget(m_detected, 0, Qt::AlignHCenter);
    // The caption and field share one widget so that refresh() can show or hide them together.
    m_landingRow = new QWidget(box);
    auto* landingColumn = new QVBoxLayout(m_landingRow);
    landingColumn->setContentsMargins(0, 0, 0, 0);
    landingColumn->setSpacing(3);
    QLabel* landingCaption = caption(QStringLiteral("Landing page (served at /)"), m_landingRow);
    landingCaption->setWordWrap(false); // one short line, never squeezed into two
    landingColumn->addWidget(landingCaption);
    m_landing = new QLineEdit(m_landingRow);
    m_landing->setObjectName(QStringLiteral("vibe-landing-page"));
    m_landing->setPlaceholderText(QStringLiteral("index.html"));
    m_landing->setMaximumWidth(260);
    landingColumn->addWidget(m_landing);
    boxColumn->addWidget(m_landingRow, 0, Qt::AlignHCenter);
    column->addWidget(box);

    column->addWidget(makeNameRow(wizard, QStringLiteral("my-app"), m_name));
    m_mail = new RunnerMailOptionView(wizard, false, this);
    column->addWidget(m_mail);
    column->addStretch();

    connect(choose, &QPushButton::clicked, this, &VibeStepView::pickFolder);
    connect(m_paste, &QLineEdit::textEdited, &wizard, &NewRunnerWizard::setPastedPath);
    // Neither Enter nor the Use button passes the path along: the wizard already has it from the
    // edits reported through setPastedPath.
    connect(m_paste, &QLineEdit::returnPressed, &wizard, &NewRunnerWizard::submitPastedPath);
    connect(m_use, &QPushButton::clicked, &wizard, &NewRunnerWizard::submitPastedPath);
    connect(m_landing, &QLineEdit::textEdited, &wizard, &NewRunnerWizard::setLandingPageText);
    refresh();
}

// Opens the chooser and returns at once; the folder arrives later through fileSelected, which is
// not emitted on cancel. The dialog therefore lives on the heap and deletes itself when closed.
void VibeStepView::pickFolder()
{
    auto* chooser = new QFileDialog(window(), QStringLiteral("Choose your app's folder"));
    chooser->setObjectName(QStringLiteral("folder-chooser"));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog stays open after this function returns, so the wizard may be gone when a folder
    // is picked; the guarded pointer is then null. If the step itself is destroyed first, its role
    // as context drops the connection.
    const QPointer<NewRunnerWizard> wizard(&m_wizard);
    connect(chooser, &QFileDialog::fileSelected, this, [wizard](const QString& path) {
        if (wizard && !path.isEmpty())
            wizard->selectFolder(path);
    });
    chooser->open();
}

// Copies the wizard's state into the fields. It can run after each keystroke, which is why the
// line edits go through the setText() helper above.
void VibeStepView::refresh()
{
    setText(m_paste, m_wizard.pastedPath());
    // A path of nothing but spaces counts as empty and keeps the button off.
    m_use->setEnabled(!m_wizard.pastedPath().trimmed().isEmpty());
    m_pathError->setVisible(m_wizard.pathError().has_value());
    m_pathError->setText(m_wizard.pathError().value_or(QString()));
    // An empty label has no height for a width (-1): then it needs none.
    m_pathError->setMinimumHeight(std::max(0, m_pathError->heightForWidth(m_pathError->width())));
    const bool chosen = m_wizard.folderPath().has_value();
    m_detected->setVisible(chosen);
    if (chosen) {
        // Two wordings cover every detected type: whatever is not nodejs is shown as a static
        // site.
        const QString kind = m_wizard.detectedType() == u"nodejs" ? QStringLiteral("Node.js app")
                                                                  : QStringLiteral("static site");
        const QString line = *m_wizard.folderPath() + QStringLiteral("  \u00b7  ") +
                             QString::number(m_wizard.fileCount()) +
                             QStringLiteral(" files  \u00b7  detected: ") + kind;
        // The line is cut in the middle to 640 pixels, so the start of the path and the detected
        // kind at the end both stay readable, as in "/home/me/pro…  ·  12 files  ·  detected:
        // static site". The check mark is added after the cut and is not part of that width; the
        // tooltip has the full line.
        m_detected->setText(QStringLiteral("\u2714 ") +
                            m_detected->fontMetrics().elidedText(line, Qt::ElideMiddle, 640));
        m_detected->setToolTip(line);
    }
    // The landing page needs both a chosen folder and the static type. The mail option below asks
    // only for a type other than static, whether a folder is chosen or not.
    m_landingRow->setVisible(chosen && m_wizard.detectedType() == u"static");
    setText(m_landing, m_wizard.landingPageText());
    setText(m_name, m_wizard.name());
    m_mail->setVisible(m_wizard.detectedType() != u"static");
    // Brought up to date even while hidden, so the box is right when it appears.
    m_mail->refresh();
}

// Lays the runtimes out as checkable cards that act as one choice. No button group ties them
// together: refresh() derives each card's checked state from the wizard's type.
AdvancedStepView::AdvancedStepView(NewRunnerWizard& wizard, QWidget* parent)
    : QWidget(parent)
    , m_wizard(wizard)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    int index = 0;
    for (const wizard::RuntimeOption& option : wizard::runtimeOptions()) {
        auto* card = new QPushButton(this);
        card->setObjectName(u"runtime-" + option.id);
        card->setAccessibleName(option.name);
        card->setCheckable(true);
        card->setMinimumHeight(56);
        // The unchecked card has a transparent border of the same 2 pixels, so its contents do not
        // shift when the checked colour appears.
        card->setStyleSheet(
            QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 10px; "
                           "background: rgba(128,128,128,0.12); }"
                           "QPushButton:checked { border-color: palette(highlight); "
                           "background: rgba(128,128,128,0.25); }"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        row->addWidget(new SymbolView(option.icon, ViewStyle::blue(), 22, card));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new QLabel(option.name, card);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        texts->addWidget(title);
        texts->addWidget(caption(option.subtitle, card, 0.8));
        row->addLayout(texts);
        row->addStretch();
        // Mouse events on the symbol and texts go to the card instead. The search finds only
        // children that already exist, so this has to follow the last of them.
        for (QWidget* child : card->findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A click has already toggled the card when this runs, so clicking the chosen one switches
        // it off. The refresh() call switches it back on and clears the previous choice, even if
        // the wizard reports no change for the same type.
        connect(card, &QPushButton::clicked, &wizard, [this, id = option.id] {
            m_wizard.setAdvancedType(id);
            refresh();
        });
        // Fills rows of three from the left: index 4 lands in row 1, column 1, counting from zero.
        grid->addWidget(card, index / 3, index % 3);
        m_cards.append(card);
        ++index;
    }
    column->addLayout(grid);
    column->addWidget(makeNameRow(wizard, QStringLiteral("my-service"), m_name));
    m_mail = new RunnerMailOptionView(wizard, false, this);
    column->addWidget(m_mail);
    column->addStretch();
    refresh();
}

void AdvancedStepView::refresh()
{
    // Cards are matched by the object name given in the constructor, so the two prefixes must stay
    // the same. A type without a card leaves them all unchecked. setChecked() does not emit
    // clicked, so this cannot start the click handler again.
    for (QPushButton* card : m_cards)
        card->setChecked(card->objectName() == u"runtime-" + m_wizard.advancedType());
    setText(m_name, m_wizard.name());
    m_mail->setVisible(m_wizard.advancedType() != u"static");
    m_mail->refresh();
}
