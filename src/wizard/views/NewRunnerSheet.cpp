/*
 * Builds the wizard's sheet (header, stacked steps and footer) and keeps it in line with a shared
 * NewRunnerWizard model. Clicks go to the model, whose changed signal leads back to refresh(),
 * which sets the widgets from the model's state and then fits the window to the screen. Requests
 * to close go through requestClose(), which asks first while a creation is running; an event
 * filter on the enclosing window sends Escape and the window's close event the same way. That
 * filter and the final placement need the window, so they wait for the first showEvent().
 */
#include "NewRunnerSheet.h"

#include "WizardSteps.h"

#include "widgets/SymbolView.h"
#include "wizard/NewRunnerWizard.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* dot(QWidget* parent)
{
    auto* circle = new QWidget(parent);
    circle->setFixedSize(6, 6);
    return circle;
}

// A step that scrolls when the sheet is shorter than it, rather than squashing its texts.
QScrollArea* scrolling(QWidget* step, QWidget* parent)
{
    // The resizable setting lets the step follow the area's width but not shrink below its minimum
    // size; what doesn't fit in height is then scrolled. setWidget() also hands the step over to
    // the area, which is why the steps are created without a parent.
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(step);
    return area;
}

// The radius of 3 is half the 6 pixel side set in dot(), which makes the square a circle. Change
// the two together.
void paintDot(QWidget* circle, bool active)
{
    circle->setStyleSheet(active ? QStringLiteral("background: palette(highlight); "
                                                  "border-radius: 3px;")
                                 : QStringLiteral("background: rgba(128,128,128,0.4); "
                                                  "border-radius: 3px;"));
}

} // namespace

NewRunnerSheet::NewRunnerSheet(std::shared_ptr<NewRunnerWizard> wizard, LibraryContext library,
                               QWidget* parent)
    : QWidget(parent)
    , m_wizard(std::move(wizard))
{
    setObjectName(QStringLiteral("newRunnerWizard"));
    // The parameter has been moved from by now, so the model has to be reached through the member.
    NewRunnerWizard& model = *m_wizard;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 18, 24, 18);
    header->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("New Runner"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    m_stepTitle = new QLabel(this);
    m_stepTitle->setTextFormat(Qt::PlainText);
    m_stepTitle->setObjectName(QStringLiteral("wizard-step-title"));
    m_stepTitle->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_stepTitle);
    header->addStretch();
    auto* indicator = new QHBoxLayout;
    indicator->setSpacing(5);
    QWidget* firstDot = dot(this);
    // The first dot is lit for good, since step one is either current or done. Only the second one
    // is repainted by refresh().
    paintDot(firstDot, true);
    m_secondDot = dot(this);
    m_stepCount = new QLabel(this);
    m_stepCount->setObjectName(QStringLiteral("wizard-step-count"));
    m_stepCount->setForegroundRole(QPalette::PlaceholderText);
    indicator->addWidget(firstDot);
    indicator->addWidget(m_secondDot);
    indicator->addWidget(m_stepCount);
    header->addLayout(indicator);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("wizard-close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setFixedSize(22, 22);
    close->setText(QStringLiteral("\u2715"));
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(divider(this));

    // refresh() uses the Step value as the page index, so pages 0 to 3 must stay in the order
    // pick, vibe, templateStep, advanced. A step put in between needs the same place in both.
    m_steps = new QStackedWidget(this);
    // In the order of the steps.
    m_steps->addWidget(scrolling(new PickStepView(model), m_steps));
    m_vibe = new VibeStepView(model);
    m_steps->addWidget(scrolling(m_vibe, m_steps));
    m_template = new TemplateStepView(model, std::move(library), m_steps);
    m_steps->addWidget(m_template);
    m_advanced = new AdvancedStepView(model);
    m_steps->addWidget(scrolling(m_advanced, m_steps));
    column->addWidget(m_steps, 1);
    column->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    m_back = new QPushButton(QStringLiteral("\u2190 Back"), this);
    m_back->setObjectName(QStringLiteral("wizard-back"));
    // Inside a dialog a push button is auto-default unless told otherwise and could then take the
    // Return key from a text field. The same goes for Cancel below.
    m_back->setAutoDefault(false);
    footer->addWidget(m_back);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("wizard-error"));
    m_error->setTextFormat(Qt::PlainText); // the guest's own words among them
    m_error->setStyleSheet(QStringLiteral("color: #d70015;"));
    m_error->setWordWrap(true);
    m_error->setMaximumWidth(520);
    footer->addWidget(m_error, 1);
    footer->addStretch();
    m_busy = new QProgressBar(this);
    // An empty range makes the bar show activity without a percentage.
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(80);
    m_busy->setTextVisible(false);
    footer->addWidget(m_busy);
    m_progress = new QLabel(this);
    m_progress->setObjectName(QStringLiteral("wizard-progress"));
    m_progress->setTextFormat(Qt::PlainText);
    footer->addWidget(m_progress);
    m_runNote = new QLabel(QStringLiteral("Run starts installation immediately."), this);
    m_runNote->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(m_runNote);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("wizard-cancel"));
    m_cancel->setAutoDefault(false);
    footer->addWidget(m_cancel);
    m_create = new QPushButton(this);
    m_create->setObjectName(QStringLiteral("wizard-create"));
    // Return belongs to the fields (the paste field submits its path), never to Create.
    m_create->setAutoDefault(false);
    footer->addWidget(m_create);
    column->addLayout(footer);

    connect(close, &QToolButton::clicked, this, &NewRunnerSheet::requestClose);
    connect(m_cancel, &QPushButton::clicked, this, &NewRunnerSheet::requestClose);
    connect(m_back, &QPushButton::clicked, &model, &NewRunnerWizard::back);
    // The step is read at the moment of the click, so one button serves two steps; on the others
    // it does nothing. The model is also the context object, so the connection ends with it and
    // the captured reference isn't used after that.
    connect(m_create, &QPushButton::clicked, &model, [&model] {
        if (model.step() == NewRunnerWizard::Step::vibe)
            model.createVibe();
        else if (model.step() == NewRunnerWizard::Step::advanced)
            model.createAdvanced();
    });
    // Return in a name field presses the step's main button, as it would in any dialog; the
    // button is no auto-default, so Return in the paste field only submits the path.
    for (QLineEdit* name : findChildren<QLineEdit*>(QStringLiteral("runner-name"))) {
        // findChildren() sees only fields that exist already, so this loop must come after the
        // steps are built. Visibility and enabling are both set by refresh(), so Return does
        // nothing while the name is invalid or a creation is running.
        connect(name, &QLineEdit::returnPressed, this, [this] {
            if (m_create->isVisible() && m_create->isEnabled())
                m_create->click();
        });
    }
    connect(&model, &NewRunnerWizard::changed, this, &NewRunnerSheet::refresh);
    // No change has been signalled yet, so the first state is applied by hand.
    refresh();
}

NewRunnerSheet::~NewRunnerSheet()
{
    // The catalog and the Docker runtime belong to the sheet; a creation does not.
    m_wizard->sheetClosed();
}

// Measures visible windows and dialogs with a frame, leaving out `except`, popups, tool windows
// and frameless ones. The largest area wins. With no candidate the result is 0 by 0, which
// wizard::sheetSize() reads as having no window to follow.
QSizeF NewRunnerSheet::largestTitledWindowSize(const QWidget* except)
{
    QSizeF best(0, 0);
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window == except || !window->isVisible() || !window->isWindow())
            continue;
        const Qt::WindowFlags flags = window->windowFlags();
        const Qt::WindowType type = window->windowType();
        if ((type != Qt::Window && type != Qt::Dialog) || flags.testFlag(Qt::FramelessWindowHint))
            continue;
        const QSize size = window->frameGeometry().size();
        // The product is computed in floating point, so large sizes can't overflow an int.
        if (qreal(size.width()) * size.height() > best.width() * best.height())
            best = size;
    }
    return best;
}

QWidget* NewRunnerSheet::closeQuestion() const
{
    return m_closeQuestion;
}

// Every way of closing ends here. Without a creation in progress the model is cancelled at once;
// otherwise the answer to the question decides, and until then nothing changes.
void NewRunnerSheet::requestClose()
{
    NewRunnerWizard& model = *m_wizard;
    if (!model.creating()) {
        model.cancel();
        return;
    }
    // Repeated Escape or close clicks bring the open question forward instead of stacking up more
    // of them.
    if (m_closeQuestion) {
        m_closeQuestion->raise();
        return;
    }
    auto* question = new QMessageBox(window());
    question->setObjectName(QStringLiteral("wizard-close-question"));
    question->setIcon(QMessageBox::Question);
    question->setWindowModality(Qt::WindowModal);
    question->setTextFormat(Qt::PlainText);
    question->setText(QStringLiteral("The Runner is still being created."));
    question->setInformativeText(
        QStringLiteral("Let it finish in the background \u2014 you'll get a notice when it's "
                       "ready \u2014 or stop and remove what was made so far."));
    QPushButton* keep =
        question->addButton(QStringLiteral("Keep Going in Background"), QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("wizard-keep-going"));
    QPushButton* stop =
        question->addButton(QStringLiteral("Stop and Remove"), QMessageBox::DestructiveRole);
    stop->setObjectName(QStringLiteral("wizard-stop-and-remove"));
    question->addButton(QMessageBox::Cancel)->setObjectName(QStringLiteral("wizard-stay"));
    question->setDefaultButton(keep);
    question->setAttribute(Qt::WA_DeleteOnClose);
    const std::weak_ptr<NewRunnerWizard> weak = m_wizard;
    // The locked pointer keeps the wizard alive until the chosen call returns, even if that call
    // makes the sheet go away and drop its own share. The Cancel button matches neither branch, so
    // both the sheet and the creation carry on.
    connect(question, &QMessageBox::buttonClicked, this, [weak, keep, stop](QAbstractButton* b) {
        const std::shared_ptr<NewRunnerWizard> wizard = weak.lock();
        if (!wizard)
            return;
        if (b == keep)
            wizard->continueInBackground();
        else if (b == stop)
            wizard->stopAndRemove();
    });
    m_closeQuestion = question;
    // open() returns at once, without an event loop of its own; the answer arrives later through
    // buttonClicked.
    question->open();
}

bool NewRunnerSheet::eventFilter(QObject* watched, QEvent* event)
{
    // The sheet's window closes by Escape or by its frame: during a creation, ask first.
    if (watched == window() && watched != this && m_wizard->creating()) {
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (escape || event->type() == QEvent::Close) {
            // An ignored close event keeps the window open, and returning true stops Escape from
            // reaching the dialog's own handling, which would close it. Without a creation both
            // events pass through untouched.
            event->ignore();
            requestClose();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The setup runs on the first show only, so hiding and showing the sheet again doesn't report it
// to the model a second time.
void NewRunnerSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // During construction the sheet may not be inside its final window yet, so the filter is
    // installed here. A sheet that is its own window gets none.
    if (window() != this)
        window()->installEventFilter(this);
    // The sheet's own window is left out, or it would be measured as its own host. The refresh
    // that follows picks up the new size and can place the window, which the constructor's refresh
    // couldn't.
    m_wizard->sheetShown(largestTitledWindowSize(window()));
    refresh();
}

// Sets everything from the model and keeps no state of its own, so it can run at any time and any
// number of times. New state in the model should be shown from here rather than in a click
// handler.
void NewRunnerSheet::refresh()
{
    const NewRunnerWizard& model = *m_wizard;
    using Step = NewRunnerWizard::Step;
    const Step step = model.step();
    const bool onPick = step == Step::pick;
    m_stepTitle->setVisible(!onPick);
    m_stepTitle->setText(QStringLiteral("\u00b7 ") + wizard::stepTitle(step));
    paintDot(m_secondDot, !onPick);
    m_stepCount->setText(onPick ? QStringLiteral("Step 1 of 2") : QStringLiteral("Step 2 of 2"));
    m_steps->setCurrentIndex(int(step));

    const bool templateChosen = model.installingTemplate().has_value();
    // Back is hidden during a creation and once a template is chosen, so the user can't leave the
    // step while its work is under way.
    m_back->setVisible(!onPick && !templateChosen && !model.creating());
    // A chosen template's faces show its own progress and failure: the footer repeats neither.
    const bool hideError = step == Step::templateStep && templateChosen;
    m_error->setVisible(model.error().has_value() && !hideError);
    m_error->setText(QStringLiteral("\u26a0 ") + model.error().value_or(QString()));
    // An empty progress text hides the bar as well as the label, so a bar never stands there
    // without words.
    const bool busy = model.creating() && !model.progressText().isEmpty() &&
                      !(step == Step::templateStep && templateChosen);
    m_busy->setVisible(busy);
    m_progress->setVisible(busy);
    m_progress->setText(model.progressText());
    m_runNote->setVisible(step == Step::templateStep && !templateChosen &&
                          model.templateInstallAvailable());
    m_cancel->setVisible(onPick);
    const bool creates = step == Step::vibe || step == Step::advanced;
    m_create->setVisible(creates);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut.
    m_create->setText(model.creating()     ? QStringLiteral("Creating\u2026")
                      : step == Step::vibe ? QStringLiteral("Create && publish")
                                           : QStringLiteral("Create Runner"));
    // The vibe step needs a folder besides a valid name. Return in a name field relies on this
    // state too.
    m_create->setEnabled(creates && !model.creating() && model.nameValid() &&
                         (step != Step::vibe || model.folderPath().has_value()));

    // The steps share the name and the mail box, so each shows the current state.
    m_vibe->refresh();
    m_advanced->refresh();
    m_template->refresh();

    fitToScreen();
}

// Fixes the content's size, then shrinks the window around it and places it. Since refresh() calls
// this on every change, it must do nothing when neither size nor step is new.
void NewRunnerSheet::fitToScreen()
{
    QWidget* sheet = window();
    const QScreen* screen = sheet->screen() ? sheet->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The sheet's frame takes its share of the screen (the sheet holds this content alone).
    const QSize frame = sheet->frameGeometry().size() - sheet->size();
    // On a 1280 by 720 area with a frame of 2 by 30, the content gets at most 1278 by 690. The
    // lower limit of 1 by 1 keeps the size positive if the frame takes up everything.
    const QSize size = wizard().sheetSize(QSizeF(area.size())).toSize().boundedTo(
        (area.size() - frame).expandedTo(QSize(1, 1)));
    const int step = int(wizard().step());
    // Leaving early keeps a window that the user has moved where it is. The step is compared as
    // well, because two steps can have the same size and the window is still centred anew when the
    // step changes.
    if (this->size() == size && minimumSize() == size && m_placedStep == step)
        return;
    setFixedSize(size);
    // m_placedStep isn't set on this path, so the next call after showing doesn't take the early
    // return above and does the placing.
    if (sheet == this || !sheet->isVisible())
        return; // placed once shown
    m_placedStep = step;
    sheet->adjustSize();
    // Centred on the window it belongs to, and kept inside the screen.
    QRect placed = sheet->frameGeometry();
    const QWidget* host = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
    placed.moveCenter(host && host->isVisible() ? host->frameGeometry().center() : area.center());
    // Each move shifts the window without resizing it: with an area ending at 1279, a right edge
    // at 1400 moves it 121 pixels to the left. Left and top come last and so win if the window is
    // larger than the area, which keeps its top left corner in view.
    placed.moveRight(std::min(placed.right(), area.right()));
    placed.moveBottom(std::min(placed.bottom(), area.bottom()));
    placed.moveLeft(std::max(placed.left(), area.left()));
    placed.moveTop(std::max(placed.top(), area.top()));
    sheet->move(placed.topLeft());
}
