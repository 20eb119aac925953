/*
 * Runs single operations below a folder that is held just for the call; the two readers report
 * failure as nullopt, the writer as FileError.
 */
#include "FileBelow.h"

#include "AtomicFile.h"
#include "HeldFolder.h"

namespace core {

std::optional<QStringList> listFolderBelow(const QString& base, const QString& relative)
{
    // Only opening the base throws FileError here; list itself answers a failure further down with
    // nullopt.
    try {
        return HeldFolder(base).list(relative);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> readRegularFileBelow(const QString& base, const QString& relative,
                                               qint64 maxBytes)
{
    FileBelowRead read = FileBelowRead::read(base, relative, maxBytes);
    if (!read.found())
        return std::nullopt;
    return std::move(read.bytes);
}

void writeFileAtomicallyBelow(const QString& base, const QString& relative, const QByteArray& data,
                              FileAccess access)
{
    HeldFolder(base, {}, true).writeAtomically(relative, data,
                                               access == FileAccess::Private ? 0600 : 0644);
}

} // namespace core
