#include "APIBridgeLoop.h"

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

// Relaying a pair's bytes: what each end is asked to report, copying through the loop's buffer
// or a pipe, and closing.
namespace hosting {

using namespace bridgeloop;
using platform::UniqueFd;

void APIBridge::Loop::setInterest(End& end, quint32 interest)
{
    if (end.interest == interest)
        return;
    // An end with nothing to wait for leaves epoll altogether: a hang-up would otherwise be
    // reported again and again while the pair waits on its other end.
    epoll_event event{interest, {&end}};
    if (interest == 0)
        ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, end.fd, nullptr);
    else if (end.interest == 0)
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, end.fd, &event);
    else
        ::epoll_ctl(epoll.get(), EPOLL_CTL_MOD, end.fd, &event);
    end.interest = interest;
}

void APIBridge::Loop::refreshInterest(Pair& pair)
{
    quint32 client = 0;
    quint32 guest = 0;
    const auto want = [&](const Direction& direction) {
        if (direction.ended)
            return;
        quint32& from = direction.from->isClient ? client : guest;
        quint32& to = direction.to->isClient ? client : guest;
        if (direction.held > 0)
            to |= EPOLLOUT;
        else
            from |= EPOLLIN;
    };
    want(pair.up);
    want(pair.down);
    setInterest(pair.clientEnd, client);
    setInterest(pair.guestEnd, guest);
}

void APIBridge::Loop::handle(End& end, quint32 ready)
{
    Pair& pair = *end.pair;
    const bool failed = ready & EPOLLERR;
    for (Direction* direction : {&pair.up, &pair.down}) {
        if (direction->ended)
            continue;
        const bool mine = direction->held > 0 ? direction->to == &end : direction->from == &end;
        if (!mine && !failed)
            continue;
        if (!pump(*direction)) {
            close(pair);
            return;
        }
        if (pair.closed)
            return;
    }
    refreshInterest(pair);
}

bool APIBridge::Loop::pump(Direction& direction)
{
    Pair& pair = *direction.from->pair;
    bool shortRead = false;
    for (int chunk = 0; chunk < chunksPerTurn && !direction.ended; ++chunk) {
        if (direction.held > 0) {
            const ssize_t written =
                ::splice(direction.pipe.read.get(), nullptr, direction.to->fd, nullptr,
                         size_t(direction.held), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && wouldBlock(errno))
                return true;
            if (written <= 0)
                return false;
            direction.held -= written;
            if (direction.held == 0)
                returnPipe(direction);
            // A short read emptied the socket: epoll says when more comes, sparing a read
            // that would only find nothing.
            if (direction.held == 0 && shortRead)
                return true;
            continue;
        }
        if (!direction.bulk) {
            // Two plain calls cost less than two splices for the few bytes of a message.
            const int copied = copy(direction);
            if (copied != 0)
                return copied > 0;
            continue;
        }
        if (!direction.pipe.write.isValid() && !borrowPipe(direction))
            return false;
        // The pipe is empty here, so a refusal to wait can only come from the socket.
        const ssize_t n = ::splice(direction.from->fd, nullptr, direction.pipe.write.get(), nullptr,
                                   size_t(pipeBytes), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && wouldBlock(errno)) {
            returnPipe(direction);
            return true;
        }
        if (n < 0)
            return false;
        if (n == 0) {
            returnPipe(direction);
            endDirection(pair, direction);
            return true;
        }
        touch(pair, direction.from->isClient);
        direction.held = n;
        shortRead = n < pipeBytes;
        direction.bulk = n >= qint64(copyBytes);
    }
    return true;
}

int APIBridge::Loop::copy(Direction& direction)
{
    ssize_t n;
    do {
        n = ::read(direction.from->fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return wouldBlock(errno) ? 1 : -1;
    if (n == 0) {
        endDirection(*direction.from->pair, direction);
        return 1;
    }
    touch(*direction.from->pair, direction.from->isClient);
    direction.bulk = n == ssize_t(sizeof buffer);
    ssize_t written;
    do {
        written = ::send(direction.to->fd, buffer, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && !wouldBlock(errno))
        return -1;
    written = std::max<ssize_t>(written, 0);
    if (written < n) {
        // The rest waits in the pipe like bytes spliced in; it is empty, so it takes them all.
        if (!direction.pipe.write.isValid() && !borrowPipe(direction))
            return -1;
        const ssize_t kept =
            ::write(direction.pipe.write.get(), buffer + written, size_t(n - written));
        if (kept != n - written)
            return -1;
        direction.held = kept;
        return 1;
    }
    return direction.bulk ? 0 : 1;
}

bool APIBridge::Loop::borrowPipe(Direction& direction)
{
    if (!idlePipes.empty()) {
        direction.pipe = std::move(idlePipes.back());
        idlePipes.pop_back();
        return true;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Out of descriptors: this pair is closed, as when the guest cannot be reached.
        send(QStringLiteral("pipe failed errno=") + QString::number(errno));
        return false;
    }
    direction.pipe.read = UniqueFd(ends[0]);
    direction.pipe.write = UniqueFd(ends[1]);
    ::fcntl(ends[1], F_SETPIPE_SZ, pipeBytes);
    return true;
}

void APIBridge::Loop::returnPipe(Direction& direction)
{
    // Only an empty pipe goes back; a few are kept for the next transfers.
    if (!direction.pipe.write.isValid() || direction.held != 0)
        return;
    if (idlePipes.size() < idlePipesKept)
        idlePipes.push_back(std::move(direction.pipe));
    direction.pipe = {};
}

void APIBridge::Loop::endDirection(Pair& pair, Direction& direction)
{
    // End of stream travels on as a half-close: the other side may still answer.
    direction.ended = true;
    ::shutdown(direction.to->fd, SHUT_WR);
    if (pair.up.ended && pair.down.ended)
        close(pair);
}

void APIBridge::Loop::close(Pair& pair)
{
    if (pair.closed)
        return;
    pair.closed = true;
    setInterest(pair.clientEnd, 0);
    setInterest(pair.guestEnd, 0);
    // After both ends of stream each side has been shut for writing and read to its end:
    // only a failure leaves something to cut.
    if (!pair.up.ended || !pair.down.ended) {
        ::shutdown(pair.client.get(), SHUT_RDWR);
        ::shutdown(pair.connection.fileDescriptor(), SHUT_RDWR);
    }
    pair.client.reset();
    pair.connection.close();
    for (Direction* direction : {&pair.up, &pair.down}) {
        direction->pipe = {}; // may still hold bytes: closed, never reused
        direction->held = 0;
    }
    if (pair.own)
        --ownPairs;
    openPairs->fetch_sub(1);
    closedThisTurn.push_back(&pair);
}

void APIBridge::Loop::touch(Pair& pair, bool fromClient)
{
    pair.lastActivity = now();
    pair.clientSpoke = pair.clientSpoke || fromClient;
    pair.awaitingReply = fromClient;
    pairs.splice(pairs.end(), pairs, pair.self);
}

void APIBridge::Loop::sweepQuiet()
{
    const TimePoint at = now();
    // While clients wait to be accepted, one that connected and says nothing gives way sooner.
    const auto silent = atLimit() && clientsWaiting()
                            ? std::min(limits.crowdedSilentTimeout, limits.silentTimeout)
                            : limits.silentTimeout;
    const auto shortest = std::min(silent, limits.idleTimeout);
    for (const auto& owned : pairs) {
        Pair& pair = *owned;
        if (pair.closed)
            continue;
        const auto quiet = at - pair.lastActivity;
        // Least recently active first: the rest are younger still.
        if (quiet < shortest)
            break;
        // A request the guest has not begun to answer is the guest's to end, not the bridge's.
        if (pair.awaitingReply)
            continue;
        if (quiet >= (pair.clientSpoke ? limits.idleTimeout : silent)) {
            send(pair.clientSpoke ? QStringLiteral("idle pair closed")
                                  : QStringLiteral("silent client closed"));
            close(pair);
        }
    }
}

bool APIBridge::Loop::clientsWaiting() const
{
    pollfd listening{listenFd, POLLIN, 0};
    return ::poll(&listening, 1, 0) > 0 && (listening.revents & POLLIN) != 0;
}

void APIBridge::Loop::closeEverything()
{
    for (const auto& pair : pairs)
        close(*pair);
    pairs.clear();
    closedThisTurn.clear();
    const std::lock_guard guard(lock);
    pending.clear();
}

} // namespace hosting
