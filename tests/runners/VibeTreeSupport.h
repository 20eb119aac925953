#pragma once

// Real folder trees for the source-folder sync tests: building them and taking snapshots that
// compare everything the mirror may change (names as bytes, kinds, contents, modes, links).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace vibetest {

inline QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Writes a file, creating its folders.
inline void put(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// Writes a file whose path is given as the file system's bytes.
inline void putNative(const QByteArray& path, const QByteArray& content)
{
    std::ofstream file(path.toStdString(), std::ios::binary);
    file << content.toStdString();
    QVERIFY2(file.good(), path.constData());
}

inline QByteArray readNative(const QByteArray& path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    if (!file)
        return QByteArray("<missing>");
    return QByteArray::fromStdString(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

inline QByteArray read(const QString& path)
{
    return readNative(nativePath(path));
}

// Relative path -> "kind:detail" for every entry below `root`; links are not followed.
inline QMap<QByteArray, QByteArray> snapshot(const QString& root)
{
    namespace fs = std::filesystem;
    QMap<QByteArray, QByteArray> out;
    const fs::path base(nativePath(root).toStdString());
    std::error_code error;
    if (!fs::exists(fs::symlink_status(base, error)))
        return {{QByteArray("<none>"), QByteArray()}};
    for (auto it = fs::recursive_directory_iterator(base, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        const QByteArray relative =
            QByteArray::fromStdString(path.lexically_relative(base).native());
        struct stat info {};
        ::lstat(path.c_str(), &info);
        const QByteArray mode = QByteArray::number(info.st_mode & 07777, 8);
        if (S_ISLNK(info.st_mode))
            out.insert(relative,
                       "link:" + QByteArray::fromStdString(fs::read_symlink(path).native()));
        else if (S_ISDIR(info.st_mode))
            out.insert(relative, "folder:" + mode);
        else
            out.insert(relative,
                       "file:" + mode + ':' + readNative(QByteArray::fromStdString(path.native())));
    }
    return out;
}

// The names directly inside `folder`.
inline QStringList names(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace vibetest
