/*
 * Works on files below one folder through descriptors instead of full paths. The constructor opens
 * the folder and keeps it open; every operation splits its relative path, then opens one component
 * after the other relative to the descriptor before it, closing each intermediate one once the
 * next is open. The held descriptor m_fd starts every walk and must survive it, hence the repeated
 * comparisons with m_fd before a close. Writing and reading share openParent() and act on the last
 * component inside the folder it returns, so renaming a folder meanwhile cannot redirect them.
 */
#include "HeldFolder.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Splits and checks before anything is opened. "/a", "a//b", "a/" and "" each yield an empty part
// and are refused, so the result has at least one component and callers may take the last. `base`
// serves only the error text.
QStringList componentsOf(const QString& relative, const QString& base)
{
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            throw core::FileError(base + u'/' + relative,
                                  QStringLiteral("Not a plain relative path"));
    }
    return parts;
}

// Opens the folder `name` inside `dirFd`, refusing links and anything but a folder.
int openFolderAt(int dirFd, const QByteArray& name)
{
    return ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Closes a descriptor at the end of its scope, except when it equals `keep`. openParent() returns
// m_fd itself for a path of one component, and closing that would break the HeldFolder; passing -1
// as `keep` means the descriptor is always closed if valid.
class Fd final {
public:
    explicit Fd(int fd, int keep)
        : m_fd(fd)
        , m_keep(keep)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0 && m_fd != m_keep)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
    int m_keep;
};

} // namespace

HeldFolder::HeldFolder(const QString& path)
    : m_path(path)
{
    // O_NOFOLLOW covers just the last component of `path`; links earlier in it are followed.
    m_fd = ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        throw core::FileError(path, u"Could not open the folder: " + core::errnoText(errno));
}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// For "a/b/c" this opens a, then b inside it, closes a, and returns b with `leaf` set to "c". For
// "c" alone the loop doesn't run and m_fd is returned.
int HeldFolder::openParent(const QString& relative, QByteArray& leaf) const
{
    QStringList parts = componentsOf(relative, m_path);
    leaf = QFile::encodeName(parts.takeLast());
    int current = m_fd;
    for (const QString& part : parts) {
        const int next = openFolderAt(current, QFile::encodeName(part));
        // Saved at once, because the close below may change errno before the message is built.
        const int error = errno;
        if (current != m_fd)
            ::close(current);
        if (next < 0)
            throw core::FileError(m_path + u'/' + relative,
                                  u"Could not open the folder " + part + u": " + core::errnoText(error));
        current = next;
    }
    return current;
}

// Looks at each component without following it and descends only into real folders. A path of the
// wrong form throws instead of giving false.
bool HeldFolder::exists(const QString& relative) const
{
    const QStringList parts = componentsOf(relative, m_path);
    int current = m_fd;
    bool found = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        struct stat info {};
        // Any failure to look at a component, not just its absence, ends the walk with false.
        if (::fstatat(current, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (i == parts.size() - 1) {
            found = true;
            break;
        }
        const int next = openFolderAt(current, name);
        if (current != m_fd)
            ::close(current);
        // Assigned before the test, so after a failed open `current` is -1 and the close after the
        // loop is skipped; the old descriptor is already closed.
        current = next;
        if (next < 0) {
            // A link or a file stands where a folder should be: something is in the way.
            found = true;
            break;
        }
    }
    if (current >= 0 && current != m_fd)
        ::close(current);
    return found;
}

// Folders created before a failing component stay; nothing is rolled back.
void HeldFolder::ensureFolder(const QString& relative) const
{
    const QStringList parts = componentsOf(relative, m_path);
    int current = m_fd;
    for (const QString& part : parts) {
        const QByteArray name = QFile::encodeName(part);
        // An existing name is no error yet, which makes repeated calls harmless. What stands there
        // is settled by the open that follows, which fails for a link or a file.
        if (::mkdirat(current, name.constData(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            if (current != m_fd)
                ::close(current);
            throw core::FileError(m_path + u'/' + relative, u"Could not create the folder " + part +
                                                                u": " + core::errnoText(error));
        }
        const int next = openFolderAt(current, name);
        const int error = errno;
        if (current != m_fd)
            ::close(current);
        if (next < 0)
            throw core::FileError(m_path + u'/' + relative,
                                  u"Could not open the folder " + part + u": " + core::errnoText(error));
        current = next;
    }
    if (current != m_fd)
        ::close(current);
}

// Runs in a fixed order: create a temporary file, write, flush, close, rename. The target stays
// untouched until the rename, and a failure once the temporary file exists removes it before
// throwing.
void HeldFolder::writeAtomically(const QString& relative, const QByteArray& data) const
{
    const QString target = m_path + u'/' + relative;
    QByteArray leaf;
    const Fd parent(openParent(relative, leaf), m_fd);
    QByteArray temp;
    int fd = -1;
    // O_EXCL refuses a name that is already taken, even by a link, so a collision leads to a new
    // random name, up to 100 times. Other errors would recur and end the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp =
            "." + leaf + ".tmp-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::openat(parent.get(), temp.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw core::FileError(target, u"Could not create a temporary file: " + core::errnoText(errno));
    // Takes the error as an argument because unlinkat can overwrite errno.
    const auto fail = [&](const QString& what, int error) {
        ::unlinkat(parent.get(), temp.constData(), 0);
        throw core::FileError(target, what + u": " + core::errnoText(error));
    };
    // Flushed before the rename, so that the new name is not given to data that has not yet been
    // handed to the disk.
    if (!core::writeAll(fd, data) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail(QStringLiteral("Could not write"), error);
    }
    if (::close(fd) != 0)
        fail(QStringLiteral("Could not close"), errno);
    // Both names are relative to the same open folder, which also keeps the rename within one
    // directory.
    if (::renameat(parent.get(), temp.constData(), parent.get(), leaf.constData()) != 0)
        fail(QStringLiteral("Could not replace the file"), errno);
}

// Every failure becomes an empty optional, including a malformed path or a missing parent, whose
// exceptions are caught below. An empty file gives an empty byte array, which is a different
// answer.
std::optional<QByteArray> HeldFolder::read(const QString& relative, qint64 maxBytes) const
{
    QByteArray leaf;
    try {
        const Fd parent(openParent(relative, leaf), m_fd);
        // O_NONBLOCK: opening a FIFO the guest left there must not hang.
        const Fd file(::openat(parent.get(), leaf.constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                      -1);
        struct stat info {};
        // Checks the opened descriptor and not the name, so the file examined is the one read even
        // if the name is replaced in between.
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_size > maxBytes)
            return std::nullopt;
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
            if (n < 0) {
                // A signal interrupted the call before it delivered anything, so it is simply
                // repeated.
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            if (n == 0)
                break;
            bytes.append(buffer, n);
            if (bytes.size() > maxBytes) // grew while being read
                return std::nullopt;
        }
        return bytes;
    } catch (const core::FileError&) {
        return std::nullopt;
    }
}
