// Pictures of the view, made by the same PNG and GIF writers as grove run.
#include <algorithm>

#include "atomic_file.h"
#include "image/image.h"
#include "run/rule_look.h"
#include "view/scratch_dir.h"
#include "view/session.h"

namespace grove {
namespace {

// Largest picture side in pixels, and most GIF frames: a picture is made in memory.
constexpr std::int64_t kMostPictureSide = 8192;
constexpr std::int64_t kMostGifFrames = 2000;

// Multiplies in 64 bits, so a wide view cannot overflow before it is compared. At 64 pixels per
// cell a side may hold 128 cells (64 * 128 = 8192); at 1 it may hold 8192.
void CheckPicture(const ViewRect& view, int pixelsPerCell) {
    if (pixelsPerCell < 1 || pixelsPerCell > 64) throw ViewError(400, "pixels per cell must lie in 1..64");
    if (view.width < 1 || view.height < 1 || std::int64_t{view.width} * pixelsPerCell > kMostPictureSide ||
        std::int64_t{view.height} * pixelsPerCell > kMostPictureSide) {
        throw ViewError(400, "the picture would be larger than " + std::to_string(kMostPictureSide) + " pixels a side");
    }
}

// The caller must pass width * height bytes, since the size is not checked against the view here.
Grid AsGrid(std::vector<std::uint8_t> pixels, const ViewRect& view) {
    Grid grid;
    grid.width = view.width;
    grid.height = view.height;
    grid.cells = std::move(pixels);
    return grid;
}

}  // namespace

// Samples one state byte per cell, enlarges it through the rule's palette, then writes a scratch
// file and returns its bytes. The inner block ends before the read, so the writer is gone by then.
std::string ViewSession::ExportPng(const ViewRect& view, int pixelsPerCell) {
    CheckPicture(view, pixelsPerCell);
    const auto snapshot = State().snapshot;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height));
    Sample(*snapshot, view, pixels.data());
    const Grid grid = AsGrid(std::move(pixels), view);
    const RuleLook look = LookOf(RuleNow()->manifest);
    Image image(grid.width * pixelsPerCell, grid.height * pixelsPerCell, look.palette[0]);
    image.DrawGrid(grid, 0, 0, pixelsPerCell, look.palette);
    const ScratchDir dir;
    const std::string path = dir.File("view.png");
    {
        AtomicFile out(path);
        WritePng(out, image);
        out.Commit();
    }
    return ScratchDir::Read(path);
}

std::string ViewSession::ExportGif(const ViewRect& view, int pixelsPerCell, std::int64_t generations) {
    CheckPicture(view, pixelsPerCell);
    if (generations < 1 || generations > kMostGifFrames) {
        throw ViewError(400, "a GIF holds 1.." + std::to_string(kMostGifFrames) + " generations");
    }
    constexpr std::int64_t kMostGifPixels = std::int64_t{1} << 31;  // over all its frames
    // CheckPicture has bounded both sides by now, which keeps this product far inside 64 bits. A
    // picture of 8192 by 8192 pixels takes 2^26 a frame, so 32 frames just fit: 31 generations and
    // the start.
    if (std::int64_t{view.width} * view.height * pixelsPerCell * pixelsPerCell * (generations + 1) > kMostGifPixels) {
        throw ViewError(400, "the GIF would be too large: fewer generations or a smaller view");
    }
    const auto rule = RuleNow();
    ThreadPool pool(1);
    const auto engine = CopyShown(rule, pool);
    const ScratchDir dir;
    const std::string path = dir.File("view.gif");
    {
        AtomicFile out(path);
        constexpr int kCentiseconds = 5;
        GifWriter gif(out, view.width, view.height, pixelsPerCell, kCentiseconds, LookOf(rule->manifest).palette);
        // The frame is added before the test, so the GIF gets generations + 1 frames from exactly
        // generations steps. A failed step throws before Commit is reached.
        for (std::int64_t g = 0;; ++g) {
            gif.AddFrame(AsGrid(SampleView(*engine, view, config_.snapshotCells), view));
            if (g == generations) break;
            if (const auto error = engine->Advance(1)) throw ViewError(409, rule->name + ": " + error->Message());
        }
        gif.Finish();
        out.Commit();
    }
    return ScratchDir::Read(path);
}

}  // namespace grove
