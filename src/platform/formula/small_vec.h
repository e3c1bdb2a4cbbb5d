// A vector that keeps its first N elements inline, so that the single values that most formula
// operations produce need no heap allocation. Elements move to the heap as a whole when it grows past N.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace plat::formula {

template <typename T, std::size_t N = 1>
class SmallVec {
 public:
  SmallVec() = default;
  // Copies and moves touch only the elements in use: the inline ones, or the heap vector.
  SmallVec(const SmallVec& o) { *this = o; }
  SmallVec(SmallVec&& o) noexcept { *this = std::move(o); }
  SmallVec& operator=(const SmallVec& o) {
    if (this == &o) return *this;
    if (o.on_heap_) {
      heap_ = o.heap_;
      on_heap_ = true;
    } else {
      for (std::size_t i = 0; i < o.size_; ++i) inline_[i] = o.inline_[i];
      if (on_heap_) {
        heap_.clear();
        on_heap_ = false;
      }
    }
    size_ = o.size_;
    return *this;
  }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this == &o) return *this;
    if (o.on_heap_) {
      heap_ = std::move(o.heap_);
      o.heap_.clear();
      on_heap_ = true;
      o.on_heap_ = false;
    } else {
      for (std::size_t i = 0; i < o.size_; ++i) inline_[i] = std::move(o.inline_[i]);
      if (on_heap_) {
        heap_.clear();
        on_heap_ = false;
      }
    }
    size_ = o.size_;
    o.size_ = 0;
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return on_heap_ ? heap_.data() : inline_.data(); }
  const T* data() const { return on_heap_ ? heap_.data() : inline_.data(); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

  void clear() {
    size_ = 0;
    if (on_heap_) [[unlikely]]
      LeaveHeap();
  }

  // Becomes the one element v (the commonest value: a single number, text or time).
  void AssignOne(const T& v) {
    if (on_heap_) [[unlikely]]
      LeaveHeap();
    inline_[0] = v;
    size_ = 1;
  }
  void AssignOne(T&& v) {
    if (on_heap_) [[unlikely]]
      LeaveHeap();
    inline_[0] = std::move(v);
    size_ = 1;
  }
  // True when the vector holds exactly one element in its inline slot.
  bool IsOneInline() const { return size_ == 1 && !on_heap_; }

  void reserve(std::size_t n) {
    if (n <= N) return;
    MoveToHeap(n);
  }

  void push_back(T value) {
    if (!on_heap_) {
      if (size_ < N) {
        inline_[size_++] = std::move(value);
        return;
      }
      MoveToHeap(size_ * 2 + 2);
    }
    heap_.push_back(std::move(value));
    ++size_;
  }

  // Appends an element and gives it to the caller to overwrite: an inline slot keeps what it held before
  // (a string its buffer), so that setting it anew allocates nothing.
  T& AppendSlot() {
    if (!on_heap_) {
      if (size_ < N) return inline_[size_++];
      MoveToHeap(size_ * 2 + 2);
    }
    ++size_;
    return heap_.emplace_back();
  }

  // Grows or shrinks to n elements; new elements are default values.
  void resize(std::size_t n) {
    if (n <= N && !on_heap_) {
      for (std::size_t i = size_; i < n; ++i) inline_[i] = T{};
      size_ = n;
      return;
    }
    if (!on_heap_) MoveToHeap(n);
    heap_.resize(n);
    size_ = n;
  }

 private:
  // Drops the heap elements and goes back to the inline slots: out of line, so that the inline paths
  // that set a single value stay short.
  [[gnu::noinline, gnu::cold]] void LeaveHeap() {
    heap_.clear();
    on_heap_ = false;
  }
  void MoveToHeap(std::size_t capacity) {
    if (on_heap_) {
      heap_.reserve(capacity);
      return;
    }
    heap_.clear();
    heap_.reserve(capacity);
    for (std::size_t i = 0; i < size_; ++i) heap_.push_back(std::move(inline_[i]));
    on_heap_ = true;
  }

  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
  bool on_heap_ = false;
};

}  // namespace plat::formula
