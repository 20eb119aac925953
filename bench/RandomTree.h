#pragma once

// The tree the file-moving benchmarks work on: 10,000 files of random bytes in 100 folders two
// levels deep, 200 MB in all, sizes spread evenly around the mean (4 … 2×mean-4 bytes, a
// multiple of 4). The same seed makes the same tree.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

namespace randomtree {

constexpr int folders = 100;
constexpr int filesPerFolder = 100;        // 10,000 files
constexpr qint64 totalBytes = 200'000'000; // 200 MB
constexpr qint64 meanSize = totalBytes / (folders * filesPerFolder);
constexpr int files = folders * filesPerFolder;

inline void writeFile(const QString& path, qint64 size, QRandomGenerator& random)
{
    QByteArray data(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != size)
        qFatal("could not write %s", qPrintable(path));
}

// Makes the tree below `root`, its folders named "<root>/<outer><n/10>/<inner><n%10>"; returns
// its size in bytes.
inline qint64 make(const QString& root, const QString& outer, const QString& inner)
{
    QRandomGenerator random(42);
    qint64 total = 0;
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + u'/' + outer + QString::number(f / 10) + u'/' + inner +
                               QString::number(f % 10);
        QDir().mkpath(folder);
        for (int i = 0; i < filesPerFolder; ++i) {
            const qint64 size = 4 + 4 * qint64(random.bounded(int(meanSize / 2 - 1)));
            writeFile(folder + QStringLiteral("/file%1.bin").arg(i), size, random);
            total += size;
        }
    }
    return total;
}

} // namespace randomtree
