/*
 * Serves the view's page and its HTTP interface by turning requests into calls on a ViewSession
 * and sending back JSON, packed pixels, pictures or pattern text. A request first passes the
 * pre-routing checks on method, Host, Origin and page header, then reaches its route; Guarded
 * turns what a route throws into a JSON error, and for POST routes WithBody reads the body
 * beforehand. Routes validate their input with the small helpers, change the session, then read
 * its state afresh for the answer. They run on pool threads and reach the session through the
 * ViewServer, which must outlive serving. Bind comes before Serve and Url.
 */
#include "view/server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

#include "engine/make_stepper.h"
#include "image/image.h"
#include "run/rule_look.h"
#include "view/paced_server.h"
#include "view/pixel_packing.h"
#include "view/web_assets.h"

namespace grove {
namespace {

using nlohmann::json;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The name part of a Host value, or empty when the value is malformed.
std::string HostName(std::string_view host) {
    // Both views point into host, and port stays empty when none is given. "LocalHost:8080" splits
    // into "LocalHost" and "8080" and comes back as "localhost".
    std::string_view name = host;
    std::string_view port;
    // An IPv6 literal is full of colons, so it is split at its closing bracket instead of at a
    // colon: "[::1]:8080" has the bracket at index 4, which leaves the name "[::1]" and the rest
    // ":8080".
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return "";
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            // After the bracket nothing but a port may follow, so "[::1]x" is malformed.
            if (rest.front() != ':') return "";
            port = rest.substr(1);
        }
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty()) return "";
    }
    // An absent port passes, since all_of holds for an empty range. The port is checked for form
    // and then dropped: callers compare the name alone.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5) return "";
    // Lower case, because host names are compared without regard to case. The brackets of an IPv6
    // literal stay on, and HostAllowed counts on them to tell it from IPv4.
    return Lower(name);
}

json RectJson(const CellRect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

json StateJson(const SessionState& state, bool withCounts) {
    const Snapshot& s = *state.snapshot;
    json out = {{"generation", s.generation},
                {"population", s.population},
                {"rule", state.rule},
                {"stateCount", state.stateCount},
                {"edge", EdgeName(s.edge)},
                {"extent", RectJson(s.extent)},
                {"bounds", RectJson(s.live)},
                {"running", state.run.running},
                {"generationsPerFrame", state.run.generationsPerFrame},
                {"framesPerSecond", state.run.framesPerSecond},
                {"cellsPerSecond", state.cellsPerSecond},
                {"error", state.error},
                {"history", {{"depth", state.historyDepth}, {"oldest", state.oldestGeneration}}},
                {"until", state.run.until},
                {"undo", state.undoDepth},
                {"redo", state.redoDepth},
                {"startGeneration", state.startGeneration},
                {"notes", {{"name", state.notes.name}, {"author", state.notes.author}, {"comments", state.notes.comments}}},
                {"session", state.session},
                {"version", state.version}};
    // Paused, every state carries its counts: the last frame of a run is
    // what the legend shows until the next change.
    if (withCounts || !state.run.running) {
        // Sparse pairs of state and count, without state 0 and without states that have no cells:
        // three cells of state 1 and five of state 7 give [[1,3],[7,5]]. With no live cells it is
        // an empty array, not null.
        json counts = json::array();
        const StateCounts& c = s.Counts();
        for (int i = 1; i < 256; ++i) {
            if (c[static_cast<std::size_t>(i)] > 0) counts.push_back({i, c[static_cast<std::size_t>(i)]});
        }
        out["counts"] = std::move(counts);
    }
    return out;
}

// A file's comment lines need not be UTF-8, which JSON must be: such bytes
// show as U+FFFD rather than failing every answer that carries them.
std::string JsonText(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// Overwrites res.status, so a caller that wants anything but 200 must pass it here; setting it on
// res beforehand has no effect.
void SendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(JsonText(body), "application/json");
}

// Reads a required query parameter; both bounds are included. A missing or unfit value throws a
// ViewError, which Guarded turns into a 400 that names the parameter.
std::int64_t IntParam(const httplib::Request& req, const char* name, std::int64_t low, std::int64_t high) {
    if (!req.has_param(name)) throw ViewError(400, std::string("missing parameter ") + name);
    const std::string text = req.get_param_value(name);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "12px" is refused. from_chars skips no leading
    // space and takes no plus sign, and it reports an empty text or a value beyond 64 bits as an
    // error.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw ViewError(400, std::string("parameter ") + name + " must be a whole number in " + std::to_string(low) +
                                 ".." + std::to_string(high));
    }
    return value;
}

json ParseBody(const httplib::Request& req) {
    // A POST without a body counts as an empty object, so routes whose fields have fallbacks work
    // without one: /api/step then runs one generation.
    if (req.body.empty()) return json::object();
    // The false turns off the parser's exceptions. Malformed text gives a discarded value instead,
    // which becomes a 400 here; a parse exception would reach Guarded as a plain std::exception
    // and be sent as a 500.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) throw ViewError(400, "the request body is not a JSON object");
    return body;
}

// Reads a required field whose JSON type must already suit T. The check comes before get<T>()
// because the library converts between numbers and booleans on its own, which would quietly turn
// 1.5 into 1 for an integer T.
template <typename T>
T Field(const json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end()) throw ViewError(400, std::string("missing field ") + name);
    bool fits = false;
    if constexpr (std::is_same_v<T, bool>) {
        fits = it->is_boolean();
    } else if constexpr (std::is_same_v<T, std::string>) {
        fits = it->is_string();
    } else if constexpr (std::is_integral_v<T>) {
        // The parser stores a whole number without a minus sign as unsigned, so for an unsigned T
        // this refuses -1 instead of letting it wrap to a huge value.
        fits = it->is_number_integer() && (std::is_signed_v<T> || it->is_number_unsigned());
    } else {
        // For a floating-point T whole numbers fit as well, so a framesPerSecond of 30 is as good
        // as 30.5.
        fits = it->is_number();
    }
    if (!fits) throw ViewError(400, std::string("field ") + name + " has the wrong type");
    return it->get<T>();
}

// The fallback stands in for an absent field only. One that is present with the wrong type, null
// included, is still refused.
template <typename T>
T Field(const json& body, const char* name, T fallback) {
    return body.contains(name) ? Field<T>(body, name) : fallback;
}

// Powers of two as such: limits read better as 2^53 than as 9007199254740992.
std::string NumberText(std::int64_t value) {
    // The negation is done in unsigned arithmetic because negating the smallest 64-bit value would
    // overflow. For -2^63 this gives the magnitude 2^63, which then prints as "-2^63".
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // A power of two has a single bit set, so magnitude & (magnitude - 1) is zero and the count of
    // trailing zeros is the exponent. Below 2^20 plain digits are kept: 32768 stays "32768". The
    // threshold also keeps out 0, which would pass the bit test.
    if (magnitude >= (1 << 20) && (magnitude & (magnitude - 1)) == 0) {
        return std::string(value < 0 ? "-" : "") + "2^" + std::to_string(std::countr_zero(magnitude));
    }
    return std::to_string(value);
}

// A JSON whole number in low..high. Fractions, and integers a 64-bit number
// cannot hold, are refused rather than rounded or wrapped.
std::int64_t WholeNumber(const json& value, std::int64_t low, std::int64_t high, const std::string& what) {
    const std::string range = NumberText(low) + ".." + NumberText(high);
    // The parser turns integers too large for 64 bits into floating-point numbers, so they fail
    // here together with fractions.
    if (!value.is_number_integer()) throw ViewError(400, what + " has the wrong type: it must be a whole number in " + range);
    bool fits = false;
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto magnitude = value.get<std::uint64_t>();
        // Compared as unsigned before the cast, since a value above 2^63 - 1 would turn negative
        // in it. The test high >= 0 comes first because a negative high, cast to unsigned, would
        // let nearly everything through.
        fits = high >= 0 && magnitude <= static_cast<std::uint64_t>(high);
        if (fits) number = static_cast<std::int64_t>(magnitude);
    } else {
        number = value.get<std::int64_t>();
        // Parsed numbers that come here are negative, so the cast problem above does not arise.
        // The lower bound is tested once for both branches below.
        fits = number <= high;
    }
    if (!fits || number < low) throw ViewError(400, what + " must lie in " + range);
    return number;
}

// Use this rather than Field for signed integers, because WholeNumber checks the range before it
// converts. A width of 0 for /api/grid is answered with "field width must lie in 1..32768".
std::int64_t IntField(const json& body, const char* name, std::int64_t low, std::int64_t high) {
    const auto it = body.find(name);
    if (it == body.end()) throw ViewError(400, std::string("missing field ") + name);
    return WholeNumber(*it, low, high, std::string("field ") + name);
}

// The fallback is returned without a range check, so it must itself be a value the caller can use.
std::int64_t IntField(const json& body, const char* name, std::int64_t low, std::int64_t high, std::int64_t fallback) {
    return body.contains(name) ? IntField(body, name, low, high) : fallback;
}

// The full 64-bit range, for fields that are judged after they have been read: StateOf clamps its
// value, and /api/identify tests both its limits together to give one message.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// JavaScript numbers are exact up to 2^53; coordinates beyond are refused.
constexpr std::int64_t kMaxCoordinate = std::int64_t{1} << 53;
// Per side, so a view has at most 4096 * 4096 = 16,777,216 pixels, which take 16 MiB at one byte
// each before packing.
constexpr int kMaxPixels = 4096;
// Must stay within the range of int, because ViewParams casts the scale down to one.
constexpr std::int64_t kMaxScale = std::int64_t{1} << 24;
constexpr std::size_t kMaxEdits = std::size_t{1} << 18;
constexpr std::size_t kMostPiecesSent = 1000;  // pieces an identification lists one by one
constexpr std::int64_t kMaxSteps = std::int64_t{1} << 40;

// A state as sent, pinned to -1..256 so that the session names it in its refusal.
int StateOf(const json& value, const std::string& what) {
    // Clamping before the cast matters: 2^32 + 1 cut down to an int would be 1, a valid state.
    // Here it becomes 256, and -7 becomes -1, both still outside 0..255.
    return static_cast<int>(std::clamp<std::int64_t>(WholeNumber(value, kMinInt, kMaxInt, what), -1, 256));
}

// Turns the cells array into edits, checking them all before the session sees any: one bad cell
// refuses the whole request and changes nothing. An empty array gives an empty list.
std::vector<CellEdit> ParseEdits(const json& body) {
    const auto it = body.find("cells");
    if (it == body.end() || !it->is_array()) throw ViewError(400, "cells must be an array of [x, y, state]");
    // Tested before the reserve below, so kMaxEdits (262,144) bounds the memory the list asks for.
    if (it->size() > kMaxEdits) throw ViewError(413, "too many cells in one request");
    std::vector<CellEdit> edits;
    edits.reserve(it->size());
    for (const auto& cell : *it) {
        if (!cell.is_array() || cell.size() != 3) throw ViewError(400, "each cell must be [x, y, state] in whole numbers");
        edits.push_back({WholeNumber(cell[0], -kMaxCoordinate, kMaxCoordinate, "a cell's x"),
                         WholeNumber(cell[1], -kMaxCoordinate, kMaxCoordinate, "a cell's y"),
                         StateOf(cell[2], "a cell's state")});
    }
    return edits;
}

// Reads the view that the frame and both picture exports take. None of the five parameters has a
// default. The casts to int lose nothing, because the upper bounds 2^24 and 4096 fit.
ViewRect ViewParams(const httplib::Request& req) {
    ViewRect view;
    view.x = IntParam(req, "x", -kMaxCoordinate, kMaxCoordinate);
    view.y = IntParam(req, "y", -kMaxCoordinate, kMaxCoordinate);
    view.scale = static_cast<int>(IntParam(req, "scale", 1, kMaxScale));
    view.width = static_cast<int>(IntParam(req, "width", 1, kMaxPixels));
    view.height = static_cast<int>(IntParam(req, "height", 1, kMaxPixels));
    return view;
}

// Width and height start at 1, so the rectangle is never empty. Its far edge x + width is at most
// 2^53 + 2^53 = 2^54, well inside 64 bits.
CellRect RectParams(const httplib::Request& req) {
    return {IntParam(req, "x", -kMaxCoordinate, kMaxCoordinate), IntParam(req, "y", -kMaxCoordinate, kMaxCoordinate),
            IntParam(req, "width", 1, kMaxCoordinate), IntParam(req, "height", 1, kMaxCoordinate)};
}

// These texts are what the page sends, matched exactly and with regard to case. A new operation
// needs an entry here before /api/edit can reach it.
RectEdit::Op ParseEditOp(const std::string& name) {
    const std::pair<const char*, RectEdit::Op> ops[] = {
        {"clear", RectEdit::Op::Clear},
        {"fill", RectEdit::Op::Fill},
        {"rotate-clockwise", RectEdit::Op::RotateClockwise},
        {"rotate-anticlockwise", RectEdit::Op::RotateAnticlockwise},
        {"flip-left-right", RectEdit::Op::FlipLeftRight},
        {"flip-top-bottom", RectEdit::Op::FlipTopBottom},
    };
    for (const auto& [text, op] : ops) {
        if (name == text) return op;
    }
    throw ViewError(400, "unknown edit \"" + name + "\"");
}

json IdentityJson(const Identity& id) {
    // Indexed by the numeric value of Identity::Kind, so the texts must keep the enum's order:
    // Repeats, DiesOut, NotFound, Pieces. A kind added to the enum needs its text at the same
    // place, or the lookup below gives the wrong one or runs past the end.
    const char* kinds[] = {"repeats", "dies", "none", "pieces"};
    json pieces = json::array();
    for (const IdentifiedPiece& p : id.pieces) {
        pieces.push_back({{"x", p.box.x}, {"y", p.box.y}, {"width", p.box.width}, {"height", p.box.height},
                          {"period", p.period}, {"dx", p.dx}, {"dy", p.dy}, {"population", p.population},
                          {"code", p.code}, {"alone", p.alone}});
        // A gun's stream can hold thousands of gliders; the text counts them all.
        if (pieces.size() >= kMostPiecesSent) break;
    }
    // pieceCount is taken from the full list, so the page can tell when pieces was cut short: 2500
    // pieces give a pieceCount of 2500 and 1000 entries.
    return {{"kind", kinds[static_cast<int>(id.kind)]},
            {"period", id.period},
            {"dx", id.dx},
            {"dy", id.dy},
            {"wrapPeriod", id.wrapPeriod},
            {"since", id.since},
            {"generationsRun", id.generationsRun},
            {"code", id.code},
            {"pieceCount", id.pieces.size()},
            {"pieces", pieces},
            {"text", id.Describe()}};
}

// {"232": {"name": ...}}: the names a manifest gives its states.
json NamesJson(const std::map<int, std::string>& names) {
    // Starts as an object so that a rule without names gives {} and not null. JSON keys are
    // strings, hence the state written out in digits.
    json out = json::object();
    for (const auto& [state, name] : names) out[std::to_string(state)] = {{"name", name}};
    return out;
}

json PaletteJson(const Palette& colours) {
    json palette = json::array();
    for (const Rgb& c : colours) palette.push_back({c.r, c.g, c.b});
    return palette;
}

// httplib reads requests only from a socket; this one also answers one from a buffer.
class BufferedServer : public PacedServer {
public:
    using PacedServer::PacedServer;
    // Puts one request through the same checks and routes without a socket. There is no
    // PacedStream behind it, so its size and time limits do not apply; the cap in WithBody still
    // does.
    std::string Answer(std::string_view request) {
        httplib::detail::BufferStream stream;
        stream.write(request.data(), request.size());
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        // BufferStream appends what is written to the same buffer the request is read from, so the
        // response starts right after the request's own bytes.
        return stream.get_buffer().substr(request.size());
    }
};

// Runs a route, turning refusals into their status and a message the page shows.
template <typename Fn>
httplib::Server::Handler Guarded(Fn fn) {
    return [fn](const httplib::Request& req, httplib::Response& res) {
        // Handlers are tried from the top, so bad_alloc must stay above std::exception, its base
        // class, or the 507 would never be sent. The answers written here have a body, which the
        // server's error handler leaves as it is.
        try {
            fn(req, res);
        } catch (const ViewError& e) {
            SendJson(res, {{"error", e.what()}}, e.status);
        } catch (const std::bad_alloc&) {
            SendJson(res, {{"error", "not enough memory"}}, 507);
        } catch (const std::exception& e) {
            SendJson(res, {{"error", e.what()}}, 500);
        }
    };
}

}  // namespace

// Decides whether a Host value names this server. The loopback names pass whatever address the
// server is bound to; the port is checked for form but not compared.
bool HostAllowed(std::string_view host, std::string_view boundHost) {
    const std::string name = HostName(host);
    // Covers a missing Host header as well as a malformed one, since both come out of HostName as
    // an empty name.
    if (name.empty()) return false;
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
    // Listening on every address: any address typed as such, never a name,
    // since a name is what a rebinding attack controls.
    if (boundHost == "0.0.0.0" || boundHost == "::") {
        // Room for the larger of the two kinds, a 16-byte IPv6 address. The bytes themselves go
        // unused; what counts is whether inet_pton could parse the text.
        unsigned char address[16];
        const bool v6 = name.size() > 2 && name.front() == '[';
        // inet_pton takes an IPv6 address without brackets, so they come off: "[::1]" has 5
        // characters, and the 3 from index 1 are "::1".
        const std::string literal = v6 ? name.substr(1, name.size() - 2) : name;
        return inet_pton(v6 ? AF_INET6 : AF_INET, literal.c_str(), address) == 1;
    }
    return name == Lower(boundHost);
}

// The origin must be the http scheme followed by the request's own Host value, port included, so a
// page served from another port of the same machine is another origin. The "null" that browsers
// send for an opaque origin does not match either.
bool OriginAllowed(std::string_view origin, std::string_view host) {
    return Lower(origin) == "http://" + Lower(host);
}

namespace {

// Fields not set here keep the defaults of ConnectionLimits. maxBody serves twice: here it bounds
// the body as it arrives, and in WithBody it bounds the decoded body, which can be larger when the
// request is compressed.
ConnectionLimits LimitsOf(const ServerOptions& options) {
    ConnectionLimits limits;
    limits.headTime = options.requestTime;
    limits.bodyBytes = options.maxBody;
    return limits;
}

// A route's body read whole, however it arrives (with a length, in chunks,
// compressed), and refused once it passes `limit` bytes.
template <typename Fn>
httplib::Server::HandlerWithContentReader WithBody(std::size_t limit, Fn fn) {
    return [limit, fn](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        // Answered before any of the body is read. The 415 leads to the error handler, which has
        // the connection closed, so the unread form is not parsed as another request.
        if (req.is_multipart_form_data()) {
            SendJson(res, {{"error", "the body must be the file or JSON itself, not a form"}}, 415);
            return;
        }
        std::string body;
        bool over = false;
        const bool read = reader([&](const char* data, std::size_t size) {
            // Compares with the room left. body grows only by pieces that fit, so it never exceeds
            // limit and the subtraction cannot wrap. With a limit of 10 and 8 bytes held, a piece
            // of 3 is over, nothing is appended, and returning false stops the reader.
            over = size > limit - body.size();
            if (!over) body.append(data, size);
            return !over;
        });
        if (!read) {
            // The error handler words it: too large (413), too slow (408), or not readable.
            if (over || CurrentRequestFault() == RequestFault::BodyTooLarge) res.status = 413;
            // An error status that the library has already set is kept. Anything lower becomes
            // 400, because the error handler runs only for statuses from 400 up and the response
            // would otherwise go out without a message.
            if (res.status < 400) res.status = 400;
            return;
        }
        // req is const, so the body goes into a copy of the request, and the wrapped handler finds
        // it in req.body as with an ordinary POST.
        httplib::Request whole = req;
        whole.body = std::move(body);
        fn(whole, res);
    };
}

}  // namespace

// The limits are read from options_, as options has been moved from by then. Members are
// initialised in the order the class declares them, so options_ must be declared before server_.
// Route comes last because it registers its handlers on server_.
ViewServer::ViewServer(ViewSession& session, ServerOptions options)
    : session_(session), options_(std::move(options)), server_(std::make_unique<BufferedServer>(LimitsOf(options_))) {
    Route();
}

// Defined where the server class is complete, as unique_ptr needs in order to delete it.
ViewServer::~ViewServer() = default;

// Opens the listening socket and returns the port in use, throwing when that fails. Port 0 lets
// the system choose a free one, which is then known only through port_.
int ViewServer::Bind() {
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
        if (port_ < 0) throw std::runtime_error("cannot listen on " + options_.host);
    } else {
        if (!server_->bind_to_port(options_.host, options_.port)) {
            throw std::runtime_error("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                                     " (in use? --port 0 picks a free port)");
        }
        port_ = options_.port;
    }
    // Must follow the bind, since it does nothing without a listening socket. The library listens
    // as part of binding, so clients can already queue up between Bind and Serve.
    server_->WidenBacklog();
    return port_;
}

// Blocks the calling thread until the server stops, so Stop has to come from another thread.
void ViewServer::Serve() { server_->listen_after_bind(); }

// The library marks its listening socket invalid here. Idle connections notice within about 100
// ms, the length of one short wait in WaitForRequest; a request in progress is not cut off by that
// check.
void ViewServer::Stop() { server_->stop(); }

// The cast holds because the constructor makes server_ a BufferedServer. The request meets the
// usual checks, so it needs a Host header and, under /api/, the page header too.
std::string ViewServer::Answer(std::string_view request) { return static_cast<BufferedServer&>(*server_).Answer(request); }

std::string ViewServer::Url() const {
    // An IPv6 address goes in brackets, or its colons would be taken for the start of the port.
    // The port is the one Bind stored, so call this after Bind.
    const std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

// Registers the settings, checks and routes on server_. The library tries the handlers of a method
// in the order they were added, so the catch-all has to stay at the end.
void ViewServer::Route() {
    httplib::Server& s = *server_;
    s.set_payload_max_length(options_.maxBody);
    // This is the loop count in process_and_close_socket, where the last request allowed closes
    // the connection. The page fetches frame after frame, and a small count would make it
    // reconnect time and again.
    s.set_keep_alive_max_count(100000);
    // Frames go out as headers then body: without this, delayed ACKs hold each one back.
    s.set_tcp_nodelay(true);
    // Every POST reads its body through the cap, whatever the framing.
    const auto post = [&s, this](const char* path, httplib::Server::Handler handler) {
        s.Post(path, WithBody(options_.maxBody, std::move(handler)));
    };
    // Added to responses whatever the route. no-store matters to the page itself: /api/state gives
    // a different answer from one moment to the next at the same address, and a cached one would
    // show an old state.
    s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Cache-Control", "no-store"}});

    // Runs before a route is chosen and before the body is read. Handled ends the request with the
    // response set here, Unhandled passes it on. The refusals have statuses from 400 up, so the
    // error handler then has the connection closed.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The library would read other methods' bodies past the cap.
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
            SendJson(res, {{"error", "this server answers GET and POST only"}}, 405);
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string host = req.get_header_value("Host");
        if (!HostAllowed(host, options_.host)) {
            SendJson(res, {{"error", "this server answers only requests addressed to the local machine"}}, 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Browsers leave Origin out of many plain GETs, so its absence refuses nothing here. The
        // Host check has to come first, because the origin is compared with that Host value.
        if (req.has_header("Origin") && !OriginAllowed(req.get_header_value("Origin"), host)) {
            SendJson(res, {{"error", "requests from other sites are refused"}}, 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Everything under /api/ computes or changes the session. A browser says
        // where a request comes from (an <img> or a form sends no Origin), and only
        // the page's own script sends its header.
        if (req.path.rfind("/api/", 0) == 0) {
            // Empty means the client does not send this header; "none" means the user opened the
            // address directly. Both go on to the page header check, so typing an /api/ address
            // into the browser still gives a 403.
            const std::string site = Lower(req.get_header_value("Sec-Fetch-Site"));
            if (!site.empty() && site != "same-origin" && site != "none") {
                SendJson(res, {{"error", "requests from other sites are refused"}}, 403);
                return httplib::Server::HandlerResponse::Handled;
            }
            // A script from another origin cannot add a header of its own without the browser
            // first asking leave with an OPTIONS request, and the method check above answers that
            // with 405.
            if (!req.has_header(kPageHeader)) {
                SendJson(res, {{"error", std::string("the interface answers the view's page only: the ") + kPageHeader +
                                             " header is missing"}},
                         403);
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Called for responses with a status from 400 up, including those the routes have worded
    // themselves. The type is spelled out to choose the overload whose handler returns a
    // HandlerResponse.
    s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
        // What is left unread of a refused request must not be read as the next one.
        CloseConnectionAfterResponse();
        res.set_header("Connection", "close");
        // A body is already there when Guarded, WithBody or the pre-routing checks wrote the
        // message. It stays, and the response gains only the closing of the connection.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // The library sees a failed read but not its cause, so the status it chose is replaced by
        // the one for the fault that the connection recorded.
        const RequestFault fault = CurrentRequestFault();
        if (fault == RequestFault::TooSlow) res.status = 408;
        if (fault == RequestFault::HeadTooLarge) res.status = 431;
        if (fault == RequestFault::BodyTooLarge) res.status = 413;
        std::string message = "request refused (HTTP " + std::to_string(res.status) + ")";
        if (res.status == 404) message = "no such page";
        if (res.status == 408) message = "the request took too long to arrive";
        if (res.status == 431) message = "the request's headers are too large";
        if (res.status == 413) {
            // Shifting by 20 divides by 1,048,576: a limit of 268,435,456 bytes is shown as 256
            // MiB.
            message = "the request is larger than the limit of " + std::to_string(options_.maxBody >> 20) + " MiB";
        }
        SendJson(res, {{"error", message}}, res.status);
        return httplib::Server::HandlerResponse::Handled;
    }));

    for (const WebAsset& asset : WebAssets()) {
        const std::string path = std::string(asset.path) == "index.html" ? "/" : "/" + std::string(asset.path);
        // Keeps a reference to the asset and not a copy, so the table that WebAssets returns must
        // live as long as the server.
        s.Get(path, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.contentType);
            // With default-src 'self', inline scripts and styles are blocked and nothing loads
            // from other hosts. An asset that needs another source must have it added here, or the
            // browser drops it without an error on the server.
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; "
                           "form-action 'none'; frame-ancestors 'none'");
        });
    }

    s.Get("/api/info", Guarded([this](const httplib::Request&, httplib::Response& res) {
              json rules = json::array();
              for (const auto& r : session_.Rules()) {
                  // The colours every picture of the rule uses, from the one place that decides them.
                  const RuleLook look = LookOf(r.looks);
                  rules.push_back({{"name", r.name},
                                   {"description", r.description},
                                   {"soup", {{"density", r.start.density}, {"states", r.start.states}, {"seed", r.start.seed}}},
                                   {"states", NamesJson(look.names)},
                                   {"palette", PaletteJson(look.palette)}});
              }
              SendJson(res, {{"rules", rules}, {"edges", {"torus", "empty", "plane"}},
                             {"palette", PaletteJson(StatePalette())}});
          }));
    s.Get("/api/state", Guarded([this](const httplib::Request&, httplib::Response& res) {
              SendJson(res, StateJson(session_.State(), true));
          }));

    // One frame: a JSON header, then one byte per pixel of the view, or with
    // pack=1 the fewest bits per pixel that its states need (header: bits,
    // palette). The format is written down in host/web/frames.js, whose
    // decoder the page and the tests share.
    s.Get("/api/frame", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              const ViewRect view = ViewParams(req);
              // Counts are sent during a run only when asked for, since they go out again with
              // each frame; StateJson adds them anyway while paused.
              const bool stats = req.has_param("stats") && req.get_param_value("stats") == "1";
              // A page that already shows version `since` of this view waits for the next
              // one, and gets no pixels when none comes in time.
              SessionState state = session_.State();
              bool unchanged = false;
              if (req.has_param("since")) {
                  const auto since = static_cast<std::uint64_t>(IntParam(req, "since", 0, kMaxCoordinate));
                  // Holds this serving thread for up to 200 ms. The wait is kept short so that the
                  // page hears back, and the thread comes free again, even when nothing changes.
                  state = session_.WaitForChange(since, std::chrono::milliseconds(200));
                  // The page already has this version, so count becomes 0 below: the answer is the
                  // length and the header with no pixels behind them. Without since, a frame is
                  // sent in full.
                  unchanged = state.version == since;
              }
              const std::size_t count =
                  unchanged ? 0 : static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height);
              // Each serving thread keeps its frame's memory: fresh memory for every frame costs more than sampling it.
              thread_local std::vector<std::uint8_t> pixels;
              // The buffer still holds the last frame this thread served, perhaps of another size.
              // assign sets the new size and clears the old pixels.
              pixels.assign(count, 0);
              // Samples the snapshot held in state, not whatever the session shows by now, so the
              // pixels belong to the generation and version given in the header.
              if (count > 0) session_.Sample(*state.snapshot, view, pixels.data());
              // The page asks for frames packed to the bits their states need; one byte a pixel otherwise.
              PixelPacking packing;
              // Without pack=1 the packing keeps its default of 8 bits, where a pixel's byte is
              // its state and no palette is sent.
              if (req.has_param("pack") && req.get_param_value("pack") == "1") packing = ChoosePacking(pixels.data(), count);
              json header = StateJson(state, stats);
              header["unchanged"] = unchanged;
              header["view"] = {{"x", view.x}, {"y", view.y}, {"scale", view.scale}, {"width", view.width},
                                {"height", view.height}};
              header["bits"] = packing.bits;
              if (packing.bits < 8) header["palette"] = packing.palette;
              const std::string text = JsonText(header);
              // Three parts in a row: 4 bytes of header length, the header, the pixels. A 640 by
              // 480 view has 307,200 pixels, which take 38,400 bytes at one bit each.
              std::string body(4 + text.size() + PackedSize(count, packing.bits), '\0');
              const auto length = static_cast<std::uint32_t>(text.size());
              // The length goes lowest byte first whatever the machine's own order. A header of
              // 1000 bytes (0x3E8) is written as E8 03 00 00.
              for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
              std::memcpy(body.data() + 4, text.data(), text.size());
              PackPixels(pixels.data(), count, packing, reinterpret_cast<std::uint8_t*>(body.data() + 4 + text.size()));
              constexpr std::size_t kKeptPixels = std::size_t{4} << 20;
              // Swapping with an empty vector releases the memory, where clear() would keep the
              // capacity. A 1920 by 1080 frame (2,073,600 bytes) stays below the 4,194,304 kept; a
              // 4096 by 4096 one does not. With 64 serving threads, that holds what they retain to
              // 256 MiB. It must come after PackPixels, which still reads the buffer.
              if (pixels.capacity() > kKeptPixels) std::vector<std::uint8_t>().swap(pixels);
              res.set_content(std::move(body), "application/octet-stream");
          }));

    post("/api/step", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               const std::int64_t n = IntField(body, "generations", 1, kMaxSteps, 1);
               // Step returns how many generations it ran, and that number goes back as "done" so
               // the page can compare it with what it asked for.
               const std::int64_t done = session_.Step(n, 0.25);
               json out = StateJson(session_.State(), true);
               out["done"] = done;
               SendJson(res, out);
           }));
    post("/api/run", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               // The present settings are the fallbacks, so a request names only what it changes:
               // {"running": false} pauses and leaves both speeds alone. until is not carried
               // over, so a target set by an earlier request ends with the next one.
               const RunSettings current = session_.State().run;
               RunSettings next;
               next.running = Field<bool>(body, "running", current.running);
               next.generationsPerFrame = IntField(body, "generationsPerFrame", kMinInt, kMaxInt, current.generationsPerFrame);
               next.framesPerSecond = Field<double>(body, "framesPerSecond", current.framesPerSecond);
               // Step N: "steps" more generations from the one shown, then pause.
               next.until = -1;
               if (body.contains("steps")) {
                   const std::int64_t steps = IntField(body, "steps", 1, kMaxSteps);
                   // Asking for steps starts the run even if the same request says "running":
                   // false. From generation 120, 30 steps set until to 150.
                   next.running = true;
                   next.until = session_.State().snapshot->generation + steps;
               }
               session_.SetRun(next);
               // The state is read again after SetRun, so the answer shows what the session now
               // holds and does not merely echo the request.
               SendJson(res, StateJson(session_.State(), false));
           }));
    post("/api/cells", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               session_.SetCells(ParseEdits(body), Field<std::uint64_t>(body, "group", 0));
               SendJson(res, StateJson(session_.State(), false));
           }));
    post("/api/rule", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               session_.ChangeRule(Field<std::string>(ParseBody(req), "name"));
               SendJson(res, StateJson(session_.State(), true));
           }));
    post("/api/edge", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               Edge edge;
               // ParseEdge reports an unknown name as invalid_argument, which Guarded would send
               // as a 500. The mistake is the client's, so it becomes a 400 here.
               try {
                   edge = ParseEdge(Field<std::string>(ParseBody(req), "edge"));
               } catch (const std::invalid_argument& e) {
                   throw ViewError(400, e.what());
               }
               session_.ChangeEdge(edge);
               SendJson(res, StateJson(session_.State(), true));
           }));
    post("/api/soup", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               // density and states are required; only the seed may be left out.
               session_.Soup(Field<double>(body, "density"), Field<std::string>(body, "states"),
                             Field<std::uint64_t>(body, "seed", 1));
               SendJson(res, StateJson(session_.State(), true));
           }));
    // A file's bytes as they are; ?name= gives its name, whose extension chooses the format.
    post("/api/pattern", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               // The fallback name ends in .rle so that bytes sent without a name are read in that
               // format.
               const std::string name = req.has_param("name") ? req.get_param_value("name") : "pattern.rle";
               const std::string said = session_.LoadPattern(req.body, name);
               json out = StateJson(session_.State(), true);
               out["message"] = said;
               SendJson(res, out);
           }));
    // Shares its path with the POST above; the library keeps separate routes for each method.
    // "attachment" makes the browser save the text under the given name instead of showing it.
    s.Get("/api/pattern", Guarded([this](const httplib::Request&, httplib::Response& res) {
              const SavedPattern saved = session_.SavePattern();
              res.set_header("Content-Disposition", "attachment; filename=\"" + saved.fileName + "\"");
              res.set_content(saved.text, "application/x-rle");
          }));
    // Pastes a pattern's live cells with their top-left at ?x=&y=.
    post("/api/paste", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.has_param("name") ? req.get_param_value("name") : "clipboard.rle";
               // The body is the pattern file itself, so the position has to come in the query and
               // not as JSON fields.
               const PatternNotes notes = session_.Paste(req.body, name, IntParam(req, "x", -kMaxCoordinate, kMaxCoordinate),
                                                         IntParam(req, "y", -kMaxCoordinate, kMaxCoordinate));
               SendJson(res, StateJson(session_.State(), true));
               (void)notes;
           }));
    s.Get("/api/copy", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              res.set_content(session_.Copy(RectParams(req)), "text/plain");
          }));
    post("/api/edit", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               RectEdit edit;
               edit.op = ParseEditOp(Field<std::string>(body, "op"));
               const auto rect = body.find("rect");
               // Tested before the reads below, which follow the iterator: without a rect it would
               // be the end iterator, which must not be dereferenced.
               if (rect == body.end() || !rect->is_object()) throw ViewError(400, "missing field rect");
               edit.rect = {IntField(*rect, "x", -kMaxCoordinate, kMaxCoordinate),
                            IntField(*rect, "y", -kMaxCoordinate, kMaxCoordinate),
                            IntField(*rect, "width", 1, kMaxCoordinate), IntField(*rect, "height", 1, kMaxCoordinate)};
               edit.density = Field<double>(body, "density", edit.density);
               // Goes through StateOf, as in ParseEdits, so a state out of range reaches the
               // session as -1 or 256. An absent density or seed keeps the default that RectEdit
               // gives it.
               edit.state = body.contains("state") ? StateOf(body.at("state"), "field state") : 1;
               edit.seed = Field<std::uint64_t>(body, "seed", edit.seed);
               const CellRect placed = session_.EditRect(edit);
               json out = StateJson(session_.State(), true);
               // Sends back the rectangle that EditRect returned, not the one in the request.
               out["rect"] = RectJson(placed);
               SendJson(res, out);
           }));
    post("/api/grid", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               // At most 32,768 a side, so the casts to int below lose nothing and a grid has no
               // more than 2^30 cells.
               const std::int64_t width = IntField(body, "width", 1, 1 << 15);
               const std::int64_t height = IntField(body, "height", 1, 1 << 15);
               session_.Resize(static_cast<int>(width), static_cast<int>(height), Field<bool>(body, "empty", false));
               SendJson(res, StateJson(session_.State(), true));
           }));
    post("/api/goto", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               // The bound 2^50 lies below 2^53, so the page can hold any generation accepted here
               // exactly.
               const std::int64_t generation = IntField(ParseBody(req), "generation", 0, std::int64_t{1} << 50);
               session_.GoTo(generation);
               SendJson(res, StateJson(session_.State(), true));
           }));
    // Pictures of a view (the frame's parameters) with each pixel px times
    // larger: the shown generation as PNG, or the next `generations` as GIF.
    s.Get("/api/export.png", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              const ViewRect view = ViewParams(req);
              res.set_header("Content-Disposition", "attachment; filename=\"" + session_.State().rule + "-" +
                                                        std::to_string(session_.State().snapshot->generation) + ".png\"");
              // px multiplies both sides of the view: 800 by 600 pixels with px=4 ask for a
              // picture of 3200 by 2400.
              res.set_content(session_.ExportPng(view, static_cast<int>(IntParam(req, "px", 1, 64))), "image/png");
          }));
    s.Get("/api/export.gif", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              const ViewRect view = ViewParams(req);
              // Made before the headers are set, so when the export throws, Guarded's JSON error
              // does not go out marked as a file to save.
              const std::string gif = session_.ExportGif(view, static_cast<int>(IntParam(req, "px", 1, 64)),
                                                         IntParam(req, "generations", 1, 1 << 20));
              res.set_header("Content-Disposition", "attachment; filename=\"" + session_.State().rule + ".gif\"");
              res.set_content(gif, "image/gif");
          }));
    // Has to arrive on another connection than the /api/identify it ends, because a connection
    // serves its requests one after the other and that one is still busy.
    post("/api/identify/cancel", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.CancelIdentify();
               SendJson(res, json::object());
           }));
    // This route and the three after it ignore their body, yet WithBody has read it from the
    // socket, so the next request on the connection starts where it should.
    post("/api/undo", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Undo();
               SendJson(res, StateJson(session_.State(), true));
           }));
    post("/api/redo", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Redo();
               SendJson(res, StateJson(session_.State(), true));
           }));
    post("/api/reset", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Reset();
               SendJson(res, StateJson(session_.State(), true));
           }));
    post("/api/back", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Back();
               SendJson(res, StateJson(session_.State(), true));
           }));
    post("/api/identify", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               IdentifyLimits limits;
               // Read with the full range and tested together below, so that either limit out of
               // range gives the same message. An absent field keeps the default of
               // IdentifyLimits: 100,000 generations or 1,000,000 cells.
               limits.generations = IntField(body, "generations", kMinInt, kMaxInt, limits.generations);
               limits.cells = IntField(body, "cells", kMinInt, kMaxInt, limits.cells);
               if (limits.generations < 1 || limits.generations > 10'000'000 || limits.cells < 1 ||
                   limits.cells > 100'000'000) {
                   throw ViewError(400, "identify runs 1..10,000,000 generations on 1..100,000,000 live cells");
               }
               // Runs within the request, so this serving thread is taken until a result, a limit
               // or a cancel ends the search. limits.cancelled is left unset here; cancelling goes
               // through the session.
               SendJson(res, IdentityJson(session_.IdentifyShown(limits)));
           }));
    // Last, so that it matches only what no route does: its body too is read through the cap.
    post(".*", [](const httplib::Request&, httplib::Response& res) { SendJson(res, {{"error", "no such page"}}, 404); });
}

}  // namespace grove
