#pragma once

#include "ReleaseHistoryItem.h"

#include <QUrl>

#include <QCoroTask>

class QNetworkAccessManager;

// Downloads the update feed for the release history.
class ReleaseHistoryFetcher final {
public:
    ReleaseHistoryFetcher() = delete;

    // "/updates/appcast.xml" on the service's web host.
    static QUrl liveFeedURL();

    // One GET, no retry. Never fails: a transport failure or a status outside 200 to 299 gives
    // the empty list. The feed is parsed off the GUI thread. `client` must outlive the task.
    static QCoro::Task<QList<ReleaseHistoryItem>> fetch(QUrl feedURL,
                                                        QNetworkAccessManager& client);
};
