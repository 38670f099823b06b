// The live view's HTTP server: the page from the binary and a small JSON and
// binary interface over a ViewSession. It answers only requests addressed to
// the local machine by name (no DNS rebinding) and, from a browser, only
// those the page itself sent (no cross-site requests, and on /api/ the
// page's header).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "view/session.h"

namespace grove {

class PacedServer;

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    // Large enough for the RLE of the largest grid the view holds: what the
    // page saves, it opens (the session limits patterns by their cells).
    std::size_t maxBody = std::size_t{256} << 20;
    // A request's line and headers must arrive within this time of its first
    // byte (its body then at a steady pace), so a slow client cannot hold a
    // serving thread.
    std::chrono::milliseconds requestTime{10000};
};

// The header the page's own script adds to every /api/ request. A page of
// another site cannot send it without asking first (CORS), which this server
// never grants; an <img> or a form cannot send it at all.
inline constexpr const char* kPageHeader = "X-Grove-View";

class ViewServer {
public:
    ViewServer(ViewSession& session, ServerOptions options);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds the socket and returns the port; throws std::runtime_error.
    int Bind();
    // Answers requests until Stop; call after Bind.
    void Serve();
    // Safe from any thread, before or during Serve.
    void Stop();
    std::string Url() const;
    // Answers one raw HTTP request from a buffer, as Serve would from a
    // socket, and returns the raw response (the fuzzer reaches the routes so).
    std::string Answer(std::string_view request);

private:
    void Route();

    ViewSession& session_;
    ServerOptions options_;
    std::unique_ptr<PacedServer> server_;
    int port_ = 0;
};

// Host header values the server answers: loopback names on any port (a
// tunnel may forward another port), and the address it was told to bind.
bool HostAllowed(std::string_view host, std::string_view boundHost);
// A browser's Origin must be the page's own: http:// and the Host it asked.
bool OriginAllowed(std::string_view origin, std::string_view host);

}  // namespace grove
