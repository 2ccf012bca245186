#pragma once

#include <array>
#include <cstddef>
#include <new>

namespace tamsel::platform {

/// Memory blocks of `Size` bytes for objects made and dropped at a high rate, too large for
/// the allocator's quick paths (which then tidy the heap on every such allocation). Blocks
/// given back are kept on the thread that releases them, up to `Count`, for the next
/// allocation there; the rest go back to the heap, and a thread's blocks go when it ends.
template <std::size_t Size, std::size_t Count>
class ThreadBlockCache {
 public:
  static constexpr std::size_t kSize = Size;

  /// A block of Size bytes, aligned as operator new aligns, uninitialised.
  static void* acquire() {
    if (alive_ && kept_.count > 0) {
      return kept_.blocks[--kept_.count];
    }
    return ::operator new(Size);
  }

  /// Gives back a block acquire() returned, from any thread.
  static void release(void* block) noexcept {
    if (alive_ && kept_.count < Count) {
      kept_.blocks[kept_.count++] = block;
      return;
    }
    ::operator delete(block);
  }

 private:
  struct Kept {
    std::array<void*, Count> blocks{};
    std::size_t count = 0;
    ~Kept() {
      alive_ = false;
      for (std::size_t i = 0; i < count; ++i) {
        ::operator delete(blocks[i]);
      }
    }
  };
  static inline thread_local Kept kept_;
  // Trivially destructible, so still readable while the thread's other objects are
  // destroyed: a block released after kept_ is gone goes back to the heap.
  static inline thread_local bool alive_ = true;
};

/// An allocator for std::allocate_shared that takes its memory from a ThreadBlockCache when
/// the object (with its shared count) fits in a block, else from the heap.
template <class T, class Cache>
struct ThreadBlockAllocator {
  using value_type = T;

  ThreadBlockAllocator() = default;
  template <class U>
  ThreadBlockAllocator(const ThreadBlockAllocator<U, Cache>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) <= Cache::kSize && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      return static_cast<T*>(Cache::acquire());
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) <= Cache::kSize && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
      Cache::release(block);
      return;
    }
    ::operator delete(block);
  }

  template <class U>
  friend bool operator==(const ThreadBlockAllocator&, const ThreadBlockAllocator<U, Cache>&) {
    return true;
  }
};

}  // namespace tamsel::platform
