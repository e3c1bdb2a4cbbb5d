// The bytes of an item value as the note store holds them: a vector whose growth leaves the new bytes
// unset instead of zero-filling them, so that a value can be sized first and then written in place
// (ItemAppendValue) without paying for a fill that the writes replace.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace plat::nsf {

// std::allocator, except that an element made without a value is default-initialised (left unset for
// bytes) instead of value-initialised (zeroed).
template <class T>
struct NoFillAllocator : std::allocator<T> {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  template <class U>
  struct rebind {
    using other = NoFillAllocator<U>;
  };
  NoFillAllocator() = default;
  template <class U>
  NoFillAllocator(const NoFillAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

// An item value: its type word, then the value bytes. resize() to a larger size leaves the added bytes
// unset: the caller writes every one of them.
using ValueBytes = std::vector<std::uint8_t, NoFillAllocator<std::uint8_t>>;

// The value becomes a copy of `bytes`. (The vector's own range copies go element by element for an
// allocator other than std::allocator; this copies with one memcpy, and empties the value first so
// that a reallocation has nothing to move.)
inline void AssignBytes(ValueBytes& value, std::span<const std::uint8_t> bytes) {
  value.clear();
  value.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(value.data(), bytes.data(), bytes.size());
}

}  // namespace plat::nsf
