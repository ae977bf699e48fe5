#include "deblurring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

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

using namespace deblur_detail;

namespace {

constexpr double KPi = 3.141592653589793;
// The largest width whose rounded radius fits the 32-bit radius.
constexpr double KMaxContStep = 2147483647.0;

inline std::int64_t Abs(std::int64_t v) { return v < 0 ? -v : v; }

inline double &Chan(fColor &c, int channel) {
  return channel == 0 ? c.red : channel == 1 ? c.green : c.blue;
}
inline double Chan(const fColor &c, int channel) {
  return channel == 0 ? c.red : channel == 1 ? c.green : c.blue;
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

// Round (ties to even), without a library call for the values that occur.
inline std::int64_t RoundValue(double v) {
  if (std::fabs(v) < KRoundWalkSafe) return static_cast<std::int64_t>(RoundHalfEven(v));
  return Round(v);
}

}  // namespace

TDeblurring::TDeblurring(TRiSumImagesData &estimate, const TRiSumImagesData &observed,
                         double contstep, const TBitmap32 *initguessbitmap)
    : FEstimate(estimate), FMode(TRunMode::Current()), FPlain(FMode.PlainKernels) {
  FW = estimate.FWidth;
  FH = estimate.FHeight;
  if (observed.FWidth != FW || observed.FHeight != FH)
    throw EKorviError("The observed sums (" + SizeText(observed.FWidth, observed.FHeight) +
                      ") and the estimate (" + SizeText(FW, FH) + ") differ in size");
  // A negative radius would reach outside the grid, and one beyond 32 bits cannot be
  // held; refused before anything changes.
  if (!std::isfinite(contstep) || contstep < -0.5 || contstep > KMaxContStep)
    throw EKorviError("Diff step must be a number from -0.5 to 2147483647, not " +
                      FormatReal(contstep));
  TRect r = estimate.FComparingWindow;
  const bool replace = r.Left == r.Right;
  if (replace) r = Rect(0, 0, static_cast<std::int32_t>(FW - 1), static_cast<std::int32_t>(FH - 1));
  if (RangeReachesOutside(r.Left, r.Right, FW) || RangeReachesOutside(r.Top, r.Bottom, FH))
    throw EKorviError("The deblurring window " + WindowText(r) + " reaches outside the grid of " +
                      SizeText(FW, FH));
  const bool rempty = r.Left > r.Right || r.Top > r.Bottom;
  if (initguessbitmap && !rempty &&
      (initguessbitmap->FWidth <= r.Right || initguessbitmap->FHeight <= r.Bottom ||
       initguessbitmap->fRows.size() <= static_cast<std::size_t>(r.Bottom)))
    throw EKorviError("The initial-guess picture of " +
                      SizeText(initguessbitmap->FWidth, initguessbitmap->FHeight) +
                      " does not cover the deblurring window " + WindowText(r));

  // Its working arrays hold several doubles per pixel, many times the sums: a picture
  // they do not fit is refused before any is made.
  CheckDeblurMemory(FW, FH, Round(contstep));

  // From here on the steps are those of the routine.
  if (replace) estimate.SetComparingWindowAsFullWindow();
  FR = r;

  const double sq = contstep * contstep;
  if (sq == 0.0) RaiseZeroDivide();
  kcoef = std::log(10000.0) / sq;
  if (!std::isfinite(kcoef)) throw EMathError("Floating point overflow");
  ccoef = kcoef / KPi;
  ncontstep = static_cast<std::int32_t>(Round(contstep));
  FN = ncontstep;

  FIy0 = FN;
  FIy1 = FH - FN - 1;
  FIx0 = FN;
  FIx1 = FW - FN - 1;
  FPy0 = std::int64_t{r.Top} + FN;
  FPy1 = std::int64_t{r.Bottom} - FN;
  FPx0 = std::int64_t{r.Left} + FN;
  FPx1 = std::int64_t{r.Right} - FN;

  const auto w32 = static_cast<std::int32_t>(FW), h32 = static_cast<std::int32_t>(FH);
  for (TRiAnySimple2dArray<fColor> *a : {&comparevals, &curvals, &curcalculatedvals,
                                         &savedcalculatedvals, &savedcurvals, &gradients})
    a->InitAndSetCount(w32, h32);
  PrepareMCoefs();

  for (std::int64_t y = r.Top; y <= r.Bottom; ++y) {
    if (r.Left > r.Right) break;
    const TRiSumPixel *src = observed.FPixels[static_cast<std::size_t>(y)].data();
    fColor *t = comparevals.FItems[static_cast<std::size_t>(y)].data();
    for (std::int64_t x = r.Left; x <= r.Right; ++x) {
      const TRiSumPixel &p = src[x];
      if (p.sumcount == 0) {
        // The red quotient is the first division.
        if (p.r == 0) RaiseInvalidOp();
        RaiseZeroDivide();
      }
      const double c = static_cast<double>(p.sumcount);
      t[x] = fColor{static_cast<double>(p.r) / c, static_cast<double>(p.g) / c,
                    static_cast<double>(p.b) / c};
    }
  }
  for (std::int64_t y = r.Top; y <= r.Bottom; ++y) {
    if (r.Left > r.Right) break;
    fColor *e = curvals.FItems[static_cast<std::size_t>(y)].data();
    const fColor *t = comparevals.FItems[static_cast<std::size_t>(y)].data();
    const IntColor *g =
        initguessbitmap ? initguessbitmap->fRows[static_cast<std::size_t>(y)] : nullptr;
    for (std::int64_t x = r.Left; x <= r.Right; ++x) {
      if (!g) {
        e[x] = t[x];
        continue;
      }
      const IntColor c = g[x];
      e[x] = fColor{static_cast<double>(c & 0xFF), static_cast<double>((c >> 8) & 0xFF),
                    static_cast<double>((c >> 16) & 0xFF)};
    }
  }
  curstep = 2.0;
  minstep = 1e-6;

  if (!FPlain) InitFast();
}

TDeblurring::~TDeblurring() = default;

void TDeblurring::PrepareMCoefs() {
  // Distances beyond the grid never occur, whatever the radius.
  const std::int64_t dim = std::min<std::int64_t>(FN, std::max(FW, FH)) + 1;
  MCoefs.InitAndSetCount(static_cast<std::int32_t>(dim), static_cast<std::int32_t>(dim));
  for (std::int64_t i = 0; i < dim; ++i)
    for (std::int64_t j = 0; j < dim; ++j)
      MCoefs.FItems[i][j] = ccoef * std::exp(-kcoef * static_cast<double>(i * i + j * j));
}

void TDeblurring::PlainStepsUsed() {
  // What the optimised run keeps between iterations no longer holds.
  if (FFast) {
    FFast->BlurValid = false;
    FFast->D2Valid = false;
  }
}

void TDeblurring::CalculateVals() {
  PlainStepsUsed();
  for (std::int64_t i = FIy0; i <= FIy1; ++i)
    for (std::int64_t j = FIx0; j <= FIx1; ++j) curcalculatedvals.FItems[i][j] = fColor{};
  for (std::int64_t k = 0; k < FH; ++k)
    for (std::int64_t l = 0; l < FW; ++l) {
      const fColor e = curvals.FItems[k][l];
      const std::int64_t i0 = std::max(k - FN, FIy0), i1 = std::min(k + FN, FIy1);
      const std::int64_t j0 = std::max(l - FN, FIx0), j1 = std::min(l + FN, FIx1);
      for (std::int64_t i = i0; i <= i1; ++i) {
        const double *m = MCoefs.FItems[Abs(i - k)].data();
        fColor *b = curcalculatedvals.FItems[i].data();
        for (std::int64_t j = j0; j <= j1; ++j) {
          const double w = m[Abs(j - l)];
          b[j].red += e.red * w;
          b[j].green += e.green * w;
          b[j].blue += e.blue * w;
        }
      }
    }
}

double TDeblurring::CalcQ() {
  CalculateVals();
  double q = 0.0;
  for (std::int64_t i = FIy0; i <= FIy1; ++i)
    for (std::int64_t j = FIx0; j <= FIx1; ++j) {
      const fColor &b = curcalculatedvals.FItems[i][j];
      const fColor &t = comparevals.FItems[i][j];
      q = q + Sqr(b.red - t.red) + Sqr(b.green - t.green) + Sqr(b.blue - t.blue);
    }
  return q;
}

void TDeblurring::CalculateValsPoint(std::int64_t x, std::int64_t y, int channel, double d) {
  PlainStepsUsed();
  const std::int64_t i0 = std::max(y - FN, FIy0), i1 = std::min(y + FN, FIy1);
  const std::int64_t j0 = std::max(x - FN, FIx0), j1 = std::min(x + FN, FIx1);
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j)
      Chan(curcalculatedvals.FItems[i][j], channel) =
          Chan(savedcalculatedvals.FItems[i][j], channel) +
          d * MCoefs.FItems[Abs(y - i)][Abs(x - j)];
}

void TDeblurring::RestoreValsPoint(std::int64_t x, std::int64_t y, int channel) {
  const std::int64_t i0 = std::max(y - FN, FPy0), i1 = std::min(y + FN, FPy1);
  const std::int64_t j0 = std::max(x - FN, FPx0), j1 = std::min(x + FN, FPx1);
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j)
      Chan(curcalculatedvals.FItems[i][j], channel) =
          Chan(savedcalculatedvals.FItems[i][j], channel);
}

double TDeblurring::CalcQPoint(std::int64_t x, std::int64_t y, int channel, bool shifted,
                               double d) {
  const std::int64_t i0 = std::max(y - FN, FPy0), i1 = std::min(y + FN, FPy1);
  const std::int64_t j0 = std::max(x - FN, FPx0), j1 = std::min(x + FN, FPx1);
  double q = 0.0;
  if (!shifted) {
    for (std::int64_t i = i0; i <= i1; ++i)
      for (std::int64_t j = j0; j <= j1; ++j)
        q = q + Sqr(Chan(savedcalculatedvals.FItems[i][j], channel) -
                    Chan(comparevals.FItems[i][j], channel));
    return q;
  }
  CalculateValsPoint(x, y, channel, d);
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j)
      q = q + Sqr(Chan(curcalculatedvals.FItems[i][j], channel) -
                  Chan(comparevals.FItems[i][j], channel));
  RestoreValsPoint(x, y, channel);
  return q;
}

void TDeblurring::CalculateDeriv(std::int64_t x, std::int64_t y) {
  PlainStepsUsed();
  for (int c = 0; c < 3; ++c) {
    const double q1 = CalcQPoint(x, y, c, true, 1.0);
    const double q0 = CalcQPoint(x, y, c, false, 0.0);
    Chan(gradients.FItems[y][x], c) = q1 - q0;
  }
}

void TDeblurring::CheckRoundable() const {
  // Every value is checked before any cell changes, so a value that cannot be rounded
  // leaves the record as it was. The optimised run checks each value as it makes it.
  if (!FPlain) {
    if (!FFast->ERoundable) RaiseInvalidOp();
    return;
  }
  std::atomic<bool> bad{false};
  TWorkPool::Shared().For(0, FH - 1, TSpread::Rows(FMode, FW), [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last && !bad.load(std::memory_order_relaxed); ++y)
      for (const fColor &e : curvals.FItems[y])
        if (!Roundable(e.red) || !Roundable(e.green) || !Roundable(e.blue)) {
          bad.store(true);
          break;
        }
  });
  if (bad.load()) RaiseInvalidOp();
}

void TDeblurring::WriteBackPixel(std::int64_t x, std::int64_t y) {
  const fColor &e = curvals.FItems[y][x];
  TRiSumPixel &p = FEstimate.FPixels[y][x];
  p.r = RoundValue(e.red * KWrittenScale);
  p.g = RoundValue(e.green * KWrittenScale);
  p.b = RoundValue(e.blue * KWrittenScale);
  p.sumcount = KWrittenCount;
}

void TDeblurring::WriteBack() {
  TWorkPool::Shared().For(0, FH - 1, TSpread::Rows(FMode, FW), [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y)
      for (std::int64_t x = 0; x < FW; ++x) WriteBackPixel(x, y);
  });
}

void TDeblurring::UpdateByCurVals() {
  CheckRoundable();
  WriteBack();
}

std::unique_ptr<TBitmap32> TDeblurring::MakePreview() const {
  auto preview = std::make_unique<TBitmap32>();
  preview->SetSize(static_cast<std::int32_t>(FW), static_cast<std::int32_t>(FH));
  for (std::int64_t y = 0; y < FH; ++y) {
    const fColor *b = curcalculatedvals.FItems[y].data();
    IntColor *dst = preview->fRows[y];
    for (std::int64_t x = 0; x < FW; ++x)
      dst[x] = static_cast<IntColor>(FColorToT(fColor{
          b[x].red / KPreviewDivisor, b[x].green / KPreviewDivisor, b[x].blue / KPreviewDivisor}));
  }
  return preview;
}

void TDeblurring::Report() {
  TEngineHost &host = Host();
  // Checked first, so that a failing write-back leaves the bookkeeping fields alone too.
  CheckRoundable();
  FEstimate.FSumQF = newq;
  FEstimate.FImagesCount = 1;
  if (FPlain)
    ReportPlain(host);
  else
    ReportFast(host);
}

void TDeblurring::ReportPlain(TEngineHost &host) {
  WriteBack();
  host.FResSumImagesData.Assign(FEstimate);
  host.ShowResData();
  host.AddThreeValuesToBottom(curstep, newq, 0.0, true);
  std::unique_ptr<TBitmap32> preview = MakePreview();
  host.ShowBitmap(preview.get());
}

TDeblurStep TDeblurring::Iterate() { return FPlain ? IteratePlain() : IterateFast(); }

bool TDeblurring::GradientPlain() {
  TEngineHost &host = Host();
  for (std::int64_t y = FR.Top; y <= FR.Bottom; ++y) {
    for (std::int64_t x = FR.Left; x <= FR.Right; ++x) CalculateDeriv(x, y);
    if (FloorMod(y, KCheckRows) == 0) {
      host.ProcessMessages();
      if (host.FStopped) return false;
    }
  }
  return true;
}

TDeblurStep TDeblurring::IteratePlain() {
  TEngineHost &host = Host();
  if (Random() < 0.005) curstep = curstep * 2.0;
  prevq = CalcQ();
  for (std::int64_t y = FR.Top; y <= FR.Bottom; ++y)
    for (std::int64_t x = FR.Left; x <= FR.Right; ++x) {
      savedcurvals.FItems[y][x] = curvals.FItems[y][x];
      savedcalculatedvals.FItems[y][x] = curcalculatedvals.FItems[y][x];
    }
  if (!GradientPlain()) return TDeblurStep::Stopped;
  for (std::int64_t y = FR.Top; y <= FR.Bottom; ++y)
    for (std::int64_t x = FR.Left; x <= FR.Right; ++x) {
      fColor &e = curvals.FItems[y][x];
      const fColor &g = gradients.FItems[y][x];
      e.red = e.red - curstep * g.red;
      e.green = e.green - curstep * g.green;
      e.blue = e.blue - curstep * g.blue;
    }
  newq = CalcQ();
  host.ProcessMessages();
  if (host.FStopped) return TDeblurStep::Stopped;
  if (newq >= prevq) {
    for (std::int64_t y = FR.Top; y <= FR.Bottom; ++y)
      for (std::int64_t x = FR.Left; x <= FR.Right; ++x)
        curvals.FItems[y][x] = savedcurvals.FItems[y][x];
    newq = CalcQ();
    curstep = curstep * 0.5;
    if (curstep < minstep) {
      UpdateByCurVals();
      return TDeblurStep::Converged;
    }
  }
  Report();
  return TDeblurStep::Reported;
}

void TRiSumImagesData::RMSUnderContrastCalc(const TRiSumImagesData &OtherSumImagesData,
                                            double contstep, const TBitmap32 *initguessbitmap) {
  Host();
  // Differing sizes are an internal fault of the caller: reported, nothing changes. The
  // reports keep the engine module's name and lines that they have always carried.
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
