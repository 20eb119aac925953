// The server double's HTTP messages: header look-ups, the scripted answers' factories and the
// wire helpers shared with the connection handling.

#include "support/HttpServerDoubleWire.h"

namespace testsupport {

namespace httpwire {

// Header names ignore case in HTTP, so "content-length" matches "Content-Length".
bool namesEqual(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A header with an empty value counts as present, so a test can stop sendAnswer() from adding its
// own by setting a blank one.
bool hasHeaderIn(const HttpServerDouble::Headers& headers, QByteArrayView name)
{
    for (const auto& header : headers) {
        if (namesEqual(header.first, name))
            return true;
    }
    return false;
}

QByteArray standardReason(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // Unlisted codes, 599 for example, still get a phrase, so the status line keeps its three
    // parts.
    default:
        return "Status";
    }
}

// For these, sendAnswer() leaves out the body and adds no Content-Length.
bool statusHasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The size is in hexadecimal: 26 bytes give "1a", a line break, the bytes and another line break.
// Empty input would give the end-of-stream chunk, so streamWrite() filters it out.
QByteArray chunk(const QByteArray& bytes)
{
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

// Moves `pos` and appends to `body` as it goes, so both hold partial results unless it returns
// Complete; a retry needs the original position and an empty body. With `pos` at 0,
// "3\r\nabc\r\n0\r\n\r\n" moves it to 3, 8, 11 and 13 and leaves "abc".
Parse parseChunkedBody(const QByteArray& buffer, qsizetype& pos, QByteArray& body)
{
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return Parse::Incomplete;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // Drops a chunk extension: "5;a=b" is read as size 5.
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        // An empty size line fails the conversion too, so it is malformed and not taken as zero.
        if (!ok || size < 0)
            return Parse::Malformed;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer lines (ignored) up to an empty line.
            for (;;) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return Parse::Incomplete;
                // Two line breaks in a row mean an empty line, which ends the message even when
                // there were no trailers.
                const bool empty = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (empty)
                    return Parse::Complete;
            }
        }
        // Waits for the data and its closing line break together, so that the check below has both
        // bytes to look at.
        if (buffer.size() < pos + size + 2)
            return Parse::Incomplete;
        if (buffer.mid(pos + size, 2) != "\r\n")
            return Parse::Malformed;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace httpwire

using namespace httpwire;

// --- Request -------------------------------------------------------------------------------

bool HttpServerDouble::Request::hasHeader(QByteArrayView name) const
{
    return hasHeaderIn(headers, name);
}

// Empty for a missing header and for a blank one alike; use hasHeader() where the difference
// matters, as parseRequests() does for Content-Length.
QByteArray HttpServerDouble::Request::header(QByteArrayView name) const
{
    for (const auto& header : headers) {
        if (namesEqual(header.first, name))
            return header.second;
    }
    return {};
}

// Repeated headers stay separate, in arrival order, and a value holding commas is not split.
QList<QByteArray> HttpServerDouble::Request::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto& header : headers) {
        if (namesEqual(header.first, name))
            values.append(header.second);
    }
    return values;
}

// --- Response factories --------------------------------------------------------------------

HttpServerDouble::Response HttpServerDouble::Response::withStatus(int status, QByteArray body)
{
    // Sets no Content-Type; json() and text() build on this and add theirs.
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// The body is not checked, so a test can send broken JSON under this content type.
HttpServerDouble::Response HttpServerDouble::Response::json(int status, QByteArray body)
{
    Response response = withStatus(status, std::move(body));
    response.headers.emplaceBack("Content-Type", "application/json");
    return response;
}

// The bytes go out unconverted, so the caller provides them in UTF-8 to match the header.
HttpServerDouble::Response HttpServerDouble::Response::text(int status, QByteArray body)
{
    Response response = withStatus(status, std::move(body));
    response.headers.emplaceBack("Content-Type", "text/plain; charset=utf-8");
    return response;
}

// sendAnswer() looks at `drop` first, so status, headers and body have no effect here; a delay
// still does.
HttpServerDouble::Response HttpServerDouble::Response::dropped()
{
    Response response;
    response.drop = true;
    return response;
}

// With the body left empty, the fixed bytes are sent; fill `body` to choose others.
HttpServerDouble::Response HttpServerDouble::Response::notHttp()
{
    Response response;
    response.garbage = true;
    return response;
}

// The content comes from streamWrite(); `body` is not sent for a streaming response.
HttpServerDouble::Response HttpServerDouble::Response::stream(Streaming mode, Headers headers)
{
    Response response;
    response.streaming = mode;
    response.headers = std::move(headers);
    return response;
}

// Only the flag counts: respond() supplies a whole new Response, so nothing else set on this one
// is used.
HttpServerDouble::Response HttpServerDouble::Response::later()
{
    Response response;
    response.deferred = true;
    return response;
}

} // namespace testsupport
