#pragma once
// A picture together with the inclusive rectangle that comparisons look at. The holder
// owns the picture; averages and placed frames are handed out this way.

#include <memory>

#include "bitmap32.h"
#include "my_rect.h"

struct TWindowedBitmap32 {
  std::unique_ptr<TBitmap32> bitmap;
  TRect comparerect;

  // Takes the picture over and compares over all of it.
  void AttachToBitmap(std::unique_ptr<TBitmap32> newbitmap);
  // Releases the picture.
  void Finalize();
  // Mean over the pixels inside comparerect that both pictures define of the sum of the
  // three squared channel differences; 1e50 when no pixel is defined in both.
  double GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap, const TRunMode &mode) const;
};
