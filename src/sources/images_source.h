#pragma once
// The frame sources: one abstract class that hands out the frames of one input as new
// bitmaps, one subclass per input kind, and the factory that makes a source by kind.

#include <cstdint>
#include <memory>
#include <string>

#include "bitmap32.h"
#include "my_rect.h"
#include "safe_object.h"

// The input kinds, numbered from 0 in this order.
enum TImSourceType : std::uint8_t {
  isSimpleBitmapArray,
  ismJpegFile,
  isMultBitmapFiles,
  isSingleJpg,
  isSingleBmp,
  isVideoFile,
};

// The abstract frame source. Every frame handed out is a new bitmap that the caller
// owns; "no bitmap" (nullptr) means the frames are exhausted.
class TMMPImagesSource : public TSafeObject {
 public:
  ~TMMPImagesSource() override = default;
  TMMPImagesSource(const TMMPImagesSource &) = delete;
  TMMPImagesSource &operator=(const TMMPImagesSource &) = delete;

  // 0-based number of the next frame: the frames handed out since the last rewind.
  std::int32_t FCurFramePos = 0;
  // Size of the first frame; only the sources that check frame sizes record it.
  std::int32_t FBitmapWidth = 0;
  std::int32_t FBitmapHeight = 0;
  // Crop rectangle (inclusive), applied only when FUseWorkRect is set.
  TMyRect FWorkRect;
  bool FUseWorkRect = false;
  // The input file; set before Init.
  std::string FFileName;

  // Rewind: the next frame is the first one again.
  virtual void SetStartFramePosition() = 0;
  virtual std::int32_t GetCurFramePosition() = 0;
  // Takes up the input named by FFileName. The base clears position and frame size.
  virtual void Init();
  virtual void Clear() = 0;
  // The next frame, one step forward; nullptr when the frames are exhausted.
  virtual std::unique_ptr<TBitmap32> GetNextBitmap() = 0;
  // The next frame, leaving the position where it was.
  virtual std::unique_ptr<TBitmap32> GetNextBitmap_nostep();
  // The size the next picture declares, read from its header without decoding it and
  // without moving the position; false when the source cannot tell. A run checks its
  // memory against it before it decodes anything.
  virtual bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height);
  // The file the next frame is read from, for the messages that name it: the input file,
  // or for a folder the frame's own file; empty when the frames come from no file.
  virtual std::string NextFrameFileName() const { return FFileName; }
  // How many frames the source has from its start, when it knows without reading
  // them; -1 otherwise.
  virtual std::int64_t KnownFrameCount() const { return -1; }
  // When frames of the input were left out since the last rewind because they could not
  // be decoded, a line for the user that tells how many; empty when none were, and once
  // it has been taken, until more are left out. Only a video leaves frames out.
  virtual std::string TakeSkippedFramesNotice() { return std::string(); }
  // When the source has given no frame since the last rewind because every frame it read
  // could not be decoded, the line for the user that says so (the notice above is taken
  // with it); empty otherwise.
  virtual std::string TakeNoFrameDecodedMessage() { return std::string(); }

  // Forgets the frame size, rewinds and reads the first frame once.
  void Prepare();
  // Reads one frame (so that a size-checking source learns the size) and rewinds.
  void AutoUpdateImageSize();
  // Rewinds and then reads and discards up to framenum frames.
  void GoToFrameNum(std::int32_t framenum);
  // The same for a frame number as the user counts, from 1: any number of 1 or less
  // (the lowest integer included) is the first frame.
  void GoToUserFrameNumber(std::int32_t number) { GoToFrameNum(number <= 1 ? 0 : number - 1); }
  void SetWorkRect(std::int32_t begx, std::int32_t lastx, std::int32_t begy, std::int32_t lasty);

 protected:
  TMMPImagesSource() = default;
  // The first frame after a reset sets the expected size; a later frame of another size
  // is reported through the assertion hook (each mismatching side once) and refused.
  bool CheckFrameSize(const TBitmap32 &bitmap) {
    return CheckFrameSize(bitmap.FWidth, bitmap.FHeight);
  }
  // The same for a frame of that size, before its picture is decoded.
  bool CheckFrameSize(std::int32_t nextframewidth, std::int32_t nextframeheight);
  // Raises, naming the frame and its file, when the next frame declares a picture that
  // the memory available cannot hold.
  void CheckSkippedFrameFits();
};

// The size of a held picture, for the sources that hand out copies of one: false when
// there is none or it is empty.
bool PictureSizeOf(const TBitmap32 *picture, std::int32_t &width, std::int32_t &height);

// A new source of the class that serves kind; nullptr for a value outside the kinds.
std::unique_ptr<TMMPImagesSource> CreateImageSource(TImSourceType kind);
