#pragma once

#include <QtGlobal>

#include <memory>

class QNetworkReply;

// Stops a download as soon as more than `maxBytes` have arrived or are announced, so that an
// endless or oversized body never fills the memory; the reply then finishes with an error. The
// flag turns true when the cap stopped it. Call before the reply has delivered anything.
std::shared_ptr<bool> capDownload(QNetworkReply* reply, qint64 maxBytes);
