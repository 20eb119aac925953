#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A folder opened once and then worked in by relative paths, never following a symbolic link
// on the way. A Runner's folder is shared read-write with the guest, which can plant links
// ("app" -> "/home/someone") or FIFOs there; every path below the held folder is therefore
// walked one component at a time with O_NOFOLLOW.
//
// Relative paths use "/" between components; "", "." and ".." components are refused.
class HeldFolder final {
public:
    // Opens `path` itself without following a link at its last component. Throws
    // core::FileError when it is missing, not a folder or a link.
    explicit HeldFolder(const QString& path);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    const QString& path() const { return m_path; }

    // Whether anything (a file, a folder, a link, dangling or not) is at `relative`. A link on
    // the way to it counts as something there.
    bool exists(const QString& relative) const;

    // Creates the folder `relative` and its missing parents inside the held folder. Throws
    // core::FileError, also when a component is a link or not a folder.
    void ensureFolder(const QString& relative) const;

    // Writes `data` so that readers see either the old file or the new one: a temporary file
    // in the same folder, flushed, then renamed over `relative` (a link there is replaced, not
    // followed). The parent folder must exist. Throws core::FileError.
    void writeAtomically(const QString& relative, const QByteArray& data) const;

    // The bytes of the regular file at `relative` when it has at most `maxBytes`; nothing when
    // it is missing, unreadable, not a regular file, larger, or reached through a link.
    std::optional<QByteArray> read(const QString& relative, qint64 maxBytes) const;

private:
    // An open descriptor of the folder holding `relative`'s last component (the caller closes
    // it unless it is m_fd), and that component. Throws core::FileError.
    int openParent(const QString& relative, QByteArray& leaf) const;

    QString m_path;
    int m_fd = -1;
};
