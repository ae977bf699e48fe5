#include "large_block_cache.h"

#include <mutex>
#include <vector>

// Under AddressSanitizer every block really goes back to the heap: a kept block would
// hide a use after free of a picture buffer from it.
#if defined(__SANITIZE_ADDRESS__)
#define KORVI_NO_BLOCK_CACHE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVI_NO_BLOCK_CACHE 1
#endif
#endif

namespace {

// At most this many blocks and bytes are kept; the oldest go first.
constexpr std::size_t KMaxBlocks = 16;
constexpr std::size_t KMaxBytes = std::size_t(512) << 20;

struct TBlock {
  void *Block;
  std::size_t Bytes;
};

struct TCache {
  std::mutex Mutex;
  std::vector<TBlock> Blocks;  // oldest first
  std::size_t Bytes = 0;
};

// Never destroyed: pictures freed during the program's shut-down still find it.
TCache &Cache() {
  static TCache *cache = new TCache;
  return *cache;
}

}  // namespace

bool LargeBlockCacheEnabled() noexcept {
#ifdef KORVI_NO_BLOCK_CACHE
  return false;
#else
  return true;
#endif
}

void *TakeLargeBlock(std::size_t bytes) {
  if (LargeBlockCacheEnabled() && bytes >= KLargeBlockBytes) {
    TCache &c = Cache();
    std::lock_guard<std::mutex> lock(c.Mutex);
    for (std::size_t i = c.Blocks.size(); i-- > 0;) {
      if (c.Blocks[i].Bytes != bytes) continue;
      void *block = c.Blocks[i].Block;
      c.Blocks.erase(c.Blocks.begin() + static_cast<std::ptrdiff_t>(i));
      c.Bytes -= bytes;
      return block;
    }
  }
  return ::operator new(bytes);
}

void GiveBackLargeBlock(void *block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (!LargeBlockCacheEnabled() || bytes < KLargeBlockBytes || bytes > KMaxBytes) {
    ::operator delete(block);
    return;
  }
  {
    TCache &c = Cache();
    std::lock_guard<std::mutex> lock(c.Mutex);
    try {
      c.Blocks.push_back({block, bytes});
    } catch (...) {
      ::operator delete(block);
      return;
    }
    c.Bytes += bytes;
    std::size_t drop = 0;
    std::size_t left = c.Bytes;
    while (c.Blocks.size() - drop > KMaxBlocks || left > KMaxBytes) left -= c.Blocks[drop++].Bytes;
    for (std::size_t i = 0; i < drop; ++i) ::operator delete(c.Blocks[i].Block);
    c.Blocks.erase(c.Blocks.begin(), c.Blocks.begin() + static_cast<std::ptrdiff_t>(drop));
    c.Bytes = left;
  }
}
