/*
 * Builds the column of stack controls: optional frame widgets, Run and Stop, Update, and a
 * bordered danger zone with Down and Recreate. Clicks take one of two routes into
 * ComposeLifecycle: lifecycle buttons hand over an operation to run, diagnostic buttons hand over
 * an action name. Both kinds share the editor's busy flag, which disables them through
 * composeBusyChanged and is checked again on the click. Run and Stop also depend on the bucket's
 * rollup, so they refresh on bucketChanged too.
 */
#include "ComposePanel.h"

#include "widgets/WrapFlow.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "runner-detail/ConfigEditor.h"
#include "runners/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Evaluated during static initialisation, before main creates the application object, so
// ViewStyle::orange() must not depend on one.
const QColor dangerOrange = ViewStyle::orange();

// The tint colours the icon in either style, but the text only when the button is not prominent.
// The icon colour is picked once here, so a later palette change does not recolour it.
void styleButton(QPushButton* button, const QString& icon, bool prominent,
                 const std::optional<QColor>& tint)
{
    const QColor iconColor = tint ? *tint : button->palette().color(QPalette::ButtonText);
    button->setIcon(SymbolView::icon(icon, iconColor, 16));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (prominent) {
        // Inside a QDialog this also makes Enter press the button.
        button->setDefault(true); // the prominent style
    } else if (tint) {
        // The tint only while the button can be used: disabled, it keeps the style's muted
        // text, so a destructive button that is off looks off.
        QPalette palette = button->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, *tint);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, *tint);
        button->setPalette(palette);
    }
}

} // namespace

ComposeRoundedBox::ComposeRoundedBox(QColor fill, std::optional<QColor> border, QWidget* parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_border(border)
{
}

void ComposeRoundedBox::setColors(QColor fill, std::optional<QColor> border)
{
    m_fill = fill;
    m_border = border;
    update();
}

void ComposeRoundedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole stroke inside the
    // widget. At 100 by 40 the path runs from 0.5 to 99.5 across and 0.5 to 39.5 down; without the
    // inset the outer half of the border would be clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, m_fill);
    if (m_border) {
        painter.setPen(QPen(*m_border, 1));
        painter.drawPath(path);
    }
}

// Replaces the colour's own alpha rather than scaling it; alpha runs from 0 to 1, so 0.35 gives
// about 89 of 255.
QColor composeWithAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The box takes ownership of `content`, which must not be null but may arrive without a parent.
// The fill is read from the parent's palette once, with plain gray when there is no parent. The
// Maximum policy stops the box growing past its size hint, so spare height goes elsewhere in the
// column.
QWidget* composeGroup(QWidget* content, QWidget* parent)
{
    QColor fill = parent ? parent->palette().color(QPalette::Mid) : QColor(Qt::gray);
    auto* box = new ComposeRoundedBox(composeWithAlpha(fill, 0.35), std::nullopt, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    content->setParent(box);
    layout->addWidget(content);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return box;
}

// The base class is initialised before the members, so the title is read while `options` is still
// whole; after the move only m_options may be used.
ComposeLifecycleButton::ComposeLifecycleButton(ConfigEditor& editor, Options options,
                                               QWidget* parent)
    : QPushButton(options.title, parent)
    , m_editor(editor)
    , m_options(std::move(options))
{
    styleButton(this, m_options.icon, m_options.prominent, m_options.tint);
    // The busy check is repeated here because a caller's own `disabled` rule may leave the button
    // enabled during an operation.
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_editor.composeBusy())
            return;
        m_editor.part<ComposeLifecycle>().runLifecycleAction(m_options.title, m_options.run);
    });
    connect(&m_editor, &ConfigEditor::composeBusyChanged, this, &ComposeLifecycleButton::refresh);
    connect(&m_editor, &ConfigEditor::bucketChanged, this, &ComposeLifecycleButton::refresh);
    refresh();
}

void ComposeLifecycleButton::refresh()
{
    // A supplied `disabled` rule replaces the busy check instead of adding to it, so such a rule
    // has to test composeBusy itself. For Stop on an idle editor with nothing running, the rule
    // gives false || true, and the button is disabled.
    setEnabled(!(m_options.disabled ? m_options.disabled() : m_editor.composeBusy()));
}

// Using the button as the connection's context ends the refreshes when it is destroyed. The click
// handler keeps a plain pointer to the editor, which must therefore outlive the button.
QPushButton* composeDiagButton(ConfigEditor& editor, const QString& title, const QString& action,
                               const QString& icon, std::optional<QColor> tint, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    styleButton(button, icon, false, tint);
    ConfigEditor* target = &editor;
    QObject::connect(button, &QPushButton::clicked, button, [target, action, title] {
        if (!target->composeBusy())
            target->part<ComposeLifecycle>().runComposeDiagnostic(action, title);
    });
    const auto refresh = [button, target] { button->setEnabled(!target->composeBusy()); };
    QObject::connect(&editor, &ConfigEditor::composeBusyChanged, button, refresh);
    refresh();
    return button;
}

ComposePanel::ComposePanel(ConfigEditor& editor, const ComposeFrameParts& frame, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
{
    setObjectName(QStringLiteral("composePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    if (frame.toolbar)
        layout->addWidget(composeGroup(frame.toolbar(nullptr), this));
    if (frame.autoStart)
        layout->addWidget(composeGroup(frame.autoStart(nullptr), this));

    ConfigEditor* target = &editor;
    AppModel* model = &editor.model();
    // Reads the rollup afresh on each call, which makes Run and Stop opposites while idle: running
    // enables only Stop, anything else only Run. While busy, both are off.
    const auto running = [target] {
        return ComposeLifecycle::isRunningState(target->bucket().rollup());
    };

    auto* runStop = new QWidget;
    auto* runStopFlow = new WrapFlow(8, runStop);
    auto* runButton = new ComposeLifecycleButton(
        editor,
        {QStringLiteral("Run"), QStringLiteral("play.fill"), true, std::nullopt,
         [target, running] { return target->composeBusy() || running(); },
         [model, target] { return model->start(target->bucket()); }},
        runStop);
    runButton->setObjectName(QStringLiteral("compose-run"));
    auto* stopButton = new ComposeLifecycleButton(
        editor,
        {QStringLiteral("Stop"), QStringLiteral("stop.fill"), false, std::nullopt,
         [target, running] { return target->composeBusy() || !running(); },
         [model, target] { return model->stop(target->bucket()); }},
        runStop);
    stopButton->setObjectName(QStringLiteral("compose-stop"));
    stopButton->setToolTip(QStringLiteral("Stop the containers but keep them and their data. Run "
                                          "starts them back up quickly."));
    const auto runHelp = [runButton, target] {
        runButton->setToolTip(ComposeLifecycle::runHelp(target->bucket().rollup()));
    };
    connect(&editor, &ConfigEditor::bucketChanged, runButton, runHelp);
    runHelp();
    runStopFlow->addWidget(runButton);
    runStopFlow->addWidget(stopButton);
    layout->addWidget(composeGroup(runStop, this));

    QPushButton* update =
        composeDiagButton(editor, QStringLiteral("Update"), QStringLiteral("pull"),
                          QStringLiteral("arrow.down.circle"), std::nullopt, this);
    update->setObjectName(QStringLiteral("compose-update"));
    update->setToolTip(QStringLiteral("Download newer images for this stack (docker compose pull). "
                                      "Apply them with Recreate, or Stop then Run."));
    layout->addWidget(composeGroup(update, this));

    auto* danger =
        new ComposeRoundedBox(composeWithAlpha(dangerOrange, 0.10), composeWithAlpha(dangerOrange, 0.35), this);
    danger->setObjectName(QStringLiteral("compose-danger-zone"));
    auto* dangerLayout = new QVBoxLayout(danger);
    dangerLayout->setContentsMargins(10, 10, 10, 10);
    dangerLayout->setSpacing(8);
    auto* header = new QWidget(danger);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(4);
    headerLayout->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), dangerOrange, 12, header));
    auto* headerText = new QLabel(QStringLiteral("Danger Zone"), header);
    QFont headerFont = ViewStyle::captionFont();
    headerFont.setBold(true);
    headerText->setFont(headerFont);
    ViewStyle::setTextColor(headerText, dangerOrange);
    headerLayout->addWidget(headerText);
    headerLayout->addStretch(1);
    dangerLayout->addWidget(header);
    auto* dangerRow = new QWidget(danger);
    auto* dangerFlow = new WrapFlow(8, dangerRow);
    const QColor red = ViewStyle::failureRed();
    QPushButton* downButton =
        composeDiagButton(editor, QStringLiteral("Down"), QStringLiteral("down"),
                          QStringLiteral("trash"), red, dangerRow);
    downButton->setObjectName(QStringLiteral("compose-down"));
    downButton->setToolTip(QStringLiteral(
        "Remove the containers and network (docker compose down). Named volumes — your data — "
        "are kept. Run recreates the containers."));
    // recreateOperation() is called once, while the panel is being built, and its result is kept
    // for later clicks. The Run and Stop lambdas instead fetch the bucket when they are executed.
    auto* recreateButton = new ComposeLifecycleButton(
        editor,
        {QStringLiteral("Recreate"), QStringLiteral("arrow.triangle.2.circlepath"), false, red,
         [target] { return target->composeBusy(); },
         target->part<ComposeLifecycle>().recreateOperation()},
        dangerRow);
    recreateButton->setObjectName(QStringLiteral("compose-recreate"));
    recreateButton->setToolTip(QStringLiteral(
        "Tear down and rebuild the containers from scratch (down, then up --force-recreate). Keeps "
        "your data. Use this to reset a stuck stack or apply an Update."));
    dangerFlow->addWidget(downButton);
    dangerFlow->addWidget(recreateButton);
    dangerLayout->addWidget(dangerRow);
    layout->addWidget(danger);
    // Takes the spare height, so the groups stay packed at the top of a tall column.
    layout->addStretch(1);
}
