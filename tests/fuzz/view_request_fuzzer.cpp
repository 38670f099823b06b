// The view server's requests with a body, answered in-process by a fresh
// session for each input. A request is the route (and its query) on the
// first line, then the body: "cells\n{"cells":[[1,2,1]]}",
// "paste?x=3&y=4\nx = 1, y = 1\no!"; an input holds up to four, each after
// a line "%%", so that one request meets the state another left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "view/server.h"
#include "view/session.h"

namespace {

using namespace grove;

constexpr std::string_view kRoutes[] = {"step",  "run",  "cells", "rule", "edge", "soup",     "pattern",
                                        "paste", "edit", "grid",  "goto", "undo", "identify", "back"};

bool KnownRoute(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    for (const std::string_view route : kRoutes) {
        if (path == route) return true;
    }
    return false;
}

// Only what a URL may hold unescaped, so that the request line stays one line.
bool PlainTarget(std::string_view target) {
    for (const char c : target) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("?=&._%-").find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

// Work the server allows by design but a fuzzer's time and memory limits do
// not: a grid near its largest, or identifying for many seconds.
bool Costly(std::string_view target, std::string_view body) {
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return false;
    const auto number = [&](const char* key, double fallback) {
        return j.contains(key) && j[key].is_number() ? j[key].get<double>() : fallback;
    };
    if (target.starts_with("grid")) return number("width", 0) * number("height", 0) > double(1 << 22);
    if (target.starts_with("identify")) return !(number("seconds", 10) <= 1) || number("generations", 0) > 1e6;
    return false;
}

Grid Glider() {
    Grid grid(48, 40);
    for (const auto& [x, y] : {std::pair{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}) grid.at(x, y) = 1;
    return grid;
}

SessionConfig Config() {
    SessionConfig config;
    config.pluginDirs = {GROVE_FUZZ_PLUGIN_DIR};
    config.rule = "juniper";
    config.start = {Glider(), 0, 0, 0, nullptr};
    config.width = 48;
    config.height = 40;
    config.historyBytes = std::size_t{1} << 20;
    return config;
}

struct Request {
    std::string_view target;
    std::string_view body;
};

constexpr std::string_view kSeparator = "\n%%\n";
constexpr std::size_t kMostRequests = 4;

// None when any request is malformed or costly.
std::vector<Request> Split(std::string_view input) {
    std::vector<Request> requests;
    for (;;) {
        const std::size_t end = input.find(kSeparator);
        const std::string_view one = input.substr(0, end);
        const std::size_t newline = one.find('\n');
        if (newline == std::string_view::npos || requests.size() == kMostRequests) return {};
        const Request r{one.substr(0, newline), one.substr(newline + 1)};
        if (!KnownRoute(r.target) || !PlainTarget(r.target) || Costly(r.target, r.body)) return {};
        requests.push_back(r);
        if (end == std::string_view::npos) return requests;
        input.remove_prefix(end + kSeparator.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Request> requests = Split(fuzz::Bytes(data, size));
    if (requests.empty()) return 0;
    ViewSession session(Config());
    ViewServer server(session, ServerOptions{});
    for (const Request& r : requests) {
        std::string request = "POST /api/" + std::string(r.target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        request += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
        request += r.body;
        const std::string response = server.Answer(request);
        // Every request gets an answer; a 500 is a failure the server did not expect.
        if (!response.starts_with("HTTP/1.1 ")) fuzz::Mismatch("no HTTP response");
        if (response.starts_with("HTTP/1.1 500")) fuzz::Mismatch("the server answered 500");
    }
    return 0;
}
