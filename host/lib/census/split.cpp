#include "census/split.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace grove::census {

namespace {

// Partitions of a group tried before it is kept whole: as many as a group of
// islands in a soup has reason to need.
constexpr std::int64_t kMaxPartitions = 100000;
// More parts than this are never needed by a pattern of touching islands in
// a rule of the 3x3 neighbourhood (a map needs at most seven colours).
constexpr int kMaxParts = 7;

using PhaseIndex = std::unordered_map<Position, int, PositionHash>;

Cells Union(const std::vector<const Cells*>& parts) {
    Cells out;
    for (const Cells* part : parts) out.insert(out.end(), part->begin(), part->end());
    std::sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) {
        return RowMajor(a, b) || (a.x == b.x && a.y == b.y && a.state < b.state);
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The run comes back to its first phase (moved or not) at its end.
bool Periodic(const std::vector<Cells>& run) {
    if (run.size() < 2 || run.front().empty() || run.front().size() != run.back().size()) return false;
    const std::int64_t dx = run.back().front().x - run.front().front().x;
    const std::int64_t dy = run.back().front().y - run.front().front().y;
    return EqualShifted(run.back(), run.front(), dx, dy);
}

// The runs of the parts, each periodic, put together, are run in every
// phase.
bool Faithful(const std::vector<std::vector<Cells>>& parts, const std::vector<Cells>& run) {
    for (const auto& part : parts) {
        if (part.size() != run.size() || !Periodic(part)) return false;
    }
    std::vector<const Cells*> phase(parts.size());
    for (std::size_t t = 0; t < run.size(); ++t) {
        for (std::size_t p = 0; p < parts.size(); ++p) phase[p] = &parts[p][t];
        if (Union(phase) != run[t]) return false;
    }
    return true;
}

class Splitter {
public:
    Splitter(const std::vector<Cells>& phases, std::int64_t generation, const RunAloneFn& runAlone, SplitMemo* memo)
        : phases_(phases),
          period_(static_cast<std::int64_t>(phases.size()) - 1),
          generation_(generation),
          runAlone_(runAlone),
          memo_(memo) {
        cap_ = 8 * (static_cast<std::int64_t>(phases.front().size()) + 64);
        index_.resize(phases.size());
        for (std::size_t t = 0; t < phases.size(); ++t) {
            for (std::size_t i = 0; i < phases[t].size(); ++i) {
                index_[t].emplace(Position{phases[t][i].x, phases[t][i].y}, static_cast<int>(i));
            }
        }
    }

    std::vector<std::vector<Cells>> Parts() {
        FindIslands();
        std::vector<std::vector<int>> groups = JoinWhatInteracts();
        std::vector<std::vector<Cells>> parts;
        for (const auto& group : groups) {
            for (const auto& block : Partition(group)) parts.push_back(Run(CellsOf(block)));
        }
        return parts;
    }

private:
    // Islands of the first phase's cells: for a pattern in place, cells that
    // touch in any phase; for a moving one, in the first.
    void FindIslands() {
        const bool moving = phases_.front() != phases_.back();
        std::vector<Position> positions;
        PhaseIndex seen;
        const std::int64_t span = moving ? 1 : period_;
        for (std::int64_t t = 0; t < std::max<std::int64_t>(span, 1); ++t) {
            for (const Cell& c : phases_[static_cast<std::size_t>(t)]) {
                if (seen.emplace(Position{c.x, c.y}, static_cast<int>(positions.size())).second) {
                    positions.emplace_back(c.x, c.y);
                }
            }
        }
        int count = 0;
        const std::vector<int> label = GroupsWithinReach(positions, 1, count);
        islands_.assign(static_cast<std::size_t>(count), {});
        // Phase-0 cells come first among the positions, row-major, so islands
        // are numbered by their first cell whatever the pattern's place.
        for (const Cell& c : phases_.front()) {
            islands_[static_cast<std::size_t>(label[static_cast<std::size_t>(seen.at({c.x, c.y}))])].push_back(c);
        }
        islands_.erase(std::remove_if(islands_.begin(), islands_.end(), [](const Cells& i) { return i.empty(); }),
                       islands_.end());
    }

    Cells CellsOf(const std::vector<int>& block) const {
        std::vector<const Cells*> parts;
        for (int i : block) parts.push_back(&islands_[static_cast<std::size_t>(i)]);
        return Union(parts);
    }

    std::vector<Cells> Run(const Cells& cells) const { return runAlone_(cells, generation_, period_, cap_); }

    // Joins islands until every group, run alone, makes exactly its share of
    // the whole: where a group alone makes a cell the whole does not have,
    // it is joined with every group that lay around that cell a generation
    // before; where no group makes a cell of the whole, the groups around
    // it are joined.
    std::vector<std::vector<int>> JoinWhatInteracts() {
        UnionFind sets(islands_.size());
        while (true) {
            std::map<int, std::vector<int>> groups;
            for (std::size_t i = 0; i < islands_.size(); ++i) groups[sets.Find(static_cast<int>(i))].push_back(static_cast<int>(i));
            if (groups.size() <= 1) return Values(groups);
            std::map<int, std::vector<Cells>> runs;
            std::map<int, Box> boxes;
            for (const auto& [root, block] : groups) {
                const Cells cells = CellsOf(block);
                boxes[root] = BoxOf(cells);
                runs[root] = Run(cells);
            }
            const std::vector<std::set<int>> joins = FirstMisfits(runs, boxes);
            if (joins.empty()) return Values(groups);
            for (const auto& join : joins) {
                for (int g : join) sets.Join(g, *join.begin());
            }
        }
    }

    static std::vector<std::vector<int>> Values(const std::map<int, std::vector<int>>& groups) {
        std::vector<std::vector<int>> out;
        for (const auto& [root, block] : groups) out.push_back(block);
        return out;
    }

    // At the first generation where the groups' runs are not the whole, the
    // sets of groups to join; none when they are the whole throughout.
    std::vector<std::set<int>> FirstMisfits(const std::map<int, std::vector<Cells>>& runs,
                                            const std::map<int, Box>& boxes) const {
        std::vector<std::vector<int>> before;
        for (std::size_t t = 0; t < phases_.size(); ++t) {
            std::vector<std::vector<int>> owners(phases_[t].size());
            std::vector<std::set<int>> joins;
            for (const auto& [root, run] : runs) {
                if (run.size() <= t) {
                    // It grew past the cap or failed alone: it needs others.
                    joins.push_back(WithNearest({root}, boxes.at(root), boxes));
                    continue;
                }
                for (const Cell& c : run[t]) {
                    const auto it = index_[t].find({c.x, c.y});
                    if (it == index_[t].end() || phases_[t][static_cast<std::size_t>(it->second)].state != c.state) {
                        joins.push_back(Around(c, root, before, t, boxes));
                        break;
                    }
                    owners[static_cast<std::size_t>(it->second)].push_back(root);
                }
            }
            for (std::size_t i = 0; i < owners.size(); ++i) {
                if (owners[i].empty()) joins.push_back(Around(phases_[t][i], -1, before, t, boxes));
            }
            if (!joins.empty()) return joins;
            before = std::move(owners);
        }
        // A group that makes its share yet dies out alone (a piece whose
        // cells others make again) is no object of its own.
        std::vector<std::set<int>> joins;
        for (const auto& [root, run] : runs) {
            if (!Periodic(run)) joins.push_back(WithNearest({root}, boxes.at(root), boxes));
        }
        return joins;
    }

    // The group (if any) with the groups that had cells around c the
    // generation before; with the nearest others when that is fewer than two.
    std::set<int> Around(const Cell& c, int group, const std::vector<std::vector<int>>& before, std::size_t t,
                         const std::map<int, Box>& boxes) const {
        std::set<int> join;
        if (group >= 0) join.insert(group);
        if (t > 0) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const auto it = index_[t - 1].find({c.x + dx, c.y + dy});
                    if (it == index_[t - 1].end()) continue;
                    for (int g : before[static_cast<std::size_t>(it->second)]) join.insert(g);
                }
            }
        }
        Box at;
        at.Add(c.x, c.y);
        return join.size() >= 2 ? join : WithNearest(join, at, boxes);
    }

    // join with the groups nearest to around until it holds two.
    static std::set<int> WithNearest(std::set<int> join, const Box& around, const std::map<int, Box>& boxes) {
        std::vector<std::pair<std::int64_t, int>> byGap;
        for (const auto& [root, box] : boxes) {
            if (join.count(root) == 0) byGap.emplace_back(Gap(box, around), root);
        }
        std::sort(byGap.begin(), byGap.end());
        for (std::size_t i = 0; join.size() < 2 && i < byGap.size(); ++i) join.insert(byGap[i].second);
        return join;
    }

    // The group's islands in the smallest parts that each run alone as they
    // do in the group (recursively), fewest parts tried first.
    std::vector<std::vector<int>> Partition(const std::vector<int>& group) {
        if (group.size() < 2) return {group};
        const Cells cells = CellsOf(group);
        std::string key;
        if (memo_ != nullptr && BoxOf(cells).Width() < 65536 && BoxOf(cells).Height() < 65536) {
            key = ShapeKey(cells, period_);
            if (const auto it = memo_->find(key); it != memo_->end()) return Renumbered(it->second, group);
        }
        std::vector<std::vector<int>> local = PartitionLocal(group, Run(cells));
        if (!key.empty()) {
            if (memo_->size() >= (std::size_t{1} << 16)) memo_->clear();
            memo_->emplace(key, local);
        }
        return Renumbered(local, group);
    }

    static std::vector<std::vector<int>> Renumbered(const std::vector<std::vector<int>>& local,
                                                    const std::vector<int>& group) {
        std::vector<std::vector<int>> out;
        for (const auto& block : local) {
            out.emplace_back();
            for (int i : block) out.back().push_back(group[static_cast<std::size_t>(i)]);
        }
        return out;
    }

    // As Partition, with blocks of indices into group.
    std::vector<std::vector<int>> PartitionLocal(const std::vector<int>& group, const std::vector<Cells>& run) {
        const auto k = static_cast<int>(group.size());
        std::vector<std::vector<int>> whole(1);
        for (int i = 0; i < k; ++i) whole[0].push_back(i);
        if (k < 2 || static_cast<std::int64_t>(run.size()) != period_ + 1) return whole;
        for (int n = 2; n <= std::min(k, kMaxParts); ++n) {
            if (!PartitionsFew(n, k)) break;
            std::vector<int> colour(static_cast<std::size_t>(k), 0);
            if (const auto found = FirstFaithful(group, run, colour, 1, 0, n)) {
                std::vector<std::vector<int>> out;
                for (const auto& block : *found) {
                    std::vector<int> members;
                    for (int i : block) members.push_back(group[static_cast<std::size_t>(i)]);
                    for (const auto& sub : PartitionLocal(members, Run(CellsOf(members)))) {
                        out.emplace_back();
                        for (int j : sub) out.back().push_back(block[static_cast<std::size_t>(j)]);
                    }
                }
                return out;
            }
        }
        return whole;
    }

    static bool PartitionsFew(int n, int k) {
        std::int64_t count = 1;
        for (int i = 0; i < k; ++i) {
            count *= n;
            if (count > kMaxPartitions) return false;
        }
        return true;
    }

    // Colourings of islands from `at` on (restricted growth: colour[i] at
    // most one above the highest before it), using exactly n colours; the
    // blocks of the first whose parts run alone as the group does.
    std::optional<std::vector<std::vector<int>>> FirstFaithful(const std::vector<int>& group,
                                                               const std::vector<Cells>& run, std::vector<int>& colour,
                                                               int at, int highest, int n) {
        const auto k = static_cast<int>(colour.size());
        if (at == k) {
            if (highest != n - 1) return std::nullopt;
            std::vector<std::vector<int>> blocks(static_cast<std::size_t>(n));
            for (int i = 0; i < k; ++i) blocks[static_cast<std::size_t>(colour[static_cast<std::size_t>(i)])].push_back(i);
            std::vector<std::vector<Cells>> parts;
            for (const auto& block : blocks) {
                std::vector<int> members;
                for (int i : block) members.push_back(group[static_cast<std::size_t>(i)]);
                parts.push_back(Run(CellsOf(members)));
                if (static_cast<std::int64_t>(parts.back().size()) != period_ + 1) return std::nullopt;
            }
            if (Faithful(parts, run)) return blocks;
            return std::nullopt;
        }
        // Too few islands left to use every colour.
        if (highest + 1 + (k - at) < n) return std::nullopt;
        for (int c = 0; c <= std::min(highest + 1, n - 1); ++c) {
            colour[static_cast<std::size_t>(at)] = c;
            if (auto found = FirstFaithful(group, run, colour, at + 1, std::max(highest, c), n)) return found;
        }
        return std::nullopt;
    }

    const std::vector<Cells>& phases_;
    std::int64_t period_;
    std::int64_t generation_;
    const RunAloneFn& runAlone_;
    SplitMemo* memo_;
    std::int64_t cap_ = 0;
    std::vector<PhaseIndex> index_;
    std::vector<Cells> islands_;
};

}  // namespace

std::vector<std::vector<Cells>> SplitIntoParts(const std::vector<Cells>& phases, std::int64_t generation,
                                               const RunAloneFn& runAlone, SplitMemo* memo) {
    if (phases.size() < 2 || phases.front().empty()) return {phases};
    std::vector<std::vector<Cells>> parts = Splitter(phases, generation, runAlone, memo).Parts();
    // A whole that no parts make (a rule that reads the position or fails
    // alone) is one object, as it was seen.
    if (parts.size() == 1 && parts[0] != phases) return {phases};
    return parts;
}

}  // namespace grove::census
