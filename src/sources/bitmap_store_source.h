#pragma once
// The in-memory bitmap store: a complete frame source over bitmaps added in memory.

#include <memory>
#include <string>
#include <vector>

#include "images_source.h"

class TMMPSimpleBitmapStoreImagesSource : public TMMPImagesSource {
 public:
  TMMPSimpleBitmapStoreImagesSource();
  ~TMMPSimpleBitmapStoreImagesSource() override;

  // The stored frames.
  std::vector<std::unique_ptr<TBitmap32>> FBitmaps;

  void SetStartFramePosition() override { FCurFramePos = 0; }
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  void Clear() override {}
  // A copy of stored bitmap FCurFramePos, one step on; nullptr past the last one.
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override;
  std::int64_t KnownFrameCount() const override { return std::int64_t(FBitmaps.size()); }

  // Stores a copy; the caller keeps its own bitmap.
  void AddBitmap(const TBitmap32 &bitmap);
  // Frees every stored bitmap, keeping the array's capacity, and rewinds.
  void Clear_KeepMem();
  // Saves every stored bitmap as a BMP file named after the template, its one run of
  // digits replaced by the index zero-padded to the run's length ("shot07.bmp" gives
  // shot00.bmp, shot01.bmp, ...). A template without such a run saves nothing.
  void SaveAllToSetOfBMPFiles(const std::string &filenametemplate) const;
};
