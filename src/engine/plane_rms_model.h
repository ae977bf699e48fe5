#pragma once
// A per-pixel colour model of a picture plane: every pixel can hold a list of colour
// samples and a count. The driver keeps one, empty; the rest (filling it from a picture,
// exporting it, comparing with it, and aligning a frame to it) is complete but unused.

#include <cstdint>
#include <vector>

#include "alignment_search.h"
#include "bitmap32.h"
#include "image_data_for_rms.h"

// The samples of one pixel: r, g and b follow pixel bytes 0, 1 and 2. ImagesCount 0
// marks a pixel without data.
struct TColorDataRec {
  std::vector<std::uint8_t> r;
  std::vector<std::uint8_t> g;
  std::vector<std::uint8_t> b;
  std::int32_t ImagesCount = 0;

  // Kept samples keep their values, new ones are 0; ImagesCount stays. A negative
  // length is refused.
  void SetLen(std::int32_t newlen);
};

struct TRiPlaneRMSModel {
  // FHeight rows of FWidth cells, indexed [row][column].
  std::vector<std::vector<TColorDataRec>> FRGBArr;
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  std::int32_t FColorDataLen = 0;

  void Init();
  // Cells inside both the old and the new size keep their samples and counts; every
  // cell gets newlen samples. Negative or too large sizes are refused before anything
  // changes.
  void SetSizeAndDataLen(std::int32_t newwidth, std::int32_t newheight, std::int32_t newlen);
  void Free();

  // One sample per pixel; the no-data value gives ImagesCount 0 (samples untouched).
  void AssignBitmap(const TBitmap32 &bitmap);
  // A new picture of the model's size (the caller owns it): the first sample of every
  // pixel with data, the no-data value elsewhere.
  std::unique_ptr<TBitmap32> ExportToBitmap() const;
  // Mean over the pixels defined in both of the three squared differences to the first
  // sample; 1e50 when none counts. Only the area both cover is compared. Services the
  // message queue once before it returns.
  double GetAgreementWithBitmap(const TBitmap32 &bitmap) const;
};

// Aligns a prepared frame to the model by the pattern search over its shift only (even
// when its placement includes rotation), at most 1000 iterations per run. Without bigopt
// one run (row 1, steps 16 down to 1); with it a coarse run (row 3, steps 16 down to 4)
// and then a fine one (row 1, steps 32 down to 1). There is no overlap test.
TOptimizeStats OptimizeRecountRec(TImageDataForRms &imdat, const TRiPlaneRMSModel &modelforfit,
                                  bool bigopt);
