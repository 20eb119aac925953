#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// The template logos downloaded during this run of the application, by address exactly as the
// template gives it. An address is new, loaded or failed; a failed one is not asked again until
// the application restarts. One instance, made by the composition root and handed to every
// view that shows a logo; used on the GUI thread only.
class LogoCache final : public QObject {
    Q_OBJECT
public:
    // `network` must outlive the cache.
    explicit LogoCache(QNetworkAccessManager& network, QObject* parent = nullptr);

    // A logo is fetched only over https (plain http only from this computer's loopback, for a
    // local test server): a picture from anywhere else could have been swapped on the way.
    static bool isAllowedAddress(const QUrl& url);

    // The decoded picture of an SVG, PNG, JPEG or other image the platform reads; a null image
    // when the bytes are none of these or describe an absurdly large picture.
    static QImage decode(const QByteArray& bytes);

    std::optional<QImage> cached(const QString& address) const;
    bool hasFailed(const QString& address) const { return m_failed.contains(address); }

    // The logo at `address`: from the cache, else downloaded (one GET, status 200, a picture
    // that decodes). Any failure marks the address failed and gives nothing. Two overlapping
    // loads of one address both download; the later one's picture stays. The cache must outlive
    // the task.
    QCoro::Task<std::optional<QImage>> load(QString address);

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    QNetworkAccessManager& m_network;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_failed;
    std::chrono::milliseconds m_timeout{30'000};
};
