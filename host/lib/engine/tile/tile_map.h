// Tiles by position: open addressing, linear probing, a power-of-two table
// at most half full, keys inline so that a probe reads no tile.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace grove::tile {

// Tile is any type with int64 tx, ty.
template <class Tile>
class TileMap {
public:
    Tile* Find(std::int64_t tx, std::int64_t ty) const {
        if (slots_.empty()) return nullptr;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Home(tx, ty);; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.tile == nullptr) return nullptr;
            if (slot.tx == tx && slot.ty == ty) return slot.tile;
        }
    }

    // t's position must be absent.
    void Insert(Tile* t) {
        if ((count_ + 1) * 2 > slots_.size()) Resize(std::max<std::size_t>(64, slots_.size() * 2));
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = Home(t->tx, t->ty);
        while (slots_[i].tile != nullptr) i = (i + 1) & mask;
        slots_[i] = {t->tx, t->ty, t};
        ++count_;
    }

    void Erase(const Tile* t) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = Home(t->tx, t->ty);
        while (slots_[i].tile != t) i = (i + 1) & mask;
        // Pull back the entries after the hole that may not be left behind it.
        for (std::size_t j = (i + 1) & mask; slots_[j].tile != nullptr; j = (j + 1) & mask) {
            const std::size_t home = Home(slots_[j].tx, slots_[j].ty);
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --count_;
    }

private:
    struct Slot {
        std::int64_t tx = 0, ty = 0;
        Tile* tile = nullptr;
    };

    std::size_t Home(std::int64_t tx, std::int64_t ty) const {
        const auto x = static_cast<std::uint64_t>(tx);
        const auto y = static_cast<std::uint64_t>(ty);
        std::uint64_t h = (x * 0x9E3779B97F4A7C15ULL) ^ (y * 0xC2B2AE3D27D4EB4FULL);
        h ^= h >> 29;
        return static_cast<std::size_t>((h * 0xBF58476D1CE4E5B9ULL) >> shift_);
    }

    void Resize(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        shift_ = 64 - std::countr_zero(size);
        count_ = 0;
        for (const Slot& slot : old) {
            if (slot.tile != nullptr) Insert(slot.tile);
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    int shift_ = 64;
};

}  // namespace grove::tile
