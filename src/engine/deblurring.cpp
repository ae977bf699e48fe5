#include "deblurring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <utility>

#include "assert_hook.h"
#include "bitmap32.h"
#include "deblurring_steps.h"
#include "engine_host.h"
#include "fast_round.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "number_text.h"
#include "random.h"
#include "run_memory.h"
#include "simple_funcs.h"
#include "work_pool.h"

using namespace deblur_detail;

namespace {

constexpr double KPi = 3.141592653589793;
// The largest width whose rounded radius fits the 32-bit radius.
constexpr double KMaxContStep = 2147483647.0;
// The blurred values are shown at 1/256 of their size (sums of up to 256 times a pixel).
constexpr double KPreviewDivisor = 256.0;

TEngineHost &Host() {
  if (!MainForm) throw EKorviError("The deblurring has no window to report to");
  return *MainForm;
}

// A range of rows or columns that is not empty must lie inside the grid; an empty one
// (last below first) covers nothing and is never read.
bool RangeReachesOutside(std::int64_t first, std::int64_t last, std::int64_t size) {
  return first <= last && (first < 0 || last >= size);
}

std::string WindowText(const TRect &r) {
  return "(Left " + std::to_string(r.Left) + ", Top " + std::to_string(r.Top) + ", Right " +
         std::to_string(r.Right) + ", Bottom " + std::to_string(r.Bottom) + ")";
}

std::string SizeText(std::int64_t w, std::int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

// The window the run works on (an empty one replaced by the whole grid), once the
// arguments are known to be sound; nothing is changed before.
TRect CheckedWindow(const TRiSumImagesData &estimate, const TRiSumImagesData &observed,
                    double contstep, const TBitmap32 *initguessbitmap) {
  const std::int64_t w = estimate.FWidth, h = estimate.FHeight;
  if (observed.FWidth != w || observed.FHeight != h)
    throw EKorviError("The observed sums (" + SizeText(observed.FWidth, observed.FHeight) +
                      ") and the estimate (" + SizeText(w, h) + ") differ in size");
  // A grid without pixels has nothing to fit, and its rows have no cells to work on.
  if (w <= 0 || h <= 0)
    throw EKorviError("There is nothing to deblur: the sum data measures " + SizeText(w, h) +
                      " pixels");
  // A negative radius would reach outside the grid, and one beyond 32 bits cannot be
  // held.
  if (!std::isfinite(contstep) || contstep < -0.5 || contstep > KMaxContStep)
    throw EKorviError("Diff step must be a number from -0.5 to 2147483647, not " +
                      FormatReal(contstep));
  TRect r = estimate.FComparingWindow;
  if (r.Left == r.Right)
    r = Rect(0, 0, static_cast<std::int32_t>(w - 1), static_cast<std::int32_t>(h - 1));
  if (RangeReachesOutside(r.Left, r.Right, w) || RangeReachesOutside(r.Top, r.Bottom, h))
    throw EKorviError("The deblurring window " + WindowText(r) + " reaches outside the grid of " +
                      SizeText(w, h));
  const bool rempty = r.Left > r.Right || r.Top > r.Bottom;
  if (initguessbitmap && !rempty &&
      (initguessbitmap->FWidth <= r.Right || initguessbitmap->FHeight <= r.Bottom ||
       initguessbitmap->fRows.size() <= static_cast<std::size_t>(r.Bottom)))
    throw EKorviError("The initial-guess picture of " +
                      SizeText(initguessbitmap->FWidth, initguessbitmap->FHeight) +
                      " does not cover the deblurring window " + WindowText(r));
  return r;
}

// Round (ties to even), without a library call for the values that occur.
inline std::int64_t RoundValue(double v) {
  if (std::fabs(v) < KRoundWalkSafe) return static_cast<std::int64_t>(RoundHalfEven(v));
  return Round(v);
}

// One channel as FColorToT makes it: clamped to 0 .. 1, times 255, rounded; bad is set
// where FColorToT would fail (not a number).
inline std::uint32_t PreviewChannel(double c, bool &bad) {
  if (c > 1.0) c = 1.0;
  if (c < 0.0) c = 0.0;
  if (std::isnan(c)) {
    bad = true;
    return 0;
  }
  return static_cast<std::uint32_t>(RoundHalfEven(c * 255.0));
}

}  // namespace

double deblur_detail::ObjectiveOf(const TRiAnySimple2dArray<fColor> &b, const TDeblurProblem &p) {
  double q = 0.0;
  for (std::int64_t i = p.Iy0; i <= p.Iy1; ++i) {
    const fColor *bp = b.FItems[i].data();
    const fColor *tp = p.comparevals.FItems[i].data();
    for (std::int64_t j = p.Ix0; j <= p.Ix1; ++j)
      q = q + Sqr(bp[j].red - tp[j].red) + Sqr(bp[j].green - tp[j].green) +
          Sqr(bp[j].blue - tp[j].blue);
  }
  return q;
}

TDeblurring::TDeblurring(TRiSumImagesData &estimate, const TRiSumImagesData &observed,
                         double contstep, const TBitmap32 *initguessbitmap)
    : FEstimate(estimate) {
  const TRect r = CheckedWindow(estimate, observed, contstep, initguessbitmap);
  FProblem.Mode = TRunMode::Current();
  FProblem.W = estimate.FWidth;
  FProblem.H = estimate.FHeight;
  // Its working arrays hold several doubles per pixel, many times the sums, and each
  // report gives the window a copy of the estimate to show: a picture they do not fit is
  // refused before any is made.
  CheckDeblurMemory(FProblem.W, FProblem.H, contstep);

  // From here on the steps are those of the routine.
  if (estimate.FComparingWindow.Left == estimate.FComparingWindow.Right)
    estimate.SetComparingWindowAsFullWindow();
  SetKernel(contstep);
  SetWindows(r);
  SetTargets(observed);
  TRiAnySimple2dArray<fColor> start = StartEstimate(initguessbitmap);
  FSteps = FProblem.Mode.PlainKernels ? MakePlainDeblurSteps(FProblem, std::move(start))
                                      : MakeFastDeblurSteps(FProblem, std::move(start));
}

TDeblurring::~TDeblurring() = default;

void TDeblurring::SetKernel(double contstep) {
  TDeblurProblem &p = FProblem;
  const double sq = contstep * contstep;
  if (sq == 0.0) RaiseZeroDivide();
  p.kcoef = std::log(10000.0) / sq;
  if (!std::isfinite(p.kcoef)) throw EMathError("Floating point overflow");
  p.ccoef = p.kcoef / KPi;
  p.N = static_cast<std::int32_t>(Round(contstep));
  // Distances beyond the grid never occur, whatever the radius.
  const std::int64_t dim = std::min<std::int64_t>(p.N, std::max(p.W, p.H)) + 1;
  p.MCoefs.InitAndSetCount(static_cast<std::int32_t>(dim), static_cast<std::int32_t>(dim));
  for (std::int64_t i = 0; i < dim; ++i)
    for (std::int64_t j = 0; j < dim; ++j)
      p.MCoefs.FItems[i][j] = p.ccoef * std::exp(-p.kcoef * static_cast<double>(i * i + j * j));
}

void TDeblurring::SetWindows(const TRect &r) {
  TDeblurProblem &p = FProblem;
  p.R = r;
  p.Iy0 = p.N;
  p.Iy1 = p.H - p.N - 1;
  p.Ix0 = p.N;
  p.Ix1 = p.W - p.N - 1;
  p.Py0 = std::int64_t{r.Top} + p.N;
  p.Py1 = std::int64_t{r.Bottom} - p.N;
  p.Px0 = std::int64_t{r.Left} + p.N;
  p.Px1 = std::int64_t{r.Right} - p.N;
}

void TDeblurring::SetTargets(const TRiSumImagesData &observed) {
  const TRect &r = FProblem.R;
  TRiAnySimple2dArray<fColor> &t = FProblem.comparevals;
  t.InitAndSetCount(static_cast<std::int32_t>(FProblem.W), static_cast<std::int32_t>(FProblem.H));
  for (std::int64_t y = r.Top; y <= r.Bottom && r.Left <= r.Right; ++y) {
    const TRiSumPixel *src = observed.FPixels[static_cast<std::size_t>(y)].data();
    fColor *row = t.FItems[static_cast<std::size_t>(y)].data();
    for (std::int64_t x = r.Left; x <= r.Right; ++x) {
      const TRiSumPixel &p = src[x];
      if (p.sumcount == 0) {
        // The red quotient is the first division.
        if (p.r == 0) RaiseInvalidOp();
        RaiseZeroDivide();
      }
      const double c = static_cast<double>(p.sumcount);
      row[x] = fColor{static_cast<double>(p.r) / c, static_cast<double>(p.g) / c,
                      static_cast<double>(p.b) / c};
    }
  }
}

TRiAnySimple2dArray<fColor> TDeblurring::StartEstimate(const TBitmap32 *initguessbitmap) const {
  const TRect &r = FProblem.R;
  TRiAnySimple2dArray<fColor> e;
  e.InitAndSetCount(static_cast<std::int32_t>(FProblem.W), static_cast<std::int32_t>(FProblem.H));
  for (std::int64_t y = r.Top; y <= r.Bottom && r.Left <= r.Right; ++y) {
    fColor *row = e.FItems[static_cast<std::size_t>(y)].data();
    const fColor *t = FProblem.comparevals.FItems[static_cast<std::size_t>(y)].data();
    const IntColor *g =
        initguessbitmap ? initguessbitmap->fRows[static_cast<std::size_t>(y)] : nullptr;
    for (std::int64_t x = r.Left; x <= r.Right; ++x) {
      if (!g) {
        row[x] = t[x];
        continue;
      }
      const IntColor c = g[x];
      row[x] = fColor{static_cast<double>(c & 0xFF), static_cast<double>((c >> 8) & 0xFF),
                      static_cast<double>((c >> 16) & 0xFF)};
    }
  }
  return e;
}

double TDeblurring::Objective() { return FSteps->Objective(); }

const TRiAnySimple2dArray<fColor> &TDeblurring::Estimate() const { return FSteps->Estimate(); }

const TRiAnySimple2dArray<fColor> &TDeblurring::Blur() const { return FSteps->Blur(); }

bool TDeblurring::CheckRows(TEngineHost &host, std::int64_t first, std::int64_t last) {
  for (std::int64_t y = first; y <= last; ++y)
    if (FloorMod(y, KCheckRows) == 0) {
      host.ProcessMessages();
      if (host.FStopped) return false;
    }
  return true;
}

TDeblurStep TDeblurring::Iterate() {
  TEngineHost &host = Host();
  if (Random() < 0.005) FCurStep = FCurStep * 2.0;
  FPrevQ = FSteps->Objective();
  const auto checks = [&](std::int64_t first, std::int64_t last) {
    return CheckRows(host, first, last);
  };
  if (!FSteps->Step(FCurStep, checks)) return TDeblurStep::Stopped;
  FNewQ = FSteps->SteppedObjective();
  host.ProcessMessages();
  if (host.FStopped) {
    // A further iteration would start from the stepped estimate.
    FSteps->KeepStep(FNewQ);
    return TDeblurStep::Stopped;
  }
  if (FNewQ < FPrevQ) {
    FSteps->KeepStep(FNewQ);
  } else {
    FNewQ = FSteps->UndoStep();
    FCurStep = FCurStep * 0.5;
    if (FCurStep < FMinStep) {
      CheckRoundable();
      WriteBack(nullptr);
      return TDeblurStep::Converged;
    }
  }
  Report();
  return TDeblurStep::Reported;
}

void TDeblurring::CheckRoundable() {
  // Every value is checked before any cell changes, so a value that cannot be rounded
  // leaves the record as it was.
  if (!FSteps->Roundable()) RaiseInvalidOp();
}

bool TDeblurring::WriteBack(TBitmap32 *preview) {
  const TRiAnySimple2dArray<fColor> &e = FSteps->Estimate();
  const TRiAnySimple2dArray<fColor> &b = FSteps->Blur();
  const std::int64_t w = FProblem.W;
  std::atomic<bool> previewbad{false};
  const TSpread spread = TSpread::Rows(FProblem.Mode, w);
  TWorkPool::Shared().For(0, FProblem.H - 1, spread, [&](const TBand &band) {
    bool bad = false;
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
      const fColor *ey = e.FItems[y].data();
      TRiSumPixel *p = FEstimate.FPixels[y].data();
      for (std::int64_t x = 0; x < w; ++x) {
        p[x].r = RoundValue(ey[x].red * KWrittenScale);
        p[x].g = RoundValue(ey[x].green * KWrittenScale);
        p[x].b = RoundValue(ey[x].blue * KWrittenScale);
        p[x].sumcount = KWrittenCount;
      }
      if (!preview) continue;
      const fColor *by = b.FItems[y].data();
      IntColor *dst = preview->fRows[y];
      for (std::int64_t x = 0; x < w; ++x)
        dst[x] = PreviewChannel(by[x].red / KPreviewDivisor, bad) |
                 (PreviewChannel(by[x].green / KPreviewDivisor, bad) << 8) |
                 (PreviewChannel(by[x].blue / KPreviewDivisor, bad) << 16);
    }
    if (bad) previewbad.store(true);
  });
  return previewbad.load();
}

void TDeblurring::Report() {
  TEngineHost &host = Host();
  // Checked first, so that a failing write-back leaves the bookkeeping fields alone too.
  CheckRoundable();
  FEstimate.FSumQF = FNewQ;
  FEstimate.FImagesCount = 1;
  if (!FPreview) FPreview = std::make_unique<TBitmap32>();
  FPreview->SetSize(static_cast<std::int32_t>(FProblem.W), static_cast<std::int32_t>(FProblem.H));
  const bool previewbad = WriteBack(FPreview.get());
  host.FResSumImagesData.Assign(FEstimate);
  host.ShowResData();
  host.AddThreeValuesToBottom(FCurStep, FNewQ, 0.0, true);
  // A blurred value that is not a number fails as its colour conversion would, after the
  // row is reported.
  if (previewbad) RaiseInvalidOp();
  host.ShowBitmap(FPreview.get());
}

void TRiSumImagesData::RMSUnderContrastCalc(const TRiSumImagesData &OtherSumImagesData,
                                            double contstep, const TBitmap32 *initguessbitmap) {
  Host();
  // Differing sizes are an internal fault of the caller: reported, nothing changes. The
  // module name and lines are the ones the failed checks report.
  constexpr int KWidthCheckLine = 969, KHeightCheckLine = 970;
  if (!KORVI_CHECK_AT(FWidth == OtherSumImagesData.FWidth, "", KEngineModuleName, KWidthCheckLine))
    return;
  if (!KORVI_CHECK_AT(FHeight == OtherSumImagesData.FHeight, "", KEngineModuleName,
                      KHeightCheckLine))
    return;
  TDeblurring run(*this, OtherSumImagesData, contstep, initguessbitmap);
  while (run.Iterate() == TDeblurStep::Reported) {
  }
}
