/*
 * Draws three blocks of the configuration editor: the public endpoint with its health test, the
 * source folder and the test content. Each block reads the Runner and the inputs from the
 * ConfigEditor and takes its running actions and results from the editor's ConfigBlocksState. User
 * actions only call that state or open a window; the outcome comes back as a signal, and the
 * block's draw then sets everything it shows from scratch. Each constructor therefore ends with a
 * draw, and a new piece of shown state needs a signal connected to it.
 */
#include "ConfigBlocks.h"

#include "runner-detail/ConfigBlocksState.h"
#include "runner-detail/ConfigEditor.h"

#include "account-ui/PublicEndpointState.h"
#include "account-ui/views/PublicEndpointView.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "runner-detail/views/VibeSourceSyncPanel.h"
#include "platform/Desktop.h"
#include "runners/AppModel.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Set once during static initialisation, normally before main creates the application object, so
// these two ViewStyle calls must not depend on one. They also do not follow a later palette
// change.
const QColor okGreen = ViewStyle::green();
const QColor noteOrange = ViewStyle::orange();

QProgressBar* smallBusy(QWidget* parent, const QString& name)
{
    auto* busy = new QProgressBar(parent);
    busy->setObjectName(name);
    // An empty range of 0 to 0 makes QProgressBar show an endless busy animation instead of a
    // percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(28, 8);
    return busy;
}

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(ViewStyle::headlineFont());
    return label;
}

} // namespace

// m_probeRow is the parent of the button and the result widgets, and m_probe that of the busy bar.
// Members are initialised in the order the class declares them, so the declarations must keep each
// parent ahead of its children.
EndpointBlock::EndpointBlock(ConfigEditor& editor, platform::Desktop* desktop, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_state(editor.part<ConfigBlocksState>())
    , m_port(new QLabel(this))
    , m_endpoint(new PublicEndpointView(PublicEndpointState::disconnected(), this))
    , m_probeRow(new QWidget(this))
    , m_probe(new QPushButton(m_probeRow))
    , m_probing(smallBusy(m_probe, QStringLiteral("endpoint-health-busy")))
    , m_resultSymbol(
          new SymbolView(QStringLiteral("checkmark.circle.fill"), okGreen, 12, m_probeRow))
    , m_result(new QLabel(m_probeRow))
{
    setObjectName(QStringLiteral("endpoint-block"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(headline(QStringLiteral("Public endpoint"), this));
    auto* portRow = new QHBoxLayout;
    portRow->setSpacing(6);
    QLabel* portTitle = ViewStyle::makeCaption(QStringLiteral("Port"), this);
    portRow->addWidget(portTitle);
    m_port->setObjectName(QStringLiteral("endpoint-port"));
    QFont digits = ViewStyle::fixedDigitsFont();
    digits.setBold(true);
    digits.setPointSizeF(ViewStyle::captionFont().pointSizeF());
    m_port->setFont(digits);
    portRow->addWidget(m_port);
    portRow->addStretch();
    layout->addLayout(portRow);
    m_endpoint->setObjectName(QStringLiteral("endpoint-address"));
    layout->addWidget(m_endpoint);

    auto* probeLayout = new QHBoxLayout(m_probeRow);
    probeLayout->setContentsMargins(0, 0, 0, 0);
    probeLayout->setSpacing(10);
    m_probe->setObjectName(QStringLiteral("endpoint-health"));
    // The button gets a layout of its own so that the busy bar can sit inside it, at the left
    // edge, beside the text the button paints itself.
    auto* inner = new QHBoxLayout(m_probe);
    inner->setContentsMargins(6, 0, 6, 0);
    inner->addWidget(m_probing, 0, Qt::AlignLeft | Qt::AlignVCenter);
    inner->addStretch();
    probeLayout->addWidget(m_probe);
    probeLayout->addWidget(m_resultSymbol);
    m_result->setObjectName(QStringLiteral("endpoint-health-result"));
    m_result->setFont(ViewStyle::captionFont());
    probeLayout->addWidget(m_result);
    probeLayout->addStretch();
    layout->addWidget(m_probeRow);

    // The address is read at the moment of the click, so the test uses the current one rather than
    // the one known at construction; without an address the click does nothing.
    connect(m_probe, &QPushButton::clicked, this, [this] {
        if (const std::optional<QString>& url = m_editor.inputs().publicURL)
            m_state.testHealth(*url);
    });
    connect(m_endpoint, &PublicEndpointView::openRequested, this, [desktop](const QUrl& url) {
        if (desktop)
            desktop->openUrl(url);
    });
    connect(&m_editor, &ConfigEditor::inputsChanged, this, &EndpointBlock::draw);
    connect(&m_editor, &ConfigEditor::bucketChanged, this, &EndpointBlock::draw);
    connect(&m_state, &ConfigBlocksState::healthChanged, this, &EndpointBlock::draw);
    draw();
}

// Runs for a changed input, bucket or health state alike and is safe to repeat, since it only
// copies state into widgets. For ports 8080 and 9000 it shows 8080; with no port it shows a dash.
void EndpointBlock::draw()
{
    const QList<qint64>& ports = m_editor.bucket().ports;
    m_port->setText(ports.isEmpty() ? QStringLiteral("—") : QString::number(ports.first()));
    const ConfigEditorInputs& inputs = m_editor.inputs();
    m_endpoint->setState(PublicEndpointState::resolve(inputs.velmoraConnected, inputs.publicURL));
    // Without a public address there is nothing to test, so the button and any earlier result
    // disappear together.
    m_probeRow->setVisible(inputs.publicURL.has_value());
    const bool checking = m_state.healthChecking();
    m_probe->setEnabled(!checking);
    // The leading spaces keep the centred text clear of the busy bar, which takes the button's
    // first 34 pixels: a margin of 6 plus a width of 28.
    m_probe->setText(checking ? QStringLiteral("      Testing…") : QStringLiteral("Test /health"));
    m_probing->setVisible(checking);
    const std::optional<HealthResult>& result = m_state.healthResult();
    // Visibility depends only on whether the state holds a result, not on whether a test is
    // running; hiding an old result during a new test is up to the state.
    m_resultSymbol->setVisible(result.has_value());
    m_result->setVisible(result.has_value());
    if (result) {
        const QColor color = result->ok ? okGreen : ViewStyle::failureRed();
        m_resultSymbol->setSymbol(result->ok ? QStringLiteral("checkmark.circle.fill")
                                             : QStringLiteral("exclamationmark.triangle.fill"),
                                  color);
        m_result->setText(result->text);
        ViewStyle::setTextColor(m_result, color);
    }
}

// The callbacks are given by position, so their order has to match the fields of
// VibeSourceSyncPanel::Callbacks: choose, sync, switch automatic sync, submit a typed path. They
// capture the block, which is the panel's parent and so outlives it.
SourceFolderBlock::SourceFolderBlock(ConfigEditor& editor, QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_state(editor.part<ConfigBlocksState>())
    , m_panel(new VibeSourceSyncPanel(
          {[this] { chooseVibeSource(); }, [this] { m_state.syncVibeSource(); },
           [this](bool on) { m_state.setAutoSync(on); },
           [this](const QString& path) { m_state.submitVibeSourcePath(path); }},
          this))
{
    setObjectName(QStringLiteral("source-folder-block"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panel);
    connect(&m_editor, &ConfigEditor::bucketChanged, this, &SourceFolderBlock::draw);
    connect(&m_editor, &ConfigEditor::vibeSourceURLChanged, this, &SourceFolderBlock::draw);
    // The automatic-sync flag lives in the AppModel, not in the editor, so a switch made on
    // another page shows here too.
    connect(&m_editor.model(), &AppModel::vibeSyncEnabledByBucketChanged, this,
            &SourceFolderBlock::draw);
    connect(&m_state, &ConfigBlocksState::vibeSyncChanged, this, &SourceFolderBlock::draw);
    draw();
}

// Opens without blocking; the folder arrives through fileSelected, which a cancelled dialog does
// not emit. The accept button reads "Change" when a folder is already connected and "Connect"
// otherwise. The block is the connection's context and the dialog's parent, so neither outlasts
// it.
void SourceFolderBlock::chooseVibeSource()
{
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("source-folder-chooser"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, m_editor.vibeSourceURL() ? QStringLiteral("Change")
                                                                       : QStringLiteral("Connect"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& folder) { m_state.connectVibeSource(folder); });
    dialog->open();
}

void SourceFolderBlock::draw()
{
    // Hides the block itself for a type without a source folder. The panel still gets its inputs
    // below, so it is current if the type changes and the block reappears.
    setVisible(ConfigBlocksState::hasSourceFolder(m_editor.bucket().type));
    VibeSourceSyncPanel::Inputs inputs;
    inputs.sourceURL = m_editor.vibeSourceURL();
    inputs.isSyncing = m_state.vibeSyncing();
    inputs.statusMessage = m_state.vibeSyncMessage();
    inputs.statusIsError = m_state.vibeSyncFailed();
    inputs.statusIsSuccess = m_state.vibeSyncSucceeded();
    inputs.autoSyncEnabled = m_editor.model().vibeSyncEnabled(m_editor.bucket().id);
    inputs.pathError = m_state.vibePathError();
    m_panel->setInputs(std::move(inputs));
}

// Creates all the widgets whatever the Runner's type; draw decides which are visible. That way a
// bucket whose type changes needs no rebuild. The busy bar is a child of the create button, as in
// the endpoint block.
SampleContentBlock::SampleContentBlock(ConfigEditor& editor, platform::Desktop* desktop,
                                       QWidget* parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_state(editor.part<ConfigBlocksState>())
    , m_desktop(desktop)
    , m_description(ViewStyle::makeCaption(QString(), this))
    , m_create(new QPushButton(this))
    , m_creating(smallBusy(m_create, QStringLiteral("sample-creating")))
    , m_open(new QPushButton(this))
    , m_connectNote(new QLabel(this))
    , m_messageSymbol(new SymbolView(QStringLiteral("checkmark.circle.fill"), okGreen, 12, this))
    , m_message(new QLabel(this))
    , m_unavailable(ViewStyle::makeCaption(QString(), this))
{
    setObjectName(QStringLiteral("sample-block"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(headline(QStringLiteral("Test content"), this));
    m_description->setObjectName(QStringLiteral("sample-description"));
    m_description->setWordWrap(true);
    layout->addWidget(m_description);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_create->setObjectName(QStringLiteral("sample-create"));
    m_create->setDefault(true); // prominent
    m_create->setAutoDefault(false);
    auto* inner = new QHBoxLayout(m_create);
    inner->setContentsMargins(6, 0, 6, 0);
    inner->addWidget(m_creating, 0, Qt::AlignLeft | Qt::AlignVCenter);
    inner->addStretch();
    row->addWidget(m_create);
    m_open->setObjectName(QStringLiteral("sample-open"));
    m_open->setFlat(true);
    m_open->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_open);
    row->addStretch();
    layout->addLayout(row);
    auto* noteRow = new QHBoxLayout;
    noteRow->setSpacing(6);
    m_connectNote->setObjectName(QStringLiteral("sample-connect-note"));
    m_connectNote->setFont(ViewStyle::captionFont());
    ViewStyle::setTextColor(m_connectNote, noteOrange);
    m_connectSymbol = new SymbolView(QStringLiteral("link.badge.plus"), noteOrange, 12, this);
    noteRow->addWidget(m_connectSymbol);
    noteRow->addWidget(m_connectNote, 1);
    layout->addLayout(noteRow);
    auto* messageRow = new QHBoxLayout;
    messageRow->setSpacing(6);
    messageRow->addWidget(m_messageSymbol, 0, Qt::AlignTop);
    m_message->setObjectName(QStringLiteral("sample-message"));
    m_message->setFont(ViewStyle::captionFont());
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageRow->addWidget(m_message, 1);
    layout->addLayout(messageRow);
    m_unavailable->setObjectName(QStringLiteral("sample-unavailable"));
    m_unavailable->setWordWrap(true);
    layout->addWidget(m_unavailable);

    connect(m_create, &QPushButton::clicked, this, [this] { m_state.createSampleContent(); });
    connect(m_open, &QPushButton::clicked, this, [this] {
        // A missing address becomes an empty QUrl, which is not valid, so the click then opens
        // nothing.
        const QUrl url(m_editor.inputs().publicURL.value_or(QString()));
        if (m_desktop && url.isValid())
            m_desktop->openUrl(url);
    });
    connect(&m_editor, &ConfigEditor::inputsChanged, this, &SampleContentBlock::draw);
    connect(&m_editor, &ConfigEditor::bucketChanged, this, &SampleContentBlock::draw);
    connect(&m_state, &ConfigBlocksState::sampleChanged, this, &SampleContentBlock::draw);
    draw();
}

// A type without test content shows only the heading and the "not available" line: the
// description, the create button, the open button, the note and the message all depend on
// `supported`.
void SampleContentBlock::draw()
{
    const std::optional<QString>& type = m_editor.bucket().type;
    const bool supported = ConfigBlocksState::hasSourceFolder(type);
    // An unset type compares unequal to "nodejs", so anything other than Node.js takes the
    // static-page wording in the texts below.
    const bool node = type == u"nodejs";
    m_unavailable->setVisible(!supported);
    m_unavailable->setText(
        type ? u"Test content for " + *type + u" is not available yet."
             : QStringLiteral("Test content for this runtime is not available yet."));
    for (QWidget* widget : {static_cast<QWidget*>(m_description), static_cast<QWidget*>(m_create)})
        widget->setVisible(supported);
    m_description->setText(
        node ? QStringLiteral("Create a minimal Node.js app (index.js on the built-in http "
                              "server, no dependencies) and start it. Existing code will not be "
                              "overwritten.")
             : QStringLiteral("Create a simple static index.html in this Runner. Existing "
                              "content will not be overwritten."));
    const bool creating = m_state.isCreatingSample();
    m_create->setEnabled(!creating);
    m_create->setText(creating ? QStringLiteral("      Creating…")
                      : node   ? QStringLiteral("Create Test App")
                               : QStringLiteral("Create Test Page"));
    m_creating->setVisible(creating);

    const std::optional<QString>& publicURL = m_editor.inputs().publicURL;
    const QUrl url(publicURL.value_or(QString()), QUrl::StrictMode);
    // The scheme is checked as well, because a bare word such as "localhost" parses as a valid
    // relative URL that a browser could not open. Strict mode also rejects malformed text that
    // QUrl would otherwise try to repair.
    const bool formsURL = publicURL && url.isValid() && !url.scheme().isEmpty();
    // Combined with `supported`, so a sample created earlier offers no button or note once the
    // Runner's type no longer has test content.
    const bool created = supported && m_state.sampleCreated();
    m_open->setVisible(created && formsURL);
    m_open->setText(node ? QStringLiteral("Open Test App") : QStringLiteral("Open Test Page"));
    // The note appears only if there is no address at all. An address that is present but does not
    // form a URL gives neither the note nor the open button.
    const bool showNote = created && !publicURL;
    m_connectNote->setVisible(showNote);
    m_connectSymbol->setVisible(showNote);
    m_connectNote->setText(
        node ? QStringLiteral("Connect Velmora to open this app in your browser.")
             : QStringLiteral("Connect Velmora to open this page in your browser."));
    const QString& message = m_state.sampleMessage();
    const bool showMessage = supported && !message.isEmpty();
    m_message->setVisible(showMessage);
    m_messageSymbol->setVisible(showMessage);
    m_message->setText(message);
    // Three outcomes: created and restarted is a green check mark; created with a failed restart
    // is an orange warning, as the content does exist; not created is a red warning. Only the
    // symbol changes colour, not the message.
    const bool good = m_state.sampleCreated() && !m_state.sampleRestartFailed();
    const QColor color = good                      ? okGreen
                         : m_state.sampleCreated() ? noteOrange
                                                   : ViewStyle::failureRed();
    m_messageSymbol->setSymbol(good ? QStringLiteral("checkmark.circle.fill")
                                    : QStringLiteral("exclamationmark.triangle.fill"),
                               color);
}
