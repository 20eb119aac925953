/*
 * Fetches small pictures by address and remembers each outcome, picture or failure, as long as the
 * object lives. load() asks the cache first, then the set of failed addresses, then the address
 * rule, and only then the network. The downloaded body passes through decode(), which renders
 * vector data itself and leaves other formats to QImageReader.
 */
#include "LogoCache.h"

#include "templates/DownloadCap.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QSvgRenderer>

#include <QCoroNetworkReply>

#include <memory>

namespace {

// The coroutine may be resumed from the reply's own finished signal, where a direct delete would
// destroy the object that is still emitting.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Logos are small; a larger body or picture is not a logo.
constexpr qint64 kMaxLogoBytes = 4 * 1024 * 1024;
constexpr int kMaxSide = 4096;
// Vector logos are drawn at this size; the views scale down from it.
constexpr int kSvgSide = 256;

bool looksLikeSvg(const QByteArray& bytes)
{
    // A leading comment can push the root element far down, so that case searches 4096 bytes
    // instead of 1024.
    const QByteArray head = bytes.left(1024).trimmed();
    return head.startsWith("<svg") || (head.startsWith("<?xml") && head.contains("<svg")) ||
           (head.startsWith("<!--") && bytes.left(4096).contains("<svg"));
}

} // namespace

LogoCache::LogoCache(QNetworkAccessManager& network, QObject* parent)
    : QObject(parent)
    , m_network(network)
{
}

bool LogoCache::isAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    const QHostAddress host(url.host());
    return url.host() == u"localhost" || (!host.isNull() && host.isLoopback());
}

QImage LogoCache::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    if (looksLikeSvg(bytes)) {
        QSvgRenderer renderer(bytes);
        if (!renderer.isValid())
            return {};
        QSizeF size = renderer.defaultSize();
        if (size.isEmpty())
            size = QSizeF(kSvgSide, kSvgSide);
        // A 100 × 50 drawing becomes 256 × 128. A 1000 × 1 one would round to 256 × 0, a null
        // image that cannot be painted on, so each side is raised to at least 1.
        const QSize pixels = size.scaled(kSvgSide, kSvgSide, Qt::KeepAspectRatio).toSize();
        QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), image.size()));
        return image;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked for before the pixels are decoded, so a small file describing a huge
    // picture is turned away before memory is taken for it.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide)
        return {};
    return reader.read();
}

std::optional<QImage> LogoCache::cached(const QString& address) const
{
    const auto found = m_cache.constFind(address);
    return found == m_cache.constEnd() ? std::nullopt : std::optional<QImage>(found.value());
}

QCoro::Task<std::optional<QImage>> LogoCache::load(QString address)
{
    if (auto image = cached(address))
        co_return image;
    if (m_failed.contains(address))
        co_return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!isAllowedAddress(url)) {
        m_failed.insert(address);
        co_return std::nullopt;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    // A redirect may not leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network.get(request));
    // Stopped while it downloads, not read whole and measured after.
    const std::shared_ptr<bool> tooLarge = capDownload(reply.get(), kMaxLogoBytes);
    co_await qCoro(reply.get()).waitForFinished();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QImage image;
    // The address is checked again because the redirect policy lets http lead to http: a loopback
    // address could otherwise end at a remote plain-http host.
    if (!*tooLarge && status.isValid() && status.toInt() == 200 &&
        reply->error() == QNetworkReply::NoError &&
        isAllowedAddress(reply->url())) {
        // The one extra byte tells a body of exactly 4 MiB, which is accepted, from a longer one.
        const QByteArray body = reply->read(kMaxLogoBytes + 1);
        if (body.size() <= kMaxLogoBytes)
            image = decode(body);
    }
    if (image.isNull()) {
        m_failed.insert(address);
        co_return std::nullopt;
    }
    m_cache.insert(address, image);
    co_return image;
}
