/*
 * Compares each progress report of a reply with a limit and aborts it when exceeded, telling the
 * caller through a shared flag.
 */
#include "DownloadCap.h"

#include <QNetworkReply>

#include <algorithm>

std::shared_ptr<bool> capDownload(QNetworkReply* reply, qint64 maxBytes)
{
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge, maxBytes](qint64 received, qint64 total) {
                         if (*tooLarge || std::max(received, total) <= maxBytes)
                             return;
                         *tooLarge = true;
                         // Aborting also emits finished(), so the flag is set first for whoever
                         // reacts to that.
                         reply->abort();
                     });
    return tooLarge;
}
