#pragma once
// The MJPEG file source: JPEG pictures stored back to back in one file, cut apart at
// each end-of-image marker (FF D9) by a byte scanner that does not parse the pictures.
//
// The file is read piece by piece rather than held whole, so a long run needs no more
// memory than a short one. Each piece is read once: found with its bytes, which go with
// it to its decoding, and what is learnt of it meanwhile (its bounds, the picture size
// its headers declare) answers DeclaredPictureSize without reading it again. A piece
// longer than one picture's data may be (KMaxMJpegPieceBytes, or a quarter of the memory
// available when that is less) is refused by its frame, its bytes not held.
//
// With the threading setting on, the next pieces are decoded ahead on threads of their
// own while the caller works, and the first frame, which every pass reads twice, is
// kept. What is held so takes at most a share of the memory available, counted from
// each picture's headers before it is decoded: a file of very large pictures is then
// read one picture at a time. Once the frame size is known, a picture whose headers
// declare another size is never decoded, neither ahead nor when it is asked for.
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
#include "jpeg_decoder.h"
#include "read_ahead.h"

// The longest piece read: the data of the largest picture the decoder takes
// (KMaxJpegPixels) at 6 bytes per pixel. Noise written by libjpeg at quality 100 with
// full-resolution colour takes about 4.1; a JPEG picture cannot be larger than 65535 x
// 65535 pixels, but one beyond KMaxJpegPixels is refused whatever its data.
inline constexpr std::int64_t KMaxMJpegPieceBytes = KMaxJpegPixels * 6;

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
  // from the first frame's (reported through the assertion hook; decided from the
  // picture's headers, before it is decoded, when they tell). Raises "The MJPEG file
  // "<name>" changed while it was open; open it again" once the file opened has changed
  // (another size, modification time or change time), and "Frame N of the MJPEG file
  // "<name>": ..." for a piece that cannot be read, is too long or does not decode.
  std::unique_ptr<TBitmap32> GetNextBitmap() override;
  // The next piece decoded, without the size check.
  std::unique_ptr<TBitmap32> GetNextBitmapBasic();
  // From the JPEG headers of the piece at the read point, found (and kept for the request
  // that reads it) when it was not found before.
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) override;
  // The bytes held for later requests: the pictures decoded (or being decoded) ahead
  // with their pieces' bytes, the pieces found and waiting undecoded, and the first frame
  // kept.
  std::int64_t BytesHeldAhead() const;

  // One piece of the file: [start, end) ends with its FF D9 (end 0: the bytes from
  // start on hold no end marker); size is its length as far as it was read (past the
  // limit, the reading stopped keeping its bytes). bytes are what the decoder will read of
  // it, and bitmap the picture once decoded; error tells why it gives none. declared, width
  // and height: the picture size its headers declare.
  struct TPiece {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t size = 0;
    std::unique_ptr<TBitmap32> bitmap;
    std::exception_ptr error;
    std::vector<std::uint8_t> bytes;
    bool declared = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  // The bytes read past the end of the last piece found: the front of the piece at at.
  struct TReadTail {
    std::size_t at = std::size_t(-1);
    std::vector<std::uint8_t> bytes;
  };
  class TPieceFile;

 private:
  // What was learnt of a piece when it was found: enough to tell its declared size and
  // what it costs, or that it is too long, without reading it again.
  struct TPieceFacts {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t size = 0;
    std::size_t kept = 0;  // bytes held with it
    bool declared = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };

  std::unique_ptr<TBitmap32> NextFrame(bool checksize);
  // Makes sure the depth pieces from start on are being decoded ahead, as far as the
  // budget goes, when the reading may use threads.
  void DecodeAhead(std::size_t start, std::int32_t depth);
  void DropAhead();
  // The piece at start, read once: its bytes, bounds and declared size, or why it has
  // none (too long, a failed read).
  TPiece FindPiece(std::size_t start);
  // The piece at start as found or decoded ahead, else found now; not decoded yet.
  TPiece TakePiece(std::size_t start);
  // Holds a piece found but not decoded for the request that reads it.
  void Hold(TPiece piece);
  const TPieceFacts *Known(std::size_t start) const;
  void Remember(const TPiece &piece);
  // What a piece takes held ahead: its bytes and the picture its headers declare.
  static std::int64_t Cost(std::size_t kept, bool declared, std::int32_t width,
                           std::int32_t height);
  // Whether a picture of the declared size would give a frame of the first frame's size
  // (true while that is not known).
  bool FitsFrameSize(std::int32_t width, std::int32_t height) const;
  // The frame size a picture of width x height gives, the work rectangle applied.
  void FrameSizeOf(std::int32_t &width, std::int32_t &height) const;
  std::exception_ptr TooLongError() const;
  void SpareBytes(std::vector<std::uint8_t> &bytes);
  // Raises the piece's error with the frame number ("Frame N", 1-based) and the file.
  [[noreturn]] void RethrowNamingFrame(const std::exception_ptr &error) const;
  // Raises, dropping everything read ahead, when the file has changed since it was opened.
  void CheckUnchanged();

  std::unique_ptr<TPieceFile> FFile;  // none: the source has no bytes
  bool FChanged = false;              // FFile was seen changed
  // The threading setting, read at each rewind for the requests that follow.
  bool FThreads = true;
  TReadAhead<TPiece> FAhead;                           // pieces being decoded ahead
  std::vector<std::vector<std::uint8_t>> FSpareBytes;  // buffers of pieces done with
  TReadTail FTail;
  std::vector<TPieceFacts> FKnown;  // the pieces found last, oldest first
  // What BytesHeldAhead may reach, set from the memory available at each rewind; -1: no
  // bound (nothing is known about the memory).
  std::int64_t FAheadBudget = -1;
  // The longest piece taken, set with the budget.
  std::size_t FPieceLimit = 0;
  // What the last picture decoded takes; 0 while none has been since the file was opened.
  std::int64_t FLastPictureBytes = 0;
  // The first piece as last decoded: its end and a copy of its frame.
  bool FHaveFirst = false;
  std::size_t FFirstEnd = 0;
  std::unique_ptr<TBitmap32> FFirst;
};
