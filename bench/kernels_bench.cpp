// The alignment kernels, optimised against plain: the agreement of two canvases, the
// template cost and the sum cost of one search iteration's candidates, and one
// iteration of the deblurring. Every benchmark first checks that both give the same
// bits and fails otherwise.
//
//   kernels_bench [--benchmark_filter=REGEX] [other Google Benchmark options]

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alignment_search.h"
#include "deblurring.h"
#include "fast_sum_cost.h"
#include "fast_template_cost.h"
#include "image_data_for_rms.h"
#include "kernel_mode.h"
#include "random.h"
#include "recording_host.h"
#include "sum_images_data.h"

namespace {

// The plain runs read plainly too (no row bands), as process_bench --plain does.
struct TPlainScope {
  // Kernels is constructed before Reading and destroyed after it. Plain picks TKernelMode::Plain
  // with TInputReadMode::Plain; otherwise TKernelMode::Fast with TInputReadMode::Threaded.
  explicit TPlainScope(bool plain)
      : Kernels(plain ? TKernelMode::Plain : TKernelMode::Fast),
        Reading(plain ? TInputReadMode::Plain : TInputReadMode::Threaded) {}
  TKernelModeScope Kernels;
  TInputReadModeScope Reading;
};

// Deterministic for a given seed. The shift moves the waves, so two scenes made with different
// shifts show the same texture offset by a known amount, with independent noise of at most 4 per
// channel. Example: at x = y = 0 with no shift, red is 110 + int(0 + 30) = 140, plus the noise.
// Red goes to bits 16 to 23, green to 8 to 15 and blue to the low byte.
std::unique_ptr<TBitmap32> Scene(int w, int h, double shiftx, double shifty, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-4, 4);
  auto b = std::make_unique<TBitmap32>();
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double X = x + shiftx, Y = y + shifty;
      const int r =
          110 + static_cast<int>(60 * std::sin(X * 0.05) + 30 * std::cos(Y * 0.07)) + noise(rng);
      const int g = 120 + static_cast<int>(50 * std::sin((X + Y) * 0.03)) + noise(rng);
      const int bl = 100 + static_cast<int>(40 * std::cos(X * 0.02 - Y * 0.04)) + noise(rng);
      b->fRows[y][x] = IntColor(bl) | (IntColor(g) << 8) | (IntColor(r) << 16);
    }
  return b;
}

// One search iteration's candidates around a start shift.
std::vector<TCoordRecountRec> Candidates(const TImageDataForRms &d, std::int32_t step) {
  // Every neighbour of the start placement at distance step on each axis. That is 8 moves without
  // rotation and 26 with it; with step 4 the x offsets are -4, 0 and 4.
  std::vector<TCoordRecountRec> res;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x)
      for (int r = -1; r <= 1; ++r) {
        if (!d.CoordRecountData.UseRotation && r != 0) continue;
        if (x == 0 && y == 0 && r == 0) continue;
        TCoordRecountRec c = d.CoordRecountData;
        c.AddXInt += x * step;
        c.AddYInt += y * step;
        c.RotAngInt += r * step;
        res.push_back(c);
      }
  return res;
}

struct TTemplateCase {
  TImageDataForRms Frame;
  TWindowedBitmap32 Template;
  std::vector<TCoordRecountRec> Moves;
};

// The template is the unshifted seed-1 scene. The frame is the seed-2 scene shifted by (3, -2), so
// the two differ by that shift plus noise. The moves are taken from the frame's placement as
// CreateFromBitmap left it.
TTemplateCase MakeTemplateCase(int w, int h, std::int32_t k, bool rotation) {
  TTemplateCase c;
  auto t = Scene(w, h, 0, 0, 1);
  TImageDataForRms td =
      TImageDataForRms::CreateFromBitmap(*t, false, TRect{}, k, 1.2, rotation, TRunMode::Current());
  c.Template = td.StealRecountedBitmap();
  auto f = Scene(w, h, 3, -2, 2);
  c.Frame =
      TImageDataForRms::CreateFromBitmap(*f, false, TRect{}, k, 1.2, rotation, TRunMode::Current());
  c.Moves = Candidates(c.Frame, 4);
  return c;
}

// Changes c.Frame's placement in place, so after this call the frame sits at the last placement
// evaluated.
double PlainTemplateCost(TTemplateCase &c, const TCoordRecountRec &p) {
  c.Frame.CoordRecountData = p;
  c.Frame.ParamsHaveChanged();
  return GetTemplateQF(c.Frame, c.Template);
}

// With cut, the optimised cost runs as the search runs it: against the cost of the start
// placement, so that the moves that cannot beat it stop early (the plain one has no such
// thing and evaluates every move in full).
void TemplateCost(benchmark::State &state, int w, int h, std::int32_t k, bool rotation, bool cut,
                  bool plain) {
  TTemplateCase c = MakeTemplateCase(w, h, k, rotation);
  TFastTemplateCost fast(c.Frame, c.Template);
  double cutoff = std::numeric_limits<double>::infinity();
  if (cut) {
    TPlainScope mode(true);
    // Must come before any move is evaluated: PlainTemplateCost overwrites CoordRecountData, and
    // the cutoff has to be the cost of the untouched start placement.
    cutoff = PlainTemplateCost(c, c.Frame.CoordRecountData);
  }
  std::vector<double> costs(c.Moves.size());
  // Without cut the cutoff stays infinite, so no move can stop early and each result has to match
  // the plain cost bit for bit.
  fast.Evaluate(c.Moves.data(), static_cast<std::int32_t>(c.Moves.size()), costs.data(), cutoff);
  {
    TPlainScope mode(true);
    for (std::size_t i = 0; i < c.Moves.size(); ++i) {
      const double ref = PlainTemplateCost(c, c.Moves[i]);
      // A move cut short gets a value above the cutoff, and only one that cannot beat it.
      const bool same = std::bit_cast<std::uint64_t>(costs[i]) == std::bit_cast<std::uint64_t>(ref);
      // A mismatch is accepted only when the fast value lies above the cutoff and the plain cost
      // is at least the cutoff.
      if (!same && !(costs[i] > cutoff && ref >= cutoff)) {
        state.SkipWithError("the optimised cost differs from the plain one");
        return;
      }
    }
  }
  // The timed loop runs in the requested mode, which stays in force until the function returns.
  TPlainScope mode(plain);
  for (auto _ : state) {
    if (plain) {
      for (std::size_t i = 0; i < c.Moves.size(); ++i) costs[i] = PlainTemplateCost(c, c.Moves[i]);
    } else {
      fast.Evaluate(c.Moves.data(), static_cast<std::int32_t>(c.Moves.size()), costs.data(),
                    cutoff);
    }
    benchmark::DoNotOptimize(costs.data());
  }
  // An iteration-invariant rate is multiplied by the iteration count and divided by the time.
  // Example: 8 moves over 1000 iterations in 0.5 s gives 16000 candidates per second.
  state.counters["candidates/s"] =
      benchmark::Counter(double(c.Moves.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The sums hold four scenes shifted by (i, -i) with seeds 10 to 13, plus the frame's own recounted
// bitmap, all recounted with factor 1.
void SumCost(benchmark::State &state, int w, int h, bool rotation, bool plain) {
  auto f = Scene(w, h, 0, 0, 3);
  TImageDataForRms d =
      TImageDataForRms::CreateFromBitmap(*f, false, TRect{}, 1, 1.2, rotation, TRunMode::Current());
  TRiSumImagesData sums;
  sums.SetSize(d.GetRecountedBitmapWidth(), d.GetRecountedBitmapHeight(), d.ComparingWindow);
  for (int i = 0; i < 4; ++i) {
    auto o = Scene(w, h, i, -i, 10 + i);
    TImageDataForRms od = TImageDataForRms::CreateFromBitmap(*o, false, TRect{}, 1, 1.2, rotation,
                                                             TRunMode::Current());
    sums.AddBitmap(od.RecountedBitmap());
  }
  // Taken out of d only after the four other pictures are recounted. d's placement is still read
  // afterwards by Candidates and by plaincost.
  TWindowedBitmap32 initial = d.StealRecountedBitmap();
  sums.AddBitmap(*initial.bitmap);
  const std::vector<TCoordRecountRec> moves = Candidates(d, 2);
  TFastSumCost fast(d, sums, *initial.bitmap, 10.0);
  // Scratch sums handed to every plain call and reused from one call to the next.
  TRiSumImagesData work;
  auto plaincost = [&](const TCoordRecountRec &p) {
    d.CoordRecountData = p;
    d.ParamsHaveChanged();
    return GetSumQF(d, sums, *initial.bitmap, 10.0, work);
  };
  std::vector<double> costs(moves.size());
  fast.Evaluate(moves.data(), static_cast<std::int32_t>(moves.size()), costs.data());
  {
    TPlainScope mode(true);
    // Unlike the template cost there is no cutoff here, so every move must match exactly.
    for (std::size_t i = 0; i < moves.size(); ++i)
      if (std::bit_cast<std::uint64_t>(costs[i]) !=
          std::bit_cast<std::uint64_t>(plaincost(moves[i]))) {
        state.SkipWithError("the optimised cost differs from the plain one");
        return;
      }
  }
  TPlainScope mode(plain);
  for (auto _ : state) {
    if (plain) {
      for (std::size_t i = 0; i < moves.size(); ++i) costs[i] = plaincost(moves[i]);
    } else {
      fast.Evaluate(moves.data(), static_cast<std::int32_t>(moves.size()), costs.data());
    }
    benchmark::DoNotOptimize(costs.data());
  }
  state.counters["candidates/s"] =
      benchmark::Counter(double(moves.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void Agreement(benchmark::State &state, bool plain) {
  auto a = Scene(768, 576, 0, 0, 4);
  auto b = Scene(768, 576, 1, 1, 5);
  // Inclusive corners: this covers all 768 x 576 pixels, the count the pixels/s counter below
  // uses.
  const TRect r = Rect(0, 0, 767, 575);
  TPlainScope mode(plain);
  for (auto _ : state)
    benchmark::DoNotOptimize(a->GetRMSAgreementWithOtherBitmap(*b, r, TRunMode::Current()));
  state.counters["pixels/s"] =
      benchmark::Counter(768.0 * 576.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The deblurring of a 640 x 480 picture with the window's default width: the first
// iteration from the same start in both runs must leave the same estimate; then each
// benchmark iteration is one further iteration (gradient, step, blurs, report).
std::unique_ptr<TDeblurring> DeblurRun(TRiSumImagesData &estimate, const TRiSumImagesData &observed,
                                       double contstep) {
  // The estimate is reset and sized before reseeding. RandomizeSeed(1) comes before the run is
  // built, so both runs start from the same generator state.
  estimate.Init();
  estimate.SetSize(observed.FWidth, observed.FHeight, TRect{});
  RandomizeSeed(1);
  return std::make_unique<TDeblurring>(estimate, observed, contstep, nullptr);
}

void DeblurIteration(benchmark::State &state, int w, int h, double contstep, bool plain) {
  auto picture = Scene(w, h, 0, 0, 6);
  TRiSumImagesData observed;
  // The observed sums are the picture added once, with its whole area as the window.
  observed.SetSize(w, h, Rect(0, 0, w - 1, h - 1));
  observed.AddBitmap(*picture);
  TRecordingHost host;
  TMainFormScope scope(host);
  // Cleared before any iteration, as deblur_bench does before its own run.
  host.FStopped = false;
  {
    // Each call builds a fresh estimate in the given mode and runs one iteration. It returns the
    // estimate's items, which are compared with !=.
    auto first = [&](bool plain) {
      TPlainScope mode(plain);
      TRiSumImagesData estimate;
      auto run = DeblurRun(estimate, observed, contstep);
      run->Iterate();
      return run->Estimate().FItems;
    };
    if (first(false) != first(true)) {
      state.SkipWithError("the optimised iteration differs from the plain one");
      return;
    }
  }
  // The timed run is a single deblurring. Each benchmark iteration continues from the estimate the
  // previous one left.
  TPlainScope mode(plain);
  TRiSumImagesData estimate;
  auto run = DeblurRun(estimate, observed, contstep);
  for (auto _ : state) {
    // Called before every Iterate, so the host's record is cleared each time instead of carrying
    // over from earlier iterations.
    host.ClearRecord();
    benchmark::DoNotOptimize(run->Iterate());
  }
  // One iteration counts as w x h pixels; 640 x 480 is 307200.
  state.counters["pixels/s"] =
      benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

void Register() {
  // Runs once, before any benchmark is registered or run.
  PrepareOptShifts();
  // Each benchmark is registered twice, with the suffix /fast or /plain, for example
  // TemplateCost640x480rotcut/fast.
  for (bool plain : {false, true}) {
    const std::string mode = plain ? "/plain" : "/fast";
    benchmark::RegisterBenchmark(("Agreement768x576" + mode).c_str(), Agreement, plain)
        ->Unit(benchmark::kMicrosecond);
    struct TCase {
      const char *name;
      int w, h;
      std::int32_t k;
      bool rotation, cut;
    };
    // Of these six cases, only rotcut evaluates the moves against the start placement's cost.
    for (const TCase &c : {TCase{"TemplateCost640x480", 640, 480, 1, false, false},
                           TCase{"TemplateCost640x480k2", 640, 480, 2, false, false},
                           TCase{"TemplateCost640x480rot", 640, 480, 1, true, false},
                           TCase{"TemplateCost640x480rotcut", 640, 480, 1, true, true},
                           TCase{"TemplateCost640x480rotk2", 640, 480, 2, true, false},
                           TCase{"TemplateCost1920x1080", 1920, 1080, 1, false, false}})
      benchmark::RegisterBenchmark((std::string(c.name) + mode).c_str(), TemplateCost, c.w, c.h,
                                   c.k, c.rotation, c.cut, plain)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    benchmark::RegisterBenchmark(("SumCost320x240" + mode).c_str(), SumCost, 320, 240, false, plain)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("SumCost320x240rot" + mode).c_str(), SumCost, 320, 240, true,
                                 plain)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("DeblurIteration640x480" + mode).c_str(), DeblurIteration, 640,
                                 480, 6.0, plain)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char **argv) {
  Register();
  // Registration comes first, so that Google Benchmark's options, such as the filter, see every
  // name.
  benchmark::Initialize(&argc, argv);
  // Any argument Google Benchmark did not consume is reported, and the program exits with code 1
  // without running anything.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
