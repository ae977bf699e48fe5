#pragma once
// The steps of a deblurring iteration behind one interface, and what the driver
// (deblurring.cpp) and its two implementations share. The plain steps
// (plain_deblurring_steps.cpp) and the optimised ones (fast_deblurring_steps.cpp) each
// own their working arrays and read only the run's fixed problem; one of them is made
// when the run starts and serves it to the end.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include "deblurring.h"
#include "fast_round.h"

// The driver calls, in each iteration:
//   q0 = Objective()          B := the blur of E; the objective of E
//   Step(step, checks)        E := E - step x gradient on R
//   q1 = SteppedObjective()   the objective of the stepped E
//   KeepStep(q1)              the stepped E stays, with its blur    (accepted, or stopped)
//   or q0 = UndoStep()        E as it was, with its blur again      (the step failed)
// and for a report or at the end Roundable, Estimate and Blur.
class TDeblurSteps {
 public:
  // Called in row order once the gradient's rows first .. last are done; runs the
  // window's checks that fall on them and returns False when the run is stopped.
  using TRowChecks = std::function<bool(std::int64_t first, std::int64_t last)>;

  virtual ~TDeblurSteps() = default;

  virtual double Objective() = 0;
  // False when stopped: E is then as it was.
  virtual bool Step(double step, const TRowChecks &checks) = 0;
  virtual double SteppedObjective() = 0;
  virtual void KeepStep(double q) = 0;
  virtual double UndoStep() = 0;

  // Whether every value of E can be written back.
  virtual bool Roundable() = 0;
  virtual const TRiAnySimple2dArray<fColor> &Estimate() const = 0;
  virtual const TRiAnySimple2dArray<fColor> &Blur() const = 0;
};

// start is E at the start (0 outside R). problem outlives the steps.
std::unique_ptr<TDeblurSteps> MakePlainDeblurSteps(const TDeblurProblem &problem,
                                                   TRiAnySimple2dArray<fColor> start);
std::unique_ptr<TDeblurSteps> MakeFastDeblurSteps(const TDeblurProblem &problem,
                                                  TRiAnySimple2dArray<fColor> start);

namespace deblur_detail {

// The window's checks (the message queue and the stop flag) follow every row of the
// gradient whose number is a multiple of this.
inline constexpr std::int64_t KCheckRows = 20;
// The estimate is written back as sums over this many images, so that each average keeps
// four decimals of the real value.
inline constexpr std::int32_t KWrittenCount = 10000;
inline constexpr double KWrittenScale = KWrittenCount;

inline double Sqr(double v) { return v * v; }

inline std::int64_t FloorMod(std::int64_t v, std::int64_t m) {
  const std::int64_t r = v % m;
  return r < 0 ? r + m : r;
}

// A value the write-back can round into a 64-bit sum (as Round checks it).
inline bool Roundable(double v) {
  const double s = v * KWrittenScale;
  if (std::fabs(s) < KRoundWalkSafe) return true;
  const double r = std::nearbyint(s);
  return r >= -9223372036854775808.0 && r < 9223372036854775808.0;
}

inline bool Roundable(const fColor &e) {
  return Roundable(e.red) && Roundable(e.green) && Roundable(e.blue);
}

// The objective of the blur b: (b - T)^2 summed over I, channel by channel, row by row.
double ObjectiveOf(const TRiAnySimple2dArray<fColor> &b, const TDeblurProblem &p);

}  // namespace deblur_detail
