/*
 * Turns census tallies into text in four forms: a plain table, CSV, an HTML page and one-line
 * notes on rare finds. The three formatters read a finished CensusResult and take its kinds in the
 * order of Tallies::Sorted(). Only the HTML page simulates again: it runs each object from its
 * code with PhasesOf, draws the phases through a temporary GIF and embeds the bytes as base64.
 * RebuildCommand serves both the page and RareFinds, so a soup gets the same command in each.
 * RareFinds alone carries results from call to call, which lets a running census hand it growing
 * tallies repeatedly.
 */
#include "census/report.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "census/names.h"
#include "census/soups.h"
#include "formats/rle.h"
#include "run/soup.h"
#include "image/image.h"

namespace grove::census {

namespace {

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// Spaceships alone show a displacement, as in (1,-1) for dx 1 and dy -1; the other classes get a
// dash.
std::string Displacement(const FoundObject& o) {
    if (o.cls != ObjectClass::Spaceship) return "-";
    return "(" + std::to_string(o.dx) + "," + std::to_string(o.dy) + ")";
}

// Works for element text and for attributes in double quotes. Single quotes pass unchanged, so an
// attribute filled from here must not be delimited by them.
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
    // A quote inside the field is doubled, so a"b comes out as "a""b".
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Three bytes become four characters of six bits each, with = filling up a short last group. The
// casts to unsigned char matter: where char is signed, a byte of 128 or more would otherwise
// spread its sign over the bits of its neighbours.
std::string Base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs of fewer than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                                  static_cast<unsigned char>(bytes[i + 2]));
        for (int k = 3; k >= 0; --k) out += table[v >> (6 * k) & 63];
    }
    // One byte left gives two characters and two pads. For "M" (77), 77 >> 2 is 19, T, and the low
    // two bits 01 followed by four zeros make 16, Q: "TQ==".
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
    // One box over all phases keeps the frame still while the object changes or travels inside it.
    for (const Cells& p : phases) box.Add(BoxOf(p));
    // With no live cell in any phase, the frame is drawn around the single cell (0,0).
    if (box.Empty()) box.Add(0, 0);
    // The 2 is the border, one cell on either side; it pairs with the + 1 where cells are placed,
    // which puts a cell at box.x0 in column 1.
    const int width = static_cast<int>(box.Width()) + 2, height = static_cast<int>(box.Height()) + 2;
    // Whole pixels per cell, from 1 to 12. With maxPixels 96, a longer side of 20 cells gives 4
    // and one of 4 cells gives 24, cut to 12. Past 96 cells the division gives 0, raised to 1, so
    // the picture then exceeds maxPixels.
    const int scale = std::clamp(maxPixels / std::max(width, height), 1, 12);
    // Process id and serial together keep temporary names apart, between processes and between
    // threads of this one, since the counter is atomic.
    static std::atomic<int> serial{0};
    const auto path = std::filesystem::temp_directory_path() /
                      ("grove-census-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".gif");
    {
        // The inner scope ends the writer and the file before the path is read back. Finish comes
        // before Commit so that the committed file holds the complete GIF.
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
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function.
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
    // The period is the digits between the second character and the underscore: in a code starting
    // xp3_, the underscore is at 3, so substr(2, 1) gives 3. With s as second character, the
    // period stays 1. Digits that do not parse make std::stoll throw, which FormatHtml catches for
    // the object concerned.
    if (code[1] != 's') period = std::stoll(code.substr(2, code.find('_') - 2));
    Lab lab(rule);
    // The start is itself a phase, so a period of 3 needs only two generations. The last argument
    // caps the population of the run, which can end it with fewer phases than asked for.
    std::vector<Cells> phases = lab.Run(start, 0, std::min(period, maxPhases) - 1, 1 << 20);
    return phases;
}

std::string FormatTable(const std::string& rule, const CensusResult& result, std::size_t top, bool lifeNames) {
    const Tallies& t = result.tallies;
    const std::int64_t objects = t.Objects();
    std::ostringstream out;
    const auto soups = t.Soups();
    // A result with no elapsed time reports 0.0 soups/s instead of dividing by zero.
    out << "census of " << rule << ": " << soups << " soups in " << Fixed(result.seconds, 2) << " s ("
        << Fixed(result.seconds > 0 ? static_cast<double>(soups) / result.seconds : 0.0, 1) << " soups/s), "
        << t.settled << " settled, " << t.unsettled.size() << " unsettled, " << objects << " objects of "
        << t.objects.size() << " kinds\n\n";
    // Starts at the length of the heading "code". Every kind is measured, also those that top
    // hides; codes over 60 characters stretch the column no further and push the rest of their own
    // row to the right.
    std::size_t width = 4;
    const auto sorted = t.Sorted();
    for (const auto* o : sorted) width = std::max(width, std::min<std::size_t>(o->object.code.size(), 60));
    char line[512];
    std::snprintf(line, sizeof line, "%-*s  %-10s  %6s  %8s  %10s  %10s  %7s%s\n", static_cast<int>(width), "code",
                  "class", "period", "moves", "population", "count", "share", lifeNames ? "  name" : "");
    out << line;
    std::size_t shown = 0;
    for (const auto* o : sorted) {
        // With top 2 and five kinds, two rows are printed and the third pass writes "... 3 more
        // kinds". Reaching this branch means there are more than top kinds, so the subtraction
        // cannot wrap.
        if (top > 0 && shown++ >= top) {
            out << "... " << sorted.size() - top << " more kinds (see --out, --csv or --html)\n";
            break;
        }
        const std::string name = lifeNames ? LifeObjectName(o->object.code) : std::string();
        // The share takes six columns plus its percent sign, matching the seven of its heading.
        // The gap before a name is printed only when there is one, so nameless rows end without
        // blanks.
        std::snprintf(line, sizeof line, "%-*s  %-10s  %6lld  %8s  %10lld  %10lld  %6s%%%s%s\n", static_cast<int>(width),
                      o->object.code.c_str(), ClassName(o->object.cls), static_cast<long long>(o->object.period),
                      Displacement(o->object).c_str(), static_cast<long long>(o->object.population),
                      static_cast<long long>(o->count),
                      Fixed(objects > 0 ? 100.0 * static_cast<double>(o->count) / static_cast<double>(objects) : 0.0, 3)
                          .c_str(),
                      name.empty() ? "" : "  ", name.c_str());
        out << line;
    }
    if (!t.unsettled.empty()) {
        out << "\nunsettled soups (seed/soup: behaviour):\n";
        std::size_t n = 0;
        for (const auto& u : t.unsettled) {
            // The 21st soup triggers the summary: of 23, twenty are listed and "... 3 more"
            // follows.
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

// Writes every kind, with no limit like the table's top. The share is a fraction to eight places,
// not a percentage: 1 of 3 objects gives 0.33333333. Unsettled soups do not appear.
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

namespace {

// One word a shell keeps as it is, or the text in single quotes.
std::string ShellWord(const std::string& text) {
    // Empty text is not plain: it must become '' or the shell would drop the argument. The cast is
    // needed because std::isalnum is undefined for negative char values.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("_./:+-=,@%").find(c) != std::string_view::npos;
    });
    if (plain) return text;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and
    // opens it again: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Sorting compares the rows' data- attributes, not the cell text, so each th data-key needs an
// attribute of that name on every row. The first click on a heading sorts downwards and later ones
// alternate. Appending an existing row moves it, which keeps its buttons and their listeners.
const char* kSortScript =
    "<script>\n"
    "for (const table of document.querySelectorAll('table.sortable')) {\n"
    "  table.querySelectorAll('th[data-key]').forEach((th) => th.addEventListener('click', () => {\n"
    "    const key = th.dataset.key, numeric = th.dataset.numeric === '1';\n"
    "    const down = th.dataset.down !== '1';\n"
    "    th.dataset.down = down ? '1' : '0';\n"
    "    const rows = [...table.tBodies[0].rows];\n"
    "    rows.sort((a, b) => {\n"
    "      const x = a.dataset[key], y = b.dataset[key];\n"
    "      const c = numeric ? Number(x) - Number(y) : x.localeCompare(y);\n"
    "      return down ? -c : c;\n"
    "    });\n"
    "    for (const r of rows) table.tBodies[0].appendChild(r);\n"
    "  }));\n"
    "}\n"
    "for (const b of document.querySelectorAll('button.copy')) {\n"
    "  b.addEventListener('click', () => navigator.clipboard.writeText(\n"
    "    document.getElementById(b.dataset.of).textContent).then(() => { b.textContent = 'copied'; }));\n"
    "}\n"
    "</script>\n";

std::string CapsText(const CensusOptions& o) {
    std::string text = std::to_string(o.limits.maxGenerations) + " generations, periods up to " +
                       std::to_string(o.limits.maxPeriod) + ", " + std::to_string(o.limits.maxPopulation) +
                       " cells";
    return text;
}

// The result is markup, with i elements, so it goes into the page without Escape. Legacy is tested
// first and wins over whatever DigestLayout would say.
std::string SoupOrigin(const SoupOptions& soup) {
    if (soup.generator == SoupGenerator::Legacy) return "Soups from the generator of older grove (a numeric seed)";
    if (DigestLayout(soup)) return "Soup <i>i</i> is the SHA-256 digest of the seed followed by <i>i</i>, bit for bit";
    return "Soup <i>i</i> is drawn from a generator keyed by the SHA-256 digest of the seed followed by <i>i</i>";
}

// The caller's id must be unique in the page: each command gets an id made from it, such as o3-s1,
// and its copy button finds the text by that. Escape is applied to the finished command, and the
// browser undoes it before copying.
std::string SampleList(const CensusOptions& options, const std::vector<std::pair<std::string, std::uint64_t>>& samples,
                       const std::string& id) {
    std::string out = "<details><summary>" + std::to_string(samples.size()) +
                      (samples.size() == 1 ? " soup" : " soups") + "</summary><ol>";
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::string cid = id + "-s" + std::to_string(i);
        out += "<li><code id=\"" + cid + "\">" + Escape(RebuildCommand(options, samples[i].first, samples[i].second)) +
               "</code> <button class=copy data-of=\"" + cid + "\">copy</button></li>";
    }
    return out + "</ol></details>";
}

}  // namespace

RareFinds::RareFinds(CensusOptions options, const Tallies& start, bool lifeNames)
    : options_(std::move(options)), lifeNames_(lifeNames) {
    // What was found earlier counts as seen but not towards notes_, so a resumed census has the
    // full kMostNotes available again.
    for (const auto& [code, t] : start.objects) seen_.insert(code);
    for (const auto& u : start.unsettled) unsettledSeen_.insert({u.seed, u.soup});
}

std::vector<std::string> RareFinds::Fresh(const Tallies& tallies) {
    std::vector<std::string> notes;
    // Counts over all calls, not per call. The 50th note is followed by the closing line, giving
    // at most 51 lines; later finds still raise the count but add nothing.
    const auto note = [&](std::string line) {
        if (notes_ < kMostNotes) notes.push_back(std::move(line));
        if (++notes_ == kMostNotes) notes.push_back("(more rare finds are in the census's report)");
    };
    for (const auto& [code, t] : tallies.objects) {
        // Every new code is recorded before it is judged, so common objects too are looked at only
        // once.
        if (!seen_.insert(code).second) continue;
        const FoundObject& o = t.object;
        const bool rare = (o.cls == ObjectClass::Oscillator && o.period >= 3) || o.cls == ObjectClass::Spaceship;
        // Without lifeNames the name stays empty, and every object of a rare class is then called
        // out.
        const std::string name = lifeNames_ ? LifeObjectName(code) : std::string();
        if (!rare || !name.empty()) continue;
        note("rare " + std::string(ClassName(o.cls)) + ": " + code + " in soup " + std::to_string(t.exampleSoup) +
             ": " + RebuildCommand(options_, t.exampleSeed, t.exampleSoup));
    }
    for (const auto& u : tallies.unsettled) {
        if (!unsettledSeen_.insert({u.seed, u.soup}).second) continue;
        note(u.behaviour + " in soup " + std::to_string(u.soup) + ": " + RebuildCommand(options_, u.seed, u.soup));
    }
    return notes;
}

// The seed comes from the argument, not from o.seed. Options at C1, 16x16 and density 0.5 are left
// out, so these values must agree with the defaults of grove run, or the command would build
// another soup.
std::string RebuildCommand(const CensusOptions& o, const std::string& seed, std::uint64_t index) {
    std::string command = "grove run " + ShellWord(o.rule) + " --soup-seed " + ShellWord(seed) + " --soup-index " +
                          std::to_string(index);
    if (o.soup.symmetry.name != "C1") command += " --symmetry " + ShellWord(o.soup.symmetry.name);
    if (o.soup.width != 16 || o.soup.height != 16) {
        command += " --soup-size " + std::to_string(o.soup.width) + "x" + std::to_string(o.soup.height);
    }
    if (o.soup.density != 0.5) {
        std::ostringstream d;
        // Seventeen significant digits bring back exactly the same double: 0.3 is written as
        // 0.29999999999999999. Fewer could shift the density and change the soup.
        d.precision(17);
        d << o.soup.density;
        command += " --density " + d.str();
    }
    command += " --states " + FormatStateSet(o.soup.states);
    if (o.soup.generator == SoupGenerator::Legacy) command += " --soup-generator legacy";
    return command;
}

std::string FormatHtml(const RuleRef& rule, const CensusOptions& options, const CensusResult& result,
                       const Palette& palette) {
    const Tallies& t = result.tallies;
    const std::int64_t objects = t.Objects();
    const bool life = IsLifeOnZerosAndOnes(rule);
    // Life gets its standard rulestring in the RLE header, whatever name the census used for the
    // rule.
    const std::string ruleLine = life ? "B3/S23" : options.rule;
    std::ostringstream out;
    out << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>census of "
        << Escape(options.rule) << "</title>\n<style>\n"
        << "body{font-family:sans-serif;background:#15171c;color:#e6e6e6;margin:2em}"
        << "table{border-collapse:collapse}td,th{padding:4px 10px;border-bottom:1px solid #333;text-align:left;"
        << "vertical-align:middle}td.n{text-align:right}code{font-size:90%;word-break:break-all}"
        << "th[data-key]{cursor:pointer;text-decoration:underline dotted}pre{margin:0;font-size:80%}"
        << "a{color:#8cf}button{font-size:80%}"
        << "img{image-rendering:pixelated;border:1px solid #444}\n</style></head><body>\n";
    out << "<h1>Census of " << Escape(options.rule) << "</h1>\n<p>" << t.Soups() << " soups of "
        << options.soup.width << "x" << options.soup.height << " (" << Escape(options.soup.symmetry.name)
        << "), density " << options.soup.density << ", seed <code>" << Escape(options.seed) << "</code>; "
        << t.settled << " settled, " << t.unsettled.size() << " unsettled; " << objects << " objects of "
        << t.objects.size() << " kinds; " << Fixed(result.seconds, 2) << " s.</p>\n<p>Caps: " << Escape(CapsText(options))
        << ". " << SoupOrigin(options.soup) << "; each command below rebuilds one.</p>\n";
    out << "<h2>Objects</h2>\n<p>Click a heading to sort.</p>\n<table class=sortable><thead><tr><th>object</th>"
        << "<th data-key=name>name</th><th data-key=code>code</th><th data-key=cls>class</th>"
        << "<th data-key=period data-numeric=1>period</th><th>moves</th>"
        << "<th data-key=population data-numeric=1>population</th><th data-key=count data-numeric=1>count</th>"
        << "<th>share</th><th>RLE</th><th>soups</th></tr></thead><tbody>\n";
    std::size_t row = 0;
    for (const auto* o : t.Sorted()) {
        const std::string id = "o" + std::to_string(row++);
        std::string picture, rle;
        std::size_t phases = 0;
        // An object that cannot be decoded, run or drawn keeps its row with a question mark as
        // picture, so one failure does not cost the whole page.
        try {
            // At most 64 phases are drawn, so for longer periods the phase count under the picture
            // is below the period column.
            const std::vector<Cells> all = PhasesOf(rule, o->object.code, 64);
            phases = all.size();
            picture = Picture(all, 96, palette);
            rle = all.empty() ? std::string() : FormatRle(ToGrid(all.front()), ruleLine);
        } catch (const std::exception&) {
            picture = "?";
        }
        const std::string name = life ? LifeObjectName(o->object.code) : std::string();
        // The conditional makes a temporary vector, a copy when samples exist, and the reference
        // keeps it alive for the rest of this pass. Without samples, the example soup stands in.
        const auto& samples = o->samples.empty() ? std::vector<std::pair<std::string, std::uint64_t>>{{o->exampleSeed, o->exampleSoup}}
                                                 : o->samples;
        // The row's id is the object's code, so the link in the code cell leads to this row. The
        // data- names here must match the data-key values of the headings above.
        out << "<tr id=\"" << Escape(o->object.code) << "\" data-name=\"" << Escape(name) << "\" data-code=\""
            << Escape(o->object.code) << "\" data-cls=\"" << ClassName(o->object.cls) << "\" data-period=\""
            << o->object.period << "\" data-population=\"" << o->object.population << "\" data-count=\"" << o->count
            << "\"><td>" << picture << "<br>" << phases << (phases == 1 ? " phase" : " phases") << "</td><td>"
            << Escape(name) << "</td><td><a href=\"#" << Escape(o->object.code) << "\"><code>" << Escape(o->object.code)
            << "</code></a></td><td>" << ClassName(o->object.cls) << "</td><td class=n>" << o->object.period
            << "</td><td>" << Displacement(o->object) << "</td><td class=n>" << o->object.population
            << "</td><td class=n>" << o->count << "</td><td class=n>"
            << Fixed(objects > 0 ? 100.0 * static_cast<double>(o->count) / static_cast<double>(objects) : 0.0, 3)
            << "%</td><td><details><summary>RLE</summary><pre id=\"" << id << "-rle\">" << Escape(rle)
            << "</pre></details><button class=copy data-of=\"" << id << "-rle\">copy RLE</button></td><td>"
            << SampleList(options, samples, id) << "</td></tr>\n";
    }
    out << "</tbody></table>\n";
    if (!t.unsettled.empty()) {
        out << "<h2>Soups that did not settle</h2>\n<p>Each picture is the soup at its start; the command "
               "rebuilds it.</p>\n<table class=sortable><thead><tr><th>soup</th><th data-key=behaviour>"
               "behaviour</th><th data-key=generations data-numeric=1>generations</th><th>command</th></tr></thead>"
               "<tbody>\n";
        std::size_t n = 0;
        for (const auto& u : t.unsettled) {
            if (++n > 100) break;
            // The cells are made again from seed and index, so options.soup must be the settings
            // the census ran with, or the picture shows another soup.
            const Grid soup = MakeCensusSoup(options.soup, u.seed, u.soup);
            const std::string cid = "u" + std::to_string(n);
            out << "<tr data-behaviour=\"" << Escape(u.behaviour) << "\" data-generations=\"" << u.generations
                << "\"><td>" << Picture({FromGrid(soup)}, 96, palette) << "</td><td>" << Escape(u.behaviour)
                << "</td><td class=n>" << u.generations << "</td><td><code id=\"" << cid << "\">"
                << Escape(RebuildCommand(options, u.seed, u.soup)) << "</code> <button class=copy data-of=\"" << cid
                << "\">copy</button></td></tr>\n";
        }
        out << "</tbody></table>\n";
        if (t.unsettled.size() > 100) out << "<p>... and " << t.unsettled.size() - 100 << " more (in the census file).</p>\n";
    }
    // The script comes last because it looks up tables and buttons as soon as it runs.
    out << kSortScript << "</body></html>\n";
    return out.str();
}

}  // namespace grove::census
