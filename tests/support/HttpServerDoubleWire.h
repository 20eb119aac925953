#pragma once

// The HTTP/1.1 wire details the server double shares between its files.

#include "support/HttpServerDouble.h"

#include <QByteArray>
#include <QByteArrayView>

namespace testsupport::httpwire {

inline constexpr qsizetype maxHeadSize = 1024 * 1024;

bool namesEqual(QByteArrayView a, QByteArrayView b);
bool hasHeaderIn(const HttpServerDouble::Headers& headers, QByteArrayView name);
QByteArray standardReason(int status);
// 1xx, 204 and 304 answers carry no body by definition.
bool statusHasNoBody(int status);
QByteArray chunk(const QByteArray& bytes);

enum class Parse { Complete, Incomplete, Malformed };

// Reads a chunked body starting at `pos`; on success `pos` points past the trailers.
Parse parseChunkedBody(const QByteArray& buffer, qsizetype& pos, QByteArray& body);

} // namespace testsupport::httpwire
