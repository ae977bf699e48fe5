#pragma once
// The MJPEG file source: JPEG pictures stored back to back in one file, cut apart at
// each end-of-image marker (FF D9) by a byte scanner that does not parse the pictures.
//
// The file is read piece by piece rather than held whole, so a long run needs no more
// memory than a short one. With the optimised kernels selected, the next pieces are
// decoded ahead on threads of their own while the caller works, and the first frame,
// which every pass reads twice, is kept. What is held so takes at most a share of the
// memory available, counted from each picture's headers before it is decoded: a file of
// very large pictures is then read one picture at a time.
//
// The pieces are read through the descriptor opened, so the file stays readable as it was
// opened whatever becomes of its name (deleted, moved, replaced by another file). But a
// file rewritten in place while open would hand out a mix of old and new frames, and
// what was decoded ahead would hide the change from one reading mode but not the other.
// So every request first makes sure that the file opened is unchanged; once it is not,
// every request raises until the file is opened again.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "images_source.h"
#include "read_ahead.h"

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
  // from the first frame's (reported through the assertion hook). Raises "The MJPEG
  // file "<name>" changed while it was open; open it again" once the file opened has
  // changed (another size, modification time or change time).
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  // The next piece decoded, without the size check.
  std::unique_ptr<TBitmap32> GetNextBitmapBasic();
  // From the JPEG headers of the piece at the read point.
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override;
  // The bytes held for later requests: the pictures decoded (or being decoded) ahead
  // with their pieces' bytes, and the first frame kept.
  std::int64_t BytesHeldAhead() const;

  // One piece of the file: [start, end) ends with its FF D9 (end 0: the bytes from
  // start on hold no end marker), decoded into bitmap or failed with error. bytes are
  // the piece's bytes, handed back for the next piece.
  struct TPiece {
    std::size_t start = 0;
    std::size_t end = 0;
    std::unique_ptr<TBitmap32> bitmap;
    std::exception_ptr error;
    std::vector<std::uint8_t> bytes;
  };
  class TPieceFile;

 private:
  // Makes sure the depth pieces from start on are being decoded ahead, as far as the
  // budget goes (when threads says the reading may use threads).
  void DecodeAhead(bool threads, std::size_t start, std::int32_t depth);
  void DropAhead();
  TPiece TakePiece(std::size_t start);
  // Raises the piece's error with the frame number ("Frame N", 1-based) and the file.
  [[noreturn]] void RethrowNamingFrame(const std::exception_ptr &error) const;
  // Raises, dropping everything read ahead, when the file has changed since it was opened.
  void CheckUnchanged();

  std::unique_ptr<TPieceFile> FFile;                   // none: the source has no bytes
  bool FChanged = false;                               // FFile was seen changed
  TReadAhead<TPiece> FAhead;                           // pieces being decoded ahead
  std::vector<std::vector<std::uint8_t>> FSpareBytes;  // buffers of pieces done with
  // What BytesHeldAhead may reach, set from the memory available at each rewind; -1: no
  // bound (nothing is known about the memory).
  std::int64_t FAheadBudget = -1;
  // The last piece found not to fit the budget (KNoPiece: none) and what it would take.
  static constexpr std::size_t KNoPiece = std::size_t(-1);
  std::size_t FUnfitStart = KNoPiece;
  std::int64_t FUnfitCost = 0;
  // The first piece as last decoded: its end and a copy of its frame.
  bool FHaveFirst = false;
  std::size_t FFirstEnd = 0;
  std::unique_ptr<TBitmap32> FFirst;
};
