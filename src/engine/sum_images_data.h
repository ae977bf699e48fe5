#pragma once
// The engine's per-pixel accumulator: for every pixel of the working grid the sums of
// the three channels over the frames that defined it, and how many did. Its average is
// the result picture. Sums wrap in 64 bits and counts in 32 bits; nothing saturates.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "my_rect.h"
#include "value_mapping.h"
#include "windowed_bitmap32.h"

class TBitmap32;
class TImageMap;

// r, g and b follow pixel bytes 0, 1 and 2; sumcount 0 means no data here.
struct TRiSumPixel {
  std::int64_t r = 0;
  std::int64_t g = 0;
  std::int64_t b = 0;
  std::int32_t sumcount = 0;

  friend bool operator==(const TRiSumPixel &, const TRiSumPixel &) = default;
};

using TRiSumPixelRow = std::vector<TRiSumPixel>;

// A move-only value record; Assign is the deep copy.
struct TRiSumImagesData {
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  // FHeight rows of FWidth cells, indexed [row][column].
  std::vector<TRiSumPixelRow> FPixels;
  std::int32_t FImagesCount = 0;
  double FSumQF = 0.0;
  double FSumSmoothCoef = 0.0;
  TRect FComparingWindow;

  TRiSumImagesData() = default;
  TRiSumImagesData(TRiSumImagesData &&) = default;
  TRiSumImagesData &operator=(TRiSumImagesData &&) = default;
  TRiSumImagesData(const TRiSumImagesData &) = delete;
  TRiSumImagesData &operator=(const TRiSumImagesData &) = delete;

  void Init();
  // The same size changes nothing at all (the rectangle is ignored); another size
  // replaces every row with zeroed cells and takes the rectangle. Negative sizes are
  // refused with an error.
  void SetSize(std::int32_t newwidth, std::int32_t newheight, const TRect &comparingwindow);
  void Clear();
  void Finalize();
  // Zeroes every cell, FSumQF and FImagesCount; the window and FSumSmoothCoef stay.
  void FillWithZeros();

  // The picture operations walk this record's cells and read the picture at the same
  // row and column. A picture (or other record) smaller than this record is reported
  // through the assertion hook and changes nothing.
  void AddBitmap(const TBitmap32 &bitmap);
  void SubstractBitmap(const TBitmap32 &bitmap);
  void AddBitmapSquare(const TBitmap32 &bitmap);
  // Adds the squares of the map's cells; false when a sum went beyond 64 bits and
  // wrapped (it is kept as wrapped).
  bool AddImageMapSquare(const TImageMap &ImageMap);
  void Assign(const TRiSumImagesData &OtherSumImagesData);
  void AssignBitmap(const TWindowedBitmap32 &bitmap);
  void DivideByOtherSumImagesData(const TRiSumImagesData &otherdata);
  void MultAllValues(std::int32_t k);
  void SetAllValuesAsSquareRoots();

  // The smoothness measure, by the kernels the mode names.
  void UpdateSmoothCoef(const TRunMode &mode);
  // UpdateSmoothCoef on sums that have not changed since the last one: the plain kernels
  // measure again, the optimised ones keep the value (the same one).
  void UpdateUnchangedSmoothCoef(const TRunMode &mode);
  double GetSmoothCoef(const TRunMode &mode) const;
  // The same, or nothing where GetSmoothCoef raises (no two neighbouring cells with data).
  std::optional<double> FindSmoothCoef(const TRunMode &mode) const;

  // Averages as pictures (the caller owns them), compared over FComparingWindow. The
  // plain one keeps the low byte of each truncated quotient; the mapped one maps the
  // real quotient, rounds ties to even and clamps to 0..255.
  TWindowedBitmap32 GetAverageBitmap() const;
  TWindowedBitmap32 GetAverageBitmapWithColRecount(TStandardValuesRecountRecExt colrecount) const;
  void SetComparingWindowAsFullWindow();

  // The sum-data file: little-endian, 44 + 28 x width x height bytes. A failed load
  // leaves the record exactly as it was; a failed save leaves any older file in place.
  void SaveToFile(const std::string &filename) const;
  void LoadFromFile(const std::string &filename);

  // Box smoothing into res (its size, window and cells; nothing else of it).
  void AveSmooth(std::int32_t smoothk, TRiSumImagesData &res) const;
  // Reports every negative sum through the assertion hook.
  void _AssertNoNegativergbVals() const;

  // The deblurring (deblurring.cpp): fits into this record an estimate whose Gaussian
  // blur of width contstep matches the averages of OtherSumImagesData (same size) on
  // this record's window, reporting each iteration to MainForm until the step converges
  // or the stop flag is set. initguessbitmap, when given, is the start estimate.
  void RMSUnderContrastCalc(const TRiSumImagesData &OtherSumImagesData, double contstep,
                            const TBitmap32 *initguessbitmap);
};
