// An HTTP server whose clients cannot hold a serving thread by sending slowly:
// a request's head must arrive within a set time of its first byte and within
// a set size, its body at no less than a set pace and within a set size.
// A connection is closed after a refused request, so that what was left
// unread of it is never taken for the next request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace grove {

struct ConnectionLimits {
    std::chrono::milliseconds headTime{10000};
    std::size_t headBytes = std::size_t{1} << 20;
    // Decoded bytes of a body; on the wire a chunked body may take a little more.
    std::size_t bodyBytes = std::size_t{256} << 20;
    // After headTime, a body must keep arriving at this pace on average.
    std::size_t bodyBytesPerSecond = std::size_t{256} << 10;
    // Serving threads: enough that a few slow or idle connections leave room for the page.
    std::size_t threads = 64;
};

// Why the request on this thread stopped arriving, when it did.
enum class RequestFault { None, TooSlow, HeadTooLarge, BodyTooLarge };

class PacedServer : public httplib::Server {
public:
    explicit PacedServer(ConnectionLimits limits);
    // Call after binding: the library's backlog of 5 drops connections under a burst
    // (each dropped one costs its client a second), slow clients' or not.
    void WidenBacklog();

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
};

// For routes and handlers, on the thread that serves the request.
RequestFault CurrentRequestFault();
void CloseConnectionAfterResponse();

}  // namespace grove
