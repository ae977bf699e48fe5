// The optimised alignment costs and searches against the plain routines, bit for bit,
// on random frames: pixels without data, size factors 1 to 3, with and without rotation
// and a window, shifts that reach off the canvas.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "alignment_search.h"
#include "engine_test_support.h"
#include "fast_sum_lanes.h"
#include "fast_sum_cost.h"
#include "fast_template_cost.h"
#include "kernel_mode.h"
#include "missing_kernels.h"
#include "korvi_error.h"
#include "placed_frame_sampler.h"
#include "recording_host.h"
#include "turned_walk.h"

namespace {

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

int Uniform(std::mt19937 &rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A smooth scene with noise, a random byte 3 and about one pixel in nodataevery without
// data (0: none).
std::unique_ptr<TBitmap32> RandomFrame(std::mt19937 &rng, int w, int h, int nodataevery, double cx,
                                       double cy) {
  auto b = MakeBitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (nodataevery > 0 && Uniform(rng, 0, nodataevery - 1) == 0) {
        b->fRows[y][x] = CTranspIntCol;
        continue;
      }
      const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      const int v = static_cast<int>(30 + 180 * std::exp(-d2 / (0.1 * w * h)));
      const int n = Uniform(rng, -6, 6);
      b->fRows[y][x] = Pix(std::clamp(v + n, 0, 255), std::clamp(255 - v + n, 0, 255),
                           std::clamp(v / 2 + 3 * x % 40, 0, 255), Uniform(rng, 0, 255));
    }
  return b;
}

// One way of preparing frames.
struct TSetup {
  std::int32_t ksize;
  double addksize;
  bool rotation;
  bool window;
  std::string Name() const {
    return "k" + std::to_string(ksize) + " add" + std::to_string(addksize) +
           (rotation ? " rot" : "") + (window ? " window" : "");
  }
};

std::vector<TSetup> Setups() {
  std::vector<TSetup> res;
  for (std::int32_t k : {1, 2, 3})
    for (bool rot : {false, true})
      for (bool win : {false, true}) res.push_back({k, win ? 1.3 : (k == 2 ? 1.0 : 1.2), rot, win});
  return res;
}

TImageDataForRms Prepare(const TBitmap32 &frame, const TSetup &s) {
  // A window that reaches past the frame's left edge, so its margin holds black data.
  const TRect window = Rect(1, 3, frame.FWidth * 2 / 3, frame.FHeight - 2);
  return TImageDataForRms::CreateFromBitmap(frame, s.window, window, s.ksize, s.addksize,
                                            s.rotation, TRunMode::Current());
}

// Placements around the start, some far off the canvas, some turned.
std::vector<TCoordRecountRec> RandomPlacements(std::mt19937 &rng, const TImageDataForRms &d,
                                               int count) {
  const std::int32_t cw = d.GetRecountedBitmapWidth(), ch = d.GetRecountedBitmapHeight();
  std::vector<TCoordRecountRec> res;
  for (int i = 0; i < count; ++i) {
    TCoordRecountRec c = d.CoordRecountData;
    const bool far = Uniform(rng, 0, 5) == 0;
    c.AddXInt = far ? Uniform(rng, -2 * cw, 2 * cw) : Uniform(rng, -12, 12);
    c.AddYInt = far ? Uniform(rng, -2 * ch, 2 * ch) : Uniform(rng, -12, 12);
    // Unturned and barely turned placements put sample points on exact half pixels,
    // where only ties to even decide.
    if (c.UseRotation)
      c.RotAngInt = far          ? Uniform(rng, -4000, 4000)
                    : i % 3 == 0 ? Uniform(rng, -1, 1)
                                 : Uniform(rng, -60, 60);
    res.push_back(c);
  }
  return res;
}

// The frame's own mode decides, not the settings of the moment.
double PlainTemplateQF(TImageDataForRms &d, const TCoordRecountRec &p,
                       const TWindowedBitmap32 &templ) {
  const TRunMode kept = d.Mode;
  d.Mode.PlainKernels = true;
  d.CoordRecountData = p;
  d.ParamsHaveChanged();
  const double q = GetTemplateQF(d, templ);
  d.Mode = kept;
  return q;
}

// A template from another frame's placed picture, or a random picture of another size,
// compared over a random rectangle that may reach outside.
TWindowedBitmap32 RandomTemplate(std::mt19937 &rng, const TImageDataForRms &d, int kind) {
  const std::int32_t cw = d.GetRecountedBitmapWidth(), ch = d.GetRecountedBitmapHeight();
  TWindowedBitmap32 t;
  if (kind == 0) {
    t.AttachToBitmap(std::make_unique<TBitmap32>());
    t.bitmap->SetSize(cw, ch);
    TCoordRecountRec c = d.CoordRecountData;
    c.AddXInt = Uniform(rng, -4, 4);
    c.AddYInt = Uniform(rng, -4, 4);
    if (c.UseRotation) c.RotAngInt = Uniform(rng, -20, 20);
    auto other = RandomFrame(rng, d.SourceBitmap->FWidth, d.SourceBitmap->FHeight, 9,
                             d.SourceBitmap->FWidth / 2.0, d.SourceBitmap->FHeight / 2.0);
    DrawPlacedPicture(*other, c, *t.bitmap, d.Mode);
    t.comparerect = d.ComparingWindow;
  } else {
    t.AttachToBitmap(RandomFrame(rng, cw + Uniform(rng, -9, 9), ch + Uniform(rng, -9, 9), 4, 5, 5));
    t.comparerect = Rect(Uniform(rng, -5, cw / 3), Uniform(rng, -5, ch / 3),
                         Uniform(rng, cw / 2, cw + 5), Uniform(rng, ch / 2, ch + 5));
  }
  return t;
}

class FastKernels : public ::testing::Test {
 protected:
  void SetUp() override { PrepareOptShifts(); }
  std::mt19937 Rng{20240607};
};

TEST_F(FastKernels, SamplerReadsWhatDrawingWrites) {
  for (const TSetup &s : Setups()) {
    SCOPED_TRACE(s.Name());
    auto frame = RandomFrame(Rng, Uniform(Rng, 15, 31), Uniform(Rng, 11, 23), 6, 8, 6);
    TImageDataForRms d = Prepare(*frame, s);
    TPlacedFrameSampler sampler(d);
    ASSERT_TRUE(sampler.Usable());
    const std::int32_t cw = sampler.CanvasWidth(), ch = sampler.CanvasHeight();
    std::vector<IntColor> row(static_cast<std::size_t>(cw));
    for (const TCoordRecountRec &p : RandomPlacements(Rng, d, 25)) {
      d.CoordRecountData = p;
      d.ParamsHaveChanged();
      const TBitmap32 &canvas = d.RecountedBitmap();
      TPlacedFrameSampler::TView view;
      ASSERT_TRUE(sampler.Prepare(p, view));
      for (std::int32_t y = 0; y < ch; ++y) {
        const std::int32_t x0 = Uniform(Rng, 0, cw - 1), x1 = Uniform(Rng, x0, cw - 1);
        for (auto [a, b] : {std::pair{0, cw - 1}, std::pair{x0, x1}}) {
          sampler.ReadRow(view, y, a, b, row.data());
          for (std::int32_t x = a; x <= b; ++x)
            ASSERT_EQ(row[x - a], canvas.fRows[y][x]) << "row " << y << " column " << x;
        }
        if (!s.rotation) {
          // The span holds exactly the drawn pixels.
          std::int32_t bx, ex;
          const IntColor *px;
          const bool any = sampler.Span(view, y, x0, x1, bx, ex, px);
          for (std::int32_t x = x0; x <= x1; ++x) {
            const bool in = any && x >= bx && x <= ex;
            ASSERT_EQ(in ? px[x - bx] : CTranspIntCol, canvas.fRows[y][x]) << y << "," << x;
          }
        }
      }
    }
    // Another scale or rotation setting is not this sampler's.
    TCoordRecountRec other = d.CoordRecountData;
    other.XYK += 1;
    TPlacedFrameSampler::TView view;
    EXPECT_FALSE(sampler.Prepare(other, view));
  }
}

// Turned placements that stress the walk: far centres (starts near 2^50 and beyond),
// angles that are not numbers or infinite, no turn at all (half-pixel points at size
// factor 2, whole steps of exactly one pixel at 1), huge turns, shifts off the canvas.
std::vector<TCoordRecountRec> OddTurnedPlacements(std::mt19937 &rng, const TImageDataForRms &d) {
  std::vector<TCoordRecountRec> res = RandomPlacements(rng, d, 12);
  const double inf = std::numeric_limits<double>::infinity();
  const double big = 1125899906842624.0;  // 2^50
  auto add = [&](auto change) {
    TCoordRecountRec c = d.CoordRecountData;
    c.AddXInt = Uniform(rng, -7, 7);
    c.AddYInt = Uniform(rng, -7, 7);
    c.RotAngInt = Uniform(rng, -30, 30);
    change(c);
    res.push_back(c);
  };
  add([](TCoordRecountRec &c) { c.RotAngMult = std::numeric_limits<double>::quiet_NaN(); });
  add([&](TCoordRecountRec &c) { c.RotAngMult = inf; });
  add([&](TCoordRecountRec &c) { c.RotX = big - 3.5; });
  add([&](TCoordRecountRec &c) { c.RotY = -big + 0.25; });
  add([&](TCoordRecountRec &c) { c.RotX = 2 * big + 1; });
  add([&](TCoordRecountRec &c) { c.RotY = 1e300; });
  add([&](TCoordRecountRec &c) { c.RotX = -inf; });
  add([](TCoordRecountRec &c) { c.RotAngInt = 0; });
  add([](TCoordRecountRec &c) {
    c.RotAngInt = 0;
    c.AddXInt = 3;
  });
  add([](TCoordRecountRec &c) { c.RotAngInt = 1; });
  add([](TCoordRecountRec &c) { c.RotAngInt = 2000000; });
  add([&](TCoordRecountRec &c) { c.AddXInt = Uniform(rng, 1000, 100000); });
  add([&](TCoordRecountRec &c) { c.AddYInt = -Uniform(rng, 1000, 100000); });
  return res;
}

TEST_F(FastKernels, TurnedWalkReadsWhatTheRowWalkReads) {
  // Blocks of every height, columns from anywhere to anywhere (tails of every length),
  // rows above, inside and below the canvas; every pixel of the block and every sum of
  // squares against a template with and without data, on every instruction set.
  TMissingKernels missing;
  ForEachIsa(missing, [&](TIsa) {
    for (std::int32_t k : {1, 2, 3})
      for (int nodata : {0, 5}) {
        SCOPED_TRACE("k" + std::to_string(k) + " nodata " + std::to_string(nodata));
        auto frame = RandomFrame(Rng, Uniform(Rng, 30, 70), Uniform(Rng, 20, 50), nodata, 9, 9);
        TImageDataForRms d = Prepare(*frame, {k, 1.2, true, false});
        TPlacedFrameSampler sampler(d);
        ASSERT_TRUE(sampler.Usable());
        const std::int32_t cw = sampler.CanvasWidth(), ch = sampler.CanvasHeight();
        for (const TCoordRecountRec &p : OddTurnedPlacements(Rng, d)) {
          TPlacedFrameSampler::TView view;
          ASSERT_TRUE(sampler.Prepare(p, view));
          for (int trial = 0; trial < 12; ++trial) {
            const std::int32_t rows =
                trial < 4 ? KTurnedBlockRows : Uniform(Rng, 1, KTurnedBlockRows);
            const std::int32_t y0 = Uniform(Rng, -20, ch + 4);
            const std::int32_t x0 = trial % 3 == 0 ? 0 : Uniform(Rng, 0, cw - 1);
            const std::int32_t x1 = trial % 2 == 0 ? Uniform(Rng, x0, x0 + 40) : cw - 1;
            const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
            std::vector<IntColor> block(n * KTurnedBlockRows, 7),
                columns(block.size(), CTranspIntCol);
            std::vector<std::vector<IntColor>> templrows(KTurnedBlockRows);
            const IntColor *rowmajor[KTurnedBlockRows] = {};
            const TTurnedBlock b = sampler.TurnedRows(view, y0, rows, x0, x1);
            WalkTurnedBlock(sampler.TurnedSource(), b, block.data());
            // Row by row too, with a gap after each row that must stay untouched.
            const std::size_t stride = n + 3;
            std::vector<IntColor> byrows(stride * KTurnedBlockRows, 7);
            WalkTurnedRows(sampler.TurnedSource(), b, byrows.data(),
                           static_cast<std::int64_t>(stride));
            TSquaredDiffSum want;
            std::vector<IntColor> row(n), trow(n);
            for (std::int32_t r = 0; r < KTurnedBlockRows; ++r) {
              if (r < rows) {
                sampler.ReadRow(view, y0 + r, x0, x1, row.data());
                for (IntColor &t : trow)
                  t = Uniform(Rng, 0, 6) == 0 ? CTranspIntCol : IntColor(Rng());
                for (std::size_t j = 0; j < n; ++j) columns[j * KTurnedBlockRows + r] = trow[j];
                templrows[r] = trow;
                rowmajor[r] = templrows[r].data();
                AddSquaredDifferences(trow.data(), row.data(), static_cast<std::int64_t>(n), want);
              } else {
                std::fill(row.begin(), row.end(), CTranspIntCol);
              }
              for (std::size_t j = 0; j < n; ++j)
                ASSERT_EQ(block[j * KTurnedBlockRows + r], row[j])
                    << "row " << y0 + r << " column " << x0 + j << " of " << x0 << ".." << x1;
              for (std::size_t j = 0; j < stride; ++j)
                ASSERT_EQ(byrows[r * stride + j], r < rows && j < n ? row[j] : 7)
                    << "by rows: row " << y0 + r << " column " << x0 + j;
            }
            for (const IntColor *const *byrow : {static_cast<const IntColor *const *>(rowmajor),
                                                 static_cast<const IntColor *const *>(nullptr)}) {
              TSquaredDiffSum got{5, 3};
              AddTurnedBlockSquares(sampler.TurnedSource(), b, columns.data(), byrow, got);
              ASSERT_EQ(got.Sum, want.Sum + 5) << (byrow ? "rows" : "columns only");
              ASSERT_EQ(got.Count, want.Count + 3);
            }
          }
        }
      }
  });
  KORVI_SKIP_MISSING_KERNELS(missing);
}

TEST_F(FastKernels, TurnedWalkOnWholeAndHalfStepsAndRuns) {
  // Steps of exactly one pixel from half-pixel starts round to even, so the columns read
  // go +0, +2, +0, ...; starts beside the edges and negative halves (-0.5 rounds to
  // -0, which is column 0).
  // Rows long enough for runs of neighbouring pixels, which only some rows are: steps
  // just below 1 (a column repeats now and then), at the limit where runs are still
  // taken, and beyond (taken point by point); rows that move on by one to three source
  // rows within a stretch (copied piece by piece), and further (point by point).
  auto frame = RandomFrame(Rng, 141, 9, 11, 4, 4);
  const TTurnedSource src{frame->fRows[0], frame->FWidth, frame->FWidth, frame->FHeight};
  TMissingKernels missing;
  for (double dx : {1.0, -1.0, 0.5, 0.999999999, 0.9999, 1.0 - 1.0 / (1 << 29),
                    1.0 - 1.0 / (1 << 28), std::nextafter(1.0, 0.0), 0.75})
    for (double dy : {0.0, 1.0 / 1024, -0.5, 1e-3, -1e-5, 0.05, -0.09, 0.2}) {
      TTurnedBlock b;
      b.DX = dx;
      b.DY = dy;
      b.Rows = KTurnedBlockRows;
      b.Rows = Uniform(Rng, 0, 3) == 0 ? Uniform(Rng, 1, KTurnedBlockRows) : KTurnedBlockRows;
      b.First = Uniform(Rng, 0, 3);
      b.Last = b.First + Uniform(Rng, 0, 130);
      for (std::int32_t r = 0; r < KTurnedBlockRows; ++r) {
        // Half pixels, just beside them, and anywhere.
        const double frac[] = {0.5, -0.5, 0.25, 0.5 - 1e-12, 0.0, Uniform(Rng, 0, 999) / 1000.0};
        b.X[r] = Uniform(Rng, -40, 60) + frac[Uniform(Rng, 0, 5)];
        b.Y[r] = Uniform(Rng, -2, 10) + (r % 3 ? 0.5 : -0.4);
      }
      const std::size_t n = static_cast<std::size_t>(b.Last - b.First + 1);
      std::vector<IntColor> row(n), block(n * KTurnedBlockRows), columns(n * KTurnedBlockRows);
      std::vector<std::vector<IntColor>> templrows(KTurnedBlockRows, std::vector<IntColor>(n));
      const IntColor *rowmajor[KTurnedBlockRows];
      TSquaredDiffSum want;
      for (std::int32_t r = 0; r < KTurnedBlockRows; ++r) {
        for (std::size_t j = 0; j < n; ++j) {
          const IntColor t =
              r >= b.Rows || Uniform(Rng, 0, 9) == 0 ? CTranspIntCol : IntColor(Rng());
          templrows[r][j] = columns[j * KTurnedBlockRows + r] = t;
        }
        rowmajor[r] = templrows[r].data();
        if (r >= b.Rows) continue;
        WalkTurnedRow(src, b.X[r], b.Y[r], dx, dy, b.First, b.Last, row.data());
        AddSquaredDifferences(templrows[r].data(), row.data(), static_cast<std::int64_t>(n), want);
      }
      ForEachIsa(missing, [&](TIsa) {
        WalkTurnedBlock(src, b, block.data());
        std::vector<IntColor> byrows(n * KTurnedBlockRows, 7);
        WalkTurnedRows(src, b, byrows.data(), static_cast<std::int64_t>(n));
        for (std::int32_t r = 0; r < KTurnedBlockRows; ++r) {
          if (r < b.Rows)
            WalkTurnedRow(src, b.X[r], b.Y[r], dx, dy, b.First, b.Last, row.data());
          else
            std::fill(row.begin(), row.end(), CTranspIntCol);
          for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(block[j * KTurnedBlockRows + r], row[j])
                << dx << " " << dy << " " << r << " " << j;
            ASSERT_EQ(byrows[r * n + j], r < b.Rows ? row[j] : 7)
                << "by rows: " << dx << " " << dy << " " << r << " " << j;
          }
        }
        TSquaredDiffSum got;
        AddTurnedBlockSquares(src, b, columns.data(), rowmajor, got);
        ASSERT_EQ(got.Sum, want.Sum) << dx << " " << dy;
        ASSERT_EQ(got.Count, want.Count) << dx << " " << dy;
      });
    }
  KORVI_SKIP_MISSING_KERNELS(missing);
}

TEST_F(FastKernels, PlacedPictureIsDrawnAsThePlainDrawingDrawsIt) {
  for (const TSetup &s : Setups()) {
    SCOPED_TRACE(s.Name());
    auto frame = RandomFrame(Rng, Uniform(Rng, 60, 90), Uniform(Rng, 40, 70), 6, 20, 20);
    TImageDataForRms d = Prepare(*frame, s);
    TBitmap32 fast, plain;
    for (const TCoordRecountRec &p : RandomPlacements(Rng, d, 12)) {
      for (TBitmap32 *b : {&fast, &plain}) {
        TKernelModeScope mode(b == &plain ? TKernelMode::Plain : TKernelMode::Fast);
        b->SetSize(d.GetRecountedBitmapWidth(), d.GetRecountedBitmapHeight());
        b->FillAll(Pix(1, 2, 3));  // whatever the canvas held before
        DrawPlacedPicture(*d.SourceBitmap, p, *b, TRunMode::Current());
      }
      for (std::int32_t y = 0; y < fast.FHeight; ++y)
        for (std::int32_t x = 0; x < fast.FWidth; ++x)
          ASSERT_EQ(fast.fRows[y][x], plain.fRows[y][x]) << x << "," << y;
    }
  }
}

TEST_F(FastKernels, TemplateCostEqualsThePlainRoutine) {
  TWorkPool pool3(3);
  for (const TSetup &s : Setups()) {
    SCOPED_TRACE(s.Name());
    // A small frame and one large enough to be split over the threads.
    // Frames with and without pixels lacking data (the latter are compared unmasked).
    for (auto [w, h, nodata] :
         {std::tuple{Uniform(Rng, 17, 33), Uniform(Rng, 12, 25), 7}, std::tuple{150, 110, 7},
          std::tuple{Uniform(Rng, 20, 40), 30, 0}, std::tuple{160, 100, 0}}) {
      auto frame = RandomFrame(Rng, w, h, nodata, w * 0.4, h * 0.6);
      TImageDataForRms d = Prepare(*frame, s);
      for (int kind : {0, 1}) {
        const TWindowedBitmap32 templ = RandomTemplate(Rng, d, kind);
        const std::vector<TCoordRecountRec> ps = RandomPlacements(Rng, d, s.rotation ? 26 : 8);
        for (TWorkPool *pool : {&TWorkPool::Shared(), &pool3}) {
          TFastTemplateCost fast(d, templ, *pool);
          ASSERT_TRUE(fast.Usable());
          std::vector<double> costs(ps.size());
          fast.Evaluate(ps.data(), static_cast<std::int32_t>(ps.size()), costs.data());
          for (std::size_t i = 0; i < ps.size(); ++i) {
            const double ref = PlainTemplateQF(d, ps[i], templ);
            ASSERT_EQ(Bits(costs[i]), Bits(ref))
                << "placement " << i << ": " << costs[i] << " vs " << ref;
            ASSERT_EQ(Bits(fast.Evaluate(ps[i])), Bits(ref));
          }
        }
      }
    }
  }
}

TEST_F(FastKernels, TurnedTemplateCostCutShortOnlyWhereItCannotWin) {
  // Against a cutoff, a turned placement's cost is exact, or both it and the value given
  // lie not below the cutoff (the value above it). Cutoffs between the costs, at one of
  // them exactly, below all and above all.
  int cut = 0;
  for (std::int32_t k : {1, 2}) {
    auto frame = RandomFrame(Rng, 120, 90, k == 1 ? 0 : 7, 50, 40);
    TImageDataForRms d = Prepare(*frame, {k, 1.2, true, false});
    const TWindowedBitmap32 templ = RandomTemplate(Rng, d, 0);
    std::vector<TCoordRecountRec> ps = RandomPlacements(Rng, d, 26);
    TFastTemplateCost fast(d, templ);
    ASSERT_TRUE(fast.CutsShort());
    std::vector<double> exact(ps.size()), got(ps.size());
    fast.Evaluate(ps.data(), static_cast<std::int32_t>(ps.size()), exact.data());
    std::vector<double> sorted = exact;
    std::sort(sorted.begin(), sorted.end());
    for (double cutoff :
         {sorted[0], sorted[3], sorted[12], sorted[12] * 1.0001, sorted.back(), 0.0, 1e60}) {
      SCOPED_TRACE(cutoff);
      fast.Evaluate(ps.data(), static_cast<std::int32_t>(ps.size()), got.data(), cutoff);
      for (std::size_t i = 0; i < ps.size(); ++i) {
        if (Bits(got[i]) == Bits(exact[i])) continue;
        ++cut;
        EXPECT_GE(exact[i], cutoff) << i;
        EXPECT_GT(got[i], cutoff) << i;
      }
    }
  }
  EXPECT_GT(cut, 0);
}

TEST_F(FastKernels, TemplateCostOfOddPlacementsAndTemplates) {
  auto frame = RandomFrame(Rng, 20, 15, 5, 10, 7);
  TImageDataForRms d = Prepare(*frame, {2, 1.2, false, false});
  // A placement of another scale is drawn the plain way and still agrees.
  TWindowedBitmap32 templ = RandomTemplate(Rng, d, 0);
  TFastTemplateCost fast(d, templ);
  TCoordRecountRec other = d.CoordRecountData;
  other.XYK = 1;
  other.AddXInt = 3;
  EXPECT_EQ(Bits(fast.Evaluate(other)), Bits(PlainTemplateQF(d, other, templ)));
  // No template picture, a scale below 1, no source: the plain path.
  TWindowedBitmap32 none;
  EXPECT_FALSE(TFastTemplateCost(d, none).Usable());
  TImageDataForRms zero = Prepare(*frame, {1, 1.2, false, false});
  zero.CoordRecountData.XYK = 0;
  EXPECT_FALSE(TFastTemplateCost(zero, templ).Usable());
  TImageDataForRms empty;
  EXPECT_FALSE(TFastTemplateCost(empty, templ).Usable());
  // A scaled source far larger than the canvas is not made.
  TImageDataForRms small = TImageDataForRms::CreateFromBitmap(*frame, false, TRect{}, 3, 0.2, false,
                                                              TRunMode::Current());
  EXPECT_FALSE(TPlacedFrameSampler(small).Usable());
}

// Sums of several placed pictures of random frames, the frame's own start picture
// among them, compared over a random window.
TRiSumImagesData RandomSums(std::mt19937 &rng, const TImageDataForRms &d, const TBitmap32 &initial,
                            int others) {
  const std::int32_t cw = d.GetRecountedBitmapWidth(), ch = d.GetRecountedBitmapHeight();
  TRiSumImagesData sums;
  sums.SetSize(cw, ch,
               Rect(Uniform(rng, -3, cw / 3), Uniform(rng, -3, ch / 3),
                    Uniform(rng, cw / 2, cw + 3), Uniform(rng, ch / 2, ch + 3)));
  TBitmap32 canvas;
  canvas.SetSize(cw, ch);
  for (int i = 0; i < others; ++i) {
    auto other = RandomFrame(rng, d.SourceBitmap->FWidth, d.SourceBitmap->FHeight, 5, 6, 6);
    TCoordRecountRec c = d.CoordRecountData;
    c.AddXInt = Uniform(rng, -5, 5);
    c.AddYInt = Uniform(rng, -5, 5);
    DrawPlacedPicture(*other, c, canvas, d.Mode);
    sums.AddBitmap(canvas);
  }
  sums.AddBitmap(initial);
  return sums;
}

double PlainSumQF(TImageDataForRms &d, const TCoordRecountRec &p, const TRiSumImagesData &sums,
                  const TBitmap32 &initial, double cc) {
  const TRunMode kept = d.Mode;
  d.Mode.PlainKernels = true;
  d.CoordRecountData = p;
  d.ParamsHaveChanged();
  TRiSumImagesData work;
  const double q = GetSumQF(d, sums, initial, cc, work);
  d.Mode = kept;
  return q;
}

TEST_F(FastKernels, SumCostEqualsThePlainRoutineOnEveryInstructionSet) {
  const double coefs[] = {10.0, 0.0, -3.25, 1e-3};
  int n = 0;
  TMissingKernels missing;
  for (const TSetup &s : Setups()) {
    SCOPED_TRACE(s.Name());
    auto frame = RandomFrame(Rng, Uniform(Rng, 14, 26), Uniform(Rng, 10, 20), 8, 7, 5);
    TImageDataForRms d = Prepare(*frame, s);
    d.CoordRecountData.AddXInt = Uniform(Rng, -3, 3);
    TWindowedBitmap32 initial = d.StealRecountedBitmap();
    const TRiSumImagesData sums = RandomSums(Rng, d, *initial.bitmap, Uniform(Rng, 0, 4));
    const double cc = coefs[n++ % 4];
    // The lanes take four placements at a time: batches of 1 to 27 fill them partly and
    // wholly.
    std::vector<TCoordRecountRec> ps = RandomPlacements(Rng, d, s.rotation ? 26 : 8);
    ps.push_back(d.CoordRecountData);  // the start placement itself
    std::vector<double> ref(ps.size());
    for (std::size_t i = 0; i < ps.size(); ++i)
      ref[i] = PlainSumQF(d, ps[i], sums, *initial.bitmap, cc);
    ForEachIsa(missing, [&](TIsa) {
      TFastSumCost fast(d, sums, *initial.bitmap, cc);
      ASSERT_TRUE(fast.Usable());
      for (const std::size_t batch : {ps.size(), std::size_t(1), std::size_t(5)})
        for (std::size_t first = 0; first < ps.size(); first += batch) {
          const std::size_t count = std::min(batch, ps.size() - first);
          std::vector<double> costs(count);
          fast.Evaluate(ps.data() + first, static_cast<std::int32_t>(count), costs.data());
          for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(Bits(costs[i]), Bits(ref[first + i]))
                << "batch " << batch << ", placement " << first + i << ": " << costs[i] << " vs "
                << ref[first + i];
        }
      // The start placement's agreement is the agreement with the sums' own average.
      TFastSumCost::TParts start;
      fast.EvaluateParts(&ps.back(), 1, &start);
      TWindowedBitmap32 avg = sums.GetAverageBitmap();
      EXPECT_EQ(Bits(start.Agreement),
                Bits(avg.GetRMSAgreementWithOtherBitmap(*initial.bitmap, TRunMode::Current())));
    });
  }
  KORVI_SKIP_MISSING_KERNELS(missing);
}

TEST_F(FastKernels, SumCostOnExtremeSumsAndWithoutPairs) {
  auto frame = RandomFrame(Rng, 12, 9, 4, 6, 4);
  TImageDataForRms d = Prepare(*frame, {1, 1.25, false, false});
  TWindowedBitmap32 initial = d.StealRecountedBitmap();
  TRiSumImagesData sums = RandomSums(Rng, d, *initial.bitmap, 2);
  // Sums beyond 2^52, negative sums and counts, a count of -1 after the frame is taken
  // out: the average takes its integer path, the smoothness skips what it skips.
  sums.FPixels[1][1] = {std::int64_t(1) << 60, -(std::int64_t(1) << 55), 12345, 7};
  sums.FPixels[2][3] = {-500, 40, 9, -3};
  sums.FPixels[3][4].sumcount = 0;
  sums.FPixels[4][2] = {std::int64_t(-1) << 63, 5, 5, -1};
  std::vector<TCoordRecountRec> ps = RandomPlacements(Rng, d, 8);
  ps.push_back(d.CoordRecountData);
  TFastSumCost fast(d, sums, *initial.bitmap, 2.5);
  std::vector<double> costs(ps.size());
  fast.Evaluate(ps.data(), static_cast<std::int32_t>(ps.size()), costs.data());
  for (std::size_t i = 0; i < ps.size(); ++i)
    EXPECT_EQ(Bits(costs[i]), Bits(PlainSumQF(d, ps[i], sums, *initial.bitmap, 2.5))) << i;

  // The largest sums and counts the lanes keep exact, and sums just past them (which go
  // the drawn way): quotients reach 2^31 - 1, the count its largest.
  for (const std::int64_t big : {(std::int64_t(1) << 31) - 257, (std::int64_t(1) << 31) - 256}) {
    SCOPED_TRACE(big);
    TRiSumImagesData edge = RandomSums(Rng, d, *initial.bitmap, 1);
    // Cells as they are once the start picture is taken out.
    auto set = [&](int x, int y, TRiSumPixel cell) {
      const IntColor c = initial.bitmap->fRows[y][x];
      if (c != CTranspIntCol) {
        cell.r += c & 0xFF;
        cell.g += (c >> 8) & 0xFF;
        cell.b += (c >> 16) & 0xFF;
        cell.sumcount += 1;
      }
      edge.FPixels[y][x] = cell;
    };
    set(2, 2, {big, big, 3, 1});
    set(3, 3, {big, 0, big, 0});
    set(4, 1, {0, 0, 0, std::numeric_limits<std::int32_t>::max() - 2});
    TFastSumCost edgefast(d, edge, *initial.bitmap, 0.5);
    EXPECT_EQ(edgefast.LanesTakeAll(), big < (std::int64_t(1) << 31) - 256);
    edgefast.Evaluate(ps.data(), static_cast<std::int32_t>(ps.size()), costs.data());
    for (std::size_t i = 0; i < ps.size(); ++i)
      EXPECT_EQ(Bits(costs[i]), Bits(PlainSumQF(d, ps[i], edge, *initial.bitmap, 0.5))) << i;
  }

  // Nothing but the frame's own picture, moved off the canvas: no pair of neighbours has
  // data, which is 0 / 0 in both.
  TRiSumImagesData lone;
  lone.SetSize(sums.FWidth, sums.FHeight, sums.FComparingWindow);
  lone.AddBitmap(*initial.bitmap);
  TCoordRecountRec off = d.CoordRecountData;
  off.AddXInt = 1000;
  TFastSumCost lonefast(d, lone, *initial.bitmap, 1.0);
  double cost;
  EXPECT_THROW(lonefast.Evaluate(&off, 1, &cost), EMathError);
  EXPECT_THROW(PlainSumQF(d, off, lone, *initial.bitmap, 1.0), EMathError);
  // The throwing placement comes second: the batch raises, as one by one would.
  const TCoordRecountRec two[] = {d.CoordRecountData, off};
  double twocosts[2];
  EXPECT_THROW(lonefast.Evaluate(two, 2, twocosts), EMathError);
}

TEST_F(FastKernels, SumsOperationsEqualThePlainRoutines) {
  // Large enough to be split over the pool; cells without data, negative and huge sums.
  const int w = 410, h = 300;
  auto run = [&](TKernelMode mode) {
    TKernelModeScope scope(mode);
    std::mt19937 rng(5);
    TRiSumImagesData d = MakeSums(w, h, {}, Rect(3, 4, w - 10, h - 2));
    for (int i = 0; i < 3; ++i) d.AddBitmap(*RandomFrame(rng, w + 2, h, 5, 100 + 40 * i, 80));
    d.SubstractBitmap(*RandomFrame(rng, w, h, 3, 50, 50));
    d.AddBitmapSquare(*RandomFrame(rng, w, h, 7, 200, 100));
    d.FPixels[7][9] = {std::int64_t(1) << 61, -7, 3, 2};
    d.FPixels[8][9].sumcount = 0;
    d.FPixels[9][9] = {-100, -5, 4, -3};
    std::vector<double> smooth;
    std::vector<IntColor> avg;
    smooth.push_back(d.GetSmoothCoef(TRunMode::Current()));
    TWindowedBitmap32 a = d.GetAverageBitmap();
    for (int y = 0; y < h; ++y) avg.insert(avg.end(), a.bitmap->fRows[y], a.bitmap->fRows[y] + w);
    TRiSumImagesData copy;
    copy.Assign(d);
    copy.MultAllValues(3);
    copy.DivideByOtherSumImagesData(d);
    smooth.push_back(copy.GetSmoothCoef(TRunMode::Current()));
    d.FillWithZeros();
    d.FPixels[0][0] = {5, 5, 5, 1};
    d.FPixels[0][1] = {7, 5, 5, 1};
    smooth.push_back(d.GetSmoothCoef(TRunMode::Current()));
    return std::make_tuple(smooth, avg, std::move(copy), std::move(d));
  };
  auto [fs, fa, fc, fd] = run(TKernelMode::Fast);
  auto [rs, ra, rc, rd] = run(TKernelMode::Plain);
  ASSERT_EQ(fs.size(), rs.size());
  for (std::size_t i = 0; i < fs.size(); ++i) EXPECT_EQ(Bits(fs[i]), Bits(rs[i])) << i;
  EXPECT_EQ(fa, ra);
  EXPECT_TRUE(SameRecord(fc, rc));
  EXPECT_TRUE(SameRecord(fd, rd));
  // Without a pair of neighbours with data, both raise.
  TRiSumImagesData lone = MakeSums(3, 3, {{}, {}, {}, {}, {4, 4, 4, 1}});
  EXPECT_THROW(lone.GetSmoothCoef(TRunMode::Current()), EMathError);
  TKernelModeScope scope(TKernelMode::Plain);
  EXPECT_THROW(lone.GetSmoothCoef(TRunMode::Current()), EMathError);
}

// ---- Whole searches ----

struct TSearchRun {
  TCoordRecountRec placement;
  double qf = 0;
  double after = 0;  // the template agreement of the placed picture drawn afterwards
  TOptimizeStats stats;
  std::vector<std::tuple<THostCall, std::int32_t, std::string>> events;
  TRiSumImagesData sums;
  std::string error;
};

std::vector<std::tuple<THostCall, std::int32_t, std::string>> Calls(const TRecordingHost &h) {
  std::vector<std::tuple<THostCall, std::int32_t, std::string>> res;
  for (const THostEvent &e : h.Events) res.emplace_back(e.Call, e.Index, e.Text);
  return res;
}

void ExpectSameRun(const TSearchRun &fast, const TSearchRun &ref) {
  EXPECT_EQ(fast.error, ref.error);
  EXPECT_EQ(fast.placement, ref.placement);
  EXPECT_EQ(Bits(fast.qf), Bits(ref.qf)) << fast.qf << " vs " << ref.qf;
  EXPECT_EQ(Bits(fast.after), Bits(ref.after));
  EXPECT_EQ(fast.stats.iterations, ref.stats.iterations);
  EXPECT_EQ(fast.stats.costcount, ref.stats.costcount);
  EXPECT_EQ(fast.stats.hitlimit, ref.stats.hitlimit);
  EXPECT_EQ(fast.events, ref.events);
  EXPECT_TRUE(SameRecord(fast.sums, ref.sums));
}

TEST_F(FastKernels, TemplateSearchesEqualThePlainRoutines) {
  for (const TSetup &s : Setups()) {
    for (int trial = 0; trial < 2; ++trial) {
      SCOPED_TRACE(s.Name() + " trial " + std::to_string(trial));
      const int w = Uniform(Rng, 24, 48), h = Uniform(Rng, 18, 36);
      const std::uint32_t seed = Rng();
      auto run = [&](TKernelMode mode) {
        TKernelModeScope scope(mode);
        std::mt19937 rng(seed);
        auto tframe = RandomFrame(rng, w, h, 9, w / 2.0, h / 2.0);
        auto frame =
            RandomFrame(rng, w, h, 9, w / 2.0 + Uniform(rng, -5, 5), h / 2.0 + Uniform(rng, -4, 4));
        TImageDataForRms t = Prepare(*tframe, s);
        TWindowedBitmap32 templ = t.StealRecountedBitmap();
        TImageDataForRms d = Prepare(*frame, s);
        d.CoordRecountData.AddXInt = Uniform(rng, -6, 6);
        d.CoordRecountData.RotAngInt = s.rotation ? Uniform(rng, -30, 30) : 0;
        d.ParamsHaveChanged();
        TRecordingHost host;
        TMainFormScope form(host);
        TSearchRun r;
        r.stats = OptimizeRecountRec(d, templ, trial == 0);
        r.placement = d.CoordRecountData;
        r.qf = d.CoordRecountQF;
        r.events = Calls(host);
        // What the driver computes next from the placed picture.
        r.after = templ.GetRMSAgreementWithOtherBitmap(d.RecountedBitmap(), TRunMode::Current());
        return r;
      };
      ExpectSameRun(run(TKernelMode::Fast), run(TKernelMode::Plain));
    }
  }
}

TEST_F(FastKernels, SumSearchesEqualThePlainRoutines) {
  int n = 0;
  for (const TSetup &s : Setups()) {
    SCOPED_TRACE(s.Name());
    const int w = Uniform(Rng, 16, 30), h = Uniform(Rng, 12, 22);
    const std::uint32_t seed = Rng();
    const double cc = n++ % 2 ? 10.0 : 0.5;
    auto run = [&](TKernelMode mode) {
      TKernelModeScope scope(mode);
      std::mt19937 rng(seed);
      auto frame = RandomFrame(rng, w, h, 9, w / 2.0, h / 2.0);
      TImageDataForRms d = Prepare(*frame, s);
      d.CoordRecountData.AddXInt = Uniform(rng, -4, 4);
      d.CoordRecountData.AddYInt = Uniform(rng, -4, 4);
      d.ParamsHaveChanged();
      TRiSumImagesData sums = RandomSums(rng, d, d.RecountedBitmap(), 3);
      TRecordingHost host;
      TMainFormScope form(host);
      TSearchRun r;
      try {
        r.stats = OptimizeRecountRecForSumData(d, sums, cc, true);
      } catch (const EKorviError &e) {
        r.error = e.what();
      }
      r.placement = d.CoordRecountData;
      r.qf = d.CoordRecountQF;
      r.events = Calls(host);
      r.sums = std::move(sums);
      return r;
    };
    ExpectSameRun(run(TKernelMode::Fast), run(TKernelMode::Plain));
  }
}

TEST_F(FastKernels, SumSearchWithoutOverlapChangesNothingInBothModes) {
  for (TKernelMode mode : {TKernelMode::Fast, TKernelMode::Plain}) {
    TKernelModeScope scope(mode);
    auto frame = RandomFrame(Rng, 20, 14, 0, 10, 7);
    TImageDataForRms d = Prepare(*frame, {1, 1.2, false, false});
    TRiSumImagesData sums =
        MakeSums(d.GetRecountedBitmapWidth(), d.GetRecountedBitmapHeight(), {}, d.ComparingWindow);
    d.CoordRecountQF = 5;
    const TCoordRecountRec start = d.CoordRecountData;
    const TOptimizeStats st = OptimizeRecountRecForSumData(d, sums, 10, true);
    EXPECT_EQ(st.iterations, 0);
    EXPECT_EQ(d.CoordRecountData, start);
    EXPECT_EQ(d.CoordRecountQF, 5);
    // The placed picture is still there (or drawn again the same).
    EXPECT_EQ(d.RecountedBitmap().fRows[3][5], frame->fRows[1][3]);
    // Without the test the start cost is 0 / 0.
    EXPECT_THROW(OptimizeRecountRecForSumData(d, sums, 10, false), EMathError);
  }
}

TEST_F(FastKernels, BatchSearchEqualsOneByOneAndEvaluatesEachPlacementOnce) {
  struct TCase {
    const char *name;
    bool rotation;
    std::int32_t limit;
    std::function<double(const TCoordRecountRec &)> cost;
  };
  const TCase cases[] = {
      {"bowl", false, 1000,
       [](const TCoordRecountRec &c) { return std::hypot(c.AddXInt - 37.0, c.AddYInt + 21.0); }},
      {"turned bowl", true, 1000,
       [](const TCoordRecountRec &c) {
         return std::abs(c.AddXInt + 9.0) + std::abs(c.AddYInt - 14.0) +
                std::abs(c.RotAngInt - 23.0);
       }},
      {"ties and plateaus", false, 1000,
       [](const TCoordRecountRec &c) {
         return double((c.AddXInt / 8) * (c.AddXInt / 8) + std::abs(c.AddYInt / 5));
       }},
      {"iteration limit", false, 30,
       [](const TCoordRecountRec &c) { return -double(c.AddXInt + c.AddYInt); }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    TOptimizeParams params;
    params.withrotation = c.rotation;
    params.maxiterations = c.limit;
    // cut: costs not below the cutoff come as another value not below it.
    auto run = [&](bool batch, std::int64_t &evaluations, bool cut = false) {
      TRecordingHost host;
      TMainFormScope form(host);
      TImageDataForRms d;
      d.CoordRecountData.UseRotation = c.rotation;
      d.CoordRecountData.AddXInt = 3;
      std::set<std::tuple<int, int, int>> seen;
      // What the search said it would ask next should a call bring no move: after such a
      // call, it asks for exactly the start of that list, and nothing asked before.
      std::vector<std::tuple<int, int, int>> promised;
      bool moved = true;
      TSearchRun r;
      if (batch) {
        r.stats = DoOptimizeBatch(
            d, params,
            [&](const TCoordRecountRec *p, std::int32_t n, double *costs, double cutoff,
                const std::vector<TCoordRecountRec> &ahead) {
              if (!moved) {
                EXPECT_LE(std::size_t(n), promised.size());
                for (std::int32_t i = 0; i < n && std::size_t(i) < promised.size(); ++i)
                  EXPECT_EQ(promised[i],
                            std::make_tuple(p[i].AddXInt, p[i].AddYInt, p[i].RotAngInt));
              }
              promised.clear();
              for (const TCoordRecountRec &a : ahead) {
                promised.emplace_back(a.AddXInt, a.AddYInt, a.RotAngInt);
                EXPECT_FALSE(seen.count(promised.back()));
              }
              moved = false;
              for (std::int32_t i = 0; i < n; ++i) {
                ++evaluations;
                EXPECT_TRUE(seen.insert({p[i].AddXInt, p[i].AddYInt, p[i].RotAngInt}).second);
                costs[i] = c.cost(p[i]);
                moved = moved || costs[i] < cutoff;
                if (cut && costs[i] >= cutoff)
                  costs[i] = (i % 3 == 0   ? cutoff
                              : i % 3 == 1 ? std::numeric_limits<double>::infinity()
                                           : costs[i] + 1e9);
              }
            },
            nullptr, {}, true);
      } else {
        r.stats = DoOptimize(d, params, [&](TImageDataForRms &rec) {
          ++evaluations;
          return c.cost(rec.CoordRecountData);
        });
      }
      r.placement = d.CoordRecountData;
      r.qf = d.CoordRecountQF;
      r.events = Calls(host);
      EXPECT_TRUE(d.FParamsChanged);
      return r;
    };
    std::int64_t batchevals = 0, plainevals = 0;
    const TSearchRun b = run(true, batchevals);
    const TSearchRun p = run(false, plainevals);
    ExpectSameRun(b, p);
    std::int64_t cutevals = 0;
    ExpectSameRun(run(true, cutevals, true), p);
    EXPECT_EQ(cutevals, batchevals);
    // A search that moved tries its old base again: that one is remembered.
    if (p.stats.iterations > 5)
      EXPECT_LT(batchevals, plainevals);
    else
      EXPECT_EQ(batchevals, plainevals);
  }
}

}  // namespace
