#pragma once
// The MJPEG file source: JPEG pictures stored back to back in one file, cut apart at
// each end-of-image marker (FF D9) by a byte scanner that does not parse the pictures.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "images_source.h"

class TMMPMJpegImagesSource : public TMMPImagesSource {
 public:
  TMMPMJpegImagesSource() = default;
  ~TMMPMJpegImagesSource() override = default;

  // The whole content of the file, and the read point: the first byte of the next piece.
  std::vector<std::uint8_t> FBigMemStream;
  std::size_t FReadPos = 0;

  void SetStartFramePosition() override;
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  // Loads the whole file, rewinds and reads the first frame to learn the frame size.
  void Init() override;
  void Clear() override {}
  // The next frame; nullptr at the end of the file or when the frame's size differs
  // from the first frame's (reported through the assertion hook).
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  // The next piece decoded, without the size check.
  std::unique_ptr<TBitmap32> GetNextBitmapBasic();
};
