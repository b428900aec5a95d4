#pragma once
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace rimlo {

// A ring of at most `capacity` elements: appending to a full ring overwrites (and releases) the
// oldest. Read back oldest first. The slots are allocated once, at creation; appends never
// allocate.
//
// Threads: any thread may call anything. Writes (append, removeAll, removeFirst) hold the ring's
// lock alone, reads (count, latest, elements, iteration, map) share it; no caller code runs
// under it, and an element a write lets go of is released after the lock. A copy is a ring of
// its own (with its own lock) holding the same elements.
template <class T>
class RingBuffer {
 public:
  // An empty ring: every slot empty, write position and count 0. Throws std::invalid_argument
  // for a capacity below 1.
  explicit RingBuffer(std::ptrdiff_t capacity)
      : capacity_(checked(capacity)), array_(static_cast<std::size_t>(capacity_)) {}
  // A ring to which `elements` are appended in order: of a longer sequence only the last
  // `capacity` stay.
  template <class Range>
  RingBuffer(std::ptrdiff_t capacity, const Range& elements) : RingBuffer(capacity) {
    for (const auto& element : elements) appendLocked(T(element));
  }
  RingBuffer(const RingBuffer& other) : capacity_(other.capacity_) {
    std::shared_lock lock(other.mutex_);
    array_ = other.array_;
    current_ = other.current_;
    count_ = other.count_;
  }
  RingBuffer& operator=(const RingBuffer&) = delete;

  std::ptrdiff_t capacity() const { return capacity_; }
  std::ptrdiff_t count() const {
    std::shared_lock lock(mutex_);
    return count_;
  }
  bool isFull() const {
    std::shared_lock lock(mutex_);
    return count_ == capacity_;
  }
  // The slot the next append writes.
  std::ptrdiff_t current() const {
    std::shared_lock lock(mutex_);
    return current_;
  }

  void append(T element) {
    std::optional<T> released;
    {
      std::unique_lock lock(mutex_);
      released = appendLocked(std::move(element));
    }
  }

  // Empties the ring; the next append goes to slot 0.
  void removeAll() {
    std::vector<std::optional<T>> released(static_cast<std::size_t>(capacity_));
    {
      std::unique_lock lock(mutex_);
      array_.swap(released);
      current_ = 0;
      count_ = 0;
    }
  }

  // Removes the `n` oldest elements (all of them when n is count or more), leaving the others
  // where they are: how a consumer takes what it has handled from the head.
  void removeFirst(std::ptrdiff_t n) {
    std::vector<T> released;
    {
      std::unique_lock lock(mutex_);
      const std::ptrdiff_t removed = std::min(std::max<std::ptrdiff_t>(n, 0), count_);
      released.reserve(static_cast<std::size_t>(removed));
      for (std::ptrdiff_t i = 0; i < removed; ++i) {
        auto& slot = array_[static_cast<std::size_t>(slotOf(i))];
        released.push_back(std::move(*slot));
        slot.reset();
      }
      count_ -= removed;
    }
  }

  // The most recently appended element, if any.
  std::optional<T> latest() const {
    std::shared_lock lock(mutex_);
    if (count_ == 0) return std::nullopt;
    return array_[static_cast<std::size_t>((current_ + capacity_ - 1) % capacity_)];
  }
  // The oldest element, if any.
  std::optional<T> first() const {
    std::shared_lock lock(mutex_);
    if (count_ == 0) return std::nullopt;
    return array_[static_cast<std::size_t>(slotOf(0))];
  }

  // The elements, oldest first, as they are now.
  std::vector<T> elements() const {
    std::vector<T> result;
    std::shared_lock lock(mutex_);
    result.reserve(static_cast<std::size_t>(count_));
    for (std::ptrdiff_t i = 0; i < count_; ++i) result.push_back(*array_[static_cast<std::size_t>(slotOf(i))]);
    return result;
  }

  // Yields the elements present when it was made, oldest first; later appends are not seen.
  class Iterator {
   public:
    std::optional<T> next() {
      if (position_ >= elements_.size()) return std::nullopt;
      return elements_[position_++];
    }

   private:
    friend class RingBuffer;
    explicit Iterator(std::vector<T> elements) : elements_(std::move(elements)) {}
    std::vector<T> elements_;
    std::size_t position_ = 0;
  };
  Iterator makeIterator() const { return Iterator(elements()); }

  // A new ring of the same capacity holding `transform` of each element, in order; `transform`
  // runs after this ring's lock is let go.
  template <class F>
  auto map(F transform) const -> RingBuffer<std::invoke_result_t<F, const T&>> {
    RingBuffer<std::invoke_result_t<F, const T&>> mapped(capacity_);
    for (const auto& element : elements()) mapped.append(transform(element));
    return mapped;
  }

 private:
  static std::ptrdiff_t checked(std::ptrdiff_t capacity) {
    if (capacity < 1) throw std::invalid_argument("a ring buffer needs a capacity of at least 1");
    return capacity;
  }
  // The slot of the i-th oldest element.
  std::ptrdiff_t slotOf(std::ptrdiff_t i) const { return (current_ - count_ + i + 2 * capacity_) % capacity_; }
  // Returns what the slot held, to be released after the lock.
  std::optional<T> appendLocked(T element) {
    auto& slot = array_[static_cast<std::size_t>(current_)];
    std::optional<T> released = std::exchange(slot, std::move(element));
    current_ = (current_ + 1) % capacity_;
    count_ = std::min(count_ + 1, capacity_);
    return released;
  }

  const std::ptrdiff_t capacity_;
  mutable std::shared_mutex mutex_;
  std::vector<std::optional<T>> array_;  // guarded by mutex_: `capacity_` slots
  std::ptrdiff_t current_ = 0;           // guarded by mutex_
  std::ptrdiff_t count_ = 0;             // guarded by mutex_
};

}  // namespace rimlo
