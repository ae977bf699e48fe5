#pragma once
// The deblurring's working state and its nested steps. RMSUnderContrastCalc (declared
// with TRiSumImagesData) checks its arguments and runs one of these to the end; tests
// and benchmarks reach the state, the steps and single iterations through this header.
//
// The estimate E is fitted so that its blur B by a Gaussian of radius n matches the
// target T (the observed averages on the window R) over the interior I of the grid.
// Two implementations run the same iterations: the plain one, step by step as written
// below, and the optimised one (the kernel mode at construction decides), which gathers
// each blurred value from its sources in the plain order, computes the gradient row by
// row in parallel and steps each pixel as soon as its gradient is known, and swaps
// buffers instead of copying them. Both give the same bits, reports and host calls.

#include <cstdint>
#include <memory>

#include "arrays.h"
#include "colors.h"
#include "sum_images_data.h"

class TBitmap32;
class TEngineHost;

// How an iteration ended: reported and going on, stopped by the window's stop flag, or
// converged (the step fell below its minimum; the estimate is written back).
enum class TDeblurStep { Reported, Stopped, Converged };

class TDeblurring {
 public:
  // Setup: the checks below, the window replacement (an empty window, Left = Right,
  // becomes the whole grid), then kernel, the six arrays, targets, start estimate and
  // step. Refused with an error before anything changes: sizes that differ, a width
  // below -0.5, not finite or too large for a 32-bit radius, a window that reaches
  // outside the grid, an initial-guess picture that does not cover the window. After
  // the window replacement: the floating-point errors of a zero width and of an
  // observed pixel of the window without data. MainForm is needed only from the first
  // iteration on.
  TDeblurring(TRiSumImagesData &estimate, const TRiSumImagesData &observed, double contstep,
              const TBitmap32 *initguessbitmap);
  ~TDeblurring();
  TDeblurring(const TDeblurring &) = delete;
  TDeblurring &operator=(const TDeblurring &) = delete;

  // One iteration: random doubling, gradient, step, accept or halve, report.
  TDeblurStep Iterate();

  // Whether this run uses the plain steps (fixed at construction).
  bool Plain() const { return FPlain; }

  double kcoef = 0.0;
  double ccoef = 0.0;
  std::int32_t ncontstep = 0;
  // Weights by absolute row and column distance. Distances beyond the grid are never
  // used, so a radius larger than the grid keeps the table to the grid's size.
  TRiAnySimple2dArray<double> MCoefs;
  TRiAnySimple2dArray<fColor> comparevals;          // T
  TRiAnySimple2dArray<fColor> curvals;              // E
  TRiAnySimple2dArray<fColor> curcalculatedvals;    // B
  TRiAnySimple2dArray<fColor> savedcalculatedvals;  // S (the optimised run: the trial blur)
  TRiAnySimple2dArray<fColor> savedcurvals;         // E at the start (optimised: the spare E)
  TRiAnySimple2dArray<fColor> gradients;            // G (the optimised run: (B - T)^2)
  double curstep = 2.0;
  double minstep = 1e-6;
  double prevq = 0.0;
  double newq = 0.0;

  // The nested steps of the plain run. CalculateVals makes B the blur of E; CalcQ
  // blurs and sums (B - T)^2 over I; CalcQPoint is the local error of one channel around
  // (x, y) over its patch clipped to R', with B shifted by d times the kernel when
  // shifted; CalculateDeriv sets G at (x, y); UpdateByCurVals writes E into the record.
  // Between iterations of an optimised run they may be called too (the run then makes
  // anew what it kept); E changed from outside must stay within what the sums hold.
  void PrepareMCoefs();
  void CalculateVals();
  double CalcQ();
  double CalcQPoint(std::int64_t x, std::int64_t y, int channel, bool shifted, double d);
  void CalculateValsPoint(std::int64_t x, std::int64_t y, int channel, double d);
  void RestoreValsPoint(std::int64_t x, std::int64_t y, int channel);
  void CalculateDeriv(std::int64_t x, std::int64_t y);
  void UpdateByCurVals();

 private:
  struct TFast;

  // The optimised run's scratch, made at the end of the constructor.
  void InitFast();
  TDeblurStep IteratePlain();
  TDeblurStep IterateFast();
  // Step 4 row by row with the message checks; False when stopped.
  bool GradientPlain();
  void Report();
  void ReportPlain(TEngineHost &host);
  // The write-back and the preview in one pass over the pool.
  void ReportFast(TEngineHost &host);
  void CheckRoundable() const;
  void PlainStepsUsed();
  void WriteBack();
  void WriteBackPixel(std::int64_t x, std::int64_t y);
  std::unique_ptr<TBitmap32> MakePreview() const;

  TRiSumImagesData &FEstimate;
  // The settings as the run started; FPlain is its kernel choice.
  TRunMode FMode;
  bool FPlain = true;
  std::int64_t FW = 0, FH = 0, FN = 0;
  TRect FR;
  // The interior I and the inner window R', inclusive; empty when last < first.
  std::int64_t FIy0 = 0, FIy1 = -1, FIx0 = 0, FIx1 = -1;
  std::int64_t FPy0 = 0, FPy1 = -1, FPx0 = 0, FPx1 = -1;
  std::unique_ptr<TFast> FFast;
};
