#pragma once
// What the plain deblurring (deblurring.cpp) and the optimised one
// (fast_deblurring_run.cpp) share: constants, small helpers and the optimised run's
// scratch, which the plain steps mark stale and the destructor frees.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bitmap32.h"
#include "deblurring.h"
#include "engine_host.h"
#include "fast_round.h"
#include "korvi_error.h"
#include "work_pool.h"

namespace deblur_detail {

// The gradient services the message queue after every row whose number is a multiple
// of this.
inline constexpr std::int64_t KCheckRows = 20;
// The estimate is written back as sums over this many images, so that each average keeps
// four decimals of the real value.
inline constexpr std::int32_t KWrittenCount = 10000;
inline constexpr double KWrittenScale = KWrittenCount;
// The blurred values are shown at 1/256 of their size (sums of up to 256 times a pixel).
inline constexpr double KPreviewDivisor = 256.0;

inline TEngineHost &Host() {
  if (!MainForm) throw EKorviError("The deblurring has no window to report to");
  return *MainForm;
}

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

}  // namespace deblur_detail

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
