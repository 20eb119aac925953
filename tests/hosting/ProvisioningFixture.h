#pragma once

#include "hosting/GuestProvisioner.h"
#include "hosting/SetupLog.h"

#include "platform/linux/SpawnProcessRunner.h"
#include "support/Files.h"
#include "support/HttpServerDouble.h"
#include "support/ManualSleeper.h"
#include "support/TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>
#include <sys/stat.h>

namespace provisioningtest {

using testsupport::fileContents;
using testsupport::writeFile;

inline QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Bytes the file really occupies on disk.
inline qint64 allocatedBytes(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_blocks) * 512;
}

// A raw disk of 8 MiB that is mostly zeros, with data at the start, in the middle and a
// zero tail, so a sparse unpack must both skip holes and keep the full length.
inline QByteArray sampleDisk()
{
    QByteArray disk(8 << 20, '\0');
    QRandomGenerator random(42);
    for (qsizetype i = 0; i < 200 * 1024; ++i)
        disk[i] = char(random.generate() & 0xff);
    for (qsizetype i = 3 << 20; i < (3 << 20) + 4096; ++i)
        disk[i] = char(random.generate() & 0xff);
    return disk;
}

// gzip of `bytes` made by the real tool.
inline QByteArray gzipped(const QByteArray& bytes)
{
    QProcess gzip;
    gzip.start(QStringLiteral("/usr/bin/gzip"), {QStringLiteral("-c")});
    gzip.write(bytes);
    gzip.closeWriteChannel();
    gzip.waitForFinished(30000);
    return gzip.readAllStandardOutput();
}

// Folders, a setup log, a loopback web host serving the manifest and the image (with Range
// support), a real process runner and a sleeper that never really waits.
struct Fixture {
    QString root;
    QString resources;
    QString guestDir;
    QString sourceDir;
    QString cacheDir;
    std::unique_ptr<hosting::SetupLog> log;
    testsupport::HttpServerDouble server;
    QNetworkAccessManager session;
    platform::SpawnProcessRunner processes;
    testsupport::ManualSleeper sleeper;

    QByteArray disk;
    QByteArray image; // the compressed disk the server serves
    QJsonObject manifest;
    // Answers image requests instead of the default (full body, ranges honoured) when set.
    std::function<std::optional<testsupport::HttpServerDouble::Response>(
        const testsupport::HttpServerDouble::Request&)>
        imageOverride;
    std::function<void()> onManifestRequest;
    std::optional<testsupport::HttpServerDouble::Response> manifestAnswer; // instead of `manifest`

    explicit Fixture(const QString& name)
    {
        root = testsupport::scratchRoot() + u"/prov-" + name;
        QDir(root).removeRecursively();
        resources = root + u"/resources";
        guestDir = root + u"/guest-build";
        sourceDir = root + u"/service-source";
        cacheDir = root + u"/runtime-image";
        writeFile(resources + u"/guest-build/seed.img", "seed disk");
        writeFile(resources + u"/service-source/codeVersion.js", "const CODE_VERSION = \"t1\";");
        writeFile(resources + u"/service-source/lib/server.js", "// server");
        log = std::make_unique<hosting::SetupLog>(root + u"/logs");
        sleeper.setAutoAdvance(true);

        disk = sampleDisk();
        image = gzipped(disk);
        QVERIFY(server.listen());
        manifest = QJsonObject{
            {QStringLiteral("version"), QStringLiteral("1")},
            {QStringLiteral("url"), server.url(QStringLiteral("/img/ubuntu.img.gz")).toString()},
            {QStringLiteral("sha256"), sha256Of(image)},
            {QStringLiteral("bytes"), double(image.size())}};
        server.setHandler([this](const testsupport::HttpServerDouble::Request& request) {
            if (request.path == hosting::GuestProvisioner::manifestPath) {
                if (onManifestRequest)
                    onManifestRequest();
                if (manifestAnswer)
                    return *manifestAnswer;
                return testsupport::HttpServerDouble::Response::json(
                    200, QJsonDocument(manifest).toJson());
            }
            if (request.path == u"/img/ubuntu.img.gz") {
                if (imageOverride) {
                    if (auto answer = imageOverride(request))
                        return *answer;
                }
                return serveImage(request);
            }
            return testsupport::HttpServerDouble::Response::withStatus(404);
        });
    }

    // The image, or the part a "Range: bytes=<n>-" request asks for.
    testsupport::HttpServerDouble::Response
    serveImage(const testsupport::HttpServerDouble::Request& request) const
    {
        testsupport::HttpServerDouble::Response response;
        response.headers.append(testsupport::HttpServerDouble::Header("ETag", "\"v1\""));
        static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
        const auto match = range.match(QString::fromLatin1(request.header("Range")));
        if (match.hasMatch()) {
            const qint64 first = match.captured(1).toLongLong();
            response.status = 206;
            response.headers.append(testsupport::HttpServerDouble::Header(
                "Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                     QByteArray::number(image.size() - 1) + '/' +
                                     QByteArray::number(image.size())));
            response.body = image.mid(first);
        } else {
            response.body = image;
        }
        return response;
    }

    QUrl manifestURL() const { return server.url(hosting::GuestProvisioner::manifestPath); }

    hosting::GuestProvisioner::Tools tools()
    {
        hosting::GuestProvisioner::Tools result;
        result.session = &session;
        result.processes = &processes;
        result.sleeper = &sleeper;
        result.log = log.get();
        return result;
    }

    QStringList logLines() const
    {
        QStringList lines;
        for (const QString& line :
             QString::fromUtf8(fileContents(log->fileURL())).split(u'\n', Qt::SkipEmptyParts))
            lines.append(line.mid(line.indexOf(u' ') + 1)); // without the time stamp
        return lines;
    }

    QList<testsupport::HttpServerDouble::Request> imageRequests() const
    {
        QList<testsupport::HttpServerDouble::Request> result;
        for (const auto& request : server.requests()) {
            if (request.path == u"/img/ubuntu.img.gz")
                result.append(request);
        }
        return result;
    }

    QString path(const QString& name) const { return guestDir + u'/' + name; }

    // Serves `bytes` as the image from now on, with a manifest that matches it.
    void setImage(const QByteArray& bytes)
    {
        image = bytes;
        manifest[QStringLiteral("sha256")] = sha256Of(image);
        manifest[QStringLiteral("bytes")] = double(image.size());
    }

    // An answer that promises the whole image but sends only its first `count` bytes, then
    // closes the connection.
    testsupport::HttpServerDouble::Response truncatedImage(qsizetype count) const
    {
        testsupport::HttpServerDouble::Response response;
        response.headers = {{"ETag", "\"v1\""},
                            {"Content-Length", QByteArray::number(image.size())}};
        response.body = image.left(count);
        response.closeConnection = true;
        return response;
    }
};

} // namespace provisioningtest
