#include "census/report.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "census/soups.h"
#include "image/image.h"

namespace grove::census {

namespace {

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string Displacement(const FoundObject& o) {
    if (o.cls != ObjectClass::Spaceship) return "-";
    return "(" + std::to_string(o.dx) + "," + std::to_string(o.dy) + ")";
}

std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Seeds are any text: quoted where they hold a comma, quote or line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string Base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                                  static_cast<unsigned char>(bytes[i + 2]));
        for (int k = 3; k >= 0; --k) out += table[v >> (6 * k) & 63];
    }
    if (i + 1 == bytes.size()) {
        const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// The phases as one animated GIF, each in the frame of all of them, with a
// border of one cell; as bytes.
std::string GifBytes(const std::vector<Cells>& phases, int maxPixels, const Palette& palette) {
    Box box;
    for (const Cells& p : phases) box.Add(BoxOf(p));
    if (box.Empty()) box.Add(0, 0);
    const int width = static_cast<int>(box.Width()) + 2, height = static_cast<int>(box.Height()) + 2;
    const int scale = std::clamp(maxPixels / std::max(width, height), 1, 12);
    static std::atomic<int> serial{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("grove-census-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".gif");
    {
        AtomicFile file(path.string());
        GifWriter gif(file, width, height, scale, 30, palette);
        for (const Cells& p : phases) {
            Grid grid(width, height);
            for (const Cell& c : p) grid.at(static_cast<int>(c.x - box.x0 + 1), static_cast<int>(c.y - box.y0 + 1)) = c.state;
            gif.AddFrame(grid);
        }
        gif.Finish();
        file.Commit();
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

std::string Picture(const std::vector<Cells>& phases, int maxPixels, const Palette& palette) {
    return "<img alt=\"\" src=\"data:image/gif;base64," + Base64(GifBytes(phases, maxPixels, palette)) + "\">";
}

}  // namespace

std::vector<Cells> PhasesOf(const RuleRef& rule, const std::string& code, std::int64_t maxPhases) {
    const Cells start = DecodeCode(code);
    std::int64_t period = 1;
    if (code[1] != 's') period = std::stoll(code.substr(2, code.find('_') - 2));
    Lab lab(rule);
    std::vector<Cells> phases = lab.Run(start, 0, std::min(period, maxPhases) - 1, 1 << 20);
    return phases;
}

std::string FormatTable(const std::string& rule, const CensusResult& result, std::size_t top) {
    const Tallies& t = result.tallies;
    const std::int64_t objects = t.Objects();
    std::ostringstream out;
    const auto soups = t.Soups();
    out << "census of " << rule << ": " << soups << " soups in " << Fixed(result.seconds, 2) << " s ("
        << Fixed(result.seconds > 0 ? static_cast<double>(soups) / result.seconds : 0.0, 1) << " soups/s), "
        << t.settled << " settled, " << t.unsettled.size() << " unsettled, " << objects << " objects of "
        << t.objects.size() << " kinds\n\n";
    std::size_t width = 4;
    const auto sorted = t.Sorted();
    for (const auto* o : sorted) width = std::max(width, std::min<std::size_t>(o->object.code.size(), 60));
    char line[512];
    std::snprintf(line, sizeof line, "%-*s  %-10s  %6s  %8s  %10s  %10s  %7s\n", static_cast<int>(width), "code",
                  "class", "period", "moves", "population", "count", "share");
    out << line;
    std::size_t shown = 0;
    for (const auto* o : sorted) {
        if (top > 0 && shown++ >= top) {
            out << "... " << sorted.size() - top << " more kinds (see --out, --csv or --html)\n";
            break;
        }
        std::snprintf(line, sizeof line, "%-*s  %-10s  %6lld  %8s  %10lld  %10lld  %6s%%\n", static_cast<int>(width),
                      o->object.code.c_str(), ClassName(o->object.cls), static_cast<long long>(o->object.period),
                      Displacement(o->object).c_str(), static_cast<long long>(o->object.population),
                      static_cast<long long>(o->count),
                      Fixed(objects > 0 ? 100.0 * static_cast<double>(o->count) / static_cast<double>(objects) : 0.0, 3)
                          .c_str());
        out << line;
    }
    if (!t.unsettled.empty()) {
        out << "\nunsettled soups (seed/soup: behaviour):\n";
        std::size_t n = 0;
        for (const auto& u : t.unsettled) {
            if (++n > 20) {
                out << "  ... " << t.unsettled.size() - 20 << " more\n";
                break;
            }
            out << "  " << u.seed << "/" << u.soup << ": " << u.behaviour << " after " << u.generations
                << " generations\n";
        }
    }
    return out.str();
}

std::string FormatCsv(const CensusResult& result) {
    const std::int64_t objects = result.tallies.Objects();
    std::string out = "code,class,period,dx,dy,population,count,share,example_seed,example_soup\n";
    for (const auto* o : result.tallies.Sorted()) {
        out += o->object.code + "," + ClassName(o->object.cls) + "," + std::to_string(o->object.period) + "," +
               std::to_string(o->object.dx) + "," + std::to_string(o->object.dy) + "," +
               std::to_string(o->object.population) + "," + std::to_string(o->count) + "," +
               Fixed(objects > 0 ? static_cast<double>(o->count) / static_cast<double>(objects) : 0.0, 8) + "," +
               CsvField(o->exampleSeed) + "," + std::to_string(o->exampleSoup) + "\n";
    }
    return out;
}

std::string FormatHtml(const RuleRef& rule, const CensusOptions& options, const CensusResult& result,
                       const Palette& palette) {
    const Tallies& t = result.tallies;
    const std::int64_t objects = t.Objects();
    std::ostringstream out;
    out << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>census of "
        << Escape(options.rule) << "</title>\n<style>\n"
        << "body{font-family:sans-serif;background:#15171c;color:#e6e6e6;margin:2em}"
        << "table{border-collapse:collapse}td,th{padding:4px 10px;border-bottom:1px solid #333;text-align:left;"
        << "vertical-align:middle}td.n{text-align:right}code{font-size:90%;word-break:break-all}"
        << "img{image-rendering:pixelated;border:1px solid #444}\n</style></head><body>\n";
    out << "<h1>Census of " << Escape(options.rule) << "</h1>\n<p>" << t.Soups() << " soups of "
        << options.soup.width << "x" << options.soup.height << " (" << Escape(options.soup.symmetry.name)
        << "), density " << options.soup.density << ", seed " << Escape(options.seed) << "; " << t.settled << " settled, "
        << t.unsettled.size() << " unsettled; " << objects << " objects of " << t.objects.size() << " kinds; "
        << Fixed(result.seconds, 2) << " s.</p>\n";
    out << "<table><tr><th>object</th><th>code</th><th>class</th><th>period</th><th>moves</th>"
        << "<th>population</th><th>count</th><th>share</th><th>first soup</th></tr>\n";
    for (const auto* o : t.Sorted()) {
        std::string picture;
        try {
            picture = Picture(PhasesOf(rule, o->object.code, 64), 96, palette);
        } catch (const std::exception&) {
            picture = "?";
        }
        out << "<tr><td>" << picture << "</td><td><code>" << Escape(o->object.code) << "</code></td><td>"
            << ClassName(o->object.cls) << "</td><td class=n>" << o->object.period << "</td><td>"
            << Displacement(o->object) << "</td><td class=n>" << o->object.population << "</td><td class=n>"
            << o->count << "</td><td class=n>"
            << Fixed(objects > 0 ? 100.0 * static_cast<double>(o->count) / static_cast<double>(objects) : 0.0, 3)
            << "%</td><td>" << Escape(o->exampleSeed) << "/" << o->exampleSoup << "</td></tr>\n";
    }
    out << "</table>\n";
    if (!t.unsettled.empty()) {
        out << "<h2>Soups that did not settle</h2>\n<p>Replay one with the census's options and <code>--seed</code>; "
               "each picture is the soup at its start.</p>\n<table><tr><th>soup</th><th>seed/index</th>"
               "<th>behaviour</th><th>generations</th></tr>\n";
        std::size_t n = 0;
        for (const auto& u : t.unsettled) {
            if (++n > 100) break;
            const Grid soup = MakeCensusSoup(options.soup, u.seed, u.soup);
            out << "<tr><td>" << Picture({FromGrid(soup)}, 96, palette) << "</td><td>" << Escape(u.seed) << "/" << u.soup
                << "</td><td>" << Escape(u.behaviour) << "</td><td class=n>" << u.generations << "</td></tr>\n";
        }
        out << "</table>\n";
    }
    out << "</body></html>\n";
    return out.str();
}

}  // namespace grove::census
