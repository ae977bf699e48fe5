// The optimised steps of the deblurring. B is kept as the blur of E between iterations,
// so the blur at the start of an iteration is the one made at the end of the last (or
// when the step failed, the one before); the gradient reads B itself as S (nothing writes
// B while it runs); the stepped estimate and its blur go into spare arrays and are
// swapped in when the step is kept. Every value is the plain steps' chain of operations
// in their order (fast_deblurring.h); only the moments of the window's checks move.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "deblurring_steps.h"
#include "fast_deblurring.h"
#include "work_pool.h"

using namespace deblur_detail;

namespace {

// Pixels of one gradient task, and the work (pixels times patch cells) up to which
// stretches of rows between checks share one call of the pool.
constexpr std::int64_t KGradientSegment = 64;
constexpr double KGradientCallWork = 3.2e7;

static_assert(sizeof(fColor) == 3 * sizeof(double), "fColor rows are read as doubles");

inline double *RowData(TRiAnySimple2dArray<fColor> &a, std::int64_t y) {
  return &a.FItems[static_cast<std::size_t>(y)][0].red;
}
inline const double *RowData(const TRiAnySimple2dArray<fColor> &a, std::int64_t y) {
  return &a.FItems[static_cast<std::size_t>(y)][0].red;
}

// The work pool, reached from these steps through these two only. task(index) for
// every index of [0, count), each a unit of its own, on every worker:
void RunOnAllWorkers(const TRunMode &mode, std::int64_t count,
                     const std::function<void(std::int64_t)> &task) {
  TWorkPool::Shared().For(0, count - 1, TSpread::WholeUnits(mode), [&](const TBand &band) {
    for (std::int64_t i = band.First; i <= band.Last; ++i) task(i);
  });
}
// body over bands of the rows [first, last]:
void ForBands(const TRunMode &mode, std::int64_t first, std::int64_t last, std::int64_t rowcost,
              const std::function<void(std::int64_t first, std::int64_t last)> &body) {
  TWorkPool::Shared().For(first, last, TSpread::Rows(mode, rowcost),
                          [&](const TBand &band) { body(band.First, band.Last); });
}

class TFastDeblurSteps final : public TDeblurSteps {
 public:
  TFastDeblurSteps(const TDeblurProblem &problem, TRiAnySimple2dArray<fColor> start);

  double Objective() override;
  bool Step(double step, const TRowChecks &checks) override;
  double SteppedObjective() override { return BlurAndObjective(FSpareB); }
  void KeepStep(double q) override;
  double UndoStep() override;
  bool Roundable() override { return FERoundable; }
  const TRiAnySimple2dArray<fColor> &Estimate() const override { return FE; }
  const TRiAnySimple2dArray<fColor> &Blur() const override { return FB; }

 private:
  bool HasInner() const { return P.Py0 <= P.Py1 && P.Px0 <= P.Px1; }
  // The blur of E into target on I, rows in parallel, each row followed by its
  // (target - T)^2 on R' (into FD2); then the objective in order.
  double BlurAndObjective(TRiAnySimple2dArray<fColor> &target);
  TGradientRowArgs GradientArgs();
  // The first row at or after from that a check follows (or R's last row): where the
  // stretch of rows from from on ends.
  std::int64_t StretchEnd(std::int64_t from) const;
  // The last row of the stretch from first on that one call of the pool takes.
  std::int64_t CallEnd(std::int64_t first) const;
  // The gradient and the step of the rows first .. last into the spare estimate; bad is
  // set when a stepped value cannot be written back.
  void StepRows(const TGradientRowArgs &ga, std::int64_t first, std::int64_t last, double step,
                std::atomic<bool> &bad);
  // One task: the columns x0 .. x1 of row; False when a stepped value cannot be
  // written back.
  bool StepSegment(const TGradientRowArgs &ga, std::int64_t row, std::int64_t x0, std::int64_t x1,
                   double step);

  const TDeblurProblem &P;
  TRiAnySimple2dArray<fColor> FE;       // E
  TRiAnySimple2dArray<fColor> FSpareE;  // the stepped E, or the one before the step
  TRiAnySimple2dArray<fColor> FB;       // B, the blur of E
  TRiAnySimple2dArray<fColor> FSpareB;  // the blur of the stepped E
  // (B - T)^2 on R' for the latest blur made (FD2Valid: of B).
  TRiAnySimple2dArray<fColor> FD2;
  // Row tables for the vector loops (Src, S and D2 follow the swaps).
  std::vector<const double *> FWeights, FSrc, FS, FT, FD2Rows;
  bool FBlurValid = false;  // B is the blur of E, with objective FBlurQ
  double FBlurQ = 0.0;
  bool FD2Valid = false;
  // Whether every value of E, and of the spare estimate, can be written back.
  bool FERoundable = true;
  bool FSpareRoundable = true;
};

TFastDeblurSteps::TFastDeblurSteps(const TDeblurProblem &problem, TRiAnySimple2dArray<fColor> start)
    : P(problem), FE(std::move(start)) {
  const auto w32 = static_cast<std::int32_t>(P.W), h32 = static_cast<std::int32_t>(P.H);
  for (TRiAnySimple2dArray<fColor> *a : {&FSpareE, &FB, &FSpareB, &FD2})
    a->InitAndSetCount(w32, h32);
  for (std::int32_t i = 0; i < P.MCoefs.FHeight; ++i) FWeights.push_back(P.MCoefs.FItems[i].data());
  const auto rows = static_cast<std::size_t>(P.H);
  FSrc.resize(rows);
  FS.resize(rows);
  FT.resize(rows);
  FD2Rows.resize(rows);
  for (std::int64_t y = 0; y < P.H; ++y) FT[y] = RowData(P.comparevals, y);
  const TRect &r = P.R;
  for (std::int64_t y = r.Top; y <= r.Bottom && r.Left <= r.Right; ++y)
    for (std::int64_t x = r.Left; x <= r.Right; ++x)
      if (!deblur_detail::Roundable(FE.FItems[y][x])) FERoundable = false;
}

double TFastDeblurSteps::BlurAndObjective(TRiAnySimple2dArray<fColor> &target) {
  if (P.Iy0 <= P.Iy1 && P.Ix0 <= P.Ix1) {
    for (std::int64_t y = 0; y < P.H; ++y) FSrc[y] = RowData(FE, y);
    const bool inner = HasInner();
    RunOnAllWorkers(P.Mode, P.Iy1 - P.Iy0 + 1, [&](std::int64_t idx) {
      const std::int64_t i = P.Iy0 + idx;
      TBlurRowArgs a;
      a.src = FSrc.data() + (i - P.N);
      a.weights = FWeights.data();
      a.n = P.N;
      a.f0 = 3 * P.Ix0;
      a.f1 = 3 * (P.Ix1 + 1);
      a.out = RowData(target, i);
      DeblurBlurRow(a);
      if (inner && i >= P.Py0 && i <= P.Py1)
        DeblurSquaredDifferences(a.out, FT[i], RowData(FD2, i), 3 * P.Px0, 3 * (P.Px1 + 1));
    });
  }
  return ObjectiveOf(target, P);
}

double TFastDeblurSteps::Objective() {
  if (!FBlurValid) {
    FBlurQ = BlurAndObjective(FB);
    FBlurValid = true;
    FD2Valid = true;
  }
  return FBlurQ;
}

void TFastDeblurSteps::KeepStep(double q) {
  std::swap(FB, FSpareB);
  FBlurQ = q;
}

double TFastDeblurSteps::UndoStep() {
  // The old estimate and its blur are still at hand: the objective of the restored
  // estimate is the one it had. The squared differences are the trial's.
  std::swap(FE, FSpareE);
  std::swap(FERoundable, FSpareRoundable);
  FD2Valid = false;
  return FBlurQ;
}

TGradientRowArgs TFastDeblurSteps::GradientArgs() {
  if (P.R.Left <= P.R.Right && P.R.Top <= P.R.Bottom)
    for (std::int64_t y = 0; y < P.H; ++y) {
      FS[y] = RowData(FB, y);
      FD2Rows[y] = RowData(FD2, y);
    }
  TGradientRowArgs ga;
  ga.s = FS.data();
  ga.t = FT.data();
  ga.d2 = FD2Rows.data();
  ga.weights = FWeights.data();
  ga.n = P.N;
  ga.width = P.W;
  ga.py0 = P.Py0;
  ga.py1 = P.Py1;
  ga.px0 = P.Px0;
  ga.px1 = P.Px1;
  return ga;
}

std::int64_t TFastDeblurSteps::StretchEnd(std::int64_t from) const {
  const std::int64_t rem = FloorMod(from, KCheckRows);
  return std::min<std::int64_t>(P.R.Bottom, rem == 0 ? from : from + KCheckRows - rem);
}

std::int64_t TFastDeblurSteps::CallEnd(std::int64_t first) const {
  // A pool call costs about as much as a few rows, so short stretches between checks go
  // together into one call, and their checks follow it in order: nothing that a message
  // handler can reach is read by the gradient, so only the moment of the checks moves.
  const std::int64_t cols = std::int64_t{P.R.Right} - P.R.Left + 1;
  const double side = static_cast<double>(std::min<std::int64_t>(2 * P.N + 1, std::max(P.W, P.H)));
  const double rowwork = static_cast<double>(std::max<std::int64_t>(cols, 0)) * side * side;
  std::int64_t last = StretchEnd(first);
  while (last < P.R.Bottom &&
         static_cast<double>(StretchEnd(last + 1) - first + 1) * rowwork <= KGradientCallWork)
    last = StretchEnd(last + 1);
  return last;
}

bool TFastDeblurSteps::StepSegment(const TGradientRowArgs &ga, std::int64_t row, std::int64_t x0,
                                   std::int64_t x1, double step) {
  double g[3 * KGradientSegment];
  TGradientRowArgs a = ga;
  a.g = g;
  a.gx0 = x0;
  DeblurGradientRow(a, row, x0, x1);
  const fColor *e = FE.FItems[row].data();
  fColor *o = FSpareE.FItems[row].data();
  bool ok = true;
  for (std::int64_t x = x0; x <= x1; ++x) {
    const double *gx = g + 3 * (x - x0);
    o[x].red = e[x].red - step * gx[0];
    o[x].green = e[x].green - step * gx[1];
    o[x].blue = e[x].blue - step * gx[2];
    ok = ok && deblur_detail::Roundable(o[x]);
  }
  return ok;
}

void TFastDeblurSteps::StepRows(const TGradientRowArgs &ga, std::int64_t first, std::int64_t last,
                                double step, std::atomic<bool> &bad) {
  const std::int64_t cols = std::int64_t{P.R.Right} - P.R.Left + 1;
  if (cols <= 0) return;
  const std::int64_t segments = (cols + KGradientSegment - 1) / KGradientSegment;
  RunOnAllWorkers(P.Mode, (last - first + 1) * segments, [&](std::int64_t idx) {
    const std::int64_t row = first + idx / segments;
    const std::int64_t x0 = P.R.Left + (idx % segments) * KGradientSegment;
    const std::int64_t x1 = std::min<std::int64_t>(P.R.Right, x0 + KGradientSegment - 1);
    if (!StepSegment(ga, row, x0, x1, step)) bad.store(true);
  });
}

bool TFastDeblurSteps::Step(double step, const TRowChecks &checks) {
  // The gradient, and the step with it: each task steps its own pixels into the spare
  // estimate, which becomes E afterwards (both are 0 outside R). B is S here: nothing
  // writes it.
  if (!FD2Valid && HasInner())
    ForBands(P.Mode, P.Py0, P.Py1, P.Px1 - P.Px0 + 1, [&](std::int64_t y0, std::int64_t y1) {
      for (std::int64_t y = y0; y <= y1; ++y)
        DeblurSquaredDifferences(RowData(FB, y), FT[y], RowData(FD2, y), 3 * P.Px0,
                                 3 * (P.Px1 + 1));
    });
  FD2Valid = true;
  const TGradientRowArgs ga = GradientArgs();
  std::atomic<bool> sparebad{false};
  for (std::int64_t y = P.R.Top; y <= P.R.Bottom;) {
    const std::int64_t last = CallEnd(y);
    StepRows(ga, y, last, step, sparebad);
    if (!checks(y, last)) return false;
    y = last + 1;
  }
  std::swap(FE, FSpareE);
  FSpareRoundable = FERoundable;
  FERoundable = !sparebad.load();
  return true;
}

}  // namespace

std::unique_ptr<TDeblurSteps> MakeFastDeblurSteps(const TDeblurProblem &problem,
                                                  TRiAnySimple2dArray<fColor> start) {
  return std::make_unique<TFastDeblurSteps>(problem, std::move(start));
}
