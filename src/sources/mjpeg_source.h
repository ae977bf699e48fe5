#pragma once
// The MJPEG file source: JPEG pictures stored back to back in one file, cut apart at
// each end-of-image marker (FF D9) by a byte scanner that does not parse the pictures.
//
// The file is read piece by piece rather than held whole, so a long run needs no more
// memory than a short one; with the optimised kernels selected, the piece after the one
// handed out is decoded ahead on another thread while the caller works.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <vector>

#include "images_source.h"

class TMMPMJpegImagesSource : public TMMPImagesSource {
 public:
  TMMPMJpegImagesSource();
  ~TMMPMJpegImagesSource() override;

  // The read point: the offset in the file of the first byte of the next piece.
  std::size_t FReadPos = 0;

  void SetStartFramePosition() override;
  std::int32_t GetCurFramePosition() override { return FCurFramePos; }
  // Opens the file, rewinds and reads the first frame to learn the frame size. The
  // pieces are the file's bytes as long as it was when opened.
  void Init() override;
  void Clear() override {}
  // The next frame; nullptr at the end of the file or when the frame's size differs
  // from the first frame's (reported through the assertion hook).
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  // The next piece decoded, without the size check.
  std::unique_ptr<TBitmap32> GetNextBitmapBasic();

  // One piece of the file: [start, end) ends with its FF D9 (end 0: the bytes from
  // start on hold no end marker), decoded into bitmap or failed with error.
  struct TPiece {
    std::size_t start = 0;
    std::size_t end = 0;
    std::unique_ptr<TBitmap32> bitmap;
    std::exception_ptr error;
  };
  class TPieceFile;
  class TDecodeThread;

 private:
  struct TAhead {
    std::size_t start;
    std::future<TPiece> piece;
  };
  void DecodeAhead(std::size_t start);
  void DropAhead();

  std::shared_ptr<const TPieceFile> FFile;  // none: the source has no bytes
  std::vector<TAhead> FAhead;               // pieces being decoded ahead, oldest first
  std::unique_ptr<TDecodeThread> FThread;   // made on first use
};
