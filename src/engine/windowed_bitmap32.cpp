/*
 * Holds an owned picture together with a comparison rectangle, and passes the RMS agreement
 * measure on to that picture over the rectangle. Attaching a picture resets the rectangle to cover
 * the whole picture.
 */
#include "windowed_bitmap32.h"

#include <utility>

#include "assert_hook.h"

void TWindowedBitmap32::AttachToBitmap(std::unique_ptr<TBitmap32> newbitmap) {
  bitmap = std::move(newbitmap);
  const std::int32_t w = bitmap ? bitmap->FWidth : 0;
  const std::int32_t h = bitmap ? bitmap->FHeight : 0;
  // A 10 x 4 picture gives Rect(0, 0, 9, 3); with nothing attached this gives Rect(0, 0, -1, -1).
  comparerect = Rect(0, 0, w - 1, h - 1);
}

void TWindowedBitmap32::Finalize() { bitmap.reset(); }

double TWindowedBitmap32::GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap,
                                                         const TRunMode &mode) const {
  // Nothing attached defines no pixel, so nothing overlaps.
  if (!KORVI_CHECK(bitmap != nullptr, "No picture attached")) return 1e50;
  return bitmap->GetRMSAgreementWithOtherBitmap(otherbitmap, comparerect, mode);
}
