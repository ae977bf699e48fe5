#include "deblurring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "assert_hook.h"
#include "bitmap32.h"
#include "engine_host.h"
#include "fast_round.h"
#include "fast_deblurring.h"
#include "kernel_mode.h"
#include "korvi_error.h"
#include "number_text.h"
#include "random.h"
#include "simple_funcs.h"
#include "work_pool.h"

namespace {

constexpr double KPi = 3.141592653589793;
// The gradient services the message queue after every row whose number is a multiple
// of this.
constexpr std::int64_t KCheckRows = 20;
// The largest width whose rounded radius fits the 32-bit radius.
constexpr double KMaxContStep = 2147483647.0;
// Pixels of one gradient task of the optimised run, and the work (pixels times patch
// cells) up to which stretches of rows between checks share one call of the pool.
constexpr std::int64_t KGradientSegment = 64;
constexpr double KGradientCallWork = 3.2e7;
// The estimate is written back as sums over this many images, so that each average keeps
// four decimals of the real value.
constexpr std::int32_t KWrittenCount = 10000;
constexpr double KWrittenScale = KWrittenCount;
// The blurred values are shown at 1/256 of their size (sums of up to 256 times a pixel).
constexpr double KPreviewDivisor = 256.0;

static_assert(sizeof(fColor) == 3 * sizeof(double), "fColor rows are read as doubles");

TEngineHost &Host() {
  if (!MainForm) throw EKorviError("The deblurring has no window to report to");
  return *MainForm;
}

inline double Sqr(double v) { return v * v; }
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

inline std::int64_t FloorMod(std::int64_t v, std::int64_t m) {
  const std::int64_t r = v % m;
  return r < 0 ? r + m : r;
}

inline double *RowData(TRiAnySimple2dArray<fColor> &a, std::int64_t y) {
  return &a.FItems[static_cast<std::size_t>(y)][0].red;
}

// Round (ties to even), without a library call for the values that occur.
inline std::int64_t RoundValue(double v) {
  if (std::fabs(v) < KRoundWalkSafe) return static_cast<std::int64_t>(RoundHalfEven(v));
  return Round(v);
}

// A value the write-back can round into a 64-bit sum (as Round checks it).
inline bool Roundable(double v) {
  const double s = v * KWrittenScale;
  if (std::fabs(s) < KRoundWalkSafe) return true;
  const double r = std::nearbyint(s);
  return r >= -9223372036854775808.0 && r < 9223372036854775808.0;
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

// Rows for parallel loops: bands over the pool in the optimised run, one call in the
// plain run.
void ForRows(bool plain, std::int64_t first, std::int64_t last, std::int64_t rowcost,
             const std::function<void(std::int64_t y0, std::int64_t y1)> &body) {
  if (last < first) return;
  if (plain) {
    body(first, last);
    return;
  }
  ForRowBands(last - first + 1, rowcost,
              [&](std::int64_t a, std::int64_t b) { body(first + a, first + b); });
}

}  // namespace

// The optimised run's scratch: row tables (rebuilt when arrays are swapped), the
// preview picture kept between reports, and what the arrays hold.
struct TDeblurring::TFast {
  std::vector<const double *> Weights;
  std::vector<const double *> Src;
  std::vector<const double *> S;
  std::vector<const double *> T;
  std::vector<const double *> D2;
  std::unique_ptr<TBitmap32> Preview;
  bool BlurValid = false;
  double BlurQ = 0.0;
  // G's array holds (B - T)^2 on R' for the current B.
  bool D2Valid = false;
  // Whether every value of E, and of the spare estimate, can be written back.
  bool ERoundable = true;
  bool SpareRoundable = true;
};

TDeblurring::TDeblurring(TRiSumImagesData &estimate, const TRiSumImagesData &observed,
                         double contstep, const TBitmap32 *initguessbitmap)
    : FEstimate(estimate), FPlain(UseReferenceKernels()) {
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

  if (!FPlain) {
    FFast = std::make_unique<TFast>();
    for (std::int32_t i = 0; i < MCoefs.FHeight; ++i)
      FFast->Weights.push_back(MCoefs.FItems[i].data());
    FFast->Src.resize(static_cast<std::size_t>(FH));
    FFast->S.resize(static_cast<std::size_t>(FH));
    FFast->T.resize(static_cast<std::size_t>(FH));
    FFast->D2.resize(static_cast<std::size_t>(FH));
    for (std::int64_t y = 0; y < FH; ++y) FFast->T[y] = RowData(comparevals, y);
    for (std::int64_t y = r.Top; y <= r.Bottom && r.Left <= r.Right; ++y)
      for (std::int64_t x = r.Left; x <= r.Right; ++x) {
        const fColor &e = curvals.FItems[y][x];
        if (!Roundable(e.red) || !Roundable(e.green) || !Roundable(e.blue))
          FFast->ERoundable = false;
      }
  }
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
  ForRows(FPlain, 0, FH - 1, FW, [&](std::int64_t y0, std::int64_t y1) {
    for (std::int64_t y = y0; y <= y1 && !bad.load(std::memory_order_relaxed); ++y)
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
  ForRows(FPlain, 0, FH - 1, FW, [&](std::int64_t y0, std::int64_t y1) {
    for (std::int64_t y = y0; y <= y1; ++y)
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

void TDeblurring::ReportFast(TEngineHost &host) {
  // The write-back and the preview in one pass; a preview value that cannot be
  // converted fails where the plain run's would, after the row is reported.
  TFast &f = *FFast;
  if (!f.Preview) f.Preview = std::make_unique<TBitmap32>();
  f.Preview->SetSize(static_cast<std::int32_t>(FW), static_cast<std::int32_t>(FH));
  std::atomic<bool> previewbad{false};
  ForRows(false, 0, FH - 1, FW, [&](std::int64_t y0, std::int64_t y1) {
    bool bad = false;
    for (std::int64_t y = y0; y <= y1; ++y) {
      const fColor *b = curcalculatedvals.FItems[y].data();
      IntColor *dst = f.Preview->fRows[y];
      for (std::int64_t x = 0; x < FW; ++x) {
        WriteBackPixel(x, y);
        dst[x] = PreviewChannel(b[x].red / KPreviewDivisor, bad) |
                 (PreviewChannel(b[x].green / KPreviewDivisor, bad) << 8) |
                 (PreviewChannel(b[x].blue / KPreviewDivisor, bad) << 16);
      }
    }
    if (bad) previewbad.store(true);
  });
  host.FResSumImagesData.Assign(FEstimate);
  host.ShowResData();
  host.AddThreeValuesToBottom(curstep, newq, 0.0, true);
  if (previewbad.load()) RaiseInvalidOp();
  host.ShowBitmap(f.Preview.get());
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

// The optimised run. B is kept as the blur of E between iterations, so the blur at the
// start of an iteration is the one made at the end of the last; the gradient reads B
// itself as S (nothing writes B while it runs); the stepped estimate and its blur go
// into the spare arrays and are swapped in when the step is accepted.
namespace {

double ChainQ(const TRiAnySimple2dArray<fColor> &b, const TRiAnySimple2dArray<fColor> &t,
              std::int64_t iy0, std::int64_t iy1, std::int64_t ix0, std::int64_t ix1) {
  double q = 0.0;
  for (std::int64_t i = iy0; i <= iy1; ++i) {
    const fColor *bp = b.FItems[i].data();
    const fColor *tp = t.FItems[i].data();
    for (std::int64_t j = ix0; j <= ix1; ++j)
      q = q + Sqr(bp[j].red - tp[j].red) + Sqr(bp[j].green - tp[j].green) +
          Sqr(bp[j].blue - tp[j].blue);
  }
  return q;
}

}  // namespace

TDeblurStep TDeblurring::IterateFast() {
  TEngineHost &host = Host();
  TFast &f = *FFast;
  TWorkPool &pool = TWorkPool::Shared();
  const bool inner = FPy0 <= FPy1 && FPx0 <= FPx1;

  // The blur of E into target on I, rows in parallel, each row followed by its
  // (target - T)^2 on R' (in G's array, which holds no gradient between iterations);
  // then the objective in order.
  auto blurq = [&](TRiAnySimple2dArray<fColor> &target) {
    if (FIy0 <= FIy1 && FIx0 <= FIx1) {
      for (std::int64_t y = 0; y < FH; ++y) f.Src[y] = RowData(curvals, y);
      pool.RunOnAll(FIy1 - FIy0 + 1, [&](std::int64_t idx, std::int32_t) {
        const std::int64_t i = FIy0 + idx;
        TBlurRowArgs a;
        a.src = f.Src.data() + (i - FN);
        a.weights = f.Weights.data();
        a.n = FN;
        a.f0 = 3 * FIx0;
        a.f1 = 3 * (FIx1 + 1);
        a.out = RowData(target, i);
        DeblurBlurRow(a);
        if (inner && i >= FPy0 && i <= FPy1)
          DeblurSquaredDifferences(a.out, f.T[i], RowData(gradients, i), 3 * FPx0, 3 * (FPx1 + 1));
      });
    }
    return ChainQ(target, comparevals, FIy0, FIy1, FIx0, FIx1);
  };

  if (Random() < 0.005) curstep = curstep * 2.0;
  if (!f.BlurValid) {
    f.BlurQ = blurq(curcalculatedvals);
    f.BlurValid = true;
    f.D2Valid = true;
  }
  prevq = f.BlurQ;

  // Step 4, and step 5 with it: each task steps its own pixels into the spare estimate,
  // which becomes E afterwards (both are 0 outside R). B is S here: nothing writes it.
  if (!f.D2Valid && inner)
    ForRows(false, FPy0, FPy1, FPx1 - FPx0 + 1, [&](std::int64_t y0, std::int64_t y1) {
      for (std::int64_t y = y0; y <= y1; ++y)
        DeblurSquaredDifferences(RowData(curcalculatedvals, y), f.T[y], RowData(gradients, y),
                                 3 * FPx0, 3 * (FPx1 + 1));
    });
  f.D2Valid = true;
  if (FR.Left <= FR.Right && FR.Top <= FR.Bottom)
    for (std::int64_t y = 0; y < FH; ++y) {
      f.S[y] = RowData(curcalculatedvals, y);
      f.D2[y] = RowData(gradients, y);
    }
  TGradientRowArgs ga;
  ga.s = f.S.data();
  ga.t = f.T.data();
  ga.d2 = f.D2.data();
  ga.weights = f.Weights.data();
  ga.n = FN;
  ga.width = FW;
  ga.py0 = FPy0;
  ga.py1 = FPy1;
  ga.px0 = FPx0;
  ga.px1 = FPx1;
  const std::int64_t cols = std::int64_t{FR.Right} - FR.Left + 1;
  const std::int64_t segments = cols > 0 ? (cols + KGradientSegment - 1) / KGradientSegment : 0;
  std::atomic<bool> sparebad{false};
  // A pool call costs about as much as a few rows, so short stretches between checks go
  // together into one call, and their checks follow it in order: nothing that a message
  // handler can reach is read by the gradient, so only the moment of the checks moves.
  const double side = static_cast<double>(std::min<std::int64_t>(2 * FN + 1, std::max(FW, FH)));
  const double rowwork = static_cast<double>(std::max<std::int64_t>(cols, 0)) * side * side;
  for (std::int64_t y = FR.Top; y <= FR.Bottom;) {
    auto stretchend = [&](std::int64_t from) {
      const std::int64_t rem = FloorMod(from, KCheckRows);
      return std::min<std::int64_t>(FR.Bottom, rem == 0 ? from : from + KCheckRows - rem);
    };
    std::int64_t ylast = stretchend(y);
    while (ylast < FR.Bottom &&
           static_cast<double>(stretchend(ylast + 1) - y + 1) * rowwork <= KGradientCallWork)
      ylast = stretchend(ylast + 1);
    if (segments > 0) {
      const std::int64_t first = y;
      pool.RunOnAll((ylast - first + 1) * segments, [&](std::int64_t idx, std::int32_t) {
        const std::int64_t row = first + idx / segments;
        const std::int64_t x0 = FR.Left + (idx % segments) * KGradientSegment;
        const std::int64_t x1 = std::min<std::int64_t>(FR.Right, x0 + KGradientSegment - 1);
        double g[3 * KGradientSegment];
        TGradientRowArgs a = ga;
        a.g = g;
        a.gx0 = x0;
        DeblurGradientRow(a, row, x0, x1);
        const fColor *e = curvals.FItems[row].data();
        fColor *o = savedcurvals.FItems[row].data();
        bool bad = false;
        for (std::int64_t x = x0; x <= x1; ++x) {
          const double *gx = g + 3 * (x - x0);
          o[x].red = e[x].red - curstep * gx[0];
          o[x].green = e[x].green - curstep * gx[1];
          o[x].blue = e[x].blue - curstep * gx[2];
          bad = bad || !Roundable(o[x].red) || !Roundable(o[x].green) || !Roundable(o[x].blue);
        }
        if (bad) sparebad.store(true);
      });
    }
    for (; y <= ylast; ++y)
      if (FloorMod(y, KCheckRows) == 0) {
        host.ProcessMessages();
        if (host.FStopped) return TDeblurStep::Stopped;
      }
  }
  std::swap(curvals, savedcurvals);
  f.SpareRoundable = f.ERoundable;
  f.ERoundable = !sparebad.load();

  // Step 6 into the spare blur (both blurs are 0 outside I).
  newq = blurq(savedcalculatedvals);
  host.ProcessMessages();
  if (host.FStopped) {
    // As in the plain run, a further iteration would start from the stepped estimate.
    std::swap(curcalculatedvals, savedcalculatedvals);
    f.BlurQ = newq;
    return TDeblurStep::Stopped;
  }
  if (newq >= prevq) {
    // The old estimate and its blur are still at hand: the objective of the restored
    // estimate is the one it had. The squared differences are the trial's.
    std::swap(curvals, savedcurvals);
    std::swap(f.ERoundable, f.SpareRoundable);
    f.D2Valid = false;
    newq = f.BlurQ;
    curstep = curstep * 0.5;
    if (curstep < minstep) {
      UpdateByCurVals();
      return TDeblurStep::Converged;
    }
  } else {
    std::swap(curcalculatedvals, savedcalculatedvals);
    f.BlurQ = newq;
  }
  Report();
  return TDeblurStep::Reported;
}

void TRiSumImagesData::RMSUnderContrastCalc(const TRiSumImagesData &OtherSumImagesData,
                                            double contstep, const TBitmap32 *initguessbitmap) {
  Host();
  // Differing sizes are an internal fault of the caller: reported, nothing changes.
  if (!KORVI_CHECK(FWidth == OtherSumImagesData.FWidth, "")) return;
  if (!KORVI_CHECK(FHeight == OtherSumImagesData.FHeight, "")) return;
  TDeblurring run(*this, OtherSumImagesData, contstep, initguessbitmap);
  while (run.Iterate() == TDeblurStep::Reported) {
  }
}
