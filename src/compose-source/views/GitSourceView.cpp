/*
 * Shows and edits a Runner's Git source as a card holding a form, with the state kept in a
 * GitSourceSection. An edit changes a copy of the last drawn record and leaves through a callback
 * to the section; the section's change signals bring the view back to redraw(), which hands the
 * whole state to the form's draw(). Because drawing can follow directly from an edit, draw()
 * blocks the signals of the checkboxes and the spin box and leaves matching texts untouched.
 * Showing and hiding the view tells the section whether it is on screen. Small helpers build the
 * captions, fields, cards and rows that fold when narrow.
 */
#include "GitSourceView.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "compose-source/GitSourceSection.h"
#include "runner-detail/ConfigEditor.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>

namespace {

// The fill is the palette's text colour at 6 % opacity, so it darkens a light theme and lightens a
// dark one. Taking it from the Active group keeps the card from changing when the window loses
// focus.
QColor faintFill(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(0.06f);
    return color;
}

// Must be called from the widget's own paintEvent, as it opens a painter on that widget. The
// painter ends with this function, so a base class can paint on top afterwards.
void paintCard(QWidget& widget, qreal radius)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget.rect()), radius, radius);
    painter.fillPath(path, faintFill(widget.palette()));
}

// Its parts side by side when they fit the width it gets, else one above the other.
class FitRow final : public QWidget {
public:
    explicit FitRow(QWidget* parent)
        : QWidget(parent)
        , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(8);
    }

    // Parts are also kept in m_parts, because the size calculations below need the widgets
    // themselves. Equal stretch shares the width evenly; the action buttons pass 0 and are
    // followed by a stretch, so they keep their natural width at the left.
    void add(QWidget* widget, int stretch = 1)
    {
        m_parts.append(widget);
        m_layout->addWidget(widget, stretch);
    }
    // The stretch is not in m_parts, so it does not count towards the width the row needs.
    void addStretch() { m_layout->addStretch(1); }

    // Narrow enough to stack: the widest part.
    QSize minimumSizeHint() const override
    {
        // The width is the largest minimum among the parts, not their sum. With the sum, the
        // parent layout would refuse to make the row narrower than its side-by-side form, and
        // resizeEvent() would have no reason to stack. The height matters once stacked: it adds up
        // the parts' preferred heights with spacing, so the stacked fields are not squashed.
        int width = 0;
        int height = 0;
        for (const QWidget* part : m_parts) {
            width = std::max(width, part->minimumSizeHint().width());
            height += part->sizeHint().height() + m_layout->spacing();
        }
        return {width, m_layout->direction() == QBoxLayout::LeftToRight
                           ? QWidget::minimumSizeHint().height()
                           : height};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The row needs the preferred widths plus one gap between neighbours. Three parts of 120
        // with a spacing of 8 want 360 + 16 = 376: a width of 376 keeps them side by side, 375
        // stacks them. The max() keeps the gap count at 0 for a row without parts.
        int wanted = 0;
        for (const QWidget* part : m_parts)
            wanted += part->sizeHint().width();
        wanted +=
            m_layout->spacing() * static_cast<int>(std::max<qsizetype>(0, m_parts.size() - 1));
        const auto direction =
            event->size().width() >= wanted ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Acting only on a real change keeps resizing from triggering endless relayouts. The
        // minimum height depends on the direction, so updateGeometry() makes the parent layout ask
        // for it again.
        if (direction != m_layout->direction()) {
            m_layout->setDirection(direction);
            updateGeometry();
        }
        QWidget::resizeEvent(event);
    }

private:
    QBoxLayout* m_layout;
    QList<QWidget*> m_parts;
};

// A QLabel guesses by default whether its text is rich text. Forcing plain text shows the status
// text and commit messages literally, even when they contain markup.
QLabel* caption(const QString& text, QWidget* parent)
{
    QLabel* label = ViewStyle::makeCaption(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* smallCaption(const QString& text, QWidget* parent)
{
    QLabel* label = caption(text, parent);
    label->setFont(ViewStyle::scaledFont(0.8));
    return label;
}

// A caption above its control, the control as wide as it may be.
QWidget* gitField(const QString& label, QWidget* control, QWidget* parent)
{
    auto* field = new QWidget(parent);
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(caption(label, field));
    // textField() creates its control as a child of the form; here it moves under the field, so
    // caption and control are laid out, shown and destroyed together.
    control->setParent(field);
    column->addWidget(control);
    return field;
}

// The identifier serves as object name and accessible name alike, so the box can be found by the
// same string either way; the visible title can change without affecting it.
QCheckBox* checkbox(const QString& title, const QString& identifier, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(identifier);
    box->setAccessibleName(identifier);
    return box;
}

// Inside a dialog, Enter can press a default or auto-default button. Both are switched off so that
// Enter in one of the text fields does not save or refresh by accident.
QPushButton* actionButton(const QString& title, const QString& identifier, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setObjectName(identifier);
    button->setAccessibleName(identifier);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A redraw can arrive while the user is typing, as the answer to that very keystroke. Setting the
// same text again would throw the cursor to the end in the middle of a word.
void setTextIfDifferent(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text); // only a different text moves the cursor
}

// One deployment: hash, status and time on a line, the commit message below.
class DeploymentCard final : public QWidget {
public:
    // The card copies what it shows into labels and does not keep the record, so a changed record
    // needs a new card; draw() rebuilds the cards for that reason.
    DeploymentCard(const DeploymentRecord& record, QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(u"git-deployment-" + record.deploymentId);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(7, 7, 7, 7);
        column->setSpacing(3);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        // Only the first 8 characters of the hash are shown; a shorter hash appears whole. The
        // fixed-width font takes the caption's point size, so that hashes line up from card to
        // card without standing out.
        auto* hash = new QLabel(record.commitHash.left(8), this);
        hash->setObjectName(QStringLiteral("git-deployment-hash"));
        hash->setTextFormat(Qt::PlainText);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(ViewStyle::captionFont().pointSizeF());
        hash->setFont(mono);
        auto* status = new QLabel(record.status, this);
        status->setObjectName(QStringLiteral("git-deployment-status"));
        status->setTextFormat(Qt::PlainText);
        QFont bold = ViewStyle::captionFont();
        bold.setBold(true);
        status->setFont(bold);
        QLabel* time = smallCaption(record.timestamp, this);
        time->setWordWrap(false);
        line->addWidget(hash);
        line->addWidget(status);
        line->addStretch(1);
        line->addWidget(time);
        column->addLayout(line);
        QLabel* message =
            smallCaption(record.commitMessage.isEmpty() ? QStringLiteral("No commit message")
                                                        : record.commitMessage,
                         this);
        message->setObjectName(QStringLiteral("git-deployment-message"));
        // At most two lines.
        message->setMaximumHeight(message->fontMetrics().lineSpacing() * 2 + 2);
        column->addWidget(message);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintCard(*this, 7); }
};

} // namespace

// Builds the widgets once, from top to bottom; later changes go through draw(). Callbacks may be
// left empty, since each is tested before it is called.
GitSourceForm::GitSourceForm(Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("git-form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Each field gets a small function that writes its text into one place of the record. The
    // lambdas capture nothing, which is what lets them convert to the plain function pointer
    // textField() takes.
    m_url = textField(QStringLiteral("git-url"),
                      QStringLiteral("ssh://git@git.example.com:2222/group/project.git"),
                      [](GitConfig& c, const QString& t) { c.gitUrl = t; });
    column->addWidget(gitField(QStringLiteral("Repository URL"), m_url, this));

    auto* where = new FitRow(this);
    where->setObjectName(QStringLiteral("git-location-row"));
    m_branch = textField(QStringLiteral("git-branch"), QStringLiteral("main"),
                         [](GitConfig& c, const QString& t) { c.branch = t; });
    m_subPath = textField(QStringLiteral("git-sub-path"), QStringLiteral("optional"),
                          [](GitConfig& c, const QString& t) { c.subPath = t; });
    m_outputDir =
        textField(QStringLiteral("git-output-dir"), QStringLiteral("dist, public, or empty"),
                  [](GitConfig& c, const QString& t) { c.outputDir = t; });
    where->add(gitField(QStringLiteral("Branch"), m_branch, where));
    where->add(gitField(QStringLiteral("Build in subdirectory"), m_subPath, where));
    where->add(gitField(QStringLiteral("Publish directory"), m_outputDir, where));
    column->addWidget(where);

    m_install = textField(QStringLiteral("git-install-command"),
                          QStringLiteral("optional, for example npm ci"),
                          [](GitConfig& c, const QString& t) { c.installCommand = t; });
    column->addWidget(gitField(QStringLiteral("Install command"), m_install, this));
    m_build = textField(QStringLiteral("git-build-command"),
                        QStringLiteral("optional, for example npm run build"),
                        [](GitConfig& c, const QString& t) { c.buildCommand = t; });
    column->addWidget(gitField(QStringLiteral("Build command"), m_build, this));

    // Credentials.
    column->addWidget(caption(QStringLiteral("Private repository credentials"), this));
    auto* credentials = new FitRow(this);
    credentials->setObjectName(QStringLiteral("git-credentials-row"));
    // User name and token go through gitform functions in both directions: these setters on
    // typing, usernameText() and tokenText() on drawing. Changing how one of them is stored means
    // changing both sides.
    m_username = textField(QStringLiteral("git-username"), QStringLiteral("Username"),
                           &gitform::setUsernameText);
    m_token = textField(QStringLiteral("git-token"), QStringLiteral("New access token"),
                        &gitform::setTokenText);
    // Password echo only hides the characters on screen; the typed text still reaches the record
    // unchanged.
    m_token->setEchoMode(QLineEdit::Password);
    m_username->setParent(credentials);
    m_token->setParent(credentials);
    credentials->add(m_username);
    credentials->add(m_token);
    column->addWidget(credentials);
    column->addWidget(smallCaption(
        QStringLiteral(
            "Tokens are write-only. Leave the token empty to keep the stored credential."),
        this));

    // Refresh policy.
    column->addWidget(caption(QStringLiteral("Refresh policy"), this));
    m_enabled =
        checkbox(QStringLiteral("Enable Git deployments"), QStringLiteral("git-enabled"), this);
    m_hostStart = checkbox(QStringLiteral("Refresh when Ostrel starts or updates"),
                           QStringLiteral("git-host-start"), this);
    column->addWidget(m_enabled);
    column->addWidget(m_hostStart);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->setSpacing(8);
    m_interval =
        checkbox(QStringLiteral("Refresh on an interval"), QStringLiteral("git-interval"), this);
    m_minutes = new QSpinBox(this);
    m_minutes->setObjectName(QStringLiteral("git-minutes"));
    m_minutes->setAccessibleName(QStringLiteral("Minutes"));
    // Any whole number may be typed; what is stored is at least the minimum, shown at once.
    m_minutes->setRange(-99999, 99999);
    // Without keyboard tracking, valueChanged waits until the entry is finished. Otherwise typing
    // 15 would report the 1 first, which would be raised to 5 and put back into the field before
    // the second digit was typed.
    m_minutes->setKeyboardTracking(false);
    m_minutes->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_minutes->setFixedWidth(82);
    m_minutesCaption = caption(QStringLiteral("minutes (minimum 5)"), this);
    m_minutesCaption->setWordWrap(false);
    intervalRow->addWidget(m_interval);
    intervalRow->addWidget(m_minutes);
    intervalRow->addWidget(m_minutesCaption);
    intervalRow->addStretch(1);
    column->addLayout(intervalRow);

    // toggled also fires when code calls setChecked(), not just on a click. These handlers
    // therefore count on draw() blocking the signals while it sets the boxes.
    connect(m_enabled, &QCheckBox::toggled, this,
            [this](bool on) { edit([on](GitConfig& c) { c.enabled = on; }); });
    connect(m_hostStart, &QCheckBox::toggled, this,
            [this](bool on) { edit([on](GitConfig& c) { c.refresh.onHostStart = on; }); });
    connect(m_interval, &QCheckBox::toggled, this, [this](bool on) {
        // Switching the interval can change both the record and the flag, so both are worked out
        // on local copies before anything is reported. If the first callback leads to a redraw,
        // draw() overwrites m_config with the section's record; the local copy still carries the
        // edit to the second callback.
        GitConfig config = m_config;
        bool intervalEnabled = m_intervalEnabled;
        gitform::setIntervalOn(config, intervalEnabled, on);
        if (m_callbacks.onIntervalEnabled)
            m_callbacks.onIntervalEnabled(intervalEnabled);
        if (m_callbacks.onConfig)
            m_callbacks.onConfig(config);
    });
    connect(m_minutes, &QSpinBox::valueChanged, this, [this](int minutes) {
        edit([minutes](GitConfig& c) { gitform::setMinutes(c, minutes); });
        // The field shows what was stored (5 for anything below it), even when the record
        // already held that value.
        const QSignalBlocker quiet(m_minutes);
        // The value is read from m_config after edit() has stored it. Typing 2 stores 5 and writes
        // 5 back here; the blocked signals keep that write from running this handler again.
        m_minutes->setValue(static_cast<int>(gitform::shownMinutes(m_config)));
    });

    // Buttons and status.
    auto* buttons = new FitRow(this);
    buttons->setObjectName(QStringLiteral("git-actions"));
    m_save = actionButton(QStringLiteral("Save Git Source"), QStringLiteral("git-save"), buttons);
    m_refresh =
        actionButton(QStringLiteral("Refresh from Git"), QStringLiteral("git-refresh"), buttons);
    // Stretch 0 keeps both buttons at their natural width, and the trailing stretch takes the rest
    // of the row.
    buttons->add(m_save, 0);
    buttons->add(m_refresh, 0);
    buttons->addStretch();
    column->addWidget(buttons);
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onSave)
            m_callbacks.onSave();
    });
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onRefresh)
            m_callbacks.onRefresh();
    });

    m_status = caption(QString(), this);
    m_status->setObjectName(QStringLiteral("git-status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_status);

    // The heading sits in the same container as the cards, so hiding the container for an empty
    // history hides both. It stays the first item of the list layout, which draw() and
    // deploymentRows() rely on.
    m_deployments = new QWidget(this);
    m_deployments->setObjectName(QStringLiteral("git-deployments"));
    m_deploymentList = new QVBoxLayout(m_deployments);
    m_deploymentList->setContentsMargins(0, 0, 0, 0);
    m_deploymentList->setSpacing(6);
    m_deploymentList->addWidget(caption(QStringLiteral("Recent deployments"), m_deployments));
    column->addWidget(m_deployments);

    // Comes last because draw() uses the widgets without testing for null. It brings visibility
    // and enabled states in line with the initial values before the owner supplies real ones.
    draw(m_config, false, false, QString(), {});
}

// The placeholder doubles as the accessible name, so changing the hint also changes what a screen
// reader announces. The field starts as a child of the form and may be moved under another widget
// afterwards.
QLineEdit* GitSourceForm::textField(const QString& name, const QString& placeholder,
                                    void (*write)(GitConfig&, const QString&))
{
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setClearButtonEnabled(false);
    // Only the user's typing is an edit; drawing sets texts without it.
    connect(field, &QLineEdit::textEdited, this, [this, write](const QString& text) {
        // Capturing the text by reference is enough here, because edit() runs the change before it
        // returns and does not keep it.
        edit([write, &text](GitConfig& c) { write(c, text); });
    });
    return field;
}

// The new record is stored before the callback runs, so a second edit builds on this one even if
// no redraw follows. The callback gets the local copy rather than m_config, because a redraw
// during the call assigns m_config and would change the argument under the receiver.
void GitSourceForm::edit(const std::function<void(GitConfig&)>& change)
{
    GitConfig config = m_config;
    change(config);
    m_config = config; // the section answers with a redraw of the same value
    if (m_callbacks.onConfig)
        m_callbacks.onConfig(config);
}

// Takes over the given state completely and becomes the base for the next edit. It can run at any
// time, also from within a callback of this form, so it must not cause an edit itself.
void GitSourceForm::draw(const GitConfig& config, bool intervalEnabled, bool busy,
                         const QString& statusText, const QList<DeploymentRecord>& history)
{
    m_config = config;
    m_intervalEnabled = intervalEnabled;
    setTextIfDifferent(m_url, config.gitUrl);
    setTextIfDifferent(m_branch, config.branch);
    setTextIfDifferent(m_subPath, config.subPath);
    setTextIfDifferent(m_outputDir, config.outputDir);
    setTextIfDifferent(m_install, config.installCommand);
    setTextIfDifferent(m_build, config.buildCommand);
    setTextIfDifferent(m_username, gitform::usernameText(config));
    setTextIfDifferent(m_token, gitform::tokenText(config));
    {
        // Unlike textEdited, toggled and valueChanged also fire for changes made by code. Without
        // the blockers, drawing a new record would report each difference back as a user's edit.
        // They last only to the end of this block.
        const QSignalBlocker a(m_enabled);
        const QSignalBlocker b(m_hostStart);
        const QSignalBlocker c(m_interval);
        const QSignalBlocker d(m_minutes);
        m_enabled->setChecked(config.enabled);
        m_hostStart->setChecked(config.refresh.onHostStart);
        m_interval->setChecked(intervalEnabled);
        m_minutes->setValue(static_cast<int>(gitform::shownMinutes(config)));
    }
    // The minutes belong to the interval, so the field and its caption disappear together while
    // the interval is off. The value itself is still set above and is right when they return.
    m_minutes->setVisible(intervalEnabled);
    m_minutesCaption->setVisible(intervalEnabled);

    m_save->setEnabled(!busy);
    m_refresh->setText(busy ? QStringLiteral("Refreshing…") : QStringLiteral("Refresh from Git"));
    // An address of spaces only still enables it; the store then refuses it.
    m_refresh->setEnabled(!busy && !config.gitUrl.isEmpty());

    m_status->setText(statusText);
    m_status->setVisible(!statusText.isEmpty());

    // Cards are rebuilt only when the history changed, so a redraw for a keystroke leaves them
    // alone. m_drawn forces the first pass: an empty first history equals the empty m_history, and
    // the container would otherwise stay visible with just its heading.
    if (!m_drawn || history != m_history) {
        m_history = history;
        // Index 0 is the heading, so items are taken from index 1 until only it remains. takeAt()
        // hands over the layout item but does not delete its widget, hence the two deletes, the
        // widget first because it is reached through the item.
        while (m_deploymentList->count() > 1) {
            QLayoutItem* item = m_deploymentList->takeAt(1);
            delete item->widget();
            delete item;
        }
        // Takes the records in the order given, so five records show the first three and a list of
        // two shows both.
        for (const DeploymentRecord& record : history.mid(0, 3))
            m_deploymentList->addWidget(new DeploymentCard(record, m_deployments));
        m_deployments->setVisible(!history.isEmpty());
    }
    m_drawn = true;
}

int GitSourceForm::deploymentRows() const
{
    // The layout also holds the heading, which is subtracted: two cards make three items, so the
    // result is 2.
    return m_deploymentList->count() - 1;
}

// Fetches the section from the editor and leaves the rest to the other constructor. The section is
// held by reference, so the editor's part has to outlive the view.
GitSourceView::GitSourceView(ConfigEditor& editor, QWidget* parent)
    : GitSourceView(editor.part<GitSourceSection>(), parent)
{
}

GitSourceView::GitSourceView(GitSourceSection& section, QWidget* parent)
    : QFrame(parent)
    , m_section(section)
{
    setObjectName(QStringLiteral("GitSourceView"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum); // as tall as its content
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new SymbolView(QStringLiteral("arrow.triangle.branch"),
                                    palette().color(QPalette::WindowText), 15, this));
    auto* heading = new QLabel(QStringLiteral("Source (Git)"), this);
    heading->setFont(ViewStyle::headlineFont());
    title->addWidget(heading);
    title->addStretch(1);
    column->addLayout(title);
    column->addWidget(caption(QStringLiteral("Build and refresh this Runner from one Git "
                                             "repository. Works with every Runner type."),
                              this));

    GitSourceForm::Callbacks callbacks;
    // The form knows nothing of the section; these four callbacks are its only way to it. They
    // forward the values as they come, without checking them.
    callbacks.onConfig = [this](const GitConfig& config) { m_section.setConfig(config); };
    callbacks.onIntervalEnabled = [this](bool on) { m_section.setIntervalEnabled(on); };
    callbacks.onSave = [this] { m_section.save(); };
    callbacks.onRefresh = [this] { m_section.refresh(); };
    m_form = new GitSourceForm(std::move(callbacks), this);
    column->addWidget(m_form);
    column->addStretch(1);

    // All five signals lead to the same full redraw, so a change in one value cannot leave another
    // one stale on screen. Naming the view as receiver ends the connections when it is destroyed,
    // while the section may live on.
    for (auto signal : {&GitSourceSection::configChanged, &GitSourceSection::intervalEnabledChanged,
                        &GitSourceSection::historyChanged, &GitSourceSection::busyChanged,
                        &GitSourceSection::statusTextChanged})
        connect(&m_section, signal, this, &GitSourceView::redraw);
    // The signals only report later changes, so the section's present state has to be drawn once
    // here.
    redraw();
}

void GitSourceView::redraw()
{
    m_form->draw(m_section.config(), m_section.intervalEnabled(), m_section.busy(),
                 m_section.statusText(), m_section.history());
}

// Also runs when a minimised window is restored. The section then gets true again without a false
// in between, because hideEvent() skips that case.
void GitSourceView::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    m_section.setShown(true);
}

void GitSourceView::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Spontaneous hide events come from the window system, as when minimising. Others come from
    // the program, such as switching to another page, and only those tell the section that it is
    // off screen.
    if (!event->spontaneous()) // a minimised window keeps its sections
        m_section.setShown(false);
}

void GitSourceView::paintEvent(QPaintEvent* event)
{
    // The card goes first so that whatever QFrame paints lies on top of it.
    paintCard(*this, 12);
    QFrame::paintEvent(event);
}
