/*
 * Caps a console log by counting bytes in memory: construction empties the file once, then each
 * write trims its text to the room left and appends it, with one mutex guarding the count and the
 * order of appends.
 */
#include "SerialLogSink.h"

#include "FileAppend.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hosting {

SerialLogSink::SerialLogSink(QString path)
    : m_path(std::move(path))
{
    // A link or FIFO in the log's place is left alone: appendToFile() refuses it too.
    const int fd = ::open(QFile::encodeName(m_path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd >= 0) {
        // The type is checked on the open descriptor, so the file truncated is the very one
        // examined, even if the path changes meanwhile.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            (void)::ftruncate(fd, 0);
        ::close(fd);
    }
}

void SerialLogSink::write(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QMutexLocker lock(&m_mutex);
    if (m_bytesWritten >= maxBytes)
        return;
    // With 10 bytes of room and 25 bytes of text, the first 10 are appended and the count reaches
    // maxBytes, so later calls return early.
    const qsizetype room = static_cast<qsizetype>(maxBytes - m_bytesWritten);
    const QByteArray chunk = bytes.first(std::min(room, bytes.size()));
    appendToFile(m_path, chunk);
    m_bytesWritten += chunk.size();
}

void SerialLogSink::close()
{
    // The lock is granted only once a running write has released it; no flag is set.
    QMutexLocker lock(&m_mutex);
}

std::int64_t SerialLogSink::bytesWritten() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytesWritten;
}

} // namespace hosting
