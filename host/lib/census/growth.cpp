/*
 * Judges from a series of population readings whether and how a soup keeps growing.
 * LinearGrowthCode looks for steps that repeat exactly, GrowthClassCode fits a power to the later
 * half of the series, and HowItExplodes compares the last reading with those at half and a quarter
 * of its generation. Each works only on the series it is given and answers with an empty string or
 * None when it is too short. Md5Hex serves the first, turning the step sizes into a hash of fixed
 * length.
 */
#include "census/growth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace grove::census {

namespace {

using Readings = std::vector<std::int64_t>;

// The smallest lag below window at which diff repeats over the first window
// readings, or 0.
std::int64_t RepeatLag(const Readings& diff, std::int64_t window) {
    // The largest index read is 2 * window - 2, so diff must reach that far. Lags are tried
    // upwards, so a multiple of the true one is not returned.
    for (std::int64_t q = 1; q < window; ++q) {
        bool same = true;
        for (std::int64_t i = 0; i < window && same; ++i) {
            same = diff[static_cast<std::size_t>(i)] == diff[static_cast<std::size_t>(i + q)];
        }
        if (same) return q;
    }
    return 0;
}

Readings Differences(const Readings& pop, std::int64_t lag, std::int64_t count) {
    Readings diff(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        diff[static_cast<std::size_t>(i)] = pop[static_cast<std::size_t>(i + lag)] - pop[static_cast<std::size_t>(i)];
    }
    return diff;
}

// Least-squares slope of y against x.
double Slope(const std::vector<std::pair<double, double>>& points) {
    double mx = 0, my = 0;
    for (const auto& [x, y] : points) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double var = 0, cov = 0;
    for (const auto& [x, y] : points) {
        var += (x - mx) * (x - mx);
        cov += (x - mx) * (y - my);
    }
    return var > 0 ? cov / var : 0;
}

}  // namespace

std::string LinearGrowthCode(const Readings& mass, std::int64_t window) {
    // Three windows are needed because a lag of up to window - 1 is applied twice: to take 2 *
    // window differences, and then to compare these with themselves.
    if (window < 2 || static_cast<std::int64_t>(mass.size()) < 3 * window) return "";
    const Readings pop(mass.end() - 3 * window, mass.end());
    std::int64_t period = 0;
    Readings diff;
    // p is both the distance of the subtraction and that of the repetition. For 0, 1, 4, 5, 8, 9
    // and so on, p = 1 gives 1, 3, 1, 3, which does not repeat at 1; p = 2 gives 4, 4, 4, so the
    // period is 2.
    for (std::int64_t p = 1; p < window && period == 0; ++p) {
        diff = Differences(pop, p, 2 * window);
        bool same = true;
        for (std::int64_t i = 0; i < window && same; ++i) {
            same = diff[static_cast<std::size_t>(i)] == diff[static_cast<std::size_t>(i + p)];
        }
        if (same) period = p;
    }
    if (period == 0) return "";
    // The differences may repeat sooner than the period: in that series they are all 4, so this is
    // 1.
    const std::int64_t qeriod = RepeatLag(diff, window);
    if (qeriod == 0) return "";
    // Unsigned, so that the powers wrap rather than overflow.
    std::uint64_t moment0 = 0, moment1 = 0, moment2 = 0;
    // Sums the steps over one period, with their squares and cubes. Steps of 1 and 3 give 4, 10
    // and 28, so the code is yl2_1_4_ and the MD5 of "10#28".
    for (std::int64_t i = 0; i < period; ++i) {
        const auto d = static_cast<std::uint64_t>(pop[static_cast<std::size_t>(i + qeriod)] -
                                                  pop[static_cast<std::size_t>(i)]);
        moment0 += d;
        moment1 += d * d;
        moment2 += d * d * d;
    }
    // A mass that stands still passes the search too, with period 1 and steps of 0, and a
    // shrinking one sums below 0; neither gets a code.
    if (static_cast<std::int64_t>(moment0) <= 0) return "";
    const std::string hash = Md5Hex(std::to_string(static_cast<std::int64_t>(moment1)) + "#" +
                                    std::to_string(static_cast<std::int64_t>(moment2)));
    return "yl" + std::to_string(period) + "_" + std::to_string(qeriod) + "_" +
           std::to_string(static_cast<std::int64_t>(moment0)) + "_" + hash;
}

std::string GrowthClassCode(const Readings& mass) {
    const auto n = static_cast<std::int64_t>(mass.size());
    if (n < 64) return "";
    // The growth now, not the soup's whole history: the later half only.
    std::vector<std::pair<double, double>> points;
    constexpr int kPoints = 32;
    const double from = std::log(static_cast<double>(n / 2)), to = std::log(static_cast<double>(n - 1));
    for (int k = 0; k < kPoints; ++k) {
        // Points are evenly spaced on the log scale, so that the late generations do not crowd the
        // fit. Rounding in log and exp may overshoot, hence the clamp.
        const double t = std::exp(from + (to - from) * k / (kPoints - 1));
        const auto at = std::clamp<std::int64_t>(static_cast<std::int64_t>(t), 1, n - 1);
        // A mass of 0 has no logarithm, so it counts as 1.
        const auto m = std::max<std::int64_t>(mass[static_cast<std::size_t>(at)], 1);
        points.emplace_back(std::log(static_cast<double>(at)), std::log(static_cast<double>(m)));
    }
    // The running total grows as the generation to this power.
    const double power = 1 + Slope(points);
    // A steady mass has slope 0 and power 1, so no code; one growing as the generation has power
    // 2, zz_LINEAR; one growing as its square has 3, zz_QUADRATIC.
    if (power < 1.15) return "";
    if (power < 1.65) return "zz_REPLICATOR";
    if (power < 2.1) return "zz_LINEAR";
    if (power < 2.9) return "zz_EXPLOSIVE";
    return "zz_QUADRATIC";
}

Explosion HowItExplodes(const Readings& mass) {
    const auto age = static_cast<std::int64_t>(mass.size()) - 1;
    if (age < 64) return Explosion::None;
    const auto at = [&](std::int64_t t) { return static_cast<double>(mass[static_cast<std::size_t>(t)]); };
    const double start = std::max(at(0), 1.0);
    // Soups that settle in the end have been seen to pass eight times their
    // start on the way, doubling or so each time, so the bar for steady
    // growth is twice that; a burst needs less, but it must have been
    // growing before it (a soup of Life's k_test census jumped eightfold
    // from a low and settled).
    // Neither is judged below a thousand cells: a small start that makes
    // debris grows many times over and settles.
    if (at(age) < 1000) return Explosion::None;
    // A start of 500, then 200, 300 and 2400 cells at a quarter, half and full age, is just a
    // burst: 2400 = 8 * 300, 300 = 1.5 * 200 and 2400 >= 4 * 500.
    const bool burst = at(age) >= 8 * at(age / 2) && at(age / 2) >= 1.5 * at(age / 4) && at(age) >= 4 * start;
    // A start of 100, then 500, 1000 and 2000, is no burst but steady: both doublings pass 1.9 and
    // 2000 >= 1600.
    const bool steady = at(age) >= 1.9 * at(age / 2) && at(age / 2) >= 1.9 * at(age / 4) && at(age) >= 16 * start;
    return burst ? Explosion::Burst : steady ? Explosion::Steady : Explosion::None;
}

std::string Md5Hex(const std::string& text) {
    static const std::array<std::uint32_t, 64> kSines = [] {
        std::array<std::uint32_t, 64> k{};
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
        }
        return k;
    }();
    static constexpr std::array<int, 16> kShifts{7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
    std::string message = text;
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56) message += '\0';
    // Counts the bits of text, not of the padded message. These 8 bytes complete a 64-byte chunk:
    // 5 bytes of text need the marker and 50 zeroes to reach 56, while a text of 56 bytes spills
    // into a second chunk.
    const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    for (int i = 0; i < 8; ++i) message += static_cast<char>((bits >> (8 * i)) & 0xff);
    std::array<std::uint32_t, 4> h{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::array<std::uint32_t, 16> m{};
        for (std::size_t w = 0; w < 16; ++w) {
            for (std::size_t b = 0; b < 4; ++b) {
                // Goes through unsigned char, since a negative char would spread ones over the
                // higher bytes of the word.
                m[w] |= static_cast<std::uint32_t>(static_cast<unsigned char>(message[chunk + 4 * w + b])) << (8 * b);
            }
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (std::size_t i = 0; i < 64; ++i) {
            std::uint32_t f = 0;
            std::size_t g = 0;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            f += a + kSines[i] + m[g];
            a = d;
            d = c;
            c = b;
            const int s = kShifts[(i / 16) * 4 + i % 4];
            // Rotates left. The shifts run from 4 to 23, so 32 - s stays below 32, where a shift
            // would be undefined.
            b += (f << s) | (f >> (32 - s));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string hex;
    for (const std::uint32_t word : h) {
        for (int byte = 0; byte < 4; ++byte) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>((word >> (8 * byte)) & 0xff));
            hex += digits;
        }
    }
    return hex;
}

}  // namespace grove::census
