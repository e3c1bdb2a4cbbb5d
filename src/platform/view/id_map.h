// Note id to document slot for the view index: one open-addressed table (linear probing, removal by
// shifting back) instead of a node per document, so that loading or dropping a large index makes no
// allocation per document. Internal to the view module.
#pragma once
#include <cstdint>
#include <vector>

namespace plat::view {

class IdMap {
 public:
  std::size_t size() const { return size_ + (has_zero_ ? 1 : 0); }
  // Room for `n` ids without growing.
  void reserve(std::size_t n) {
    std::size_t cells = 16;
    while (cells < n * 2) cells *= 2;
    if (cells > cells_.size()) Rehash(cells);
  }
  // The slot of `id`, or nullptr.
  const std::uint32_t* find(std::uint32_t id) const {
    if (id == 0) return has_zero_ ? &zero_slot_ : nullptr;
    if (cells_.empty()) return nullptr;
    for (std::size_t i = Home(id);; i = (i + 1) & mask_) {
      const Cell& c = cells_[i];
      if (c.id == id) return &c.slot;
      if (c.id == 0) return nullptr;
    }
  }
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }
  // Adds `id`; false, with nothing changed, when it is there already.
  bool insert(std::uint32_t id, std::uint32_t slot) { return Put(id, slot, false); }
  // Adds `id` or gives it a new slot.
  void assign(std::uint32_t id, std::uint32_t slot) { Put(id, slot, true); }
  void erase(std::uint32_t id) {
    if (id == 0) {
      has_zero_ = false;
      return;
    }
    if (cells_.empty()) return;
    std::size_t i = Home(id);
    for (;; i = (i + 1) & mask_) {
      if (cells_[i].id == 0) return;
      if (cells_[i].id == id) break;
    }
    // Moves later cells of the probe run back into the gap whenever their home lies at or before it.
    for (std::size_t j = (i + 1) & mask_; cells_[j].id != 0; j = (j + 1) & mask_) {
      const std::size_t home = Home(cells_[j].id);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        cells_[i] = cells_[j];
        i = j;
      }
    }
    cells_[i] = Cell{};
    --size_;
  }
  // Calls visit(id, slot) for every id, in no particular order.
  template <typename F>
  void for_each(F visit) const {
    if (has_zero_) visit(std::uint32_t{0}, zero_slot_);
    for (const Cell& c : cells_)
      if (c.id != 0) visit(c.id, c.slot);
  }

 private:
  struct Cell {
    std::uint32_t id = 0;  // 0: free
    std::uint32_t slot = 0;
  };
  std::size_t Home(std::uint32_t id) const {
    return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }
  bool Put(std::uint32_t id, std::uint32_t slot, bool replace) {
    if (id == 0) {
      if (has_zero_ && !replace) return false;
      has_zero_ = true;
      zero_slot_ = slot;
      return true;
    }
    if ((size_ + 1) * 2 > cells_.size()) Rehash(cells_.empty() ? 16 : cells_.size() * 2);
    std::size_t i = Home(id);
    for (; cells_[i].id != 0; i = (i + 1) & mask_)
      if (cells_[i].id == id) {
        if (replace) cells_[i].slot = slot;
        return replace;
      }
    cells_[i] = Cell{id, slot};
    ++size_;
    return true;
  }
  void Rehash(std::size_t cells) {
    std::vector<Cell> old(cells, Cell{});
    old.swap(cells_);
    mask_ = cells - 1;
    shift_ = 64;
    for (std::size_t c = cells; c > 1; c /= 2) --shift_;
    for (const Cell& c : old)
      if (c.id != 0) {
        std::size_t i = Home(c.id);
        while (cells_[i].id != 0) i = (i + 1) & mask_;
        cells_[i] = c;
      }
  }
  std::vector<Cell> cells_;
  std::size_t size_ = 0;  // of cells_
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  bool has_zero_ = false;
  std::uint32_t zero_slot_ = 0;
};

}  // namespace plat::view
