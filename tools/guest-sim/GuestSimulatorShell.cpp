// Container shells: a session per start, whose output stream ("data: " lines holding a JSON
// string, ended by "event: close") echoes what is written to it.

#include "GuestSimulator.h"

#include "GuestSimulatorInternal.h"

#include "ShellRecords.h"

#include <QJsonArray>
#include <QUuid>

namespace guestsim {

namespace {

// One stream event carrying `text` as a JSON string.
QByteArray dataEvent(const QString& text)
{
    // QJsonDocument takes an array or an object but no bare string, so the text is wrapped in an
    // array and the brackets are cut off: ["hi"] has 6 bytes, and the 4 from index 1 are "hi" with
    // its quotes. JSON escapes line ends, which keeps any text on one "data: " line; the blank
    // line ends the event.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return "data: " + array.mid(1, array.size() - 2) + "\n\n";
}

} // namespace

// Listing and starting need no session. Every other operation has the form session id, then
// action, and works on a session that start has put into m_shells.
void GuestSimulator::routeShell(RouteContext& context, SimRunner& runner)
{
    const QStringList op = context.segments.mid(5); // after ".../shell"
    if (op == QStringList{QStringLiteral("containers")} && context.is("GET")) {
        reply(context, 200, ShellContainerList{containersOf(runner)}.toJson());
        return;
    }
    if (op == QStringList{QStringLiteral("start")} && context.is("POST")) {
        const QStringList containers = containersOf(runner);
        if (containers.isEmpty()) {
            fail(context, 409, QStringLiteral("The Runner has no running container"));
            return;
        }
        // Without a choice in the body the first container is used. A named one must be in the
        // list, so a shell cannot be opened in another Runner's container.
        QString container = containers.first();
        if (context.body.contains(QStringLiteral("container"))) {
            container = context.body.value(QStringLiteral("container")).toString();
            if (!containers.contains(container)) {
                fail(context, 404, u"No such container: " + container);
                return;
            }
        }
        auto session = std::make_unique<ShellSessionState>();
        session->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session->runnerId = runner.id;
        session->container = container;
        const QString command = context.body.value(QStringLiteral("command")).toString();
        // No reader is attached yet, so the greeting waits here until the first read collects it.
        session->pending = dataEvent(u"Connected to " + container +
                                     (command.isEmpty() ? QString() : u" (" + command + u')') +
                                     QStringLiteral("\r\n"));
        // Takes its copy of the id before the session is moved into the map, after which the local
        // pointer is empty.
        const ShellSessionStart started{session->id, container};
        runner.addLog(u"shell started in " + container);
        m_shells.emplace(session->id, std::move(session));
        reply(context, 200, started.toJson());
        return;
    }
    if (op.size() != 2) {
        fail(context, 404, QStringLiteral("Not found"));
        return;
    }
    const auto it = m_shells.find(op[0]);
    // A session that belongs to another Runner gets the same answer as one that does not exist.
    if (it == m_shells.end() || it->second->runnerId != runner.id) {
        fail(context, 404, u"No such shell session: " + op[0]);
        return;
    }
    ShellSessionState& session = *it->second;
    if (op[1] == u"read" && context.is("GET")) {
        context.exchange->startStream(
            200, {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/event-stream")},
                  {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")}});
        // This branch answers through the exchange and not through reply(), so the status of the
        // recorded request is set here.
        for (RecordedRequest& r : m_requests) {
            if (r.id == context.record)
                r.status = 200;
        }
        // Waiting output goes out before the reader joins the list, so it comes ahead of later
        // echoes. It is then cleared, and a second reader does not get it again.
        context.exchange->writeChunk(session.pending);
        session.pending.clear();
        session.readers.removeIf([](const auto& reader) { return !reader->isOpen(); });
        session.readers.append(context.exchange);
    } else if (op[1] == u"write" && context.is("POST")) {
        const QJsonValue text = context.body.value(QStringLiteral("text"));
        if (!text.isString()) {
            fail(context, 400, QStringLiteral("\"text\" must be a string"));
            return;
        }
        // The terminal echoes what is typed; a line end comes back as CR LF.
        QString echo = text.toString();
        // All line ends are first brought to LF, pairs before single CRs, or one CR LF would count
        // as two line ends. "a\r\nb\rc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
        echo.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        echo.replace(u'\r', u'\n');
        echo.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        const QByteArray event = dataEvent(echo);
        // Closed readers must go before the test for an empty list; otherwise text written after
        // the last reader left would be sent to nobody instead of being kept for the next read.
        session.readers.removeIf([](const auto& reader) { return !reader->isOpen(); });
        if (session.readers.isEmpty())
            session.pending += event;
        for (const auto& reader : std::as_const(session.readers))
            reader->writeChunk(event);
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else if (op[1] == u"stop" && context.is("POST")) {
        // Copied because the session, and the reference to it, end with the erase below.
        const QString runnerId = session.runnerId;
        for (const auto& reader : std::as_const(session.readers)) {
            reader->writeChunk(QByteArrayLiteral("event: close\ndata: \"\"\n\n"));
            reader->endStream();
        }
        m_shells.erase(it);
        if (SimRunner* r = findRunner(runnerId))
            r->addLog(QStringLiteral("shell stopped"));
        reply(context, 200, {{QStringLiteral("success"), true}});
    } else {
        fail(context, 405, QStringLiteral("Method not allowed"));
    }
}

// Ends all sessions of one Runner in the same way as stop, but writes no log entry. The iterator
// goes on from what erase() returns, since the erased one is no longer valid.
void GuestSimulator::closeShells(const QString& runnerId)
{
    for (auto it = m_shells.begin(); it != m_shells.end();) {
        if (it->second->runnerId != runnerId) {
            ++it;
            continue;
        }
        for (const auto& reader : std::as_const(it->second->readers)) {
            reader->writeChunk(QByteArrayLiteral("event: close\ndata: \"\"\n\n"));
            reader->endStream();
        }
        it = m_shells.erase(it);
    }
}

} // namespace guestsim
