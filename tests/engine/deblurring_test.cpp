// The deblurring through the recording host: its kernel, the windows it works on, how
// it ends (converged, stopped, refused, failed), a real deblurring of a blurred picture,
// and the optimised run against the plain one, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colors.h"
#include "deblurring.h"
#include "engine_test_support.h"
#include "kernel_mode.h"
#include "missing_kernels.h"
#include "korvi_error.h"
#include "number_text.h"
#include "random.h"
#include "recording_host.h"
#include "run_memory.h"
#include "simple_funcs.h"

namespace {

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The recording host, keeping a copy of every picture shown.
class TPreviewHost : public TRecordingHost {
 public:
  std::vector<std::vector<IntColor>> Previews;

  bool ShowBitmap(const TBitmap32 *bitmap) override {
    if (bitmap) {
      std::vector<IntColor> pixels;
      for (std::int32_t y = 0; y < bitmap->Height(); ++y)
        pixels.insert(pixels.end(), bitmap->fRows[y], bitmap->fRows[y] + bitmap->Width());
      Previews.push_back(std::move(pixels));
    }
    return TRecordingHost::ShowBitmap(bitmap);
  }

  // Sets the stop flag once count rows have been reported, as a Stop click would.
  void StopAfterReports(std::int64_t count) {
    OnCall = [count, seen = std::int64_t{0}](TRecordingHost &h, const THostEvent &e) mutable {
      if (e.Call == THostCall::AddThreeValuesToBottom && ++seen >= count) h.FStopped = true;
    };
  }
};

// Runs the routine as a deblurring command does: stop flag cleared, then set again.
void Deblur(TRecordingHost &host, TRiSumImagesData &estimate, const TRiSumImagesData &observed,
            double contstep, const TBitmap32 *initguess = nullptr) {
  TMainFormScope scope(host);
  host.FStopped = false;
  estimate.RMSUnderContrastCalc(observed, contstep, initguess);
  host.FStopped = true;
}

// Seeds the shared generator so that none of the first draws doubles the step.
void SeedWithoutDoubling(int draws) {
  for (std::uint64_t seed = 1;; ++seed) {
    RandomizeSeed(seed);
    bool ok = true;
    for (int i = 0; i < draws && ok; ++i) ok = Random() >= 0.005;
    if (ok) {
      RandomizeSeed(seed);
      return;
    }
  }
}

// Seeds it so that one of the first draws doubles the step.
void SeedWithDoubling(int draws) {
  for (std::uint64_t seed = 1;; ++seed) {
    RandomizeSeed(seed);
    bool doubled = false;
    for (int i = 0; i < draws; ++i) doubled = doubled || Random() < 0.005;
    if (doubled) {
      RandomizeSeed(seed);
      return;
    }
  }
}

// Smooth shading with sharp-edged blocks and some noise.
std::unique_ptr<TBitmap32> Scene(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-5, 5);
  auto b = MakeBitmap(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool block = ((x / 7) + (y / 5)) % 3 == 0;
      const int base = block ? 190 : 50;
      const int r = std::clamp(base + x + noise(rng), 0, 255);
      const int g = std::clamp(base / 2 + 2 * y + noise(rng), 0, 255);
      const int bl = std::clamp(255 - base + noise(rng), 0, 255);
      b->fRows[y][x] = Pix(r, g, bl);
    }
  return b;
}

// A picture accumulated once, as "Unblur" makes the observed sums.
TRiSumImagesData Observed(const TBitmap32 &picture) {
  TRiSumImagesData d;
  d.SetSize(picture.Width(), picture.Height(),
            Rect(0, 0, picture.Width() - 1, picture.Height() - 1));
  d.AddBitmap(picture);
  return d;
}

TRiSumImagesData Copy(const TRiSumImagesData &d) {
  TRiSumImagesData c;
  c.Assign(d);
  return c;
}

// The whole grid as an explicit window (no replacement).
TRect Full(const TRiSumImagesData &d) { return Rect(0, 0, d.FWidth - 1, d.FHeight - 1); }

TEST(DeblurringKernel, RadiusAndCoefficientsFromTheWidth) {
  struct TCase {
    double contstep;
    std::int32_t n;
  };
  TRiSumImagesData observed = Observed(*Scene(16, 16, 1));
  for (const TCase c : {TCase{6, 6}, TCase{2.5, 2}, TCase{3.5, 4}, TCase{0.5, 0}, TCase{0.3, 0},
                        TCase{-0.5, 0}, TCase{1.5, 2}}) {
    SCOPED_TRACE(c.contstep);
    TRiSumImagesData estimate = MakeSums(16, 16, {}, Full(observed));
    TDeblurring run(estimate, observed, c.contstep, nullptr);
    const TDeblurProblem &d = run.Problem();
    EXPECT_EQ(d.N, c.n);
    const double k = std::log(10000.0) / (c.contstep * c.contstep);
    EXPECT_DOUBLE_EQ(d.kcoef, k);
    EXPECT_DOUBLE_EQ(d.ccoef, k / 3.141592653589793);
    ASSERT_EQ(d.MCoefs.FWidth, c.n + 1);
    ASSERT_EQ(d.MCoefs.FHeight, c.n + 1);
    EXPECT_EQ(Bits(d.MCoefs.FItems[0][0]), Bits(d.ccoef));
    for (int i = 0; i <= c.n; ++i)
      for (int j = 0; j <= c.n; ++j)
        EXPECT_DOUBLE_EQ(d.MCoefs.FItems[i][j], d.ccoef * std::exp(-k * (i * i + j * j)));
  }
  TRiSumImagesData estimate = MakeSums(16, 16, {}, Full(observed));
  TDeblurring run(estimate, observed, 6, nullptr);
  const TDeblurProblem &six = run.Problem();
  EXPECT_NEAR(six.kcoef, 0.2558428, 1e-7);
  EXPECT_NEAR(six.ccoef, 0.0814373, 1e-7);
  // At the distance of the width the weight has fallen to 1/10000 of its peak.
  EXPECT_NEAR(six.MCoefs.FItems[6][0], six.ccoef * 1e-4, 1e-15);
}

TEST(DeblurringKernel, BlurIsTheSquareKernelOnTheInteriorOnly) {
  // One bright pixel of E (the start: the observed picture): its blur is the kernel
  // around it, corners included; outside the interior (n = 2: rows and columns
  // 2 .. size - 3) B stays 0.
  auto picture = MakeBitmap(11, 9);
  picture->fRows[4][3] = Pix(100, 10, 1);
  TRiSumImagesData observed = Observed(*picture);
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    SCOPED_TRACE(mode == TKernelMode::Fast ? "fast" : "plain");
    TKernelModeScope scope(mode);
    TRiSumImagesData estimate = MakeSums(11, 9, {}, Full(observed));
    TDeblurring d(estimate, observed, 2.5, nullptr);
    d.Objective();
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 11; ++j) {
        SCOPED_TRACE(std::to_string(i) + ", " + std::to_string(j));
        const fColor b = d.Blur().FItems[i][j];
        const bool interior = i >= 2 && i <= 6 && j >= 2 && j <= 8;
        const bool near = std::abs(i - 4) <= 2 && std::abs(j - 3) <= 2;
        if (!interior || !near) {
          EXPECT_EQ(b, fColor{}) << b.red;
          continue;
        }
        const double m = d.Problem().MCoefs.FItems[std::abs(i - 4)][std::abs(j - 3)];
        EXPECT_EQ(Bits(b.red), Bits(100 * m));
        EXPECT_EQ(Bits(b.green), Bits(10 * m));
        EXPECT_EQ(Bits(b.blue), Bits(1 * m));
      }
  }
}

TEST(Deblurring, EmptyWindowBecomesTheWholeGrid) {
  TRiSumImagesData observed = Observed(*Scene(30, 24, 2));
  TRiSumImagesData estimate = MakeSums(30, 24, {}, Rect(7, 3, 7, 20));
  TPreviewHost host;
  host.StopAfterReports(1);
  Deblur(host, estimate, observed, 2);
  EXPECT_EQ(estimate.FComparingWindow, Rect(0, 0, 29, 23));
  ASSERT_EQ(host.GridRows.size(), 1u);
  EXPECT_EQ(host.FResSumImagesData.FComparingWindow, Rect(0, 0, 29, 23));
}

// Twenty reports with the step halving from 2 and the given objective, then the call
// ends on the twenty-first halving without a report.
void ExpectTwentyHalvings(const TPreviewHost &host, double q) {
  ASSERT_EQ(host.GridRows.size(), 20u);
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const TRecordedGridRow &row = host.GridRows[k];
    EXPECT_EQ(Bits(row.Values[0]), Bits(std::ldexp(1.0, -k)));
    EXPECT_EQ(Bits(row.Values[1]), Bits(q));
    EXPECT_EQ(row.Cells,
              (std::vector<std::string>{FormatReal(std::ldexp(1.0, -k)), FormatReal(q), "0"}));
  }
  EXPECT_EQ(host.GridRows[0].Cells[0], "1");
  EXPECT_EQ(host.GridRows[1].Cells[0], "0.5");
  EXPECT_EQ(host.CountOf(THostCall::ShowResData), 20);
  EXPECT_EQ(host.CountOf(THostCall::ShowBitmap), 20);
}

TEST(Deblurring, GridSmallerThanTheKernelHalvesTheStepToItsEnd) {
  // n = 6 needs 13 x 13 for an interior: the objective is 0 and every step fails.
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    SCOPED_TRACE(mode == TKernelMode::Fast ? "fast" : "plain");
    TKernelModeScope scope(mode);
    auto picture = Scene(12, 20, 3);
    TRiSumImagesData observed = Observed(*picture);
    TRiSumImagesData estimate = MakeSums(12, 20, {}, TRect{});
    TPreviewHost host;
    SeedWithoutDoubling(21);
    Deblur(host, estimate, observed, 6);
    ExpectTwentyHalvings(host, 0.0);
    EXPECT_EQ(host.GridText().rfind("1\t0\t0\t\n0.5\t0\t0\t\n", 0), 0u) << host.GridText();
    // Nothing moved the estimate: the start (the picture) written back.
    EXPECT_EQ(estimate.FSumQF, 0.0);
    EXPECT_EQ(estimate.FImagesCount, 1);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 12; ++x) {
        const IntColor c = picture->fRows[y][x];
        const TRiSumPixel want{(c & 0xFF) * 10000, ((c >> 8) & 0xFF) * 10000,
                               ((c >> 16) & 0xFF) * 10000, 10000};
        ASSERT_EQ(estimate.FPixels[y][x], want) << x << ", " << y;
      }
    // The preview is the blur, 0 without an interior: all black.
    for (const auto &p : host.Previews)
      for (IntColor c : p) ASSERT_EQ(c, 0u);
  }
}

TEST(Deblurring, AStepThatLeavesTheObjectiveEqualCountsAsAFailure) {
  // R = 2 x 2 with n = 1 has an empty inner window: the gradient is 0, the step changes
  // nothing and the objective stays equal (and positive: the interior is larger than R).
  TRiSumImagesData observed = Observed(*Scene(9, 9, 4));
  TRiSumImagesData estimate = MakeSums(9, 9, {}, Rect(3, 3, 4, 4));
  double q0 = 0;
  {
    TRiSumImagesData probe = MakeSums(9, 9, {}, Rect(3, 3, 4, 4));
    TDeblurring d(probe, observed, 1, nullptr);
    q0 = d.Objective();
  }
  ASSERT_GT(q0, 0.0);
  TPreviewHost host;
  SeedWithoutDoubling(21);
  Deblur(host, estimate, observed, 1);
  ExpectTwentyHalvings(host, q0);
  EXPECT_EQ(Bits(estimate.FSumQF), Bits(q0));
}

TEST(Deblurring, WindowSmallerThanTheGrid) {
  // Outside R the record gets zero sums with count 10000, and the objective compares
  // the blur with 0 there: the observed picture outside R is never read.
  auto picture = Scene(24, 20, 5);
  TRiSumImagesData observed = Observed(*picture);
  const TRect r = Rect(5, 4, 14, 12);
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    SCOPED_TRACE(mode == TKernelMode::Fast ? "fast" : "plain");
    TKernelModeScope scope(mode);
    TRiSumImagesData estimate = MakeSums(24, 20, {}, r);
    TPreviewHost host;
    host.StopAfterReports(3);
    Deblur(host, estimate, observed, 1.2);
    ASSERT_EQ(host.GridRows.size(), 3u);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 24; ++x) {
        const TRiSumPixel &p = estimate.FPixels[y][x];
        ASSERT_EQ(p.sumcount, 10000);
        const bool inside = x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom;
        if (!inside) {
          ASSERT_EQ(p, (TRiSumPixel{0, 0, 0, 10000})) << x << ", " << y;
        }
      }
    EXPECT_EQ(estimate.FComparingWindow, r);
  }

  // The objective of the start estimate, worked out here directly.
  TRiSumImagesData estimate = MakeSums(24, 20, {}, r);
  TDeblurring d(estimate, observed, 1.2, nullptr);
  const int n = 1;
  auto target = [&](int y, int x, int c) -> double {
    if (x < r.Left || x > r.Right || y < r.Top || y > r.Bottom) return 0.0;
    return static_cast<double>((picture->fRows[y][x] >> (8 * c)) & 0xFF);
  };
  double q = 0;
  for (int i = n; i < 20 - n; ++i)
    for (int j = n; j < 24 - n; ++j)
      for (int c = 0; c < 3; ++c) {
        double b = 0;
        for (int k = i - n; k <= i + n; ++k)
          for (int l = j - n; l <= j + n; ++l)
            b += target(k, l, c) * d.Problem().MCoefs.FItems[std::abs(i - k)][std::abs(j - l)];
        q += (b - target(i, j, c)) * (b - target(i, j, c));
      }
  EXPECT_NEAR(d.Objective(), q, q * 1e-12);
}

TEST(Deblurring, StopDuringTheFirstGradientChangesNothing) {
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    SCOPED_TRACE(mode == TKernelMode::Fast ? "fast" : "plain");
    TKernelModeScope scope(mode);
    TRiSumImagesData observed = Observed(*Scene(20, 45, 6));
    TRiSumImagesData estimate = MakeSums(20, 45, {{1, 2, 3, 4}, {-5, 6, 7, 1}}, Full(observed));
    estimate.FSumQF = 7.5;
    estimate.FImagesCount = 3;
    estimate.FSumSmoothCoef = 2.25;
    const TRiSumImagesData before = Copy(estimate);
    TPreviewHost host;
    // The first check is after row 0.
    host.OnCall = [](TRecordingHost &h, const THostEvent &e) {
      if (e.Call == THostCall::ProcessMessages) h.FStopped = true;
    };
    Deblur(host, estimate, observed, 2);
    EXPECT_TRUE(SameRecord(estimate, before));
    EXPECT_EQ(host.Events.size(), 1u);
    EXPECT_EQ(host.ProcessMessagesCount, 1);
    EXPECT_TRUE(host.GridRows.empty());
  }
}

TEST(Deblurring, StopFlagAlreadySetReturnsAtTheFirstCheck) {
  // The first check follows row 0 of the gradient (the empty window becomes the whole
  // grid) or, for rows 5 .. 12, which hold no multiple of 20, the step.
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    TKernelModeScope scope(mode);
    TRiSumImagesData observed = Observed(*Scene(20, 15, 6));
    for (const TRect r : {Rect(3, 5, 3, 12), Rect(2, 5, 17, 12)}) {
      TRiSumImagesData estimate = MakeSums(20, 15, {{1, 2, 3, 4}}, r);
      const TRiSumImagesData before = Copy(estimate);
      TPreviewHost host;
      TMainFormScope main(host);
      ASSERT_TRUE(host.FStopped);
      estimate.RMSUnderContrastCalc(observed, 2, nullptr);
      ASSERT_EQ(host.Events.size(), 1u);
      EXPECT_EQ(host.Events[0].Call, THostCall::ProcessMessages);
      EXPECT_EQ(estimate.FComparingWindow, r.Left == r.Right ? Rect(0, 0, 19, 14) : r);
      estimate.FComparingWindow = before.FComparingWindow;
      EXPECT_TRUE(SameRecord(estimate, before));
    }
  }
}

TEST(Deblurring, StopAtALaterCheckKeepsTheLastReport) {
  // Rows 0 .. 44: the gradient checks after rows 0, 20 and 40, step 6 once more. A stop
  // at any of them keeps what the last report wrote and drops the unfinished step.
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    for (int stopat : {4, 5, 8, 10}) {
      SCOPED_TRACE(std::string(mode == TKernelMode::Fast ? "fast" : "plain") + ", check " +
                   std::to_string(stopat));
      TKernelModeScope scope(mode);
      TRiSumImagesData observed = Observed(*Scene(20, 45, 6));
      TRiSumImagesData estimate = MakeSums(20, 45, {{9, 9, 9, 9}}, Full(observed));
      const TRiSumImagesData before = Copy(estimate);
      TPreviewHost host;
      host.KeepResultCopies = true;
      host.OnCall = [stopat, seen = 0](TRecordingHost &h, const THostEvent &e) mutable {
        if (e.Call == THostCall::ProcessMessages && ++seen == stopat) h.FStopped = true;
      };
      SeedWithoutDoubling(5);
      Deblur(host, estimate, observed, 2);
      EXPECT_EQ(host.ProcessMessagesCount, stopat);
      // Four checks per iteration; a stop at the last one (step 6) or within the next
      // iteration leaves the reports of the iterations before.
      const std::size_t reports = static_cast<std::size_t>((stopat - 1) / 4);
      ASSERT_EQ(host.GridRows.size(), reports);
      ASSERT_EQ(host.ResultCopies.size(), reports);
      if (reports == 0) {
        EXPECT_TRUE(SameRecord(estimate, before));
        continue;
      }
      EXPECT_TRUE(SameRecord(estimate, host.ResultCopies.back()));
      EXPECT_EQ(Bits(estimate.FSumQF), Bits(host.GridRows.back().Values[1]));
    }
  }
}

TEST(Deblurring, ReversedWindowFitsNothing) {
  for (const TRect r : {Rect(8, 2, 3, 6), Rect(1, 7, 9, 2)}) {
    SCOPED_TRACE(r.Left);
    TRiSumImagesData observed = Observed(*Scene(12, 10, 7));
    TRiSumImagesData estimate = MakeSums(12, 10, {{5, 5, 5, 5}}, r);
    TPreviewHost host;
    SeedWithoutDoubling(21);
    Deblur(host, estimate, observed, 1);
    ExpectTwentyHalvings(host, 0.0);
    for (const auto &row : estimate.FPixels)
      for (const TRiSumPixel &p : row) ASSERT_EQ(p, (TRiSumPixel{0, 0, 0, 10000}));
    EXPECT_EQ(estimate.FComparingWindow, r);
  }
}

TEST(Deblurring, FloatingPointErrors) {
  TRiSumImagesData observed = Observed(*Scene(10, 8, 8));
  TPreviewHost host;
  {
    // A width of 0: raised after the window replacement, before anything else.
    TRiSumImagesData estimate = MakeSums(10, 8, {{1, 2, 3, 4}}, Rect(2, 2, 2, 5));
    try {
      Deblur(host, estimate, observed, 0);
      FAIL() << "no error";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
    EXPECT_EQ(estimate.FComparingWindow, Rect(0, 0, 9, 7));
    EXPECT_EQ(estimate.FPixels[0][0], (TRiSumPixel{1, 2, 3, 4}));
  }
  // A width so small that its square is 0, or that the kernel's exponent overflows.
  for (const auto &c : {std::pair{1e-170, "Floating point division by zero"},
                        std::pair{1e-160, "Floating point overflow"}}) {
    TRiSumImagesData estimate = MakeSums(10, 8, {{1, 2, 3, 4}}, TRect{});
    try {
      Deblur(host, estimate, observed, c.first);
      ADD_FAILURE() << "no error";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), c.second);
    }
    EXPECT_EQ(estimate.FPixels[0][0], (TRiSumPixel{1, 2, 3, 4}));
  }
  // An observed pixel of R without data: 0/0 or x/0, by its red sum.
  for (const std::int64_t red : {0, 17}) {
    TRiSumImagesData bad = Copy(observed);
    bad.FPixels[3][4] = TRiSumPixel{red, 5, 6, 0};
    TRiSumImagesData estimate = MakeSums(10, 8, {{1, 2, 3, 4}}, TRect{});
    try {
      Deblur(host, estimate, bad, 2);
      FAIL() << "no error";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), red == 0 ? "Invalid floating point operation"
                                      : "Floating point division by zero");
    }
    EXPECT_EQ(estimate.FComparingWindow, Rect(0, 0, 9, 7));
    EXPECT_EQ(estimate.FPixels[0][0], (TRiSumPixel{1, 2, 3, 4}));
    // Outside R the same pixel is never read.
    TRiSumImagesData small = MakeSums(10, 8, {}, Rect(0, 0, 3, 7));
    host.StopAfterReports(1);
    EXPECT_NO_THROW(Deblur(host, small, bad, 2));
    host.OnCall = nullptr;
  }
  EXPECT_EQ(host.CountOf(THostCall::ShowResData), 2);

  // An estimate beyond what the 64-bit sums hold (x 10000) fails at its first report,
  // before the record or its bookkeeping change.
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    TKernelModeScope scope(mode);
    TRiSumImagesData huge = Copy(observed);
    huge.FPixels[4][5] = TRiSumPixel{std::int64_t(9e18), 5, 6, 1};
    TRiSumImagesData estimate = MakeSums(10, 8, {{1, 2, 3, 4}}, TRect{});
    estimate.FSumQF = 3.5;
    const TRiSumImagesData before = Copy(estimate);
    TPreviewHost fresh;
    try {
      Deblur(fresh, estimate, huge, 2);
      ADD_FAILURE() << "no error";
    } catch (const EMathError &e) {
      EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
    estimate.FComparingWindow = before.FComparingWindow;  // replaced, as the window was empty
    EXPECT_TRUE(SameRecord(estimate, before));
    EXPECT_TRUE(fresh.ShownResults.empty());
  }
}

TEST(Deblurring, SizesThatDifferAreAnAssertion) {
  TRiSumImagesData observed = Observed(*Scene(10, 8, 9));
  const struct {
    std::int32_t w, h;
    const char *report;
  } cases[] = {
      {11, 8, "Algorithm assert error: Assertion failure MMagn, line 969"},
      {10, 7, "Algorithm assert error: Assertion failure MMagn, line 970"},
      {9, 6, "Algorithm assert error: Assertion failure MMagn, line 969"},  // the width's only
  };
  for (const auto &c : cases) {
    TRiSumImagesData estimate = MakeSums(c.w, c.h, {{1, 1, 1, 1}}, TRect{});
    const TRiSumImagesData before = Copy(estimate);
    TPreviewHost host;
    TAssertCapture capture;
    Deblur(host, estimate, observed, 6);
    EXPECT_EQ(capture.Texts, std::vector<std::string>{c.report});
    EXPECT_TRUE(SameRecord(estimate, before));
    EXPECT_TRUE(host.Events.empty());
  }
}

TEST(Deblurring, RefusesWhatWouldReachOutsideTheGridBeforeChangingAnything) {
  TRiSumImagesData observed = Observed(*Scene(10, 8, 10));
  auto refused = [&](TRiSumImagesData &estimate, double contstep, const TBitmap32 *init,
                     const std::string &part) {
    const TRiSumImagesData before = Copy(estimate);
    TPreviewHost host;
    try {
      Deblur(host, estimate, observed, contstep, init);
      ADD_FAILURE() << "no error";
    } catch (const EKorviError &e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
    EXPECT_TRUE(SameRecord(estimate, before));
    EXPECT_TRUE(host.Events.empty());
  };
  // Widths with a negative or unrepresentable radius (the window would be replaced).
  for (double c : {-0.6, -3.0, std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), 3e9}) {
    SCOPED_TRACE(c);
    TRiSumImagesData estimate = MakeSums(10, 8, {{1, 2, 3, 4}}, TRect{});
    refused(estimate, c, nullptr, "Diff step must be a number from -0.5 to 2147483647, not ");
  }
  // Windows that reach outside the grid.
  for (const TRect r : {Rect(-1, 0, 5, 5), Rect(0, 0, 10, 3), Rect(0, -2, 3, 3), Rect(0, 0, 3, 8),
                        Rect(2, 9, 5, 9)}) {
    SCOPED_TRACE(r.Left);
    TRiSumImagesData estimate = MakeSums(10, 8, {{1, 2, 3, 4}}, r);
    refused(estimate, 2, nullptr,
            "The deblurring window (Left " + std::to_string(r.Left) + ", Top " +
                std::to_string(r.Top) + ", Right " + std::to_string(r.Right) + ", Bottom " +
                std::to_string(r.Bottom) + ") reaches outside the grid of 10 x 8");
  }
  // An initial guess smaller than the window (here the whole grid).
  {
    auto init = MakeBitmap(9, 8);
    TRiSumImagesData estimate = MakeSums(10, 8, {{1, 2, 3, 4}}, TRect{});
    refused(
        estimate, 2, init.get(),
        "The initial-guess picture of 9 x 8 does not cover the deblurring window (Left 0, Top 0, "
        "Right 9, Bottom 7)");
    init = MakeBitmap(10, 7);
    refused(estimate, 2, init.get(), "The initial-guess picture of 10 x 7 does not cover");
  }
  // A grid whose working arrays (some 190 bytes a pixel with the window's copy) do not fit
  // the memory.
  {
    TMemoryLimitScope limit("8");
    observed = Observed(*Scene(400, 300, 10));
    TRiSumImagesData estimate = MakeSums(400, 300, {{1, 2, 3, 4}}, TRect{});
    refused(estimate, 2, nullptr,
            "Not enough memory: the deblurring of this picture needs about 23 MB for its working "
            "arrays; about 8 MB is available");
  }
}

TEST(Deblurring, AGridWithoutPixelsIsRefusedBeforeAnythingChanges) {
  // A sum-data file of 44 bytes holds a record of width or height 0: nothing to fit, and
  // its rows (if any) have no cells for the steps to work on.
  const struct {
    std::int32_t w, h;
    TRect window;
  } cases[] = {
      {0, 5, TRect{}},            // zeros but the height: the window becomes the whole grid
      {5, 0, TRect{}},            // no rows
      {0, 0, TRect{}},            // the window's result before any run
      {0, 5, Rect(0, 0, -1, 4)},  // the whole grid, given
      {7, 0, Rect(3, 0, 2, -1)},  // reversed
      {0, 3, Rect(1, 1, 4, 2)},   // reaching outside
  };
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast})
    for (const auto &c : cases) {
      const std::string size = std::to_string(c.w) + " x " + std::to_string(c.h);
      SCOPED_TRACE(std::string(mode == TKernelMode::Fast ? "fast, " : "plain, ") + size +
                   ", window from " + std::to_string(c.window.Left));
      TKernelModeScope scope(mode);
      TRiSumImagesData observed = MakeSums(c.w, c.h);
      TRiSumImagesData estimate = MakeSums(c.w, c.h);
      observed.FComparingWindow = estimate.FComparingWindow = c.window;
      estimate.FImagesCount = 3;
      estimate.FSumQF = 2.5;
      const TRiSumImagesData before = Copy(estimate);
      TPreviewHost host;
      try {
        Deblur(host, estimate, observed, 1);
        ADD_FAILURE() << "no error";
      } catch (const EKorviError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "There is nothing to deblur: the sum data measures " + size + " pixels");
      }
      EXPECT_TRUE(SameRecord(estimate, before));
      EXPECT_TRUE(host.Events.empty());
    }
}

TEST(Deblurring, InitialGuessGivesTheStartOnTheWindow) {
  // No interior (n = 6 on 12 x 10): the estimate never moves from its start, which the
  // initial guess gives on R (no data reads as 255) and 0 gives outside.
  TRiSumImagesData observed = Observed(*Scene(12, 10, 11));
  auto init = MakeBitmap(4, 3,
                         {Pix(1, 2, 3), Pix(4, 5, 6), Pix(7, 8, 9), Pix(10, 11, 12),
                          Pix(13, 14, 15), CTranspIntCol, Pix(16, 17, 18, 99), Pix(0, 0, 0),
                          Pix(20, 21, 22), Pix(23, 24, 25), Pix(26, 27, 28), Pix(29, 30, 31)});
  TRiSumImagesData estimate = MakeSums(12, 10, {}, Rect(1, 1, 3, 2));
  TPreviewHost host;
  SeedWithoutDoubling(21);
  Deblur(host, estimate, observed, 6, init.get());
  EXPECT_EQ(host.GridRows.size(), 20u);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      TRiSumPixel want{0, 0, 0, 10000};
      if (x >= 1 && x <= 3 && y >= 1 && y <= 2) {
        const IntColor c = init->fRows[y][x];
        want = TRiSumPixel{(c & 0xFF) * 10000, ((c >> 8) & 0xFF) * 10000,
                           ((c >> 16) & 0xFF) * 10000, 10000};
      }
      ASSERT_EQ(estimate.FPixels[y][x], want) << x << ", " << y;
    }
  EXPECT_EQ(estimate.FPixels[1][1], (TRiSumPixel{2550000, 2550000, 2550000, 10000}));
}

TEST(DeblurringMemory, TheEstimateCoversWhatARunTakes) {
  // A run as deblur_bench makes it, the window's result still empty: the working arrays,
  // the preview and the copy of the estimate that each report gives the window. (It
  // grew by about 180 bytes a pixel when the estimate counted 152.)
  if (const TPeakMemoryGrowth probe; !probe.Unmeasurable().empty())
    GTEST_SKIP() << probe.Unmeasurable();
  const int w = 900, h = 700;
  const double contstep = 1;
  // Held to the end, so that the preview cannot take over its freed block.
  const auto picture = Scene(w, h, 40);
  const TRiSumImagesData observed = Observed(*picture);
  const std::int64_t estimated = EstimateDeblurMemoryBytes(w, h, contstep);
  for (TKernelMode mode : {TKernelMode::Plain, TKernelMode::Fast}) {
    SCOPED_TRACE(mode == TKernelMode::Fast ? "fast" : "plain");
    TKernelModeScope scope(mode);
    std::int64_t took = 0;
    {
      TRiSumImagesData estimate = MakeSums(w, h);
      TRecordingHost host;
      host.OnCall = [](TRecordingHost &h, const THostEvent &e) {
        if (e.Call == THostCall::AddThreeValuesToBottom && h.GridRows.size() == 2)
          h.FStopped = true;
      };
      const TPeakMemoryGrowth growth;
      Deblur(host, estimate, observed, contstep);
      took = growth.Bytes();
      ASSERT_EQ(host.GridRows.size(), 2u);
    }
    EXPECT_LE(took, estimated);
    // What was measured is the run: its six arrays alone take 144 bytes a pixel.
    EXPECT_GT(took, 144 * w * h);

    // With no more memory than that, the run is refused before anything changes.
    const TMemoryLimitScope limit(std::to_string(took >> 20).c_str());
    TRiSumImagesData estimate = MakeSums(w, h);
    TRecordingHost host;
    host.OnCall = [](TRecordingHost &h, const THostEvent &) { h.FStopped = true; };
    try {
      Deblur(host, estimate, observed, contstep);
      ADD_FAILURE() << "no error";
    } catch (const EKorviError &e) {
      EXPECT_EQ(std::string(e.what()).rfind("Not enough memory: the deblurring of this picture", 0),
                0u)
          << e.what();
    }
    EXPECT_TRUE(SameRecord(estimate, MakeSums(w, h)));
    EXPECT_TRUE(host.Events.empty());
  }
}

double Psnr(const std::vector<double> &a, const std::vector<double> &b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 / (s / static_cast<double>(a.size())));
}

TEST(Deblurring, RemovesTheBlurOfItsOwnGaussian) {
  const int w = 40, h = 36;
  const double contstep = 3.5;  // n = 4
  auto sharp = Scene(w, h, 12);
  TRiSumImagesData sharpsums = Observed(*sharp);
  // The picture blurred by the routine's own kernel on the interior (kept to four
  // decimals, as the routine keeps its results), the sharp picture on the border.
  TRiSumImagesData observed = Copy(sharpsums);
  {
    TRiSumImagesData scratch = MakeSums(w, h, {}, TRect{});
    TDeblurring d(scratch, sharpsums, contstep, nullptr);
    d.Objective();
    for (int y = 4; y < h - 4; ++y)
      for (int x = 4; x < w - 4; ++x) {
        const fColor &b = d.Blur().FItems[y][x];
        observed.FPixels[y][x] =
            TRiSumPixel{Round(b.red * 10000), Round(b.green * 10000), Round(b.blue * 10000), 10000};
      }
  }
  double startq = 0;
  {
    TRiSumImagesData probe = MakeSums(w, h, {}, TRect{});
    TDeblurring d(probe, observed, contstep, nullptr);
    startq = d.Objective();
  }
  const int iterations = 150;
  TRiSumImagesData estimate = MakeSums(w, h, {}, TRect{});
  TPreviewHost host;
  host.StopAfterReports(iterations);
  SeedWithoutDoubling(iterations + 1);
  Deblur(host, estimate, observed, contstep);
  ASSERT_EQ(host.GridRows.size(), static_cast<std::size_t>(iterations));

  // Accepted steps lower the objective, failed ones halve the step and keep it.
  double q = startq, step = 2.0;
  int accepted = 0;
  for (const TRecordedGridRow &row : host.GridRows) {
    if (row.Values[0] == step) {
      EXPECT_LT(row.Values[1], q);
      ++accepted;
    } else {
      EXPECT_EQ(row.Values[0], step / 2);
      EXPECT_EQ(row.Values[1], q);
    }
    EXPECT_EQ(row.Values[2], 0.0);
    q = row.Values[1];
    step = row.Values[0];
  }
  EXPECT_GT(accepted, iterations / 2);
  EXPECT_LT(q, startq / 10);
  // Every report publishes the estimate with its objective.
  ASSERT_EQ(host.ShownResults.size(), static_cast<std::size_t>(iterations));
  EXPECT_EQ(Bits(host.ShownResults.back().FSumQF), Bits(q));
  EXPECT_EQ(host.ShownResults.back().FImagesCount, 1);
  EXPECT_EQ(Bits(estimate.FSumQF), Bits(q));

  // Closer to the sharp picture than the blurred one, on the interior.
  std::vector<double> truth, blurred, result;
  for (int y = 4; y < h - 4; ++y)
    for (int x = 4; x < w - 4; ++x) {
      const IntColor c = sharp->fRows[y][x];
      const TRiSumPixel &o = observed.FPixels[y][x], &e = estimate.FPixels[y][x];
      truth.insert(truth.end(),
                   {double(c & 0xFF), double((c >> 8) & 0xFF), double((c >> 16) & 0xFF)});
      blurred.insert(blurred.end(), {o.r / 10000.0, o.g / 10000.0, o.b / 10000.0});
      result.insert(result.end(), {e.r / 10000.0, e.g / 10000.0, e.b / 10000.0});
    }
  const double before = Psnr(blurred, truth), after = Psnr(result, truth);
  EXPECT_GT(after, before + 3.0) << before << " dB -> " << after << " dB";

  // The preview is the blur of the estimate: black on the 4-pixel border.
  const std::vector<IntColor> &preview = host.Previews.back();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool border = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
      if (border) {
        ASSERT_EQ(preview[y * w + x], 0u) << x << ", " << y;
      }
    }
  EXPECT_NE(preview[(h / 2) * w + w / 2], 0u);
}

// Everything a run shows and leaves, compared bit for bit.
struct TRunRecord {
  std::vector<THostEvent> Events;
  std::vector<std::vector<IntColor>> Previews;
  std::vector<TShownResult> Shown;
  std::vector<TRiSumImagesData> Results;
  std::string Grid;
  TRiSumImagesData Final;
  std::string Error;
};

struct TIdentityCase {
  int w, h;
  double contstep;
  TRect window;
  bool initguess;
  int reports;  // 0: to the end
  bool doubling;
  bool huge = false;  // one observed value too large to write back
};

TRunRecord RunCase(const TIdentityCase &c, TKernelMode mode) {
  TKernelModeScope scope(mode);
  auto picture = Scene(c.w, c.h, 20 + c.w);
  TRiSumImagesData observed = Observed(*picture);
  if (c.huge) observed.FPixels[c.h / 2][c.w / 2].r = std::int64_t(4e18);
  std::unique_ptr<TBitmap32> init;
  if (c.initguess) init = Scene(c.w, c.h, 99);
  TPreviewHost host;
  host.KeepResultCopies = true;
  host.StopAfterReports(c.reports > 0 ? c.reports : 5000);
  if (c.doubling)
    SeedWithDoubling(3);
  else
    SeedWithoutDoubling(3);
  TRunRecord rec;
  rec.Final = MakeSums(c.w, c.h, {}, c.window);
  try {
    Deblur(host, rec.Final, observed, c.contstep, init.get());
  } catch (const EKorviError &e) {
    rec.Error = e.what();
  }
  rec.Events = host.Events;
  rec.Previews = host.Previews;
  rec.Shown = host.ShownResults;
  rec.Results = std::move(host.ResultCopies);
  rec.Grid = host.GridText();
  return rec;
}

void ExpectSameRun(const TRunRecord &a, const TRunRecord &b) {
  EXPECT_EQ(a.Error, b.Error);
  ASSERT_EQ(a.Events.size(), b.Events.size());
  for (std::size_t i = 0; i < a.Events.size(); ++i) {
    EXPECT_EQ(a.Events[i].Call, b.Events[i].Call) << i;
    EXPECT_EQ(a.Events[i].Index, b.Events[i].Index) << i;
    EXPECT_EQ(a.Events[i].Text, b.Events[i].Text) << i;
  }
  EXPECT_EQ(a.Grid, b.Grid);
  EXPECT_EQ(a.Previews, b.Previews);
  ASSERT_EQ(a.Shown.size(), b.Shown.size());
  for (std::size_t i = 0; i < a.Shown.size(); ++i)
    EXPECT_EQ(Bits(a.Shown[i].FSumQF), Bits(b.Shown[i].FSumQF));
  ASSERT_EQ(a.Results.size(), b.Results.size());
  for (std::size_t i = 0; i < a.Results.size(); ++i)
    EXPECT_TRUE(SameRecord(a.Results[i], b.Results[i])) << i;
  EXPECT_TRUE(SameRecord(a.Final, b.Final));
}

TEST(DeblurringFast, SameRunsAsThePlainRoutine) {
  TMissingKernels missing;
  const std::vector<TIdentityCase> cases = {
      {70, 53, 2.5, TRect{}, false, 4, false},
      {90, 64, 6, Rect(7, 3, 80, 60), true, 3, false},
      {37, 29, 3.5, Rect(0, 0, 36, 28), false, 3, true},
      {45, 23, 1, Rect(3, 19, 41, 22), false, 5, false},
      {16, 12, 1.2, TRect{}, false, 0, false},  // to convergence
      {12, 9, 0.4, Rect(2, 2, 9, 6), true, 0, true},
      {33, 41, 3, Rect(30, 5, 2, 40), false, 0, false},  // reversed
      {20, 9, 6, TRect{}, false, 0, false},              // no interior
      {40, 30, 2, TRect{}, false, 3, false, true},       // fails at the first report
  };
  for (const TIdentityCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", width " +
                 std::to_string(c.contstep));
    const TRunRecord plain = RunCase(c, TKernelMode::Plain);
    EXPECT_EQ(plain.Error, c.huge ? "Invalid floating point operation" : "");
    EXPECT_EQ(plain.Previews.empty(), c.huge);
    ForEachIsa(missing, [&](TIsa) { ExpectSameRun(plain, RunCase(c, TKernelMode::Fast)); });
  }
  KORVI_SKIP_MISSING_KERNELS(missing);
}

// The preview shows the blur at 1/256 as the colour conversion makes it.
void ExpectPreviewOfBlur(const std::vector<IntColor> &preview,
                         const TRiAnySimple2dArray<fColor> &blur) {
  const std::size_t w = blur.FItems.empty() ? 0 : blur.FItems[0].size();
  ASSERT_EQ(preview.size(), blur.FItems.size() * w);
  for (std::size_t y = 0; y < blur.FItems.size(); ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const fColor v = blur.FItems[y][x];
      ASSERT_EQ(preview[y * w + x],
                static_cast<IntColor>(FColorToT(fColor{v.red / 256, v.green / 256, v.blue / 256})))
          << x << ", " << y;
    }
}

TEST(DeblurringFast, SameStateAfterEachIteration) {
  // The estimate and its blur after every iteration, on a grid wide enough for every
  // vector width and its tails, and the preview of each report.
  auto picture = Scene(83, 47, 31);
  TRiSumImagesData observed = Observed(*picture);
  auto run = [&](TKernelMode mode) {
    TKernelModeScope scope(mode);
    TPreviewHost host;
    TMainFormScope main(host);
    host.FStopped = false;
    TRiSumImagesData estimate = MakeSums(83, 47, {}, Rect(1, 2, 81, 45));
    TDeblurring d(estimate, observed, 2.2, nullptr);
    std::vector<std::vector<fColor>> states;
    SeedWithDoubling(6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(d.Iterate(), TDeblurStep::Reported);
      for (const auto *a : {&d.Estimate(), &d.Blur()})
        for (const auto &row : a->FItems) states.push_back(row);
      ExpectPreviewOfBlur(host.Previews.back(), d.Blur());
    }
    return states;
  };
  const auto plain = run(TKernelMode::Plain);
  TMissingKernels missing;
  ForEachIsa(missing, [&](TIsa) {
    const auto fast = run(TKernelMode::Fast);
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < fast.size(); ++i)
      for (std::size_t j = 0; j < fast[i].size(); ++j) {
        ASSERT_EQ(Bits(fast[i][j].red), Bits(plain[i][j].red)) << i << ", " << j;
        ASSERT_EQ(Bits(fast[i][j].green), Bits(plain[i][j].green)) << i << ", " << j;
        ASSERT_EQ(Bits(fast[i][j].blue), Bits(plain[i][j].blue)) << i << ", " << j;
      }
  });
  KORVI_SKIP_MISSING_KERNELS(missing);
}

}  // namespace
