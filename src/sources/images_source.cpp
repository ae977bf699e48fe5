#include "images_source.h"

#include "assert_hook.h"

void TMMPImagesSource::Init() {
  FCurFramePos = 0;
  FBitmapWidth = 0;
  FBitmapHeight = 0;
}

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
  for (std::int32_t i = 0; i < framenum; ++i)
    if (!GetNextBitmap()) break;
}

void TMMPImagesSource::SetWorkRect(std::int32_t begx, std::int32_t lastx, std::int32_t begy,
                                   std::int32_t lasty) {
  FUseWorkRect = true;
  FWorkRect.SetVals(begx, lastx, begy, lasty);
}

bool TMMPImagesSource::CheckFrameSize(std::int32_t nextframewidth, std::int32_t nextframeheight) {
  if (FBitmapWidth == 0 && FBitmapHeight == 0) {
    FBitmapWidth = nextframewidth;
    FBitmapHeight = nextframeheight;
    return true;
  }
  const bool widthok =
      KORVI_CHECK_AT(nextframewidth == FBitmapWidth, "", KEngineModuleName, __LINE__);
  const bool heightok =
      KORVI_CHECK_AT(nextframeheight == FBitmapHeight, "", KEngineModuleName, __LINE__);
  return widthok && heightok;
}
