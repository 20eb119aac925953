#include "BackupTools.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

QString systemError(const QString& what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

} // namespace

ToolPath locateTool(const QMap<QString, QString>& environment, const QString& variable,
                    const QStringList& candidates, const QString& name)
{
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

QCoro::Task<AgeRun> runTool(const AgeTools& tools, ToolPath tool, QStringList arguments,
                            QByteArray input, std::function<void(const QString&)> launchError)
{
    if (tool.path.isEmpty())
        launchError(tool.problem);
    core::ToolRun request;
    request.title = QFileInfo(tool.path).fileName();
    request.program = tool.path;
    request.arguments = std::move(arguments);
    request.standardInput = std::move(input);
    request.timeLimit = tools.timeout;
    core::ProcessResult result;
    try {
        result = co_await tools.runner->run(request);
    } catch (const core::ProcessError& error) {
        launchError(error.description());
    }
    AgeRun run;
    run.exitCode = result.exitCode;
    run.ok = result.succeeded();
    run.standardOutput = result.standardOutput;
    run.standardError = result.standardError;
    if (!run.ok)
        run.failure = core::failureReason(request, result);
    co_return run;
}

PrivateScratch::PrivateScratch(const QString& parent, const QString& prefix)
{
    const QString base = parent.isEmpty() ? QDir::tempPath() : parent;
    QByteArray pattern = QFile::encodeName(base + u'/' + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw core::MessageError(
            systemError(QStringLiteral("could not make a private folder"), errno));
    m_path = QFile::decodeName(pattern);
}

PrivateScratch::~PrivateScratch()
{
    // Depth first, never following a link out of the folder.
    ::nftw(QFile::encodeName(m_path).constData(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
}

QString PrivateScratch::writeFile(const QString& name, const QByteArray& bytes) const
{
    const QString path = m_path + u'/' + name;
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
            const int error = errno;
            ::close(fd);
            throw core::MessageError(systemError(u"could not write " + name, error));
        }
        written += n;
    }
    if (::close(fd) != 0)
        throw core::MessageError(systemError(u"could not write " + name, errno));
    return path;
}

namespace {

// Writes all of `bytes` to `fd`; false on failure (errno set).
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// A memory file holding `bytes`, or -1.
int memoryFile(const QByteArray& bytes)
{
    const int fd = ::memfd_create("velmora-age-identity", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!writeAll(fd, bytes)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

IdentityHandle::IdentityHandle(const AgeTools& tools, const QString& prefix,
                               const QByteArray& identity)
{
    m_fd = memoryFile(identity);
    if (m_fd >= 0) {
        // age opens it by name: this process's entry for it (a descriptor of its own would have
        // to be inherited, which the process runner does not do).
        m_path = QStringLiteral("/proc/") + QString::number(::getpid()) + QStringLiteral("/fd/") +
                 QString::number(m_fd);
        if (::access(QFile::encodeName(m_path).constData(), R_OK) == 0)
            return;
        ::close(m_fd);
        m_fd = -1;
    }
    m_scratch.emplace(tools.scratchParent, prefix);
    m_path = m_scratch->writeFile(QStringLiteral("id.txt"), identity);
}

IdentityHandle::~IdentityHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int sweepScratch(const QString& parent)
{
    static const char* const prefixes[] = {"rec-", "restore-", "age-id-"};
    // What a scratch folder of the backup ever holds.
    static const char* const leftovers[] = {"id.txt", "identity.txt", "archive.age"};
    const QString base = parent.isEmpty() ? QDir::tempPath() : parent;
    const int parentFd =
        ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return 0;
    const int listingFd = ::dup(parentFd);
    DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!listing) {
        if (listingFd >= 0)
            ::close(listingFd);
        ::close(parentFd);
        return 0;
    }
    QList<QByteArray> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        // PrivateScratch's names: the prefix and mkdtemp's six characters.
        for (const char* prefix : prefixes) {
            if (name.startsWith(prefix) && name.size() == qsizetype(std::strlen(prefix)) + 6)
                candidates.append(name);
        }
    }
    ::closedir(listing);
    int swept = 0;
    for (const QByteArray& name : candidates) {
        // Only the user's own folders, never through a link.
        struct stat info {};
        if (::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0777) != 0700)
            continue;
        const int folder =
            ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        for (const char* file : leftovers)
            ::unlinkat(folder, file, 0);
        ::close(folder);
        // Fails, and leaves the folder, when it holds anything else.
        if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0)
            ++swept;
    }
    ::close(parentFd);
    return swept;
}

bool looksLikeAgeIdentity(const QString& text)
{
    // 32 bytes in Bech32: 52 data characters and a 6-character checksum.
    static const QRegularExpression identity(
        QStringLiteral("^AGE-SECRET-KEY-1[QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L]{58}$"));
    return identity.match(text).hasMatch();
}
