#include "deblurring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "bitmap32.h"
#include "deblurring_steps.h"
#include "engine_host.h"
#include "fast_deblurring.h"
#include "fast_round.h"
#include "korvi_error.h"
#include "random.h"
#include "work_pool.h"

using namespace deblur_detail;

namespace {

// Pixels of one gradient task of the optimised run, and the work (pixels times patch
// cells) up to which stretches of rows between checks share one call of the pool.
constexpr std::int64_t KGradientSegment = 64;
constexpr double KGradientCallWork = 3.2e7;

static_assert(sizeof(fColor) == 3 * sizeof(double), "fColor rows are read as doubles");

inline double *RowData(TRiAnySimple2dArray<fColor> &a, std::int64_t y) {
  return &a.FItems[static_cast<std::size_t>(y)][0].red;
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

void TDeblurring::InitFast() {
  FFast = std::make_unique<TFast>();
  for (std::int32_t i = 0; i < MCoefs.FHeight; ++i)
    FFast->Weights.push_back(MCoefs.FItems[i].data());
  FFast->Src.resize(static_cast<std::size_t>(FH));
  FFast->S.resize(static_cast<std::size_t>(FH));
  FFast->T.resize(static_cast<std::size_t>(FH));
  FFast->D2.resize(static_cast<std::size_t>(FH));
  for (std::int64_t y = 0; y < FH; ++y) FFast->T[y] = RowData(comparevals, y);
  for (std::int64_t y = FR.Top; y <= FR.Bottom && FR.Left <= FR.Right; ++y)
    for (std::int64_t x = FR.Left; x <= FR.Right; ++x) {
      const fColor &e = curvals.FItems[y][x];
      if (!Roundable(e.red) || !Roundable(e.green) || !Roundable(e.blue)) FFast->ERoundable = false;
    }
}

void TDeblurring::ReportFast(TEngineHost &host) {
  // The write-back and the preview in one pass; a preview value that cannot be
  // converted fails where the plain run's would, after the row is reported.
  TFast &f = *FFast;
  if (!f.Preview) f.Preview = std::make_unique<TBitmap32>();
  f.Preview->SetSize(static_cast<std::int32_t>(FW), static_cast<std::int32_t>(FH));
  std::atomic<bool> previewbad{false};
  TWorkPool::Shared().For(0, FH - 1, TSpread::Rows(FMode, FW), [&](const TBand &band) {
    bool bad = false;
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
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
      pool.For(FIy0, FIy1, TSpread::WholeUnits(FMode), [&](const TBand &band) {
        const std::int64_t i = band.First;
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
    pool.For(FPy0, FPy1, TSpread::Rows(FMode, FPx1 - FPx0 + 1), [&](const TBand &band) {
      for (std::int64_t y = band.First; y <= band.Last; ++y)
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
      const TSpread units = TSpread::WholeUnits(FMode);
      pool.For(0, (ylast - first + 1) * segments - 1, units, [&](const TBand &band) {
        const std::int64_t idx = band.First;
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
