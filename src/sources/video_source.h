#pragma once
// The frame source over a video file: it drives the one process-wide video reader,
// rewinds by reopening the file and checks that every frame keeps the first frame's size.

#include <cstdint>
#include <memory>
#include <string>

#include "images_source.h"

class TMMPVideoSource : public TMMPImagesSource {
 public:
  TMMPVideoSource() = default;
  // Closes the reader when this source was the one that opened it.
  ~TMMPVideoSource() override;

  // Closes and reopens the file, so reading starts at its beginning again.
  void SetStartFramePosition() override;
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  // Opens FFileName in the reader.
  void Init() override;
  void Clear() override {}
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  // Reads the next frame and keeps a copy for the next read: seeking back by frame
  // number lands on another frame in most containers.
  std::unique_ptr<TBitmap32> GetNextBitmap_nostep() override;
  // Before the first frame, the picture size of the open video stream's codec parameters;
  // later, the size of the next picture, decoded for it.
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override;
  // The frames the reader skipped since the last rewind.
  std::string TakeSkippedFramesNotice() override;
  // "None of the N frames of "<file>" could be decoded", when none came since the rewind.
  std::string TakeNoFrameDecodedMessage() override;

 private:
  // The frame a no-step read took from the reader, handed out by the next read.
  std::unique_ptr<TBitmap32> FPushedBack;
  // How many skipped frames the last notice told of.
  std::int64_t FToldSkipped = 0;
};
