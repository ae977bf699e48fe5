// The plain steps of the deblurring: the routine's nested loops as written, one after
// another on the calling thread. The reference the optimised steps are checked against.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "deblurring_steps.h"

using namespace deblur_detail;

namespace {

// The distance along one axis. MCoefs is indexed by the row distance and then by the column
// distance, so the kernel's weight depends only on the two offsets' sizes.
inline std::int64_t Abs(std::int64_t v) { return v < 0 ? -v : v; }

// Channel 0 is red, 1 is green, and any other value is blue.
inline double &Chan(fColor &c, int channel) {
  return channel == 0 ? c.red : channel == 1 ? c.green : c.blue;
}
inline double Chan(const fColor &c, int channel) {
  return channel == 0 ? c.red : channel == 1 ? c.green : c.blue;
}

// One descent step on the estimate E works as follows. Step saves E and B over R, takes a
// forward-difference gradient G at each pixel of R from the saved blur S, and then moves E against
// G. B is left as it was until SteppedObjective or UndoStep rebuilds it from E.
class TPlainDeblurSteps final : public TDeblurSteps {
 public:
  TPlainDeblurSteps(const TDeblurProblem &problem, TRiAnySimple2dArray<fColor> start);

  // Rebuilds B from all of E before scoring, so the result does not depend on the state a previous
  // step left B in.
  double Objective() override { return CalcQ(); }
  bool Step(double step, const TRowChecks &checks) override;
  double SteppedObjective() override { return CalcQ(); }
  // B is the stepped estimate's blur already.
  void KeepStep(double) override {}
  // Puts back E over R only. B is then rebuilt from all of E, and the objective at the restored
  // estimate is returned.
  double UndoStep() override;
  bool Roundable() override;
  const TRiAnySimple2dArray<fColor> &Estimate() const override { return curvals; }
  const TRiAnySimple2dArray<fColor> &Blur() const override { return curcalculatedvals; }

 private:
  // CalculateVals makes B the blur of E; CalcQ blurs and sums (B - T)^2 over I;
  // CalcQPoint is the local error of one channel around (x, y) over its patch clipped
  // to R', with B shifted by d times the kernel when shifted; CalculateDeriv sets G at
  // (x, y).
  void CalculateVals();
  double CalcQ();
  double CalcQPoint(std::int64_t x, std::int64_t y, int channel, bool shifted, double d);
  void CalculateValsPoint(std::int64_t x, std::int64_t y, int channel, double d);
  void RestoreValsPoint(std::int64_t x, std::int64_t y, int channel);
  void CalculateDeriv(std::int64_t x, std::int64_t y);

  const TDeblurProblem &P;
  TRiAnySimple2dArray<fColor> curvals;              // E
  TRiAnySimple2dArray<fColor> curcalculatedvals;    // B
  TRiAnySimple2dArray<fColor> savedcalculatedvals;  // S, B at the start of the step
  TRiAnySimple2dArray<fColor> savedcurvals;         // E at the start of the step
  TRiAnySimple2dArray<fColor> gradients;            // G
};

TPlainDeblurSteps::TPlainDeblurSteps(const TDeblurProblem &problem,
                                     TRiAnySimple2dArray<fColor> start)
    : P(problem), curvals(std::move(start)) {
  // Every working array is W by H, like E. W and H are narrowed to 32 bits for InitAndSetCount.
  const auto w32 = static_cast<std::int32_t>(P.W), h32 = static_cast<std::int32_t>(P.H);
  for (TRiAnySimple2dArray<fColor> *a :
       {&curcalculatedvals, &savedcalculatedvals, &savedcurvals, &gradients})
    a->InitAndSetCount(w32, h32);
}

// Clears B over I, then scatters every pixel of E, including those outside I, into its (2N +
// 1)-square clipped to I. Example: with N = 1, pixel (k, l) adds e*M[0][0] at itself, e*M[0][1] to
// its left and right, e*M[1][0] above and below, and e*M[1][1] at the corners.
void TPlainDeblurSteps::CalculateVals() {
  for (std::int64_t i = P.Iy0; i <= P.Iy1; ++i)
    for (std::int64_t j = P.Ix0; j <= P.Ix1; ++j) curcalculatedvals.FItems[i][j] = fColor{};
  for (std::int64_t k = 0; k < P.H; ++k)
    for (std::int64_t l = 0; l < P.W; ++l) {
      const fColor e = curvals.FItems[k][l];
      const std::int64_t i0 = std::max(k - P.N, P.Iy0), i1 = std::min(k + P.N, P.Iy1);
      const std::int64_t j0 = std::max(l - P.N, P.Ix0), j1 = std::min(l + P.N, P.Ix1);
      for (std::int64_t i = i0; i <= i1; ++i) {
        const double *m = P.MCoefs.FItems[Abs(i - k)].data();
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

double TPlainDeblurSteps::CalcQ() {
  CalculateVals();
  return ObjectiveOf(curcalculatedvals, P);
}

// The blur is linear, so adding d to E at (x, y) in one channel shifts B by d times the kernel
// around (x, y). This writes S plus that shift into B over the patch clipped to I, in that channel
// only.
void TPlainDeblurSteps::CalculateValsPoint(std::int64_t x, std::int64_t y, int channel, double d) {
  const std::int64_t i0 = std::max(y - P.N, P.Iy0), i1 = std::min(y + P.N, P.Iy1);
  const std::int64_t j0 = std::max(x - P.N, P.Ix0), j1 = std::min(x + P.N, P.Ix1);
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j)
      Chan(curcalculatedvals.FItems[i][j], channel) =
          Chan(savedcalculatedvals.FItems[i][j], channel) +
          d * P.MCoefs.FItems[Abs(y - i)][Abs(x - j)];
}

// Copies S back into B, in that channel, over the patch clipped to P.
void TPlainDeblurSteps::RestoreValsPoint(std::int64_t x, std::int64_t y, int channel) {
  const std::int64_t i0 = std::max(y - P.N, P.Py0), i1 = std::min(y + P.N, P.Py1);
  const std::int64_t j0 = std::max(x - P.N, P.Px0), j1 = std::min(x + P.N, P.Px1);
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j)
      Chan(curcalculatedvals.FItems[i][j], channel) =
          Chan(savedcalculatedvals.FItems[i][j], channel);
}

// The unshifted error is read from S. The shifted one is read from B after CalculateValsPoint, and
// RestoreValsPoint then writes S back over the patch clipped to P.
double TPlainDeblurSteps::CalcQPoint(std::int64_t x, std::int64_t y, int channel, bool shifted,
                                     double d) {
  const std::int64_t i0 = std::max(y - P.N, P.Py0), i1 = std::min(y + P.N, P.Py1);
  const std::int64_t j0 = std::max(x - P.N, P.Px0), j1 = std::min(x + P.N, P.Px1);
  double q = 0.0;
  if (!shifted) {
    for (std::int64_t i = i0; i <= i1; ++i)
      for (std::int64_t j = j0; j <= j1; ++j)
        q = q + Sqr(Chan(savedcalculatedvals.FItems[i][j], channel) -
                    Chan(P.comparevals.FItems[i][j], channel));
    return q;
  }
  CalculateValsPoint(x, y, channel, d);
  for (std::int64_t i = i0; i <= i1; ++i)
    for (std::int64_t j = j0; j <= j1; ++j)
      q = q + Sqr(Chan(curcalculatedvals.FItems[i][j], channel) -
                  Chan(P.comparevals.FItems[i][j], channel));
  RestoreValsPoint(x, y, channel);
  return q;
}

// With d = 1, q1 - q0 is the change in the local error when E at (x, y) rises by one in that
// channel. For example, q0 = 4.0 and q1 = 4.5 give G = 0.5, so Step lowers E there by step * 0.5.
void TPlainDeblurSteps::CalculateDeriv(std::int64_t x, std::int64_t y) {
  for (int c = 0; c < 3; ++c) {
    const double q1 = CalcQPoint(x, y, c, true, 1.0);
    const double q0 = CalcQPoint(x, y, c, false, 0.0);
    Chan(gradients.FItems[y][x], c) = q1 - q0;
  }
}

// E and B are saved over R first, because CalcQPoint reads S and UndoStep reads the saved E.
bool TPlainDeblurSteps::Step(double step, const TRowChecks &checks) {
  const TRect &r = P.R;
  for (std::int64_t y = r.Top; y <= r.Bottom; ++y)
    for (std::int64_t x = r.Left; x <= r.Right; ++x) {
      savedcurvals.FItems[y][x] = curvals.FItems[y][x];
      savedcalculatedvals.FItems[y][x] = curcalculatedvals.FItems[y][x];
    }
  for (std::int64_t y = r.Top; y <= r.Bottom; ++y) {
    for (std::int64_t x = r.Left; x <= r.Right; ++x) CalculateDeriv(x, y);
    // checks runs after each finished row of gradients. If it returns false the step stops before
    // E changes, so E is still the estimate the step began with.
    if (!checks(y, y)) return false;
  }
  // E moves only after all gradients are done, so every gradient was taken at the same starting
  // estimate.
  for (std::int64_t y = r.Top; y <= r.Bottom; ++y)
    for (std::int64_t x = r.Left; x <= r.Right; ++x) {
      fColor &e = curvals.FItems[y][x];
      const fColor &g = gradients.FItems[y][x];
      e.red = e.red - step * g.red;
      e.green = e.green - step * g.green;
      e.blue = e.blue - step * g.blue;
    }
  return true;
}

double TPlainDeblurSteps::UndoStep() {
  const TRect &r = P.R;
  for (std::int64_t y = r.Top; y <= r.Bottom; ++y)
    for (std::int64_t x = r.Left; x <= r.Right; ++x)
      curvals.FItems[y][x] = savedcurvals.FItems[y][x];
  return CalcQ();
}

// Scans all of E, not only R, and stops at the first element that is not roundable.
bool TPlainDeblurSteps::Roundable() {
  for (const auto &row : curvals.FItems)
    for (const fColor &e : row)
      if (!deblur_detail::Roundable(e)) return false;
  return true;
}

}  // namespace

// The steps keep a reference to problem, so problem must outlive them. start is moved in as the
// first estimate.
std::unique_ptr<TDeblurSteps> MakePlainDeblurSteps(const TDeblurProblem &problem,
                                                   TRiAnySimple2dArray<fColor> start) {
  return std::make_unique<TPlainDeblurSteps>(problem, std::move(start));
}
