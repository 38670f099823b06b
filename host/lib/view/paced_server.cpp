#include "view/paced_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace grove {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the socket to become readable (POLLIN) or writable (POLLOUT): 1, 0 at the timeout, -1 on error.
int WaitFor(int fd, short events, Clock::duration timeout) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// One connection's socket, read through a buffer (the parser reads a byte at a time)
// and metered request by request.
class PacedStream final : public httplib::Stream {
public:
    PacedStream(int fd, const ConnectionLimits& limits, std::chrono::seconds readTimeout,
                std::chrono::seconds writeTimeout)
        : fd_(fd), limits_(limits), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    // Waits for the next request's first byte: false when the connection stays idle
    // for `idle`, closes, or the server stops listening.
    bool WaitForRequest(std::chrono::seconds idle, const std::atomic<socket_t>& listening) {
        if (begin_ < end_) return true;
        const auto until = Clock::now() + idle;
        while (listening != INVALID_SOCKET) {
            const auto now = Clock::now();
            if (now >= until) return false;
            // In short waits, so that a stopping server is not held up by idle connections.
            const int r = WaitFor(fd_, POLLIN, std::min<Clock::duration>(until - now, std::chrono::milliseconds(100)));
            if (r != 0) return r > 0;
        }
        return false;
    }

    void BeginRequest() {
        headStart_ = Clock::now();
        inHead_ = true;
        counted_ = 0;
        cap_ = limits_.headBytes;
        fault_ = RequestFault::None;
    }

    // The head is in: what follows is the body, which may take as many bytes as it declares.
    void BeginBody(const httplib::Request& req) {
        inHead_ = false;
        bodyStart_ = Clock::now();
        counted_ = 0;
        const std::string& length = req.get_header_value("Content-Length");
        std::uint64_t declared = 0;
        const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), declared);
        const bool chunked = strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
        if (!chunked && req.has_header("Content-Length") && error == std::errc() && end == length.data() + length.size()) {
            // Over the limit: the server refuses it without reading it.
            cap_ = declared <= limits_.bodyBytes ? static_cast<std::size_t>(declared) : 0;
        } else {
            // Chunk sizes and line ends on top of the body; the decoded body is capped by the route.
            cap_ = limits_.bodyBytes + limits_.bodyBytes / 8 + (std::size_t{64} << 10);
        }
    }

    RequestFault fault() const { return fault_; }
    bool closeAfterResponse = false;

    bool is_readable() const override {
        return begin_ < end_ || WaitFor(fd_, POLLIN, std::min<Clock::duration>(readTimeout_, Left())) > 0;
    }
    bool is_writable() const override { return WaitFor(fd_, POLLOUT, writeTimeout_) > 0; }

    ssize_t read(char* ptr, size_t size) override {
        if (fault_ != RequestFault::None) return -1;
        if (begin_ == end_) {
            const ssize_t got = Fill();
            if (got <= 0) return got;
        }
        const std::size_t n = std::min({size, end_ - begin_, cap_ - counted_});
        if (n == 0) {
            fault_ = inHead_ ? RequestFault::HeadTooLarge : RequestFault::BodyTooLarge;
            return -1;
        }
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        counted_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (WaitFor(fd_, POLLOUT, writeTimeout_) <= 0) return -1;
        for (;;) {
            const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // Time left before the request must have arrived (so far as it has).
    Clock::duration Left() const {
        Clock::time_point deadline;
        if (inHead_) {
            deadline = headStart_ + limits_.headTime;
        } else {
            const double paced = static_cast<double>(counted_) / static_cast<double>(std::max<std::size_t>(1, limits_.bodyBytesPerSecond));
            deadline = bodyStart_ + limits_.headTime +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(paced));
        }
        return std::max(Clock::duration::zero(), deadline - Clock::now());
    }

    ssize_t Fill() {
        const Clock::duration left = Left();
        const int ready = WaitFor(fd_, POLLIN, std::min<Clock::duration>(readTimeout_, left));
        if (ready <= 0) {
            fault_ = RequestFault::TooSlow;
            return -1;
        }
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            begin_ = 0;
            end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
            return got;
        }
    }

    template <typename Name>
    void Address(Name name, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        ip.clear();
        port = 0;
        if (name(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        std::array<char, NI_MAXHOST> host{};
        std::array<char, NI_MAXSERV> service{};
        if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host.data(), host.size(), service.data(),
                        service.size(), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host.data();
            port = std::atoi(service.data());
        }
    }

    int fd_;
    const ConnectionLimits& limits_;
    Clock::duration readTimeout_;
    Clock::duration writeTimeout_;
    std::array<char, 16384> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool inHead_ = true;
    Clock::time_point headStart_;
    Clock::time_point bodyStart_;
    std::size_t counted_ = 0;
    std::size_t cap_ = 0;
    RequestFault fault_ = RequestFault::None;
};

// After refusing a request the client may still be sending it: closing with its
// bytes unread resets the connection, and the client may lose the answer. So
// say no more, and take what comes for a little while.
void DrainBeforeClosing(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(2);
    std::array<char, 65536> scratch;
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        if (WaitFor(fd, POLLIN, until - now) <= 0) return;
        const ssize_t got = ::recv(fd, scratch.data(), scratch.size(), 0);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

// The connection this thread serves: how the routes, called by the library with
// only the request, reach it.
thread_local PacedStream* tServing = nullptr;

}  // namespace

PacedServer::PacedServer(ConnectionLimits limits) : limits_(limits) {
    const std::size_t threads = limits_.threads;
    new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

void PacedServer::WidenBacklog() {
    // listen() again on a listening socket only changes its backlog.
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
}

bool PacedServer::process_and_close_socket(socket_t sock) {
    PacedStream stream(sock, limits_, std::chrono::seconds(read_timeout_sec_), std::chrono::seconds(write_timeout_sec_));
    tServing = &stream;
    bool served = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_), svr_sock_)) break;
        stream.BeginRequest();
        bool closed = false;
        served = process_request(stream, left == 1, closed,
                                 [&stream](httplib::Request& req) { stream.BeginBody(req); });
        if (!served || closed || stream.closeAfterResponse || stream.fault() != RequestFault::None) break;
    }
    tServing = nullptr;
    if (stream.closeAfterResponse || stream.fault() != RequestFault::None) DrainBeforeClosing(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

RequestFault CurrentRequestFault() { return tServing ? tServing->fault() : RequestFault::None; }

void CloseConnectionAfterResponse() {
    if (tServing) tServing->closeAfterResponse = true;
}

}  // namespace grove
