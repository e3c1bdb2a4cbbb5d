// Typed handle tables: small integer handles (never 0 when valid) that stand for objects the platform
// owns on behalf of a caller. Thread safe. Freed slots are reused, newest freed last, so a stale handle
// is unlikely to name a new object soon after.
#pragma once
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>  // kept for the files that reach std::vector through this header

#include "platform/core/status.h"

namespace plat {

using HANDLE = std::uint32_t;
inline constexpr HANDLE NULLHANDLE = 0;

// Insert and Remove take the table's lock; Get, which runs for nearly every call a caller makes with a
// handle, takes none. The slots live in blocks that never move once made (block k holds
// kFirstBlock << k slots), and each slot and the count of slots are atomics that Insert and Remove
// publish with release stores, so a lookup sees either the object a completed Insert stored or null.
template <typename T>
class HandleTable {
 public:
  // `limit` caps the number of live handles (e.g. 0xFFFF for handles that must fit 16 bits).
  explicit HandleTable(std::uint32_t limit = 0x00FFFFFF) : limit_(limit) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  ~HandleTable() {
    for (std::size_t k = 0; k < kBlocks; ++k) {
      Slot* block = blocks_[k].load(std::memory_order_relaxed);
      if (!block) continue;
      for (std::size_t i = 0; i < BlockSize(k); ++i) delete block[i].load(std::memory_order_relaxed);
      delete[] block;
    }
  }

  // Stores the object and gives its handle; 0 with `status` set when the table is full.
  HANDLE Insert(std::unique_ptr<T> object, STATUS* status = nullptr) {
    std::lock_guard lock(mutex_);
    std::uint32_t index;
    const std::uint32_t size = size_.load(std::memory_order_relaxed);
    if (!free_.empty()) {
      index = free_.front();
      free_.pop_front();
    } else {
      if (size >= limit_) {
        if (status) *status = ERR_HANDLE_TABLE_FULL;
        return NULLHANDLE;
      }
      index = size;
      const Place place = PlaceOf(index);
      if (place.offset == 0) blocks_[place.block].store(new Slot[BlockSize(place.block)](), std::memory_order_release);
    }
    SlotAt(index).store(object.release(), std::memory_order_release);
    if (index == size) size_.store(size + 1, std::memory_order_release);
    if (status) *status = NOERROR;
    return index + 1;
  }

  // The object behind a handle, or null. The pointer stays valid until the handle is removed.
  T* Get(HANDLE h) const {
    if (h == NULLHANDLE || h > size_.load(std::memory_order_acquire)) return nullptr;
    return SlotAt(h - 1).load(std::memory_order_acquire);
  }

  // Takes the object out of the table; null when the handle is not live.
  std::unique_ptr<T> Remove(HANDLE h) {
    std::lock_guard lock(mutex_);
    if (h == NULLHANDLE || h > size_.load(std::memory_order_relaxed)) return nullptr;
    Slot& slot = SlotAt(h - 1);
    T* object = slot.load(std::memory_order_relaxed);
    if (!object) return nullptr;
    slot.store(nullptr, std::memory_order_release);
    free_.push_back(h - 1);
    return std::unique_ptr<T>(object);
  }

  std::size_t LiveCount() const {
    std::lock_guard lock(mutex_);
    return size_.load(std::memory_order_relaxed) - free_.size();
  }

 private:
  using Slot = std::atomic<T*>;
  static constexpr std::uint32_t kFirstBlock = 64;
  // Enough blocks for every index below 2^32.
  static constexpr std::size_t kBlocks = 32 - std::countr_zero(kFirstBlock) + 1;

  struct Place {
    std::size_t block;
    std::size_t offset;
  };
  static constexpr std::size_t BlockSize(std::size_t k) { return std::size_t{kFirstBlock} << k; }
  // Block k holds the indices from kFirstBlock * (2^k - 1) on.
  static Place PlaceOf(std::uint32_t index) {
    const std::uint64_t q = std::uint64_t{index} / kFirstBlock + 1;
    const std::size_t k = static_cast<std::size_t>(std::bit_width(q)) - 1;
    return {k, static_cast<std::size_t>(index - kFirstBlock * ((std::uint64_t{1} << k) - 1))};
  }
  // The slot of an index below size_ (whose block exists).
  Slot& SlotAt(std::uint32_t index) const {
    const Place place = PlaceOf(index);
    return blocks_[place.block].load(std::memory_order_acquire)[place.offset];
  }

  mutable std::mutex mutex_;
  std::array<std::atomic<Slot*>, kBlocks> blocks_{};
  std::atomic<std::uint32_t> size_{0};
  std::deque<std::uint32_t> free_;
  std::uint32_t limit_;
};

}  // namespace plat
