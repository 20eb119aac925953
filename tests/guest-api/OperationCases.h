#pragma once

// One row per operation of the guest contract: how to call it, what the guest answers, the
// request it must send and what it hands back.

#include "GuestClientFixture.h"

#include <functional>

namespace guesttest {

struct OperationCase {
    const char* name;
    std::function<QCoro::Task<QJsonValue>(BucketService&)> call;
    QByteArray reply;  // the guest's 200 body
    QByteArray method; // empty: the operation sends nothing
    QByteArray target; // path and query as sent
    bool secret = true;
    QByteArray body; // expected JSON body of a POST; empty for none
    int timeoutMs = 60'000;
    QByteArray result;    // what the operation hands back, as JSON
    bool rawBody = false; // compare the body byte for byte
};

const QList<OperationCase>& operationCases();

} // namespace guesttest
