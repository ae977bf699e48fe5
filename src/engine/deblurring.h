#pragma once
// The deblurring: one driver of the iterations and two implementations of their steps.
// RMSUnderContrastCalc (declared with TRiSumImagesData) checks its arguments and runs a
// TDeblurring to the end; tests and benchmarks reach the run, its fixed problem and
// single iterations through this header.
//
// The estimate E is fitted so that its blur B by a Gaussian of radius n matches the
// target T (the observed averages on the window R) over the interior I of the grid.
//
// Where things are:
// - deblurring.cpp, the driver (TDeblurring): the checks and the fixed problem, the
//   iteration (random doubling, step, accept or halve), the window's stop checks, the
//   report and the write-back. Written once for both implementations.
// - deblurring_steps.h, the narrow interface the driver calls (TDeblurSteps) and what
//   both implementations share; the kernel mode picks one when the run starts and it
//   keeps its own working arrays for the whole run.
// - plain_deblurring_steps.cpp, the plain steps: the nested loops as written, one step
//   after another, the reference the optimised steps are checked against.
// - fast_deblurring_steps.cpp, the optimised steps: each blurred value gathered from its
//   sources in the plain order, the gradient row by row in parallel with each pixel
//   stepped as soon as its gradient is known, buffers swapped instead of copied. Its
//   vector loops are fast_deblurring.h (one body per instruction set).
// Both give the same bits, reports and host calls.

#include <cstdint>
#include <memory>

#include "arrays.h"
#include "kernel_mode.h"
#include "colors.h"
#include "sum_images_data.h"

class TBitmap32;
class TDeblurSteps;
class TEngineHost;

// How an iteration ended: reported and going on, stopped by the window's stop flag, or
// converged (the step fell below its minimum; the estimate is written back).
enum class TDeblurStep { Reported, Stopped, Converged };

// What a run works on, fixed when it starts and only read afterwards.
struct TDeblurProblem {
  std::int64_t W = 0, H = 0;  // the grid
  TRunMode Mode;              // the kernel and threading settings as the run started
  std::int64_t N = 0;         // the kernel's radius n
  TRect R;                    // the window, after the replacement of an empty one
  // The interior I and the inner window R', inclusive; empty when last < first.
  std::int64_t Iy0 = 0, Iy1 = -1, Ix0 = 0, Ix1 = -1;
  std::int64_t Py0 = 0, Py1 = -1, Px0 = 0, Px1 = -1;
  double kcoef = 0.0;
  double ccoef = 0.0;
  // Weights by absolute row and column distance. Distances beyond the grid are never
  // used, so a radius larger than the grid keeps the table to the grid's size.
  TRiAnySimple2dArray<double> MCoefs;
  TRiAnySimple2dArray<fColor> comparevals;  // T (0 outside R)
};

class TDeblurring {
 public:
  // Setup: the checks below, the window replacement (an empty window, Left = Right,
  // becomes the whole grid), then kernel, targets, start estimate and the steps the
  // kernel mode selects. Refused with an error before anything changes: sizes that
  // differ, a grid without pixels (a width or height of 0), a width below -0.5, not
  // finite or too large for a 32-bit radius, a window that reaches outside the grid, an
  // initial-guess picture that does not cover the window, working arrays that do not fit
  // the memory. After the window replacement: the floating-point errors of a zero width
  // and of an observed pixel of the window without data. MainForm is needed only from
  // the first iteration on.
  TDeblurring(TRiSumImagesData &estimate, const TRiSumImagesData &observed, double contstep,
              const TBitmap32 *initguessbitmap);
  ~TDeblurring();
  TDeblurring(const TDeblurring &) = delete;
  TDeblurring &operator=(const TDeblurring &) = delete;

  // One iteration: random doubling, gradient, step, accept or halve, report.
  TDeblurStep Iterate();

  const TDeblurProblem &Problem() const { return FProblem; }
  // B becomes the blur of E; returns the objective, the sum of (B - T)^2 over I (what an
  // iteration starts from).
  double Objective();
  // E and B as they stand: after an iteration, the estimate kept and its blur.
  const TRiAnySimple2dArray<fColor> &Estimate() const;
  const TRiAnySimple2dArray<fColor> &Blur() const;

 private:
  void SetKernel(double contstep);
  void SetWindows(const TRect &r);
  void SetTargets(const TRiSumImagesData &observed);
  TRiAnySimple2dArray<fColor> StartEstimate(const TBitmap32 *initguessbitmap) const;
  // The window's checks after the gradient's rows first .. last; False when stopped.
  bool CheckRows(TEngineHost &host, std::int64_t first, std::int64_t last);
  // Raises the error of a value of E that cannot be written back, before any cell
  // changes.
  void CheckRoundable();
  void Report();
  // Writes E into the record, and B as shown into preview when given (after
  // CheckRoundable); True when a value of the preview is not a number.
  bool WriteBack(TBitmap32 *preview);

  TRiSumImagesData &FEstimate;
  TDeblurProblem FProblem;
  std::unique_ptr<TDeblurSteps> FSteps;
  // Kept between reports, so that each report does not make a new picture.
  std::unique_ptr<TBitmap32> FPreview;
  double FCurStep = 2.0;
  double FMinStep = 1e-6;
  double FPrevQ = 0.0;
  double FNewQ = 0.0;
};
