#include "bitmap_store_source.h"

std::unique_ptr<TBitmap32> TMMPSimpleBitmapStoreImagesSource::GetNextBitmap() {
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FBitmaps.size())
    return nullptr;
  auto bitmap = std::make_unique<TBitmap32>();
  bitmap->AssignOther(*FBitmaps[static_cast<std::size_t>(FCurFramePos)]);
  ++FCurFramePos;
  return bitmap;
}

void TMMPSimpleBitmapStoreImagesSource::AddBitmap(const TBitmap32 &bitmap) {
  auto copy = std::make_unique<TBitmap32>();
  copy->AssignOther(bitmap);
  FBitmaps.push_back(std::move(copy));
}

void TMMPSimpleBitmapStoreImagesSource::Clear_KeepMem() {
  FBitmaps.clear();  // keeps the capacity
  FCurFramePos = 0;
}
