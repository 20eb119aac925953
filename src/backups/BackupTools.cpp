/*
 * Finds the age tools, runs them, and offers a private folder for files that hold keys. A lookup
 * ends in a path or a reason; runTool hands a reason to the caller's launchError, and otherwise
 * collects the exit code and both outputs, leaving a failed exit for the caller to judge.
 * PrivateScratch owns its folder from constructor to destructor, so a path from writeFile is good
 * only while it lives.
 */
#include "BackupTools.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An absolute path keeps the choice free of the working folder and of PATH. A link to a program
// passes, a folder does not.
bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

QString systemError(const QString& what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Called by nftw for each entry; a result other than 0 ends the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

std::optional<QString> utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts only when its result becomes a QString, so hasError() has an answer
    // only after this line.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

ToolPath locateTool(const QMap<QString, QString>& environment, const QString& variable,
                    const QStringList& candidates, const QString& name)
{
    // A variable that is set, even to an empty text, settles the lookup: a bad value is reported
    // and the candidates are not tried.
    if (environment.contains(variable)) {
        const QString set = environment.value(variable);
        if (isExecutableFile(set))
            return {set, {}};
        return {{}, variable + QStringLiteral(" does not name an executable file: ") + set};
    }
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate))
            return {candidate, {}};
    }
    return {{},
            name + QStringLiteral(" is not installed (looked in ") +
                candidates.join(QStringLiteral(", ")) + u')'};
}

ToolPath AgeTools::age() const
{
    return locateTool(environment, QStringLiteral("AGE_BIN"),
                      {QStringLiteral("/usr/local/bin/age"), QStringLiteral("/usr/bin/age")},
                      QStringLiteral("age"));
}

ToolPath AgeTools::ageKeygen() const
{
    return locateTool(
        environment, QStringLiteral("AGE_KEYGEN_BIN"),
        {QStringLiteral("/usr/local/bin/age-keygen"), QStringLiteral("/usr/bin/age-keygen")},
        QStringLiteral("age-keygen"));
}

QMap<QString, QString> AgeTools::processEnvironment()
{
    QMap<QString, QString> found;
    for (const char* name : {"AGE_BIN", "AGE_KEYGEN_BIN"}) {
        if (qEnvironmentVariableIsSet(name))
            found.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    return found;
}

QString ToolRun::failureMessage() const
{
    // An empty standard error is valid UTF-8 and gives an empty message; the exit code stands in
    // only for bytes that cannot be decoded.
    if (const std::optional<QString> text = utf8(standardError))
        return *text;
    return QStringLiteral("exit ") + QString::number(exitCode);
}

QCoro::Task<ToolRun> runTool(const AgeTools& tools, ToolPath tool, QStringList arguments,
                             QByteArray input, std::function<void(const QString&)> launchError)
{
    // launchError has to throw, here and in the catch below: nothing after either call stops the
    // run.
    if (tool.path.isEmpty())
        launchError(tool.problem);
    core::ProcessRequest request;
    request.program = tool.path;
    request.arguments = std::move(arguments);
    request.standardInput = std::move(input);
    request.timeout = tools.timeout;
    core::ProcessResult result;
    try {
        auto running = tools.runner->run(std::move(request));
        result = co_await std::move(running);
    } catch (const core::ProcessError& error) {
        launchError(error.description());
    }
    ToolRun run;
    run.exitCode = result.exitCode;
    run.ok = result.succeeded();
    run.standardOutput = result.standardOutput;
    run.standardError = result.standardError;
    // Gives failureMessage() a text when the stopped tool said nothing itself.
    if (result.timedOut && run.standardError.isEmpty())
        run.standardError = "timed out";
    co_return run;
}

PrivateScratch::PrivateScratch(const QString& parent, const QString& prefix)
{
    const QString base = parent.isEmpty() ? QDir::tempPath() : parent;
    QByteArray pattern = QFile::encodeName(base + u'/' + prefix + QStringLiteral("XXXXXX"));
    // mkdtemp writes the chosen characters over the six X in the buffer, so the real path is read
    // back from `pattern`: "restore-XXXXXX" may become "restore-a1B2c3".
    if (!::mkdtemp(pattern.data()))
        throw core::MessageError(
            systemError(QStringLiteral("could not make a private folder"), errno));
    m_path = QFile::decodeName(pattern);
}

// A folder can be removed only once it is empty, hence contents before parents. Failures go
// unreported.
PrivateScratch::~PrivateScratch()
{
    // Depth first, never following a link out of the folder.
    ::nftw(QFile::encodeName(m_path).constData(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

QString PrivateScratch::writeFile(const QString& name, const QByteArray& bytes) const
{
    const QString path = m_path + u'/' + name;
    // An existing `name` makes this fail instead of being overwritten, and O_CLOEXEC keeps the
    // descriptor from programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw core::MessageError(systemError(u"could not write " + name, errno));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close() may change errno.
            const int error = errno;
            ::close(fd);
            throw core::MessageError(systemError(u"could not write " + name, error));
        }
        // write() may take only part of the bytes; the next round goes on from here.
        written += n;
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0)
        throw core::MessageError(systemError(u"could not write " + name, errno));
    return path;
}

// Checks the form only, not the checksum. The 52 data characters follow from 256 bits at 5 bits
// each, and 52 + 6 gives the 58 in the pattern.
bool looksLikeAgeIdentity(const QString& text)
{
    // 32 bytes in Bech32: 52 data characters and a 6-character checksum.
    static const QRegularExpression identity(
        QStringLiteral("^AGE-SECRET-KEY-1[QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L]{58}$"));
    return identity.match(text).hasMatch();
}
