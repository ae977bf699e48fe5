#pragma once
// Keeps large blocks of memory that were given back for the next request of the same
// size. A run allocates and frees a few pictures of a few sizes for every frame; getting
// fresh pages from the system for each (a page fault and a cleared page every 4 KiB)
// costs more than the work done on them.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

// Blocks of at least this many bytes are kept; smaller ones go straight to the heap.
inline constexpr std::size_t KLargeBlockBytes = std::size_t(1) << 20;

// False in the sanitizer builds, where every block is freed at once so that a use after
// free of a picture buffer is seen.
bool LargeBlockCacheEnabled() noexcept;

void *TakeLargeBlock(std::size_t bytes);
void GiveBackLargeBlock(void *block, std::size_t bytes) noexcept;

// A standard allocator that goes through the cache.
template <class T>
struct TRecyclingAllocator {
  using value_type = T;
  TRecyclingAllocator() noexcept = default;
  template <class U>
  TRecyclingAllocator(const TRecyclingAllocator<U> &) noexcept {}

  T *allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T *>(TakeLargeBlock(n * sizeof(T)));
  }
  void deallocate(T *p, std::size_t n) noexcept { GiveBackLargeBlock(p, n * sizeof(T)); }
  // Elements made without a value are left as they are (a container's resize(n) does not
  // clear them): the owner writes every element itself, on as many threads as it likes.
  template <class U>
  void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... TArgs>
  void construct(U *p, TArgs &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<TArgs>(args)...);
  }

  template <class U>
  friend bool operator==(const TRecyclingAllocator &, const TRecyclingAllocator<U> &) noexcept {
    return true;
  }
};
