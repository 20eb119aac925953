// The log page's AI diagnosis: the request, the Runner's files it sends, and the drawer that
// shows the answer beside the log area.
#include "BucketLogsDetail.h"

#include "assist/LLMClient.h"
#include "assist/LogLines.h"

#include "core/Detach.h"
#include "core/FileBelow.h"
#include "runners/AppModel.h"
#include "storage/RunnerDataFolder.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"
#include "widgets/WrapFlow.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {

// The limit given to each single read in readRunnerFile: 4 * 1024 * 1024 = 4194304 bytes. The
// configuration and the compose file are measured separately.
constexpr qint64 maxRunnerFileBytes = 4 * 1024 * 1024;

using ViewStyle::scaledFont;

using ViewStyle::secondaryColor;

// Builds the wrapping, mouse-selectable text used throughout the drawer. The size goes to
// scaledFont as a factor, not as points; a secondary label takes its colour from the parent.
QLabel* textLabel(const QString& text, qreal size, QWidget* parent, bool secondary = false)
{
    auto* label = ViewParts::plainLabel(text, parent);
    label->setFont(scaledFont(size));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary) {
        // The palette is copied, changed and set back, so the colour applies to this label and
        // leaves the parent's palette alone.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, secondaryColor(parent));
        label->setPalette(palette);
    }
    return label;
}

// The drawer's badge: three stars on a purple-to-blue rounded square.
class DiagnosisBadge final : public QWidget {
public:
    explicit DiagnosisBadge(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(175, 82, 222));
        gradient.setColorAt(1, ViewStyle::blue());
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, gradient);
        // The inset of 4 pixels on each side leaves a 12 by 12 square for the symbol inside the 20
        // by 20 badge.
        SymbolView::paintSymbol(painter, QRectF(rect()).adjusted(4, 4, -4, -4),
                                QStringLiteral("sparkles"), Qt::white);
    }
};

// The drawer's ground: the quaternary style at 12 % opacity.
class DrawerGround final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor ground = palette().color(QPalette::WindowText);
        // This replaces the alpha of the text colour, so the ground is a 2.5 % tint that darkens a
        // light theme and lightens a dark one.
        ground.setAlphaF(0.025f);
        painter.fillRect(rect(), ground);
    }
};

// A section: its title in capitals (small caption, secondary), then its content.
QWidget* section(const QString& title, QWidget* content, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    QLabel* heading = textLabel(title.toUpper(), 0.75, box, true);
    heading->setObjectName(QStringLiteral("diagnosisSectionTitle"));
    layout->addWidget(heading);
    // Callers build the content under the drawer's body. From here on the box owns it, so both are
    // deleted together.
    content->setParent(box);
    layout->addWidget(content);
    return box;
}

// The request, on the GUI thread but owned by no page: leaving the page does not cancel it.
QCoro::Task<void>
requestDiagnosis(QPointer<BucketLogsDetail> page, LogDiagnosisServices services, QString logs,
                 std::optional<QString> config, std::optional<QString> compose,
                 std::function<void(std::optional<DiagnosisResult>, std::optional<QString>)> finish)
{
    // The parameters are taken by value because the coroutine runs on after runDiagnose has
    // returned, and references would dangle after the first suspension. While the page lives, each
    // outcome handled here calls finish once, with either a result or an error text and never
    // both.
    std::optional<AIConfig> configuration;
    std::optional<QString> refused;
    try {
        // Without a resolver the configuration stays empty, and the run ends below with the setup
        // text instead of an error.
        if (services.resolveAIConfig)
            configuration = co_await services.resolveAIConfig();
    } catch (const std::exception& error) {
        // No configuration is known yet, so the wording for the managed vendor is used. A failure
        // of the request itself is worded for the configured vendor. The text is kept rather than
        // reported here, so that the page check comes first.
        refused = LLMClient::friendlyAIError(error, LLMVendor::managed);
    }
    // The page can be destroyed while the coroutine is suspended, which turns the QPointer null.
    // Ending here also means that the logs are not sent for a page that is gone.
    if (!page)
        co_return;
    if (refused) {
        finish(std::nullopt, refused);
        co_return;
    }
    if (!configuration || !services.client) {
        finish(std::nullopt, QString::fromUtf8(BucketLogsDetail::needsSetupText));
        co_return;
    }
    std::optional<QString> reply;
    std::optional<QString> failure;
    try {
        reply = co_await services.client->complete(
            configuration->vendor, configuration->key, configuration->model,
            LogDiagnose::systemPrompt(), LogDiagnose::userPrompt(logs, config, compose));
    } catch (const std::exception& error) {
        failure = LLMClient::friendlyAIError(error, configuration->vendor);
    }
    // The request took time as well, so the page is checked again before its answer is parsed or
    // reported.
    if (!page)
        co_return;
    if (failure) {
        finish(std::nullopt, failure);
        co_return;
    }
    // The reply holds a value here: either complete returned one, or its exception set the failure
    // and the run ended above. A reply that cannot be parsed becomes an error text, not an empty
    // diagnosis.
    std::optional<DiagnosisResult> diagnosis = LogDiagnose::parse(*reply);
    if (!diagnosis) {
        finish(std::nullopt, QString::fromUtf8(BucketLogsDetail::unreadableReplyText));
        co_return;
    }
    finish(std::move(diagnosis), std::nullopt);
}

} // namespace

// The order is a priority. readRunnerFile takes the first name it can read, so with both
// docker-compose.yml and compose.yaml in the folder only docker-compose.yml is sent.
const QStringList BucketLogsDetail::composeFileNames{
    QStringLiteral("docker-compose.yml"), QStringLiteral("docker-compose.yaml"),
    QStringLiteral("compose.yml"), QStringLiteral("compose.yaml")};

// Starts one diagnosis and returns without waiting for the reply; finishDiagnosis takes over when
// the answer or an error arrives. A call during a run is ignored.
void BucketLogsDetail::runDiagnose()
{
    if (m_diagnosing)
        return;
    // This must be set before the request starts. A QCoro task runs at once up to its first
    // suspension, so without a resolver finishDiagnosis is called before detach returns; a flag
    // raised afterwards would stay up and block later runs.
    m_diagnosing = true;
    // If the drawer showed only an error, nothing is left to show and renderDiagnosis closes it
    // until the run ends.
    m_diagnoseError.reset(); // an open drawer keeps the previous result meanwhile
    render();
    renderDiagnosis();
    // The logs and both files are collected before the request starts, so it describes the page at
    // this moment, even if more lines arrive while it runs. The limit counts characters, not
    // lines, so the first line sent may be cut.
    const QString logs = LogLines::lastCharacters(shownLines().join(u'\n'), diagnosisLogLimit);
    const std::optional<QString> compose = readRunnerFile(composeFileNames);
    const std::optional<QString> config = readRunnerFile({configFileName});
    // The weak pointer serves twice: requestDiagnosis tests it after each await, and the callback
    // tests it again before touching the page.
    const QPointer<BucketLogsDetail> self(this);
    core::detach(requestDiagnosis(self, m_diagnosisServices, logs, config, compose,
                                  [self](std::optional<DiagnosisResult> diagnosis,
                                         std::optional<QString> error) {
                                      if (self)
                                          self->finishDiagnosis(std::move(diagnosis),
                                                                std::move(error));
                                  }),
                 "log diagnosis");
}

// Returns the text of the first name that can be read and is valid UTF-8, or nothing. The reason
// for a failure is not passed on; the prompt is then built without that file.
std::optional<QString> BucketLogsDetail::readRunnerFile(const QStringList& names) const
{
    // The id comes from the guest: it may name one folder below "buckets", nothing else.
    const std::optional<QString> folder =
        storage::RunnerDataFolder::relativeRunnerFolder(m_bucket.id);
    if (!folder)
        return std::nullopt;
    const QString dataFolder = m_model.dataFolder().path();
    for (const QString& name : names) {
        const std::optional<QByteArray> bytes =
            core::readRegularFileBelow(dataFolder, *folder + u'/' + name, maxRunnerFileBytes);
        if (!bytes)
            continue;
        // The conversion to QString is what runs the decoder, so hasError has a meaning only after
        // the next line. A docker-compose.yml with invalid bytes is skipped, and
        // docker-compose.yaml is tried next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder(*bytes);
        if (decoder.hasError())
            continue;
        return text;
    }
    return std::nullopt;
}

// Takes over the outcome of a run. Both fields are overwritten, so a failed second run replaces
// the earlier diagnosis with its error text, and a successful one clears an old error.
void BucketLogsDetail::finishDiagnosis(std::optional<DiagnosisResult> diagnosis,
                                       std::optional<QString> error)
{
    m_diagnosing = false;
    m_diagnosis = std::move(diagnosis);
    m_diagnoseError = std::move(error);
    render();
    renderDiagnosis();
    // Emitted last, when the flag is down and the drawer is rebuilt, so a listener sees the final
    // state and can start another run.
    emit diagnosisFinished();
}

// Hands the suggested content to the model and opens the configuration view. The diagnosis is
// kept, so the drawer can still be read or copied from afterwards.
void BucketLogsDetail::applyFix()
{
    if (!m_diagnosis || !m_diagnosis->fix)
        return;
    // A fix of the configuration file goes to the configuration editor, not into the compose
    // editor; nothing is written to disk here.
    if (LogDiagnose::fixesConfiguration(m_diagnosis->fix->file))
        m_model.stagePendingConfigFix(m_bucket.id, m_diagnosis->fix->content);
    else
        m_model.stagePendingComposeFix(m_bucket.id, m_diagnosis->fix->content);
    // The fix is staged before the callback runs, so the view it opens can find it. Without a
    // callback the fix just stays staged.
    if (m_onOpenConfig)
        m_onOpenConfig();
}

// Both fields have to go, as either one keeps the drawer open. A run under way is not stopped:
// dismissing the old result during a second run closes the drawer, and finishDiagnosis opens it
// again with the new outcome.
void BucketLogsDetail::dismissDiagnosis()
{
    m_diagnosis.reset();
    m_diagnoseError.reset();
    renderDiagnosis();
}

// Brings the drawer in line with the two result fields by building it anew, so no widget has to be
// updated in place. Call it after each change of m_diagnosis or m_diagnoseError.
void BucketLogsDetail::renderDiagnosis()
{
    const bool open = m_diagnosis.has_value() || m_diagnoseError.has_value();
    if (m_drawer) {
        // The old drawer leaves the row at once, because its deletion comes later and it would
        // otherwise share the row with its successor.
        m_contentRow->removeWidget(m_drawer);
        // This can run inside a click of the drawer's own close or Dismiss button. Deleting the
        // drawer directly would destroy the button while it is still emitting its signal.
        m_drawer->deleteLater();
        m_drawer = nullptr;
    }
    m_drawerDivider->setVisible(open);
    if (!open)
        return;
    m_drawer = buildDrawer();
    m_contentRow->addWidget(m_drawer);
    m_drawer->show();
}

// Builds the drawer from the current fields: a fixed header, a scrolling middle that takes the
// spare height, and the actions below it. The header and the actions therefore stay in view
// however long the answer is.
QWidget* BucketLogsDetail::buildDrawer()
{
    auto* drawer = new DrawerGround(this);
    drawer->setObjectName(QStringLiteral("logsDrawer"));
    drawer->setFixedWidth(360);
    auto* layout = new QVBoxLayout(drawer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    header->addWidget(new DiagnosisBadge(drawer));
    auto* title = new QLabel(QStringLiteral("AI diagnosis"), drawer);
    title->setTextFormat(Qt::PlainText);
    title->setFont(scaledFont(1.0, QFont::Bold));
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new QPushButton(drawer);
    close->setObjectName(QStringLiteral("diagnosisClose"));
    close->setFlat(true);
    close->setIcon(SymbolView::icon(QStringLiteral("xmark"), secondaryColor(this)));
    connect(close, &QPushButton::clicked, this, &BucketLogsDetail::dismissDiagnosis);
    header->addWidget(close);
    layout->addLayout(header);
    auto* line = new QFrame(drawer);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);

    // The sections.
    auto* scroll = new QScrollArea(drawer);
    // The body follows the width of the scroll area, which lets the labels wrap instead of running
    // out of sight. Of the 360 pixels, 12 on each side are margin, leaving 336 for text, less a
    // vertical scroll bar if one takes up room.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(12, 12, 12, 12);
    sections->setSpacing(14);
    // An error takes the place of the sections, so the user sees either the failure or a
    // diagnosis.
    if (m_diagnoseError) {
        auto* row = new QWidget(body);
        row->setObjectName(QStringLiteral("diagnosisError"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"),
                                            ViewStyle::failureRed(), 13, row),
                             0, Qt::AlignTop);
        QLabel* text = textLabel(*m_diagnoseError, 0.95, row);
        text->setObjectName(QStringLiteral("diagnosisErrorText"));
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, ViewStyle::failureRed());
        text->setPalette(palette);
        rowLayout->addWidget(text, 1);
        sections->addWidget(row);
    } else if (m_diagnosis) {
        const DiagnosisResult& d = *m_diagnosis;
        QLabel* summary = textLabel(d.summary, 0.95, body);
        summary->setObjectName(QStringLiteral("diagnosisSummary"));
        sections->addWidget(section(QStringLiteral("Summary"), summary, body));
        // An empty list of causes drops the whole section, so no title stands over nothing. The
        // summary has no such test and is always part of a result.
        if (!d.cause.isEmpty()) {
            auto* causes = new QWidget(body);
            causes->setObjectName(QStringLiteral("diagnosisCauses"));
            auto* causesLayout = new QVBoxLayout(causes);
            causesLayout->setContentsMargins(0, 0, 0, 0);
            causesLayout->setSpacing(4);
            for (const QString& cause : d.cause) {
                auto* row = new QHBoxLayout;
                row->setSpacing(6);
                // The bullet is aligned to the top so that it stays beside the first line when a
                // long cause wraps.
                row->addWidget(textLabel(QStringLiteral("\u2022"), 0.95, causes, true), 0,
                               Qt::AlignTop);
                row->addWidget(textLabel(cause, 0.95, causes), 1);
                causesLayout->addLayout(row);
            }
            sections->addWidget(section(QStringLiteral("Likely cause"), causes, body));
        }
        if (d.fix) {
            auto* fix = new QWidget(body);
            fix->setObjectName(QStringLiteral("diagnosisFix"));
            auto* fixLayout = new QVBoxLayout(fix);
            fixLayout->setContentsMargins(0, 0, 0, 0);
            fixLayout->setSpacing(6);
            if (d.fix->note)
                fixLayout->addWidget(textLabel(*d.fix->note, 0.95, fix, true));
            // The fix is shown unwrapped, since line breaks and indentation carry meaning in YAML.
            // The label keeps its natural size and the area scrolls both ways, at most 160 pixels
            // high.
            auto* code = new QScrollArea(fix);
            code->setObjectName(QStringLiteral("diagnosisFixContent"));
            code->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            code->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            code->setMaximumHeight(160);
            auto* content = new QLabel(d.fix->content, code);
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPointSizeF(scaledFont(0.75).pointSizeF());
            content->setFont(mono);
            // A QLabel guesses the format by default and could render content that looks like
            // markup. Plain text shows the fix exactly as applyFix would stage it.
            content->setTextFormat(Qt::PlainText);
            content->setTextInteractionFlags(Qt::TextSelectableByMouse);
            content->setContentsMargins(8, 8, 8, 8);
            code->setWidget(content);
            fixLayout->addWidget(code);
            // The section puts its whole title in capitals, the file name too: docker-compose.yml
            // appears as DOCKER-COMPOSE.YML.
            sections->addWidget(section(u"Suggested fix \u2014 " + d.fix->file, fix, body));
        }
        if (d.notes && !d.notes->isEmpty()) {
            QLabel* notes = textLabel(*d.notes, 0.95, body, true);
            notes->setObjectName(QStringLiteral("diagnosisNotes"));
            sections->addWidget(section(QStringLiteral("Also worth checking"), notes, body));
        }
    }
    // The stretch takes up spare height, so a short answer stays at the top.
    sections->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    // The actions, for a result only.
    if (m_diagnosis) {
        auto* divider = new QFrame(drawer);
        divider->setFrameShape(QFrame::HLine);
        layout->addWidget(divider);
        auto* actions = new QWidget(drawer);
        actions->setObjectName(QStringLiteral("diagnosisActions"));
        auto* flow = new WrapFlow(8, actions);
        flow->setContentsMargins(12, 12, 12, 12);
        // The condition binds the optional and tests whether it holds a fix. Without one, the
        // other three buttons still appear.
        if (const std::optional<DiagnosisFix>& fix = m_diagnosis->fix) {
            // The same test as in applyFix, so the button's text names the editor that the content
            // really goes to. Change both together.
            const bool configuration = LogDiagnose::fixesConfiguration(fix->file);
            auto* apply = new QPushButton(configuration ? QStringLiteral("Apply to configuration")
                                                        : QStringLiteral("Apply to compose"),
                                          actions);
            apply->setObjectName(QStringLiteral("diagnosisApply"));
            apply->setDefault(true);
            apply->setToolTip(u"Load the corrected " + fix->file +
                              u" into the Configuration editor to review and Save.");
            connect(apply, &QPushButton::clicked, this, &BucketLogsDetail::applyFix);
            flow->addWidget(apply);
        }
        auto* open = new QPushButton(QStringLiteral("Open Configuration"), actions);
        open->setObjectName(QStringLiteral("diagnosisOpenConfig"));
        // Opens the configuration without staging the fix. The callback is looked up at the click,
        // so one set after the drawer was built is used too.
        connect(open, &QPushButton::clicked, this, [this] {
            if (m_onOpenConfig)
                m_onOpenConfig();
        });
        flow->addWidget(open);
        auto* copy = new QPushButton(QStringLiteral("Copy"), actions);
        copy->setObjectName(QStringLiteral("diagnosisCopy"));
        connect(copy, &QPushButton::clicked, this, [this] {
            // The result is read at the click, not when the button was made. It may be gone by
            // then, as a dismissed drawer lives on until its deferred deletion.
            if (!m_diagnosis)
                return;
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(LogDiagnose::diagnosisPlainText(*m_diagnosis));
        });
        flow->addWidget(copy);
        auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), actions);
        dismiss->setObjectName(QStringLiteral("diagnosisDismiss"));
        connect(dismiss, &QPushButton::clicked, this, &BucketLogsDetail::dismissDiagnosis);
        flow->addWidget(dismiss);
        layout->addWidget(actions);
    }
    return drawer;
}
