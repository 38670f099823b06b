// Edits of the shown cells and their undo: each change records what undo
// restores (the cells, the start, the rule and the grid), one group to a
// stroke; drawn before the first step, the cells belong to the start.
#include "view/session.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "formats/rle.h"
#include "run/plan.h"
#include "view/session_internal.h"

namespace grove {

void ViewSession::SetCells(const std::vector<CellEdit>& edits, std::uint64_t group) {
    EngineLock lock(*this);
    const int stateCount = world_.rule->setup.stateCount;
    const CellRect extent = world_.engine->Extent();
    // The whole list is checked before the first cell is set, so one bad edit refuses the stroke
    // and leaves the grid alone. On the plane only the state is checked, as it has no outside.
    for (const auto& e : edits) {
        if (e.state < 0 || e.state >= stateCount) {
            throw ViewError(400, "state " + std::to_string(e.state) + " is outside " + StateRange(stateCount));
        }
        if (edge_ != Edge::Plane && Intersect({e.x, e.y, 1, 1}, extent).Empty()) {
            throw ViewError(400, "cell (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") lies outside the " +
                                     SizeText(extent.width, extent.height) + " grid");
        }
    }
    Record(group);
    for (const auto& e : edits) world_.engine->Set(e.x, e.y, static_cast<std::uint8_t>(e.state));
    CellsChanged();
}

// Reads the world, so the engine lock must be held. It throws ViewError when Current finds the
// grid too large to copy.
ViewSession::Checkpoint ViewSession::Save(std::uint64_t group) const {
    Checkpoint checkpoint;
    checkpoint.cells = Current();
    checkpoint.start = start_;
    checkpoint.atStart = atStart_;
    checkpoint.rule = world_.rule;
    checkpoint.edge = edge_;
    checkpoint.width = config_.width;
    checkpoint.height = config_.height;
    checkpoint.group = group;
    return checkpoint;
}

void ViewSession::Record(std::uint64_t group) {
    CancelStepping();
    // The newest checkpoint already holds the cells from before the stroke. If three SetCells
    // calls share group 7, the first records, the other two return here, and one Undo takes back
    // all three. Group 0 never merges, and with redo steps waiting a new checkpoint is made.
    if (group != 0 && !undo_.empty() && undo_.back().group == group && redo_.empty()) return;
    redo_.clear();
    try {
        undo_.push_back(Save(group));
    } catch (const ViewError&) {
        // Too large to copy: this change cannot be undone, nor those before it.
        undo_.clear();
        return;
    }
    std::size_t bytes = 0;
    for (const auto& c : undo_) bytes += c.Bytes();
    // The oldest go first, and the newest stays even if it alone exceeds the budget. On an 8192 x
    // 8192 grid a checkpoint takes 64 MiB for the cells and 64 MiB for the start, plus its own
    // size, so two just pass the default 256 MiB and one remains.
    while (undo_.size() > 1 && bytes > config_.historyBytes) {
        bytes -= undo_.front().Bytes();
        undo_.pop_front();
    }
}

void ViewSession::Restore(Checkpoint checkpoint) {
    CheckStates(checkpoint.cells, checkpoint.rule->setup.stateCount, checkpoint.rule->name);
    World world = Build(checkpoint.rule, checkpoint.cells, checkpoint.edge);
    edge_ = checkpoint.edge;
    start_ = std::move(checkpoint.start);
    atStart_ = checkpoint.atStart;
    config_.width = checkpoint.width;
    config_.height = checkpoint.height;
    Adopt(std::move(world), false);
}

void ViewSession::Undo() {
    EngineLock lock(*this);
    Pause();
    if (undo_.empty()) throw ViewError(409, "nothing to undo");
    // Saved before Restore replaces the world, for Redo to return to. If the grid is too large to
    // copy, this throws and the undo is refused. Group 0 keeps a later stroke from merging into
    // the checkpoint once it is back on the undo stack.
    Checkpoint now = Save(0);
    Restore(std::move(undo_.back()));
    undo_.pop_back();
    redo_.push_back(std::move(now));
    // Adopt published before the two stacks changed; this publishes again with their new lengths.
    Publish(false);
}

void ViewSession::Redo() {
    EngineLock lock(*this);
    Pause();
    if (redo_.empty()) throw ViewError(409, "nothing to redo");
    Checkpoint now = Save(0);
    Restore(std::move(redo_.back()));
    redo_.pop_back();
    undo_.push_back(std::move(now));
    Publish(false);
}

// Drawn before the first step, the cells belong to the start: Reset keeps them.
void ViewSession::CellsChanged() {
    if (atStart_) {
        try {
            start_ = Current();
        } catch (const ViewError&) {
            // The start could not follow the drawing, so the grid no longer counts as being at its
            // start, and Reset goes back to the cells of the last start that was kept.
            atStart_ = false;
        }
    }
    Publish(false);
}

namespace {

// A rectangle's cells turned or mirrored; clockwise turns (x, y) to (h-1-y, x).
Grid Transformed(const Grid& in, RectEdit::Op op) {
    const bool turns = op == RectEdit::Op::RotateClockwise || op == RectEdit::Op::RotateAnticlockwise;
    // A quarter turn swaps the sides. Clockwise, a grid 3 wide and 2 high becomes 2 wide and 3
    // high: (0, 0) goes to (1, 0) and (2, 1) to (0, 2).
    Grid out(turns ? in.height : in.width, turns ? in.width : in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            int tx = x;
            int ty = y;
            switch (op) {
                case RectEdit::Op::RotateClockwise: tx = in.height - 1 - y; ty = x; break;
                case RectEdit::Op::RotateAnticlockwise: tx = y; ty = in.width - 1 - x; break;
                case RectEdit::Op::FlipLeftRight: tx = in.width - 1 - x; break;
                case RectEdit::Op::FlipTopBottom: ty = in.height - 1 - y; break;
                default: break;
            }
            out.at(tx, ty) = in.at(x, y);
        }
    }
    return out;
}

}  // namespace

CellRect ViewSession::EditRect(const RectEdit& edit) {
    const CellRect& r = edit.rect;
    if (r.Empty()) throw ViewError(400, "the selection is empty");
    // Tested before the lock and before the grid is allocated; the sides come first so that the
    // product stays in range.
    if (r.width > kMaxSnapshotSide || r.height > kMaxSnapshotSide || r.width * r.height > config_.snapshotCells) {
        throw ViewError(413, "the selection covers " + SizeText(r.width, r.height) + " cells, more than the view edits at once");
    }
    if (edit.op == RectEdit::Op::Fill && (!std::isfinite(edit.density) || edit.density < 0 || edit.density > 1)) {
        throw ViewError(400, "density must lie in 0..1");
    }
    EngineLock lock(*this);
    Stepper& engine = *world_.engine;
    // State 0 is refused for a fill, since emptying cells is what Clear does.
    if (edit.op == RectEdit::Op::Fill && (edit.state < 1 || edit.state >= world_.rule->setup.stateCount)) {
        throw ViewError(400, "state " + std::to_string(edit.state) + " is outside 1.." +
                                 std::to_string(world_.rule->setup.stateCount - 1));
    }
    Record();
    Grid cells(static_cast<int>(r.width), static_cast<int>(r.height));
    // Every cell is copied out before any is set: a turned rectangle overlaps its old place, and
    // setting cells while reading would mix the two.
    engine.Read(r, cells.cells.data());
    CellRect placed = r;
    if (edit.op == RectEdit::Op::Clear) {
        std::fill(cells.cells.begin(), cells.cells.end(), 0);
    } else if (edit.op == RectEdit::Op::Fill) {
        std::mt19937_64 random(edit.seed);
        std::uniform_real_distribution<double> uniform(0, 1);
        // Cells missed by the draw become 0, so a fill replaces what was there instead of adding
        // to it. The same seed, density and rectangle give the same cells.
        for (auto& c : cells.cells) c = uniform(random) < edit.density ? static_cast<std::uint8_t>(edit.state) : 0;
    } else {
        // The old place is emptied first, because a turned rectangle need not cover all of it.
        for (std::int64_t y = 0; y < r.height; ++y) {
            for (std::int64_t x = 0; x < r.width; ++x) engine.Set(r.x + x, r.y + y, 0);
        }
        // For a rectangle 5 x 2 at (10, 10), a quarter turn gives 2 x 5 at (11, 9): 10 + 3 / 2 and
        // 10 + (-3) / 2, both rounding toward zero. Turning the returned rectangle again lands on
        // (10, 10), so repeated turns do not drift.
        cells = Transformed(cells, edit.op);
        // Turned about the rectangle's centre.
        placed = {r.x + (r.width - cells.width) / 2, r.y + (r.height - cells.height) / 2, cells.width, cells.height};
    }
    for (std::int64_t y = 0; y < placed.height; ++y) {
        for (std::int64_t x = 0; x < placed.width; ++x) {
            engine.Set(placed.x + x, placed.y + y,
                       cells.cells[static_cast<std::size_t>(y * placed.width + x)]);
        }
    }
    CellsChanged();
    return placed;
}

PatternNotes ViewSession::Paste(std::string_view bytes, const std::string& fileName, std::int64_t x, std::int64_t y) {
    PatternNotes notes;
    // The file is read before the lock is taken, so a large or bad one does not hold up the
    // engine.
    const Placed pattern = ReadUpload(bytes, fileName, &notes, nullptr);
    const SparsePattern& cells = *pattern.pattern;
    // Set cell by cell: as many as an edit of the budget's size.
    if (cells.Population() > config_.snapshotCells) {
        throw ViewError(413, "the pattern holds " + std::to_string(cells.Population()) + " cells, too many to paste");
    }
    // Its top-left goes at (x, y): the box it declares, else its live cells'.
    const CellRect box = GridPatternBox(cells);
    EngineLock lock(*this);
    CheckStates(pattern, world_.rule->setup.stateCount, world_.rule->name);
    Record();
    Stepper& engine = *world_.engine;
    // Only the cells in the runs are set; others under the pasted box keep their state. With the
    // box at x = -3, a run at -1 pasted at x = 10 starts at 12.
    for (const CellRun& run : cells.Runs()) {
        for (std::int64_t i = 0; i < run.length; ++i) engine.Set(x + (run.x - box.x) + i, y + (run.y - box.y), run.state);
    }
    CellsChanged();
    return notes;
}

std::string ViewSession::Copy(const CellRect& r) {
    if (r.Empty()) throw ViewError(400, "the selection is empty");
    if (r.width > kMaxSnapshotSide || r.height > kMaxSnapshotSide || r.width * r.height > config_.snapshotCells) {
        throw ViewError(413, "the selection covers " + SizeText(r.width, r.height) + " cells, too many to copy");
    }
    Grid cells(static_cast<int>(r.width), static_cast<int>(r.height));
    std::shared_ptr<const LoadedRule> rule;
    {
        // Cells and rule are taken under one lock so that they belong together; the text is made
        // after it is released.
        EngineLock lock(*this);
        world_.engine->Read(r, cells.cells.data());
        rule = world_.rule;
    }
    return FormatRle(cells, FileRuleLine(*rule, !FirstStrayCell(cells, 2)));
}

}  // namespace grove
