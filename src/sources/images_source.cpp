/*
 * Base-class behaviour shared by every frame source, built only on the subclass's
 * SetStartFramePosition and GetNextBitmap. Seeking is done by rewinding and reading frames
 * forward. Clearing the stored frame size before the first read lets CheckFrameSize record it from
 * that frame.
 */
#include "images_source.h"

#include <string>

#include "assert_hook.h"
#include "available_memory.h"
#include "korvi_error.h"

void TMMPImagesSource::Init() {
  FCurFramePos = 0;
  FBitmapWidth = 0;
  FBitmapHeight = 0;
}

// Restoring the position costs a rewind plus p further reads: at position 3, frame 3 is read, then
// frames 0 to 2 are read again.
std::unique_ptr<TBitmap32> TMMPImagesSource::GetNextBitmap_nostep() {
  const std::int32_t p = FCurFramePos;
  std::unique_ptr<TBitmap32> b = GetNextBitmap();
  GoToFrameNum(p);
  return b;
}

bool TMMPImagesSource::DeclaredPictureSize(std::int32_t &, std::int32_t &) { return false; }

bool PictureSizeOf(const TBitmap32 *picture, std::int32_t &width, std::int32_t &height) {
  if (!picture || picture->FWidth <= 0 || picture->FHeight <= 0) return false;
  width = picture->FWidth;
  height = picture->FHeight;
  return true;
}

void TMMPImagesSource::Prepare() {
  // Zero by zero marks the size as unknown, so the frame read next sets it.
  FBitmapWidth = 0;
  FBitmapHeight = 0;
  SetStartFramePosition();
  AutoUpdateImageSize();
}

void TMMPImagesSource::AutoUpdateImageSize() {
  GetNextBitmap();  // the frame is freed at once
  SetStartFramePosition();
}

void TMMPImagesSource::GoToFrameNum(std::int32_t framenum) {
  SetStartFramePosition();
  for (std::int32_t i = 0; i < framenum; ++i) {
    // The check comes before each read, so an oversized frame raises instead of being decoded.
    CheckSkippedFrameFits();
    if (!GetNextBitmap()) break;
  }
}

void TMMPImagesSource::CheckSkippedFrameFits() {
  // A frame passed over is decoded all the same; one that declares a picture larger than
  // the memory available is refused before it is.
  std::int32_t w = 0, h = 0;
  if (!DeclaredPictureSize(w, h)) return;
  // The product is 64-bit because 50000 x 50000 pixels alone already exceeds the 32-bit range.
  const std::int64_t bytes = std::int64_t(w) * h * std::int64_t(sizeof(IntColor));
  const std::int64_t available = AvailableMemoryBytes();
  // A negative figure means the available memory is unknown, and the check is skipped.
  if (available < 0 || bytes <= available) return;
  constexpr std::int64_t KMB = 1 << 20;
  // The picture's size rounds up and the available memory rounds down: 5 MB plus one byte reports
  // as 6 MB.
  throw EKorviError("Frame " + std::to_string(std::int64_t(FCurFramePos) + 1) + " measures " +
                    std::to_string(w) + " x " + std::to_string(h) + " pixels (file \"" +
                    NextFrameFileName() + "\"): its picture alone would take about " +
                    std::to_string((bytes + KMB - 1) / KMB) + " MB; about " +
                    std::to_string(available / KMB) + " MB is available");
}

void TMMPImagesSource::SetWorkRect(std::int32_t begx, std::int32_t lastx, std::int32_t begy,
                                   std::int32_t lasty) {
  FUseWorkRect = true;
  FWorkRect.SetVals(begx, lastx, begy, lasty);
}

bool TMMPImagesSource::CheckFrameSize(std::int32_t nextframewidth, std::int32_t nextframeheight) {
  // A first frame of 0 x 0 leaves the size unrecorded, so the next frame sets it instead.
  if (FBitmapWidth == 0 && FBitmapHeight == 0) {
    FBitmapWidth = nextframewidth;
    FBitmapHeight = nextframeheight;
    return true;
  }
  const bool widthok =
      KORVI_CHECK_AT(nextframewidth == FBitmapWidth, "", KEngineModuleName, __LINE__);
  const bool heightok =
      KORVI_CHECK_AT(nextframeheight == FBitmapHeight, "", KEngineModuleName, __LINE__);
  // A refused frame leaves the recorded size as it was.
  return widthok && heightok;
}
