#pragma once
// Sources of one picture (a JPEG or a BMP file): every request hands out a fresh copy of
// the same picture; they never end and never move their position.

#include <memory>

#include "images_source.h"

// What the two share: every request copies the held picture, whose size is the
// declared size of the next frame; rewinding and clearing do nothing.
class TMMPSinglePictureSource : public TMMPImagesSource {
 public:
  void SetStartFramePosition() override {}
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  void Clear() override {}
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override {
    return PictureSizeOf(Picture(), width, height);
  }

 protected:
  TMMPSinglePictureSource() = default;
  virtual const TBitmap32 *Picture() const = 0;
};

class TMMPSingleJpegImagesSource : public TMMPSinglePictureSource {
 public:
  TMMPSingleJpegImagesSource();
  ~TMMPSingleJpegImagesSource() override = default;

  // The decoded picture; empty (0 by 0) until Init succeeds.
  std::unique_ptr<TBitmap32> FJpgFile;

  // Decodes FFileName; on failure the held picture stays as it was.
  void Init() override;

 protected:
  const TBitmap32 *Picture() const override { return FJpgFile.get(); }
};

class TMMPSingleBmpImagesSource : public TMMPSinglePictureSource {
 public:
  TMMPSingleBmpImagesSource();
  ~TMMPSingleBmpImagesSource() override = default;

  // The loaded picture; empty (0 by 0) until Init succeeds.
  std::unique_ptr<TBitmap32> FBitmap;

  // Loads FFileName; on failure the held picture stays as it was.
  void Init() override;

 protected:
  const TBitmap32 *Picture() const override { return FBitmap.get(); }
};
