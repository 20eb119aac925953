#pragma once

#include "platform/PseudoTerminal.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <functional>
#include <optional>

// The local login-shell terminal: the user's own shell on a pseudo-terminal. What the shell
// prints goes as it is to the terminal handler (a terminal emulator shows it) and, filtered to
// plain text (TerminalOutputFilter), to the output handler and a line store of at most 4,000
// lines; keys and pasted text go to the shell. When the shell cannot be started the model
// becomes a small preview pseudo-shell that echoes typing and answers a few commands itself, so
// the screen stays usable. Once the shell has exited, Return starts a new one; other typing is
// dropped. Main thread only.
class TerminalSessionModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentPathChanged)
    Q_PROPERTY(QString pendingInput READ pendingInput NOTIFY pendingInputChanged)
    Q_PROPERTY(QStringList lines READ lines NOTIFY linesChanged)
    Q_PROPERTY(QStringList commandHistory READ commandHistory NOTIFY commandHistoryChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
public:
    using OutputHandler = std::function<void(const QString&)>;
    using TerminalHandler = std::function<void(QByteArrayView)>;

    // The shell to start: `arguments` begin with the program's own name, `environment` holds
    // "NAME=value" entries, and the terminal is `columns` by `rows`.
    struct ShellLaunch {
        QString program;
        QStringList arguments;
        QStringList environment;
        QString workingDirectory;
        int columns = 80;
        int rows = 24;
    };
    // Starts the shell on a pseudo-terminal, owned by `parent`; throws platform::PTYError.
    using StartShell =
        std::function<platform::PseudoTerminal*(const ShellLaunch&, QObject* parent)>;

    struct Options {
        // Required: how the shell is started (the application's comes from its composition
        // root).
        StartShell startShell;
        // The shell's environment before TERM, COLORTERM and TARNWICK_TERMINAL are set; its
        // SHELL names the shell.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Where the shell starts; empty: the application's current folder.
        QString workingDirectory;
        // The terminal's first size; the screen keeps it up to date (setWindowSize).
        int columns = 80;
        int rows = 24;
    };

    static constexpr qsizetype maxLines = 4000;

    TerminalSessionModel(QString title, QString host, QString user, QString currentPath,
                         QStringList lines, Options options, QObject* parent = nullptr);
    ~TerminalSessionModel() override;

    // "Ostrel terminal", "Starting real PTY shell…".
    static QStringList defaultLines();
    // The user's login shell: SHELL when it names an executable file, else /bin/bash, else
    // /bin/sh.
    static QString loginShell(const QProcessEnvironment& environment);

    QString title() const { return m_title; }
    QString host() const { return m_host; }
    QString user() const { return m_user; }
    QString currentPath() const { return m_currentPath; }
    QString pendingInput() const { return m_pendingInput; }
    QStringList lines() const { return m_lines; }
    QStringList commandHistory() const { return m_commandHistory; }
    std::optional<qsizetype> historyIndex() const { return m_historyIndex; }
    bool isConnected() const { return m_isConnected; }
    QString status() const { return m_status; }
    // "user@host:path$ ", the preview's prompt.
    QString prompt() const;
    // The line store and the preview's prompt line.
    QString transcript() const;
    // The live shell, once started (also after it exited).
    platform::PseudoTerminal* process() const { return m_pty; }

    // Replaces the output handler; while not connected, hands it the stored lines at once.
    void setOutputHandler(OutputHandler handler);
    // Replaces the terminal handler, which gets the shell's output byte for byte and the
    // model's own texts as a terminal shows them (plain, each line feed as CR LF); while not
    // connected, hands it the stored lines at once.
    void setTerminalHandler(TerminalHandler handler);
    // Starts the shell through `startShell`, or falls back to the preview. Does nothing while a
    // shell runs; after one exited, starts a new one.
    void start();
    // Whether the shell has exited (a new one starts on Return).
    bool hasExited() const { return m_pty && !m_isConnected; }
    // One key's text: to the shell while connected; after it exited, Return starts a new one;
    // else to the preview.
    void sendKey(const QString& key);
    // Pasted text, as it is: to the shell while connected, else onto the pending line.
    void insertInput(const QString& text);
    // Control-C.
    void interrupt();
    std::optional<QString> submitPendingInput();
    // Empties the line store; a connected shell also gets "clear".
    void clear();
    void historyPrevious();
    void historyNext();
    // The size of the screen, passed on to the shell's terminal.
    void setWindowSize(int columns, int rows);

signals:
    void currentPathChanged();
    void pendingInputChanged();
    void linesChanged();
    void commandHistoryChanged();
    void isConnectedChanged();
    void statusChanged();

private:
    void emitOutput(const QString& text);
    void storeLines(const QString& text);
    std::optional<QString> submitPreviewLine();
    void previewKey(const QString& key);
    void onData(const QByteArray& bytes);
    void onExit(int waitStatus);
    void writeToShell(const QString& text);

    void setCurrentPath(const QString& value);
    void setPendingInput(const QString& value);
    void setLines(const QStringList& value);
    void setConnected(bool value);
    void setStatus(const QString& value);

    QString m_title;
    QString m_host;
    QString m_user;
    QString m_currentPath;
    QString m_pendingInput;
    QStringList m_lines;
    QStringList m_commandHistory;
    std::optional<qsizetype> m_historyIndex;
    bool m_isConnected = false;
    QString m_status = QStringLiteral("starting");
    Options m_options;
    QPointer<platform::PseudoTerminal> m_pty;
    OutputHandler m_outputHandler;
    TerminalHandler m_terminalHandler;
    // The start of an escape sequence cut off at the end of the last read, joined to the next.
    QString m_partialEscape;
    // UTF-8 sequences split between two reads are joined, not broken.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    // Whether the shell's output so far ends a line (a carriage return there moves nothing).
    bool m_outputAtLineStart = true;
};
