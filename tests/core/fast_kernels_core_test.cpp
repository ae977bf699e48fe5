// The optimised core kernels against their plain routines, bit for bit, and the work
// pool that spreads them over threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pool_calls.h"
#include "bitmap32.h"
#include "isa_target.h"
#include "kernel_mode.h"
#include "missing_kernels.h"
#include "squared_differences.h"
#include "work_pool.h"

namespace {

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Random colours with a random byte 3, about one pixel in nodataevery without data.
IntColor RandomPixel(std::mt19937 &rng, int nodataevery) {
  if (nodataevery > 0 && std::uniform_int_distribution<int>(0, nodataevery - 1)(rng) == 0)
    return CTranspIntCol;
  return std::uniform_int_distribution<IntColor>()(rng);
}

std::unique_ptr<TBitmap32> RandomBitmap(std::mt19937 &rng, int w, int h, int nodataevery) {
  auto b = std::make_unique<TBitmap32>();
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->fRows[y][x] = RandomPixel(rng, nodataevery);
  return b;
}

int BaselineBody() { return 0; }
int Avx512Body() { return 2; }

TEST(IsaDispatch, RunsTheWidestBodyTheActiveSetAllows) {
  // No AVX2 body and none for VNNI: those sets run the next narrower one.
  constexpr TIsaDispatch<int (*)()> bodies{BaselineBody, KNoBody, Avx512Body};
  const int expected[KIsaCount] = {0, 0, 2, 2};
  TMissingKernels missing;
  ForEachIsa(missing, [&](TIsa isa) {
    EXPECT_EQ(ActiveIsa(), isa);
    EXPECT_EQ(bodies.Pick()(), expected[static_cast<int>(isa)]);
  });
  KORVI_SKIP_MISSING_KERNELS(missing);
}

TEST(IsaDispatch, AForcedSetStaysWithinTheProcessorAndIsPutBack) {
  // Unforced, the kernels run the widest set the processor has; the sets it has are the
  // narrowest ones, up to that.
  const TIsa widest = ActiveIsa();
  for (TIsa isa : KAllIsas) EXPECT_EQ(IsaSupported(isa), isa <= widest) << IsaName(isa);
  {
    TIsaScope outer(TIsa::Baseline);
    EXPECT_EQ(ActiveIsa(), TIsa::Baseline);
    {
      TIsaScope inner(TIsa::Avx512Vnni);
      EXPECT_EQ(ActiveIsa(), widest);
    }
    EXPECT_EQ(ActiveIsa(), TIsa::Baseline);
  }
  EXPECT_EQ(ActiveIsa(), widest);
}

TEST(SquaredDifferences, MatchesThePlainSumOnEveryLength) {
  TMissingKernels missing;
  std::mt19937 rng(7);
  for (int n = 0; n <= 70; ++n) {
    for (int nodata : {0, 2, 5}) {
      std::vector<IntColor> a(static_cast<std::size_t>(n)), b(a.size());
      for (auto &p : a) p = RandomPixel(rng, nodata);
      for (auto &p : b) p = RandomPixel(rng, nodata);
      std::uint64_t sum = 0;
      std::int64_t count = 0;
      for (int i = 0; i < n; ++i) {
        if (a[i] == CTranspIntCol || b[i] == CTranspIntCol) continue;
        for (int k = 0; k < 3; ++k) {
          const int d = int(PixelByte(a[i], k)) - int(PixelByte(b[i], k));
          sum += std::uint64_t(d * d);
        }
        ++count;
      }
      ForEachIsa(missing, [&](TIsa) {
        TSquaredDiffSum one;
        AddSquaredDifferences(a.data(), b.data(), n, one);
        EXPECT_EQ(one.Sum, sum) << n;
        EXPECT_EQ(one.Count, count) << n;
        if (nodata == 0) {
          // Without pixels lacking data the dense form gives the same.
          TSquaredDiffSum dense;
          AddSquaredDifferencesDense(a.data(), b.data(), n, dense);
          EXPECT_EQ(dense.Sum, sum) << n;
          EXPECT_EQ(dense.Count, count) << n;
        }
      });
    }
  }
  KORVI_SKIP_MISSING_KERNELS(missing);
}

TEST(SquaredDifferences, LongRowsOfExtremeDifferencesDoNotOverflow) {
  TMissingKernels missing;
  // Black against white with byte 3 set: every pair adds 3 x 255^2, over more pixels
  // than one chunk of 32-bit lanes holds.
  const std::int64_t n = 100000;
  std::vector<IntColor> a(n, 0xFE000000u), b(n, 0x00FFFFFFu);
  ForEachIsa(missing, [&](TIsa) {
    for (bool dense : {false, true}) {
      TSquaredDiffSum acc;
      if (dense)
        AddSquaredDifferencesDense(a.data(), b.data(), n, acc);
      else
        AddSquaredDifferences(a.data(), b.data(), n, acc);
      EXPECT_EQ(acc.Sum, std::uint64_t(n) * 195075u) << dense;
      EXPECT_EQ(acc.Count, n) << dense;
    }
  });
  // The largest picture's total still converts exactly.
  EXPECT_LT(std::uint64_t(KMaxBitmapSide) * KMaxBitmapSide * 195075u, KExactDoubleLimit);
  KORVI_SKIP_MISSING_KERNELS(missing);
}

TEST(FastAgreement, EqualsThePlainRoutineBitForBit) {
  std::mt19937 rng(11);
  struct TCase {
    int w, h;
    int nodata;
  };
  // Small ones run on one thread, the large ones in bands over the pool.
  for (const TCase c : {TCase{1, 1, 0}, TCase{7, 3, 2}, TCase{33, 17, 4}, TCase{400, 300, 3},
                        TCase{640, 480, 0}, TCase{301, 257, 1}}) {
    auto a = RandomBitmap(rng, c.w, c.h, c.nodata);
    auto b = RandomBitmap(rng, c.w + 3, c.h + 2, c.nodata);
    std::vector<TRect> rects = {Rect(0, 0, c.w - 1, c.h - 1), Rect(-3, -2, c.w + 5, c.h + 9),
                                Rect(c.w / 3, c.h / 4, c.w / 2, c.h - 1),
                                Rect(c.w - 1, 0, c.w - 1, c.h - 1), Rect(5, 5, 4, 4)};
    for (const TRect &r : rects) {
      double fast, ref, fastwhole, refwhole;
      {
        TKernelModeScope mode(TKernelMode::Plain);
        ref = a->GetRMSAgreementWithOtherBitmap(*b, r, TRunMode::Current());
        refwhole = a->GetRMSAgreementWithOtherBitmap(*b, TRunMode::Current());
      }
      fast = a->GetRMSAgreementWithOtherBitmap(*b, r, TRunMode::Current());
      fastwhole = a->GetRMSAgreementWithOtherBitmap(*b, TRunMode::Current());
      EXPECT_EQ(Bits(fast), Bits(ref)) << c.w << "x" << c.h << " " << r.Left << "," << r.Top;
      EXPECT_EQ(Bits(fastwhole), Bits(refwhole)) << c.w << "x" << c.h;
    }
  }
  // Nothing defined in both: 1e50 either way.
  auto a = RandomBitmap(rng, 300, 300, 1);
  a->FillAll(CTranspIntCol);
  auto b = RandomBitmap(rng, 300, 300, 0);
  EXPECT_EQ(a->GetRMSAgreementWithOtherBitmap(*b, TRunMode::Current()), 1e50);
}

TEST(WorkPool, RunsEveryIndexOnceWithDistinctWorkers) {
  for (std::int32_t workers : {1, 3, 8}) {
    TWorkPool pool(workers);
    EXPECT_EQ(pool.WorkerCount(), workers);
    for (const TSpread &spread : {KUnits, KBands}) {
      for (std::int64_t count : {0, 1, 2, 7, 1000}) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        std::vector<std::atomic<int>> busy(static_cast<std::size_t>(workers));
        std::atomic<bool> shared{false};
        ForEachIndex(pool, count, spread, [&](std::int64_t i, std::int32_t w) {
          ASSERT_GE(w, 0);
          ASSERT_LT(w, workers);
          if (busy[w].fetch_add(1) != 0) shared = true;
          runs[static_cast<std::size_t>(i)].fetch_add(1);
          busy[w].fetch_sub(1);
        });
        for (auto &r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_FALSE(shared);
      }
    }
  }
}

TEST(WorkPool, BandsCoverTheRangeInOrderAsBandsTells) {
  // The banding rule, case by case: how many bands a range of count indices makes.
  TWorkPool pool4(4, 1);  // 3 ordinary workers
  TWorkPool lone(2, 1);   // 1 ordinary worker: only long calls are shared out
  struct TCase {
    std::int64_t first, count;
    TSpread spread;
    std::int64_t bands;
    TWorkPool *in = nullptr;
  };
  // 128 rows of this much work each come just below the pool's threshold.
  const std::int64_t little = TWorkPool::KParallelWork / 128 - 1;
  const TCase cases[] = {
      {0, 0, KBands, 0},
      {5, 1, KBands, 1},
      {0, 128, {true, little, false}, 1},       // too little work to wake the pool
      {0, 128, {true, little + 1, false}, 12},  // 4 bands for each ordinary worker
      {-7, 5, KBands, 5},                       // never more bands than rows
      {3, 1000, KLongBands, 12},
      {0, 1000, KNoThreads, 1},
      {10, 9, KUnits, 9},  // one per index, whatever the work
      {0, 9, {false, 1, true}, 9},
      {0, 100, KBands, 1, &lone},
      {0, 1000, KLongBands, 4, &lone},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.count));
    TWorkPool &pool = c.in ? *c.in : pool4;
    EXPECT_EQ(pool.Bands(c.count, c.spread), c.bands);
    std::vector<TBand> seen(static_cast<std::size_t>(std::max<std::int64_t>(c.bands, 1)));
    std::atomic<std::int64_t> calls{0};
    pool.For(c.first, c.first + c.count - 1, c.spread, [&](const TBand &band) {
      ASSERT_GE(band.Index, 0);
      ASSERT_LT(band.Index, c.bands);
      seen[static_cast<std::size_t>(band.Index)] = band;
      ++calls;
    });
    ASSERT_EQ(calls.load(), c.bands);
    std::int64_t next = c.first;
    for (std::int64_t i = 0; i < c.bands; ++i) {
      const TBand &b = seen[static_cast<std::size_t>(i)];
      EXPECT_EQ(b.First, next) << "band " << i;
      EXPECT_GE(b.Last, b.First) << "band " << i;
      next = b.Last + 1;
    }
    EXPECT_EQ(next, c.first + c.count);
  }
}

TEST(WorkPool, EachKindOfCallUsesOnlyItsWorkers) {
  TWorkPool pool(6, 2);
  EXPECT_EQ(pool.WorkerCount(), 4);
  EXPECT_EQ(pool.AllWorkerCount(), 6);
  struct TCase {
    TSpread spread;
    int workers;
  };
  for (const TCase &c :
       {TCase{KNoThreads, 1}, TCase{KBands, 4}, TCase{KLongBands, 5}, TCase{KUnits, 6}}) {
    for (int round = 0; round < 10; ++round) {
      std::atomic<int> maxworker{-1};
      std::atomic<int> runs{0};
      ForEachIndex(pool, 40, c.spread, [&](std::int64_t, std::int32_t w) {
        int m = maxworker.load();
        while (w > m && !maxworker.compare_exchange_weak(m, w)) {
        }
        ++runs;
        // Long enough for every thread to get a share.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
      EXPECT_EQ(runs.load(), 40);
      EXPECT_LT(maxworker.load(), c.workers);
    }
  }
}

TEST(WorkPool, CallsOfChangingWidthsFollowEachOtherQuickly) {
  // A reserved worker must never take a finished call for a new one when the next call
  // asks for it: every task runs exactly once and every call returns.
  TWorkPool pool(5, 2);
  std::atomic<std::int64_t> runs{0};
  std::int64_t want = 0;
  const TSpread kinds[] = {KBands, KLongBands, KUnits};
  for (int i = 0; i < 10000; ++i) {
    const std::int64_t count = 2 + i % 5;
    ForEachIndex(pool, count, kinds[i % 3], [&](std::int64_t, std::int32_t) { ++runs; });
    want += count;
  }
  EXPECT_EQ(runs.load(), want);
}

TEST(WorkPool, RethrowsTheLowestFailingBandAfterAllRan) {
  TWorkPool pool(4);
  for (const TSpread &spread : {KUnits, KBands}) {
    std::atomic<int> ran{0};
    try {
      pool.For(0, 49, spread, [&](const TBand &band) {
        ++ran;
        if (band.Index == 11 || band.Index == 7 || band.Index == 9)
          throw std::runtime_error(std::to_string(band.Index));
      });
      FAIL() << "nothing thrown";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "7");
    }
    EXPECT_EQ(ran.load(), pool.Bands(50, spread));
  }
  // The pool is usable afterwards.
  std::atomic<int> again{0};
  ForEachIndex(pool, 10, KUnits, [&](std::int64_t, std::int32_t) { ++again; });
  EXPECT_EQ(again.load(), 10);
}

TEST(WorkPool, NestedCallsGoInline) {
  TWorkPool pool(4);
  std::atomic<int> inner{0};
  ForEachIndex(pool, 8, KUnits, [&](std::int64_t, std::int32_t) {
    ForEachIndex(pool, 5, KUnits, [&](std::int64_t, std::int32_t w) {
      EXPECT_EQ(w, 0);
      ++inner;
    });
  });
  EXPECT_EQ(inner.load(), 40);
}

}  // namespace

namespace {

// Pictures large enough to be drawn in bands over the pool, as both paths draw them.
TEST(FastDrawing, MatchesThePlainDrawingBitForBit) {
  std::mt19937 rng(3);
  auto src = RandomBitmap(rng, 300, 220, 9);
  struct TCase {
    std::int32_t destx, desty, ksize;
    double angle, rpx, rpy;
  };
  const TCase cases[] = {{0, 0, 1, 0.0, 149.5, 109.5},     {17, -9, 2, 0.0, 150, 110},
                         {-40, 25, 3, 0.01, 149.5, 109.5}, {5, 5, 1, -0.3, 10, 200},
                         {-400, 0, 2, 1.7, 149.5, 109.5},  {3, 2, 1, 1e-9, 0.5, 0.5}};
  for (const TCase &c : cases) {
    for (bool rotated : {false, true}) {
      TBitmap32 fast, ref;
      for (TBitmap32 *b : {&fast, &ref}) {
        b->SetSize(420, 330);
        const bool plain = b == &ref;
        TKernelModeScope mode(plain ? TKernelMode::Plain : TKernelMode::Fast);
        b->FillAll(CTranspIntCol);
        if (rotated)
          b->RotatedDraw_Maximize(*src, 0, 0, src->FWidth, src->FHeight, c.rpx, c.rpy, c.angle,
                                  c.destx, c.desty, c.ksize, TRunMode::Current());
        else
          b->StretchDraw_Maximize(*src, 0, 0, src->FWidth, src->FHeight, c.destx, c.desty, c.ksize);
      }
      for (int y = 0; y < 330; ++y)
        for (int x = 0; x < 420; ++x)
          ASSERT_EQ(fast.fRows[y][x], ref.fRows[y][x])
              << (rotated ? "turned " : "") << "k" << c.ksize << " at " << x << "," << y;
    }
  }
}

}  // namespace
