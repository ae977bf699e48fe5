// The cache of large freed blocks, and its absence under AddressSanitizer.

#include "large_block_cache.h"

#include <gtest/gtest.h>

#include <memory>

#include "bitmap32.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVI_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVI_TEST_ASAN 1
#endif
#endif

#ifdef KORVI_TEST_ASAN

TEST(LargeBlockCache, IsOffUnderAddressSanitizer) { EXPECT_FALSE(LargeBlockCacheEnabled()); }

TEST(LargeBlockCacheDeathTest, AUseAfterFreeOfAPictureBufferIsSeen) {
  // A kept block would stay addressable after the picture is gone; ASan must see it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto picture = std::make_unique<TBitmap32>();
        picture->SetSize(1024, 1024);  // 4 MB: a large block
        const PRow row = picture->fRows[512];
        picture.reset();
        volatile IntColor v = row[3];
        (void)v;
      },
      "use-after-free");
}

#else

TEST(LargeBlockCache, ReusesAFreedBlockOfTheSameSize) {
  ASSERT_TRUE(LargeBlockCacheEnabled());
  void *a = TakeLargeBlock(KLargeBlockBytes * 3);
  GiveBackLargeBlock(a, KLargeBlockBytes * 3);
  void *b = TakeLargeBlock(KLargeBlockBytes * 3);
  EXPECT_EQ(a, b);
  GiveBackLargeBlock(b, KLargeBlockBytes * 3);
}

#endif
