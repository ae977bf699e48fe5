/*
 * Hands out copies of the bitmaps stored in FBitmaps in order, with FCurFramePos as the index of
 * the next one, and can write them all out as numbered BMP files. GetNextBitmap and
 * DeclaredPictureSize both look at the frame at FCurFramePos; only GetNextBitmap steps on.
 * Clear_KeepMem empties the store and rewinds.
 */
#include "bitmap_store_source.h"

#include <utility>

#include "text_helpers.h"

TMMPSimpleBitmapStoreImagesSource::TMMPSimpleBitmapStoreImagesSource() = default;

TMMPSimpleBitmapStoreImagesSource::~TMMPSimpleBitmapStoreImagesSource() = default;

std::unique_ptr<TBitmap32> TMMPSimpleBitmapStoreImagesSource::GetNextBitmap() {
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FBitmaps.size()) return nullptr;
  auto bitmap = std::make_unique<TBitmap32>();
  // A copy, so the stored frame stays for the next pass after a rewind.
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
  FBitmaps.clear();
  FCurFramePos = 0;
}

void TMMPSimpleBitmapStoreImagesSource::SaveAllToSetOfBMPFiles(
    const std::string &filenametemplate) const {
  int firstdigchar = 0, lastdigchar = 0, val = 0;
  if (!ExtractIntDigitFromFile(filenametemplate, firstdigchar, lastdigchar, val)) return;
  // The positions are 1-based: for "shot07.bmp", 5 and 6 give front "shot", back ".bmp" and two
  // digits.
  const int digits = lastdigchar - firstdigchar + 1;
  const std::string front = filenametemplate.substr(0, static_cast<std::size_t>(firstdigchar - 1));
  const std::string back = filenametemplate.substr(static_cast<std::size_t>(lastdigchar));
  for (std::size_t i = 0; i < FBitmaps.size(); ++i) {
    // Index 3 with two digits gives "03"; index 123 keeps all three digits.
    std::string number = std::to_string(i);  // at least as many digits as the run
    if (number.size() < static_cast<std::size_t>(digits))
      number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
    FBitmaps[i]->SaveToBmpFile(front + number + back);
  }
}

bool TMMPSimpleBitmapStoreImagesSource::DeclaredPictureSize(std::int32_t &width,
                                                            std::int32_t &height) {
  // Looks at the frame GetNextBitmap would hand out next, without stepping.
  if (FCurFramePos < 0 || static_cast<std::size_t>(FCurFramePos) >= FBitmaps.size()) return false;
  return PictureSizeOf(FBitmaps[static_cast<std::size_t>(FCurFramePos)].get(), width, height);
}
