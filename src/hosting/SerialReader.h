#pragma once

#include "platform/vm/SocketConnection.h"

#include <QString>

#include <functional>
#include <thread>

namespace hosting {

// Reads the serial console's output pipe on a thread of its own until end of stream (every
// write end closed) or until it is destroyed. The stream is decoded from UTF-8 as one (a
// character cut between two reads comes whole with the second), invalid sequences replaced, and
// handed to the sink on the reading thread.
class SerialReader final {
public:
    using Sink = std::function<void(const QString&)>;

    SerialReader(platform::UniqueFd readEnd, Sink sink);
    // Wakes the reader and waits for it.
    ~SerialReader();
    SerialReader(const SerialReader&) = delete;
    SerialReader& operator=(const SerialReader&) = delete;

private:
    static void run(int fd, int wakeFd, Sink sink);

    platform::UniqueFd m_readEnd;
    platform::UniqueFd m_wake;
    std::thread m_thread;
};

} // namespace hosting
