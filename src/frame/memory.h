// Block arithmetic shared by the allocators and by the library's own work
// arrays.  Handles are shifted by integer address arithmetic, never by
// pointer arithmetic outside a block.
#ifndef TARVEL_FRAME_MEMORY_H
#define TARVEL_FRAME_MEMORY_H

#include <cstddef>
#include <cstdint>

#include "frame/fault.h"

namespace tarvel {

// Element count of the range lo..hi: hi - lo + 1 in 32-bit wrapping
// arithmetic, read as unsigned.  An empty range (hi = lo - 1) counts 0,
// hi < lo - 1 counts 2^32 - (lo - hi - 1).
inline std::uint64_t range_count(int lo, int hi) {
  return static_cast<std::uint32_t>(static_cast<std::uint32_t>(hi) - static_cast<std::uint32_t>(lo) + 1u);
}

// Obtains count * size bytes from the C allocator; a null pointer when it
// refuses or the size does not fit in size_t.
void *obtain(std::uint64_t count, std::size_t size);

// The address `index` elements of `size` bytes away from `base`, formed on
// integers so that it may lie outside any block.
inline std::uintptr_t shift(std::uintptr_t base, std::int64_t index, std::size_t size) {
  return base + static_cast<std::uintptr_t>(static_cast<std::uint64_t>(index) * size);
}

template <class T>
T *handle_of(void *block, int lo) {
  return reinterpret_cast<T *>(shift(reinterpret_cast<std::uintptr_t>(block), -static_cast<std::int64_t>(lo), sizeof(T)));
}

template <class T>
void *block_of(T *handle, int lo) {
  return reinterpret_cast<void *>(shift(reinterpret_cast<std::uintptr_t>(handle), lo, sizeof(T)));
}

void release(void *block);

// A 0-based work array of `count` elements, owned by the enclosing scope.
// When the memory is refused the array is empty (get() is null) and the
// owner reports the fault of the matching public allocator.
template <class T>
class WorkArray {
 public:
  WorkArray() : data_(nullptr) {}
  explicit WorkArray(std::uint64_t count) : data_(static_cast<T *>(obtain(count, sizeof(T)))) {}
  // Whether the memory was had; records `refused` when it was not.
  bool held(Fault &fault, Fault refused) const {
    if (data_ != nullptr) return true;
    raise(fault, refused);
    return false;
  }
  ~WorkArray();
  WorkArray(const WorkArray &) = delete;
  WorkArray &operator=(const WorkArray &) = delete;
  WorkArray(WorkArray &&other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  WorkArray &operator=(WorkArray &&other) noexcept {
    if (this != &other) {
      release(data_);
      data_ = other.data_;
      other.data_ = nullptr;
    }
    return *this;
  }
  T *get() const { return data_; }
  T &operator[](std::size_t i) const { return data_[i]; }

 private:
  T *data_;
};

template <class T>
WorkArray<T>::~WorkArray() {
  release(data_);
}

}  // namespace tarvel

#endif
