/*
 * Runs a shell on a pseudo-terminal and hands its output to two handlers and a bounded line store,
 * or imitates a shell when none could be started. Two members choose the mode: m_isConnected means
 * a live shell, a set m_pty without it an exited one, and neither of them the preview. The input
 * methods branch on that. Shell output enters through onData, which keeps decoder, escape and
 * line-start state between reads; the model's own messages take emitOutput instead.
 */
#include "TerminalSessionModel.h"

#include "TerminalOutputFilter.h"

#include "platform/PseudoTerminal.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr char16_t etxChar = 0x03;
constexpr char16_t delChar = 0x7f;
constexpr char16_t escChar = 0x1b;
constexpr char16_t belChar = 0x07;
// The longest cut-off escape sequence held back for the next read; longer ones are dropped.
constexpr qsizetype maxPartialEscape = 4096;

bool isExecutableFile(const QString& path)
{
    // A relative path would be resolved against the application's current folder, so only absolute
    // ones count. Directories can carry execute permission too, hence the isFile test.
    const QFileInfo info(path);
    return !path.isEmpty() && info.isAbsolute() && info.isFile() && info.isExecutable();
}

// Pieces of emitted text, one per line break; "\r\n" and "\n" are one break each.
QStringList splitLineBreaks(const QString& text)
{
    QStringList pieces = text.split(u'\n');
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        if (pieces[i].endsWith(u'\r'))
            pieces[i].chop(1);
    }
    return pieces;
}

// The model's own text as a terminal shows it: plain, every line feed also back at the start of
// the line.
QByteArray terminalForm(const QString& text)
{
    const QString plain = TerminalOutputFilter::text(text);
    QString out;
    out.reserve(plain.size() + plain.size() / 8);
    for (qsizetype i = 0; i < plain.size(); ++i) {
        // A line feed that already follows a carriage return is left alone: "a\nb\r\n" becomes
        // "a\r\nb\r\n". The test for i == 0 keeps at(i - 1) inside the text.
        if (plain.at(i) == u'\n' && (i == 0 || plain.at(i - 1) != u'\r'))
            out += u'\r';
        out += plain.at(i);
    }
    return out.toUtf8();
}

// Where an escape sequence that `text` ends in, still unfinished, begins; -1 when none.
qsizetype unfinishedEscape(const QString& text)
{
    const qsizetype start = text.lastIndexOf(QChar(escChar));
    if (start < 0)
        return -1;
    if (start + 1 == text.size())
        return start;
    const char16_t introducer = text.at(start + 1).unicode();
    if (introducer == u'[') {
        for (qsizetype i = start + 2; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            if (c >= u'@' && c <= u'~')
                return -1;
        }
        return start;
    }
    // Only BEL needs a search: had ESC and backslash ended the command, that later ESC would be
    // the last one found and this branch would not be reached.
    if (introducer == u']')
        return text.indexOf(QChar(belChar), start + 2) < 0 ? start : -1;
    return -1;
}

} // namespace

TerminalSessionModel::TerminalSessionModel(QString title, QString host, QString user,
                                           QString currentPath, QStringList lines, Options options,
                                           QObject* parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_host(std::move(host))
    , m_user(std::move(user))
    , m_currentPath(std::move(currentPath))
    , m_lines(std::move(lines))
    , m_options(std::move(options))
{
    Q_ASSERT(m_options.startShell);
}

// The pseudo-terminal is owned by this object, and QObject would delete it only after this class's
// members are gone. Deleting it here also takes it off the list of children, so it is not deleted
// twice; a null pointer does no harm.
TerminalSessionModel::~TerminalSessionModel()
{
    delete m_pty.data(); // hangs up the shell now, before anything it says could arrive
}

QStringList TerminalSessionModel::defaultLines()
{
    return {QStringLiteral("Ostrel terminal"), QStringLiteral("Starting real PTY shell…")};
}

QString TerminalSessionModel::loginShell(const QProcessEnvironment& environment)
{
    const QString shell = environment.value(QStringLiteral("SHELL"));
    if (isExecutableFile(shell))
        return shell;
    if (isExecutableFile(QStringLiteral("/bin/bash")))
        return QStringLiteral("/bin/bash");
    return QStringLiteral("/bin/sh");
}

QString TerminalSessionModel::prompt() const
{
    return m_user + u'@' + m_host + u':' + m_currentPath + QStringLiteral("$ ");
}

QString TerminalSessionModel::transcript() const
{
    QStringList all = m_lines;
    all.append(prompt() + m_pendingInput);
    return all.join(u'\n');
}

void TerminalSessionModel::setOutputHandler(OutputHandler handler)
{
    m_outputHandler = std::move(handler);
    if (!m_isConnected && m_outputHandler)
        m_outputHandler(m_lines.join(u'\n') + u'\n');
}

void TerminalSessionModel::setTerminalHandler(TerminalHandler handler)
{
    m_terminalHandler = std::move(handler);
    if (!m_isConnected && m_terminalHandler)
        m_terminalHandler(terminalForm(m_lines.join(u'\n') + u'\n'));
}

void TerminalSessionModel::start()
{
    if (m_isConnected)
        return;
    if (m_pty) {
        // The shell exited: a new one takes its place, read from a clean state.
        m_pty->disconnect(this);
        // Deferred deletion lets start() be called from code that a signal of the old process is
        // still running.
        m_pty->deleteLater();
        // If the launch below throws, a null m_pty makes hasExited() false, so keys reach the
        // preview instead of being dropped.
        m_pty = nullptr;
        // The old shell may have stopped in the middle of a character or an escape sequence; its
        // leftovers must not be joined to the new shell's first bytes.
        m_decoder.resetState();
        m_partialEscape.clear();
        m_outputAtLineStart = true;
    }
    QProcessEnvironment environment = m_options.environment;
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    environment.insert(QStringLiteral("TARNWICK_TERMINAL"), QStringLiteral("1"));
    const QString shell = loginShell(m_options.environment);
    const QString directory =
        m_options.workingDirectory.isEmpty() ? QDir::currentPath() : m_options.workingDirectory;
    try {
        platform::PseudoTerminal* process = m_options.startShell({shell,
                                                                  {shell, QStringLiteral("-l")},
                                                                  environment.toStringList(),
                                                                  directory,
                                                                  m_options.columns,
                                                                  m_options.rows},
                                                                 this);
        connect(process, &platform::PseudoTerminal::dataRead, this, &TerminalSessionModel::onData);
        connect(process, &platform::PseudoTerminal::exited, this, &TerminalSessionModel::onExit);
        // Set before isConnectedChanged is emitted, so that a slot reacting to it can already
        // write to the shell.
        m_pty = process;
        setPendingInput(QString());
        setLines({});
        setConnected(true);
        setStatus(QStringLiteral("connected"));
        setCurrentPath(directory);
    } catch (const platform::PTYError& error) {
        const QString description = error.description();
        setConnected(false);
        setStatus(QStringLiteral("preview fallback: ") + description);
        QStringList fallback = defaultLines();
        fallback.append(QStringLiteral("PTY failed: ") + description);
        setLines(fallback);
        emitOutput(fallback.join(u'\n') + u'\n');
    }
}

void TerminalSessionModel::onData(const QByteArray& bytes)
{
    if (m_terminalHandler)
        m_terminalHandler(bytes);
    // An escape sequence cut by the end of a read is filtered once its end has come.
    const QString decoded = m_decoder.decode(bytes);
    QString text = m_partialEscape.isEmpty() ? decoded : m_partialEscape + decoded;
    m_partialEscape.clear();
    // If a read ends in "ok ESC[3", "ok " goes on and ESC[3 waits; a next read of "1mred"
    // completes it to ESC[31mred, which filters to "red". A tail beyond the limit stays in the
    // text for the filter to discard, which bounds m_partialEscape.
    if (const qsizetype cut = unfinishedEscape(text);
        cut >= 0 && text.size() - cut <= maxPartialEscape) {
        m_partialEscape = text.mid(cut);
        text.truncate(cut);
    }
    // The flag carries over between reads: "50%\r" gives "50%\n" and sets it, so a carriage return
    // opening the next read adds no second line break.
    const QString plain = TerminalOutputFilter::text(text, m_outputAtLineStart);
    if (m_outputHandler)
        m_outputHandler(plain);
    storeLines(plain);
}

void TerminalSessionModel::onExit(int waitStatus)
{
    const QString code = platform::PseudoTerminal::describeWaitStatus(waitStatus);
    // m_pty stays set, so from here on hasExited() is true and the next Return starts a new shell.
    setConnected(false);
    setStatus(QStringLiteral("exited ") + code);
    emitOutput(QStringLiteral("\n[process exited: ") + code + QStringLiteral("]\n"));
    emitOutput(QStringLiteral("Press Return to start a new shell.\n"));
}

// Without a pseudo-terminal the text is silently dropped. m_pty outlives the shell's exit, so
// callers test m_isConnected first.
void TerminalSessionModel::writeToShell(const QString& text)
{
    if (m_pty)
        m_pty->write(text.toUtf8());
}

void TerminalSessionModel::sendKey(const QString& key)
{
    if (m_isConnected)
        writeToShell(key);
    else if (hasExited()) {
        // Nobody would answer: only Return does something, it starts a new shell.
        if (key == u"\r" || key == u"\n")
            start();
    } else
        previewKey(key);
}

void TerminalSessionModel::insertInput(const QString& text)
{
    if (m_isConnected) {
        writeToShell(text);
        return;
    }
    if (hasExited())
        return;
    setPendingInput(m_pendingInput + text);
    emitOutput(text);
}

// Takes the route of a typed key: the shell receives the byte 0x03, the preview prints ^C and
// drops its pending line, and after an exit nothing happens.
void TerminalSessionModel::interrupt()
{
    sendKey(QString(QChar(etxChar)));
}

std::optional<QString> TerminalSessionModel::submitPendingInput()
{
    if (hasExited()) {
        start();
        return std::nullopt;
    }
    if (!m_isConnected)
        return submitPreviewLine();
    // While connected, typed keys go straight to the shell, so text waits here only after
    // historyPrevious() or historyNext() put it there. An empty line still sends Return and gives
    // back an empty string, not nullopt.
    const QString pending = m_pendingInput;
    if (!pending.isEmpty())
        writeToShell(pending);
    writeToShell(QStringLiteral("\r"));
    setPendingInput(QString());
    return pending;
}

void TerminalSessionModel::clear()
{
    if (m_isConnected && m_pty)
        writeToShell(QStringLiteral("clear\r"));
    setLines({});
}

void TerminalSessionModel::historyPrevious()
{
    if (m_commandHistory.isEmpty())
        return;
    // With three entries, repeated calls give 2, 1, 0 and then stay at 0. A stored index cannot
    // run past the end because the history only grows.
    const qsizetype index =
        m_historyIndex ? std::max<qsizetype>(*m_historyIndex - 1, 0) : m_commandHistory.size() - 1;
    m_historyIndex = index;
    setPendingInput(m_commandHistory.at(index));
}

void TerminalSessionModel::historyNext()
{
    if (!m_historyIndex)
        return;
    const qsizetype next = *m_historyIndex + 1;
    if (next < m_commandHistory.size()) {
        m_historyIndex = next;
        setPendingInput(m_commandHistory.at(next));
    } else {
        m_historyIndex.reset();
        setPendingInput(QString());
    }
}

void TerminalSessionModel::setWindowSize(int columns, int rows)
{
    if (columns < 1 || rows < 1)
        return;
    // Kept even without a running shell, since start() launches the next one with these values.
    m_options.columns = columns;
    m_options.rows = rows;
    if (m_pty)
        m_pty->setWindowSize(columns, rows);
}

void TerminalSessionModel::previewKey(const QString& key)
{
    if (key == u"\r" || key == u"\n") {
        submitPreviewLine();
        return;
    }
    if (key == QString(QChar(delChar))) {
        if (!m_pendingInput.isEmpty())
            setPendingInput(m_pendingInput.chopped(1));
        return;
    }
    if (key == QString(QChar(etxChar))) {
        QStringList lines = m_lines;
        lines.append(QStringLiteral("^C"));
        setLines(lines);
        setPendingInput(QString());
        emitOutput(QStringLiteral("^C\n"));
        return;
    }
    setPendingInput(m_pendingInput + key);
    emitOutput(key);
}

std::optional<QString> TerminalSessionModel::submitPreviewLine()
{
    // A blank line returns nullopt and changes nothing. The replies below compare the whole
    // trimmed line, so "echo hi" does not match "echo" and gets the fallback reply.
    const QString command = m_pendingInput.trimmed();
    if (command.isEmpty())
        return std::nullopt;
    m_commandHistory.append(command);
    emit commandHistoryChanged();
    m_historyIndex.reset();
    setPendingInput(QString());
    if (command == u"clear") {
        setLines({});
        emitOutput(QStringLiteral("\n"));
        return command;
    }
    QStringList reply;
    if (command == u"ls")
        reply = {QStringLiteral("README.md  package.json  server.js  linux  scripts  tests")};
    else if (command == u"pwd")
        reply = {m_currentPath};
    else if (command == u"echo")
        reply = {QString()};
    else
        reply = {QStringLiteral("preview fallback active: ") + command};
    setLines(m_lines + reply);
    emitOutput(u'\n' + reply.join(u'\n') + u'\n' + prompt());
    return command;
}

// For the model's own text only: shell output goes through onData, since terminalForm would strip
// the escape sequences that the emulator needs.
void TerminalSessionModel::emitOutput(const QString& text)
{
    if (m_outputHandler)
        m_outputHandler(text);
    if (m_terminalHandler)
        m_terminalHandler(terminalForm(text));
    storeLines(text);
}

void TerminalSessionModel::storeLines(const QString& text)
{
    // In place: a flood of output must not copy the whole store for every read.
    QStringList pieces = splitLineBreaks(text);
    // When one batch fills the store by itself, it replaces the old lines: of 4,005 pieces the
    // first 5 go and the rest become the store.
    if (pieces.size() >= maxLines) {
        pieces.remove(0, pieces.size() - maxLines);
        m_lines = std::move(pieces);
    } else {
        m_lines.append(pieces);
        // The oldest lines go first: 3,999 stored lines and 3 new pieces lose 2 from the front.
        if (m_lines.size() > maxLines)
            m_lines.remove(0, m_lines.size() - maxLines);
    }
    emit linesChanged();
}

// This setter and those below store the value before they emit, so slots read the new one, and
// they stay silent when nothing changed.
void TerminalSessionModel::setCurrentPath(const QString& value)
{
    if (value == m_currentPath)
        return;
    m_currentPath = value;
    emit currentPathChanged();
}

void TerminalSessionModel::setPendingInput(const QString& value)
{
    if (value == m_pendingInput)
        return;
    m_pendingInput = value;
    emit pendingInputChanged();
}

void TerminalSessionModel::setLines(const QStringList& value)
{
    if (value == m_lines)
        return;
    m_lines = value;
    emit linesChanged();
}

void TerminalSessionModel::setConnected(bool value)
{
    if (value == m_isConnected)
        return;
    m_isConnected = value;
    emit isConnectedChanged();
}

// The status only describes the mode; the choice between shell, restart and preview rests on
// m_isConnected and m_pty.
void TerminalSessionModel::setStatus(const QString& value)
{
    if (value == m_status)
        return;
    m_status = value;
    emit statusChanged();
}
