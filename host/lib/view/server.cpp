#include "view/server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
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
#include "view/pixel_packing.h"
#include "view/web_assets.h"

namespace grove {
namespace {

using nlohmann::json;

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The name part of a Host value, or empty when the value is malformed.
std::string HostName(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return "";
        name = host.substr(0, close + 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return "";
            port = rest.substr(1);
        }
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty()) return "";
    }
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || port.size() > 5) return "";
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
    if (withCounts && s.complete) {
        json counts = json::array();
        const StateCounts& c = s.Counts();
        for (int i = 1; i < 256; ++i) {
            if (c[static_cast<std::size_t>(i)] > 0) counts.push_back({i, c[static_cast<std::size_t>(i)]});
        }
        out["counts"] = std::move(counts);
    }
    return out;
}

void SendJson(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::int64_t IntParam(const httplib::Request& req, const char* name, std::int64_t low, std::int64_t high) {
    if (!req.has_param(name)) throw ViewError(400, std::string("missing parameter ") + name);
    const std::string text = req.get_param_value(name);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw ViewError(400, std::string("parameter ") + name + " must be a whole number in " + std::to_string(low) +
                                 ".." + std::to_string(high));
    }
    return value;
}

json ParseBody(const httplib::Request& req) {
    if (req.body.empty()) return json::object();
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) throw ViewError(400, "the request body is not a JSON object");
    return body;
}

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
        fits = it->is_number_integer() && (std::is_signed_v<T> || it->is_number_unsigned());
    } else {
        fits = it->is_number();
    }
    if (!fits) throw ViewError(400, std::string("field ") + name + " has the wrong type");
    return it->get<T>();
}

template <typename T>
T Field(const json& body, const char* name, T fallback) {
    return body.contains(name) ? Field<T>(body, name) : fallback;
}

// JavaScript numbers are exact up to 2^53; coordinates beyond are refused.
constexpr std::int64_t kMaxCoordinate = std::int64_t{1} << 53;
constexpr int kMaxPixels = 4096;
constexpr std::int64_t kMaxScale = std::int64_t{1} << 24;
constexpr std::size_t kMaxEdits = std::size_t{1} << 18;

std::vector<CellEdit> ParseEdits(const json& body) {
    const auto it = body.find("cells");
    if (it == body.end() || !it->is_array()) throw ViewError(400, "cells must be an array of [x, y, state]");
    if (it->size() > kMaxEdits) throw ViewError(413, "too many cells in one request");
    std::vector<CellEdit> edits;
    edits.reserve(it->size());
    for (const auto& cell : *it) {
        if (!cell.is_array() || cell.size() != 3 || !cell[0].is_number_integer() || !cell[1].is_number_integer() ||
            !cell[2].is_number_integer()) {
            throw ViewError(400, "each cell must be [x, y, state] in whole numbers");
        }
        const auto x = cell[0].get<std::int64_t>();
        const auto y = cell[1].get<std::int64_t>();
        if (std::abs(x) > kMaxCoordinate || std::abs(y) > kMaxCoordinate) throw ViewError(400, "cell out of range");
        const auto state = cell[2].get<std::int64_t>();
        edits.push_back({x, y, static_cast<int>(std::clamp<std::int64_t>(state, -1, 256))});
    }
    return edits;
}

ViewRect ViewParams(const httplib::Request& req) {
    ViewRect view;
    view.x = IntParam(req, "x", -kMaxCoordinate, kMaxCoordinate);
    view.y = IntParam(req, "y", -kMaxCoordinate, kMaxCoordinate);
    view.scale = static_cast<int>(IntParam(req, "scale", 1, kMaxScale));
    view.width = static_cast<int>(IntParam(req, "width", 1, kMaxPixels));
    view.height = static_cast<int>(IntParam(req, "height", 1, kMaxPixels));
    return view;
}

CellRect RectParams(const httplib::Request& req) {
    return {IntParam(req, "x", -kMaxCoordinate, kMaxCoordinate), IntParam(req, "y", -kMaxCoordinate, kMaxCoordinate),
            IntParam(req, "width", 1, kMaxCoordinate), IntParam(req, "height", 1, kMaxCoordinate)};
}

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
    const char* kinds[] = {"repeats", "dies", "none"};
    return {{"kind", kinds[static_cast<int>(id.kind)]},
            {"period", id.period},
            {"dx", id.dx},
            {"dy", id.dy},
            {"wrapPeriod", id.wrapPeriod},
            {"since", id.since},
            {"generationsRun", id.generationsRun},
            {"text", id.Describe()}};
}

// {"232": {"name": ...}}: the names a manifest gives its states.
json NamesJson(const std::map<int, std::string>& names) {
    json out = json::object();
    for (const auto& [state, name] : names) out[std::to_string(state)] = {{"name", name}};
    return out;
}

json PaletteJson(const Palette& colours) {
    json palette = json::array();
    for (const Rgb& c : colours) palette.push_back({c.r, c.g, c.b});
    return palette;
}

// Runs a route, turning refusals into their status and a message the page shows.
template <typename Fn>
httplib::Server::Handler Guarded(Fn fn) {
    return [fn](const httplib::Request& req, httplib::Response& res) {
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

bool HostAllowed(std::string_view host, std::string_view boundHost) {
    const std::string name = HostName(host);
    if (name.empty()) return false;
    if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
    // Listening on every address: any address typed as such, never a name,
    // since a name is what a rebinding attack controls.
    if (boundHost == "0.0.0.0" || boundHost == "::") {
        unsigned char address[16];
        const bool v6 = name.size() > 2 && name.front() == '[';
        const std::string literal = v6 ? name.substr(1, name.size() - 2) : name;
        return inet_pton(v6 ? AF_INET6 : AF_INET, literal.c_str(), address) == 1;
    }
    return name == Lower(boundHost);
}

bool OriginAllowed(std::string_view origin, std::string_view host) {
    return Lower(origin) == "http://" + Lower(host);
}

ViewServer::ViewServer(ViewSession& session, ServerOptions options)
    : session_(session), options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
    Route();
}

ViewServer::~ViewServer() = default;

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
    return port_;
}

void ViewServer::Serve() { server_->listen_after_bind(); }

void ViewServer::Stop() { server_->stop(); }

std::string ViewServer::Url() const {
    const std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    return "http://" + host + ":" + std::to_string(port_) + "/";
}

void ViewServer::Route() {
    httplib::Server& s = *server_;
    s.set_payload_max_length(options_.maxBody);
    s.set_keep_alive_max_count(100000);
    // Frames go out as headers then body: without this, delayed ACKs hold each one back.
    s.set_tcp_nodelay(true);
    s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"X-Frame-Options", "DENY"},
                           {"Referrer-Policy", "no-referrer"},
                           {"Cache-Control", "no-store"}});

    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        if (!HostAllowed(host, options_.host)) {
            SendJson(res, {{"error", "this server answers only requests addressed to the local machine"}}, 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin") && !OriginAllowed(req.get_header_value("Origin"), host)) {
            SendJson(res, {{"error", "requests from other sites are refused"}}, 403);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message = "request refused (HTTP " + std::to_string(res.status) + ")";
        if (res.status == 404) message = "no such page";
        if (res.status == 413) {
            message = "the request is larger than the limit of " + std::to_string(options_.maxBody >> 20) + " MiB";
        }
        SendJson(res, {{"error", message}}, res.status);
        return httplib::Server::HandlerResponse::Handled;
    }));

    for (const WebAsset& asset : WebAssets()) {
        const std::string path = std::string(asset.path) == "index.html" ? "/" : "/" + std::string(asset.path);
        s.Get(path, [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.contentType);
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
              const bool stats = req.has_param("stats") && req.get_param_value("stats") == "1";
              // A page that already shows version `since` of this view waits for the next
              // one, and gets no pixels when none comes in time.
              SessionState state = session_.State();
              bool unchanged = false;
              if (req.has_param("since")) {
                  const auto since = static_cast<std::uint64_t>(IntParam(req, "since", 0, kMaxCoordinate));
                  state = session_.WaitForChange(since, std::chrono::milliseconds(200));
                  unchanged = state.version == since;
              }
              const std::size_t count =
                  unchanged ? 0 : static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height);
              // Each serving thread keeps its frame's memory: fresh memory for every frame costs more than sampling it.
              thread_local std::vector<std::uint8_t> pixels;
              pixels.assign(count, 0);
              if (count > 0) session_.Sample(*state.snapshot, view, pixels.data());
              // The page asks for frames packed to the bits their states need; one byte a pixel otherwise.
              PixelPacking packing;
              if (req.has_param("pack") && req.get_param_value("pack") == "1") packing = ChoosePacking(pixels.data(), count);
              json header = StateJson(state, stats);
              header["unchanged"] = unchanged;
              header["view"] = {{"x", view.x}, {"y", view.y}, {"scale", view.scale}, {"width", view.width},
                                {"height", view.height}};
              header["bits"] = packing.bits;
              if (packing.bits < 8) header["palette"] = packing.palette;
              const std::string text = header.dump();
              std::string body(4 + text.size() + PackedSize(count, packing.bits), '\0');
              const auto length = static_cast<std::uint32_t>(text.size());
              for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
              std::memcpy(body.data() + 4, text.data(), text.size());
              PackPixels(pixels.data(), count, packing, reinterpret_cast<std::uint8_t*>(body.data() + 4 + text.size()));
              constexpr std::size_t kKeptPixels = std::size_t{4} << 20;
              if (pixels.capacity() > kKeptPixels) std::vector<std::uint8_t>().swap(pixels);
              res.set_content(std::move(body), "application/octet-stream");
          }));

    s.Post("/api/step", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               const auto n = Field<std::int64_t>(body, "generations", 1);
               if (n < 1 || n > (std::int64_t{1} << 40)) throw ViewError(400, "generations must lie in 1..2^40");
               const std::int64_t done = session_.Step(n, 0.25);
               json out = StateJson(session_.State(), true);
               out["done"] = done;
               SendJson(res, out);
           }));
    s.Post("/api/run", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               const RunSettings current = session_.State().run;
               RunSettings next;
               next.running = Field<bool>(body, "running", current.running);
               next.generationsPerFrame = Field<std::int64_t>(body, "generationsPerFrame", current.generationsPerFrame);
               next.framesPerSecond = Field<double>(body, "framesPerSecond", current.framesPerSecond);
               // Step N: "steps" more generations from the one shown, then pause.
               next.until = -1;
               if (body.contains("steps")) {
                   const auto steps = Field<std::int64_t>(body, "steps");
                   if (steps < 1 || steps > (std::int64_t{1} << 40)) throw ViewError(400, "steps must lie in 1..2^40");
                   next.running = true;
                   next.until = session_.State().snapshot->generation + steps;
               }
               session_.SetRun(next);
               SendJson(res, StateJson(session_.State(), false));
           }));
    s.Post("/api/cells", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               session_.SetCells(ParseEdits(body), Field<std::uint64_t>(body, "group", 0));
               SendJson(res, StateJson(session_.State(), false));
           }));
    s.Post("/api/rule", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               session_.ChangeRule(Field<std::string>(ParseBody(req), "name"));
               SendJson(res, StateJson(session_.State(), true));
           }));
    s.Post("/api/edge", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               Edge edge;
               try {
                   edge = ParseEdge(Field<std::string>(ParseBody(req), "edge"));
               } catch (const std::invalid_argument& e) {
                   throw ViewError(400, e.what());
               }
               session_.ChangeEdge(edge);
               SendJson(res, StateJson(session_.State(), true));
           }));
    s.Post("/api/soup", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               session_.Soup(Field<double>(body, "density"), Field<std::string>(body, "states"),
                             Field<std::uint64_t>(body, "seed", 1));
               SendJson(res, StateJson(session_.State(), true));
           }));
    // A file's bytes as they are; ?name= gives its name, whose extension chooses the format.
    s.Post("/api/pattern", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.has_param("name") ? req.get_param_value("name") : "pattern.rle";
               const std::string said = session_.LoadPattern(req.body, name);
               json out = StateJson(session_.State(), true);
               out["message"] = said;
               SendJson(res, out);
           }));
    s.Get("/api/pattern", Guarded([this](const httplib::Request&, httplib::Response& res) {
              const SavedPattern saved = session_.SavePattern();
              res.set_header("Content-Disposition", "attachment; filename=\"" + saved.fileName + "\"");
              res.set_content(saved.text, "application/x-rle");
          }));
    // Pastes a pattern's live cells with their top-left at ?x=&y=.
    s.Post("/api/paste", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.has_param("name") ? req.get_param_value("name") : "clipboard.rle";
               const PatternNotes notes = session_.Paste(req.body, name, IntParam(req, "x", -kMaxCoordinate, kMaxCoordinate),
                                                         IntParam(req, "y", -kMaxCoordinate, kMaxCoordinate));
               SendJson(res, StateJson(session_.State(), true));
               (void)notes;
           }));
    s.Get("/api/copy", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              res.set_content(session_.Copy(RectParams(req)), "text/plain");
          }));
    s.Post("/api/edit", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               RectEdit edit;
               edit.op = ParseEditOp(Field<std::string>(body, "op"));
               const auto rect = body.find("rect");
               if (rect == body.end() || !rect->is_object()) throw ViewError(400, "missing field rect");
               edit.rect = {Field<std::int64_t>(*rect, "x"), Field<std::int64_t>(*rect, "y"),
                            Field<std::int64_t>(*rect, "width"), Field<std::int64_t>(*rect, "height")};
               if (std::abs(edit.rect.x) > kMaxCoordinate || std::abs(edit.rect.y) > kMaxCoordinate) {
                   throw ViewError(400, "the selection lies out of range");
               }
               edit.density = Field<double>(body, "density", edit.density);
               edit.state = static_cast<int>(std::clamp<std::int64_t>(Field<std::int64_t>(body, "state", 1), -1, 256));
               edit.seed = Field<std::uint64_t>(body, "seed", edit.seed);
               const CellRect placed = session_.EditRect(edit);
               json out = StateJson(session_.State(), true);
               out["rect"] = RectJson(placed);
               SendJson(res, out);
           }));
    s.Post("/api/grid", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               const auto width = Field<std::int64_t>(body, "width");
               const auto height = Field<std::int64_t>(body, "height");
               if (width < 1 || height < 1 || width > (1 << 15) || height > (1 << 15)) {
                   throw ViewError(400, "the grid must be 1..32768 cells a side");
               }
               session_.Resize(static_cast<int>(width), static_cast<int>(height), Field<bool>(body, "empty", false));
               SendJson(res, StateJson(session_.State(), true));
           }));
    s.Post("/api/goto", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const auto generation = Field<std::int64_t>(ParseBody(req), "generation");
               if (generation < 0 || generation > (std::int64_t{1} << 50)) throw ViewError(400, "generation must lie in 0..2^50");
               session_.GoTo(generation);
               SendJson(res, StateJson(session_.State(), true));
           }));
    // Pictures of a view (the frame's parameters) with each pixel px times
    // larger: the shown generation as PNG, or the next `generations` as GIF.
    s.Get("/api/export.png", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              const ViewRect view = ViewParams(req);
              res.set_header("Content-Disposition", "attachment; filename=\"" + session_.State().rule + "-" +
                                                        std::to_string(session_.State().snapshot->generation) + ".png\"");
              res.set_content(session_.ExportPng(view, static_cast<int>(IntParam(req, "px", 1, 64))), "image/png");
          }));
    s.Get("/api/export.gif", Guarded([this](const httplib::Request& req, httplib::Response& res) {
              const ViewRect view = ViewParams(req);
              const std::string gif = session_.ExportGif(view, static_cast<int>(IntParam(req, "px", 1, 64)),
                                                         IntParam(req, "generations", 1, 1 << 20));
              res.set_header("Content-Disposition", "attachment; filename=\"" + session_.State().rule + ".gif\"");
              res.set_content(gif, "image/gif");
          }));
    s.Post("/api/identify/cancel", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.CancelIdentify();
               SendJson(res, json::object());
           }));
    s.Post("/api/undo", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Undo();
               SendJson(res, StateJson(session_.State(), true));
           }));
    s.Post("/api/redo", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Redo();
               SendJson(res, StateJson(session_.State(), true));
           }));
    s.Post("/api/reset", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Reset();
               SendJson(res, StateJson(session_.State(), true));
           }));
    s.Post("/api/back", Guarded([this](const httplib::Request&, httplib::Response& res) {
               session_.Back();
               SendJson(res, StateJson(session_.State(), true));
           }));
    s.Post("/api/identify", Guarded([this](const httplib::Request& req, httplib::Response& res) {
               const json body = ParseBody(req);
               IdentifyLimits limits;
               limits.generations = Field<std::int64_t>(body, "generations", limits.generations);
               limits.seconds = Field<double>(body, "seconds", limits.seconds);
               if (limits.generations < 1 || limits.generations > 10'000'000 || !(limits.seconds > 0) ||
                   limits.seconds > 60) {
                   throw ViewError(400, "identify runs 1..10,000,000 generations for at most 60 seconds");
               }
               SendJson(res, IdentityJson(session_.IdentifyShown(limits)));
           }));
}

}  // namespace grove
