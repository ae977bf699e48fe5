#pragma once
// Sources of one picture (a JPEG or a BMP file): every request hands out a fresh copy of
// the same picture; they never end and never move their position.

#include <memory>

#include "images_source.h"

class TMMPSingleJpegImagesSource : public TMMPImagesSource {
 public:
  TMMPSingleJpegImagesSource();
  ~TMMPSingleJpegImagesSource() override = default;

  // The decoded picture; empty (0 by 0) until Init succeeds.
  std::unique_ptr<TBitmap32> FJpgFile;

  void SetStartFramePosition() override {}
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  // Decodes FFileName; on failure the held picture stays as it was.
  void Init() override;
  void Clear() override {}
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override {
    return PictureSizeOf(FJpgFile.get(), width, height);
  }
};

class TMMPSingleBmpImagesSource : public TMMPImagesSource {
 public:
  TMMPSingleBmpImagesSource();
  ~TMMPSingleBmpImagesSource() override = default;

  // The loaded picture; empty (0 by 0) until Init succeeds.
  std::unique_ptr<TBitmap32> FBitmap;

  void SetStartFramePosition() override {}
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  // Loads FFileName; on failure the held picture stays as it was.
  void Init() override;
  void Clear() override {}
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override {
    return PictureSizeOf(FBitmap.get(), width, height);
  }
};
