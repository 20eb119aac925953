/*
 * Shows how to connect coding agents to this computer: the API token, the setup commands, and
 * notes on what is still missing. The constructor builds the cards once, mostly without their
 * changing texts; after that, handlers change member state and call refresh(), which derives what
 * the widgets show from it. Showing the page writes the token file and installs the script, and
 * rotating the token writes the file again. Copying and rotating set a flag, refresh, and let a
 * delayed callback clear the flag and refresh once more.
 */
#include "MCPServerView.h"

#include "IntegrationCard.h"

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "core/Error.h"
#include "integrations/MCPServer.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Used for the loopback address and for deriving the cloud address, so both forms refer to the
// same port.
constexpr int guestAPIPort = 5175;
// The mask has 28 bullets whatever the token's length, so it says nothing about how long the token
// is.
const QString bullets28 = QString(28, QChar(0x2022));

// Plain C strings let the table be constexpr. They are decoded as UTF-8 when the rows are built,
// which the dashes in some descriptions need.
struct ToolRow {
    const char* name;
    const char* description;
};

// What the script offers, as the page lists it.
constexpr ToolRow toolRows[] = {
    {"list_runners", "List your Runners"},
    {"runner_status", "Status of one Runner"},
    {"start_runner / stop_runner / restart_runner", "Control a Runner"},
    {"runner_logs", "Read a Runner's logs"},
    {"deploy_runner", "Deploy code from a git repo — push directly to it"},
    {"update_runner", "Store & roll out a new version (zero-downtime)"},
    {"rollback_runner", "Find the version to roll back to"},
    {"list_versions", "See stored versions / deploy history"},
};

// The header's tile: a rounded square in light purple carrying the symbol.
class IconTile final : public QWidget {
public:
    explicit IconTile(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(62, 62);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = IntegrationStyle::purple();
        fill.setAlphaF(0.14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
        // Centres a 28 pixel symbol in the 62 pixel tile: 17 + 28 + 17 = 62. A change of the
        // tile's size has to be carried over to these numbers.
        SymbolView::paintSymbol(painter, QRectF(17, 17, 28, 28),
                                QStringLiteral("puzzlepiece.extension.fill"),
                                IntegrationStyle::purple());
    }
};

// Uses the same family and the same 0.95 scale as CommandBox, so the token and the tool names
// match the commands.
QFont monospaced()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QApplication::font().pointSizeF() * 0.95);
    return font;
}

} // namespace

const QString MCPServerView::loopbackAPIBase = u"http://127.0.0.1:" + QString::number(guestAPIPort);

// The later initialisers read m_dependencies after the argument has been moved into it, so the
// class must declare that member before them. The sleeper must not be null. The script path starts
// as the place where the script will be installed, so the commands can be shown before that has
// happened. The secret is fetched once here and replaced only by rotate().
MCPServerView::MCPServerView(Dependencies dependencies, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_sleeper(*m_dependencies.sleeper)
    , m_scriptPath(MCPServer::installedScriptPath(m_dependencies.applicationSupport))
    , m_secret(m_dependencies.currentSecret ? m_dependencies.currentSecret() : QString())
{
    setObjectName(QStringLiteral("MCPServerView"));
    setWindowTitle(QStringLiteral("MCP Server"));

    QVBoxLayout* layout = IntegrationStyle::scrolledColumn(this, 920, QStringLiteral("mcpScroll"));
    QWidget* column = layout->parentWidget();

    // The make functions create their widgets under the page itself; adding them to this layout
    // moves them into the column.
    layout->addWidget(makeHeader());
    // Stays in the layout for good; refresh() hides it while hosting is ready.
    m_startCard = new IntegrationCard(QStringLiteral("Start Ostrel first"),
                                      IntegrationStyle::orange(), column);
    m_startCard->setObjectName(QStringLiteral("mcpStartOstrelCard"));
    m_startCard->content()->addWidget(IntegrationStyle::secondaryText(
        QStringLiteral("The MCP server manages your Runners through Ostrel. Start it, then "
                       "connect a tool below."),
        m_startCard));
    layout->addWidget(m_startCard);
    layout->addWidget(makeTokenCard());
    layout->addWidget(makeClaudeCodeCard());
    layout->addWidget(makeCommandCard(
        QStringLiteral("Codex (this computer)"),
        QStringLiteral("OpenAI's Codex CLI. Run this once in a terminal; Codex can then manage "
                       "your Runners."),
        QStringLiteral("mcpCodex"), m_copyCodex));
    layout->addWidget(makeCommandCard(
        QStringLiteral("OpenCode (this computer)"),
        QStringLiteral("Add this block to the \"mcp\" section of your opencode.json, then "
                       "restart OpenCode."),
        QStringLiteral("mcpOpenCode"), m_copyOpenCode));
    layout->addWidget(makeToolsCard());
    // Takes up the spare height of a tall window, so the cards stay at the top and are not spread
    // apart.
    layout->addStretch(1);
    // Has to come last, since refresh() dereferences widgets from nearly all the cards made above.
    refresh();
}

QWidget* MCPServerView::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(new IconTile(header), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(7);
    auto* title = new QLabel(QStringLiteral("MCP Server"), header);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(ViewStyle::scaledFont(2.0, QFont::Bold));
    texts->addWidget(title);
    texts->addWidget(IntegrationStyle::secondaryText(
        QStringLiteral("Let coding agents — Claude Code, Codex, OpenCode — create, deploy, and "
                       "manage your Runners."),
        header));
    row->addLayout(texts, 1);
    return header;
}

// Builds the token row, the rotation row and the note on the secret file. The field stays empty
// here; refresh() fills it with the token or the mask.
IntegrationCard* MCPServerView::makeTokenCard()
{
    auto* card = new IntegrationCard(QStringLiteral("This computer's API token"),
                                     IntegrationStyle::purple(), this);
    card->setObjectName(QStringLiteral("mcpTokenCard"));
    card->content()->addWidget(IntegrationStyle::secondaryText(
        QStringLiteral("A private, per-install secret unique to this computer. It authorizes "
                       "control of your Runners — for Claude Code, Codex, OpenCode, and the MCP "
                       "tools below. Never share it."),
        card));

    auto* tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(10);
    m_tokenField = new QLineEdit(card);
    m_tokenField->setObjectName(QStringLiteral("mcpTokenField"));
    m_tokenField->setReadOnly(true);
    m_tokenField->setFont(monospaced());
    m_tokenField->setFrame(false);
    m_tokenField->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(128, 128, 128, 41); border-radius: 8px; padding: 8px; }"));
    tokenRow->addWidget(m_tokenField, 1);
    m_revealButton = IntegrationStyle::button(QStringLiteral("Reveal"), QStringLiteral("eye"), card);
    m_revealButton->setObjectName(QStringLiteral("mcpRevealButton"));
    // Flips the flag only; refresh() then changes the field, the caption and the icon together, so
    // they cannot disagree.
    connect(m_revealButton, &QPushButton::clicked, this, [this] {
        m_showToken = !m_showToken;
        refresh();
    });
    tokenRow->addWidget(m_revealButton);
    m_copyToken.button =
        IntegrationStyle::button(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), card);
    m_copyToken.button->setObjectName(QStringLiteral("mcpCopyTokenButton"));
    // The lambda reads m_secret at the time of the click, so after a rotation it copies the new
    // token, and it does so even while the field shows the mask.
    connect(m_copyToken.button, &QPushButton::clicked, this,
            [this] { copy(m_copyToken, m_secret); });
    tokenRow->addWidget(m_copyToken.button);
    card->content()->addLayout(tokenRow);

    auto* rotateRow = new QHBoxLayout;
    rotateRow->setSpacing(12);
    m_rotateButton = IntegrationStyle::button(QStringLiteral("Regenerate token"),
                                              QStringLiteral("arrow.triangle.2.circlepath"), card);
    m_rotateButton->setObjectName(QStringLiteral("mcpRegenerateButton"));
    // The icon was drawn before this colour change; the refresh() at the end of the constructor
    // sets it again in the destructive colour.
    IntegrationStyle::makeDestructive(m_rotateButton);
    connect(m_rotateButton, &QPushButton::clicked, this, &MCPServerView::confirmRotate);
    rotateRow->addWidget(m_rotateButton);
    QLabel* note = ViewStyle::makeCaption(
        QStringLiteral("Mints a new token and restarts Ostrel — the old token stops working "
                       "everywhere."),
        card);
    rotateRow->addWidget(note, 1);
    card->content()->addLayout(rotateRow);

    // The path gets joiners after its hyphens so that the wrapping caption does not break it
    // there.
    QLabel* where = ViewStyle::makeCaption(
        u"The MCP script reads the token from " +
            IntegrationStyle::unbrokenAtHyphens(
                MCPServer::installedSecretPath(m_dependencies.applicationSupport)) +
            u", a file only you can read, so the setup commands below carry no secret.",
        card);
    where->setObjectName(QStringLiteral("mcpSecretFileNote"));
    where->setWordWrap(true);
    card->content()->addWidget(where);
    // Created without text, because the message depends on the error. refresh() fills it in and
    // shows it only after a failed write.
    m_secretFileWarning = IntegrationStyle::iconLabel(
        QStringLiteral("exclamationmark.triangle"), {}, IntegrationStyle::orange(),
        ViewStyle::captionFont(), card);
    m_secretFileWarning->setObjectName(QStringLiteral("mcpSecretFileWarning"));
    card->content()->addWidget(m_secretFileWarning);
    return card;
}

// Holds the setup command, the two links for the desktop extension, and the hints about signing in
// and the script. The command box starts empty and is filled by refresh().
IntegrationCard* MCPServerView::makeClaudeCodeCard()
{
    auto* card = new IntegrationCard(QStringLiteral("Claude Code (this computer)"),
                                     IntegrationStyle::green(), this);
    card->setObjectName(QStringLiteral("mcpClaudeCodeCard"));
    card->content()->addWidget(IntegrationStyle::secondaryText(
        QStringLiteral("Runs locally and talks straight to Ostrel. Add it once, then ask Claude "
                       "Code to deploy to a Runner."),
        card));
    auto* commandRow = new QHBoxLayout;
    m_claudeCommand = IntegrationStyle::commandBox({}, 10, card);
    m_claudeCommand->setObjectName(QStringLiteral("mcpClaudeCommand"));
    commandRow->addWidget(m_claudeCommand, 1);
    m_copyClaude.button =
        IntegrationStyle::button(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), card);
    m_copyClaude.button->setObjectName(QStringLiteral("mcpClaudeCopyButton"));
    IntegrationStyle::makeProminent(m_copyClaude.button);
    // Builds the command anew from the current path and address, the same inputs refresh() uses
    // for the box, so what is copied matches what is shown.
    connect(m_copyClaude.button, &QPushButton::clicked, this, [this] {
        copy(m_copyClaude, MCPServer::setupCommand(m_scriptPath, apiBase()));
    });
    commandRow->addWidget(m_copyClaude.button, 0, Qt::AlignTop);
    card->content()->addLayout(commandRow);
    card->content()->addWidget(ViewStyle::makeCaption(
        QStringLiteral("The command carries no secret: the script reads this computer's API "
                       "token from its file, named above. Run it once; Claude Code then has it "
                       "in every folder."),
        card));

    auto* extensionRow = new QHBoxLayout;
    extensionRow->setSpacing(6);
    extensionRow->addWidget(ViewStyle::makeCaption(
        QStringLiteral("Installing the Claude Desktop extension (.mcpb)? Enter both:"), card));
    // The captions have to be set before linkButton() is called, which measures both to fix the
    // width. The button pointer is null until the next line.
    m_copyURL = {nullptr, false, QStringLiteral("Copy URL"), QStringLiteral("URL copied!"), false};
    m_copyURL.button = IntegrationStyle::linkButton({m_copyURL.text, m_copyURL.copiedText}, card);
    m_copyURL.button->setObjectName(QStringLiteral("mcpCopyURLButton"));
    m_copyURL.button->setToolTip(QStringLiteral(
        "Copy the Tarnwick URL (HTTPS) to paste into the extension's setup prompt"));
    // Gives the loopback address as long as no cloud address can be derived; the sign-in hint
    // below covers the case where there is no public address.
    connect(m_copyURL.button, &QPushButton::clicked, this, [this] { copy(m_copyURL, apiBase()); });
    extensionRow->addWidget(m_copyURL.button);
    m_copySecret = {nullptr, false, QStringLiteral("Copy secret"), QStringLiteral("Secret copied!"),
                    false};
    m_copySecret.button =
        IntegrationStyle::linkButton({m_copySecret.text, m_copySecret.copiedText}, card);
    m_copySecret.button->setObjectName(QStringLiteral("mcpCopySecretButton"));
    m_copySecret.button->setToolTip(
        QStringLiteral("Copy just the API secret, to paste into the extension's setup prompt"));
    connect(m_copySecret.button, &QPushButton::clicked, this,
            [this] { copy(m_copySecret, m_secret); });
    extensionRow->addWidget(m_copySecret.button);
    extensionRow->addStretch(1);
    card->content()->addLayout(extensionRow);

    QFont caption2 = ViewStyle::scaledFont(0.85);
    // Shown while there is no public address, that is, while the copied addresses are local ones.
    m_signInHint = IntegrationStyle::iconLabel(
        QStringLiteral("lock.open"),
        QStringLiteral("Sign in to Velmora to get this computer's HTTPS address — until then "
                       "these use local http://127.0.0.1."),
        ViewStyle::secondaryColor(card), caption2, card);
    m_signInHint->setObjectName(QStringLiteral("mcpSignInHint"));
    card->content()->addWidget(m_signInHint);
    // Shown when neither a fresh install nor an earlier copy of the script was found; see
    // installScript().
    m_scriptWarning = IntegrationStyle::iconLabel(
        QStringLiteral("exclamationmark.triangle"),
        IntegrationStyle::unbrokenAtHyphens(QStringLiteral(
            "The MCP script isn't installed yet — it ships with the built app; on a dev build "
            "point node at the repo's mcp-server.js.")),
        IntegrationStyle::orange(), ViewStyle::captionFont(), card);
    m_scriptWarning->setObjectName(QStringLiteral("mcpScriptWarning"));
    card->content()->addWidget(m_scriptWarning);
    return card;
}

// Builds the cards for Codex and OpenCode, which differ only in their texts and in what is copied.
// The prefix forms the object names: "mcpCodex" gives "mcpCodexCard", "mcpCodexCommand" and
// "mcpCodexCopyButton".
IntegrationCard* MCPServerView::makeCommandCard(const QString& title, const QString& intro,
                                                const QString& objectPrefix, CopyTarget& target)
{
    auto* card = new IntegrationCard(title, {}, this);
    card->setObjectName(objectPrefix + u"Card");
    card->content()->addWidget(IntegrationStyle::secondaryText(intro, card));
    auto* row = new QHBoxLayout;
    CommandBox* box = IntegrationStyle::commandBox({}, 10, card);
    box->setObjectName(objectPrefix + u"Command");
    row->addWidget(box, 1);
    target.button =
        IntegrationStyle::button(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), card);
    target.button->setObjectName(objectPrefix + u"CopyButton");
    IntegrationStyle::makeProminent(target.button);
    row->addWidget(target.button, 0, Qt::AlignTop);
    card->content()->addLayout(row);
    card->content()->addWidget(ViewStyle::makeCaption(
        QStringLiteral("It carries no secret: the script reads the token from its file."),
        card));
    // The target's address decides which card this is. Any target other than m_copyCodex is
    // treated as OpenCode, so a third card needs a branch of its own, or it would take over
    // m_openCodeCommand.
    if (&target == &m_copyCodex) {
        m_codexCommand = box;
        connect(target.button, &QPushButton::clicked, this, [this] {
            copy(m_copyCodex, MCPServer::codexSetupCommand(m_scriptPath, apiBase()));
        });
    } else {
        m_openCodeCommand = box;
        connect(target.button, &QPushButton::clicked, this, [this] {
            copy(m_copyOpenCode, MCPServer::openCodeConfigSnippet(m_scriptPath, apiBase()));
        });
    }
    return card;
}

IntegrationCard* MCPServerView::makeToolsCard()
{
    auto* card =
        new IntegrationCard(QStringLiteral("Tools it exposes"), IntegrationStyle::blue(), this);
    card->setObjectName(QStringLiteral("mcpToolsCard"));
    // The rows bring their own margins of 7 pixels above and below, so a divider has 7 pixels on
    // either side and extra spacing would widen the gaps.
    card->content()->setSpacing(0);
    bool first = true;
    for (const ToolRow& tool : toolRows) {
        // A divider goes before each row but the first: 8 rows get 7 dividers, with none at the
        // card's edges.
        if (!first) {
            auto* divider = new QFrame(card);
            divider->setObjectName(QStringLiteral("mcpToolDivider"));
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            // Fades the divider by giving its own text colour an alpha of 0.15, so it follows the
            // theme's colour at the time the card is built.
            QPalette palette = divider->palette();
            QColor line = palette.color(QPalette::WindowText);
            line.setAlphaF(0.15);
            palette.setColor(QPalette::WindowText, line);
            divider->setPalette(palette);
            card->content()->addWidget(divider);
        }
        first = false;
        auto* row = new QWidget(card);
        row->setObjectName(QStringLiteral("mcpToolRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 7, 0, 7);
        layout->setSpacing(12);
        auto* name = new QLabel(QString::fromUtf8(tool.name), row);
        name->setObjectName(QStringLiteral("name"));
        name->setFont(monospaced());
        layout->addWidget(name);
        // Pushes the name to one edge and the description to the other.
        layout->addStretch(1);
        auto* description = new QLabel(QString::fromUtf8(tool.description), row);
        description->setObjectName(QStringLiteral("description"));
        ViewStyle::setTextColor(description, ViewStyle::secondaryColor(row));
        layout->addWidget(description);
        card->content()->addWidget(row);
    }
    return card;
}

// Repeated reports of the same state return early and cost no refresh.
void MCPServerView::setHostingReady(bool ready)
{
    if (ready == m_dependencies.hostingReady)
        return;
    m_dependencies.hostingReady = ready;
    refresh();
}

// Two empty values also count as equal. A change rewrites the three commands, since their address
// is derived from this one.
void MCPServerView::setPublicURL(const std::optional<QString>& publicURL)
{
    if (publicURL == m_dependencies.publicURL)
        return;
    m_dependencies.publicURL = publicURL;
    refresh();
}

// Prefers the cloud address. It falls back to loopback both without a public address and when
// cloudAPIBaseURL() returns nothing for the one there is, so the result is never empty.
QString MCPServerView::apiBase() const
{
    if (m_dependencies.publicURL)
        if (std::optional<QString> cloud =
                MCPServer::cloudAPIBaseURL(*m_dependencies.publicURL, guestAPIPort))
            return *cloud;
    return loopbackAPIBase;
}

// Runs each time the page is shown, not just the first time, so a failed token write or a missing
// script is tried again on the next visit.
void MCPServerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    installScript();
}

// Clears the old error first, so a success or an empty secret also removes the warning. An empty
// secret leaves the file untouched. A failure is kept as text for refresh(), and the caller has to
// call that.
void MCPServerView::writeSecretFile()
{
    m_secretFileError.clear();
    if (m_secret.isEmpty())
        return;
    try {
        MCPServer::writeSecret(m_dependencies.applicationSupport, m_secret);
    } catch (const core::Error& error) {
        m_secretFileError = error.description();
    }
}

// Writes the token before the script, then updates the path and the warning in one refresh.
void MCPServerView::installScript()
{
    writeSecretFile();
    if (const std::optional<QString> installed = MCPServer::ensureInstalled(
            m_dependencies.resourceFolder, m_dependencies.applicationSupport)) {
        m_scriptPath = *installed;
        m_scriptInstalled = true;
    } else {
        // The install gave no path, but a copy from an earlier run may still be there. In that
        // case m_scriptPath stays as it was and no warning is shown.
        m_scriptInstalled =
            QFileInfo(MCPServer::installedScriptPath(m_dependencies.applicationSupport)).isFile();
    }
    refresh();
}

// Puts the text on the clipboard and marks the button as copied for the time copiedFor. The target
// must be a member of this view, because its address is kept beyond the call.
void MCPServerView::copy(CopyTarget& target, const QString& text)
{
    IntegrationStyle::copyToClipboard(text);
    target.copied = true;
    refresh();
    CopyTarget* flag = &target;
    // Passing this as the guard also protects the flag pointer, as the target lives inside the
    // view and goes with it.
    IntegrationStyle::clearLater(m_sleeper, copiedFor, this, [this, flag] {
        flag->copied = false;
        refresh();
    });
}

// The dialog is made on first use and then reused. Building it and connecting its button happen in
// the same branch, so one click on Regenerate starts one rotation however often the dialog was
// opened.
void MCPServerView::confirmRotate()
{
    if (!m_confirmation) {
        m_confirmation = new QMessageBox(QMessageBox::Warning,
                                         QStringLiteral("Regenerate this computer's API token?"),
                                         QStringLiteral("Regenerate this computer's API token?"),
                                         QMessageBox::NoButton, this);
        m_confirmation->setObjectName(QStringLiteral("mcpRegenerateConfirmation"));
        m_confirmation->setWindowModality(Qt::WindowModal);
        m_confirmation->setInformativeText(QStringLiteral(
            "Any tool still using the current token (Claude Code, Codex, OpenCode, MCP "
            "extensions) will need the new one. Ostrel restarts to apply it."));
        QPushButton* regenerate =
            m_confirmation->addButton(QStringLiteral("Regenerate"), QMessageBox::DestructiveRole);
        regenerate->setObjectName(QStringLiteral("mcpConfirmRegenerate"));
        QPushButton* cancel = m_confirmation->addButton(QMessageBox::Cancel);
        cancel->setObjectName(QStringLiteral("mcpCancelRegenerate"));
        // Cancel is the default, so pressing Enter straight away keeps the current token.
        m_confirmation->setDefaultButton(cancel);
        connect(regenerate, &QPushButton::clicked, this, &MCPServerView::rotate);
    }
    // open() does not block: the function returns while the dialog is up, and the rotation starts
    // from the button's signal.
    m_confirmation->open();
}

// Fetches the new secret before writing the file, so the script's file receives the new one.
// Without a rotation callback the secret becomes empty, which skips the write and disables the
// buttons that need a token.
void MCPServerView::rotate()
{
    m_rotating = true;
    m_secret = m_dependencies.rotateSecret ? m_dependencies.rotateSecret() : QString();
    // Hides the token again, so a new one is not displayed just because the old one was.
    m_showToken = false;
    writeSecretFile();
    refresh();
    // The button stays disabled for the fixed time rotatingFor; nothing here waits for Ostrel to
    // finish restarting.
    IntegrationStyle::clearLater(m_sleeper, rotatingFor, this, [this] {
        m_rotating = false;
        refresh();
    });
}

// Brings the widgets in line with the member state. It only reads that state and sets values
// outright, so it can be called at any time after construction and any number of times; a handler
// that changes state must call it, or the page stays out of date.
void MCPServerView::refresh()
{
    const bool hasSecret = !m_secret.isEmpty();
    m_startCard->setVisible(!m_dependencies.hostingReady);
    m_tokenField->setText(m_showToken ? m_secret : bullets28);
    IntegrationStyle::setButton(m_revealButton,
                                m_showToken ? QStringLiteral("Hide") : QStringLiteral("Reveal"),
                                m_showToken ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
    // Without a secret there is nothing to reveal, though the mask is still displayed.
    m_revealButton->setEnabled(hasSecret);
    IntegrationStyle::setButton(m_rotateButton,
                                m_rotating ? QStringLiteral("Regenerating…")
                                           : QStringLiteral("Regenerate token"),
                                QStringLiteral("arrow.triangle.2.circlepath"));
    m_rotateButton->setEnabled(!m_rotating);

    // Worked out once, so the three commands name the same address.
    const QString base = apiBase();
    m_claudeCommand->setCommand(MCPServer::setupCommand(m_scriptPath, base));
    m_codexCommand->setCommand(MCPServer::codexSetupCommand(m_scriptPath, base));
    m_openCodeCommand->setCommand(MCPServer::openCodeConfigSnippet(m_scriptPath, base));

    // These four share the captions "Copy" and "Copied!" with matching icons. The commands contain
    // no token, but the script they set up reads it from the file, so they too are disabled
    // without one.
    for (CopyTarget* target : {&m_copyToken, &m_copyClaude, &m_copyCodex, &m_copyOpenCode}) {
        IntegrationStyle::setButton(
            target->button, target->copied ? QStringLiteral("Copied!") : QStringLiteral("Copy"),
            target->copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
        target->button->setEnabled(hasSecret);
    }
    // The links have their own captions and no icon, so they are updated separately; their fixed
    // width keeps the row from shifting. The URL link stays enabled without a secret, since an
    // address needs none.
    m_copyURL.button->setText(m_copyURL.copied ? m_copyURL.copiedText : m_copyURL.text);
    m_copySecret.button->setText(m_copySecret.copied ? m_copySecret.copiedText
                                                     : m_copySecret.text);
    m_copySecret.button->setEnabled(hasSecret);
    m_signInHint->setVisible(!m_dependencies.publicURL.has_value());
    m_scriptWarning->setVisible(!m_scriptInstalled);
    // Relies on iconLabel() naming its label "text"; the result is used without a null check. The
    // text is set even when there is no error, and the next line then hides the whole row.
    m_secretFileWarning->findChild<QLabel*>(QStringLiteral("text"))->setText(
        u"The token could not be written for the MCP script: " + m_secretFileError);
    m_secretFileWarning->setVisible(!m_secretFileError.isEmpty());
}
