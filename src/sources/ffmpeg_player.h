#pragma once
// The video reader: opens a video file with FFmpeg, decodes its video stream and hands
// out each picture as a new 32-bit bitmap. The process has one of it,
// ProjectFFMpegPlayer, which the video frame source drives.
//
// With threaded input reading (the default, kernel_mode.h), FFmpeg decodes on threads of
// its own (frame and slice threading), and the reader decodes and converts the next few
// pictures ahead on threads of its own while the caller works; each picture is converted
// straight into its bitmap's rows. With plain input reading the reader decodes every
// picture on the calling thread with one decoder thread and converts it through a
// separate BGRA picture, as it always did. Both give the same pictures in the same order.
// The mode is read when the file is opened and kept until it is opened again.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bitmap32.h"

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct SwsContext;

// Releasers for the FFmpeg handles the reader holds, so that no error path leaks one.
struct TAVFormatInputCloser {
  void operator()(AVFormatContext *ctx) const;
};
struct TAVCodecContextFreer {
  void operator()(AVCodecContext *ctx) const;
};
struct TAVFrameFreer {
  void operator()(AVFrame *frame) const;
};
struct TSwsContextFreer {
  void operator()(SwsContext *ctx) const;
};

using TAVFormatInputPtr = std::unique_ptr<AVFormatContext, TAVFormatInputCloser>;
using TAVCodecContextPtr = std::unique_ptr<AVCodecContext, TAVCodecContextFreer>;
using TAVFramePtr = std::unique_ptr<AVFrame, TAVFrameFreer>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextFreer>;

// The pictures of a video file may have at most this many pixels per byte of the file,
// and any file may hold pictures up to 2048 x 2048. Even a flat key frame takes more than
// a byte per few hundred pixels, and the container adds its own headers, so real videos
// stay far below; a file of a few hundred bytes declaring a huge picture is refused
// before anything of that size is allocated.
inline constexpr std::int64_t KMaxVideoPixelsPerByte = 4096;
inline constexpr std::int64_t KVideoPixelsAlwaysAllowed = std::int64_t(4) << 20;

struct TFFMpegPlayer {
  TFFMpegPlayer();
  TFFMpegPlayer(const TFFMpegPlayer &) = delete;
  TFFMpegPlayer &operator=(const TFFMpegPlayer &) = delete;
  ~TFFMpegPlayer();

  // Index of the video stream that is both filtered for and decoded.
  std::int32_t video_stream = 0;
  // Result of the last FFmpeg call that the reader tested.
  std::int32_t ret = 0;
  TAVFormatInputPtr fmt_ctx;
  AVStream *st = nullptr;  // belongs to fmt_ctx
  TAVCodecContextPtr codec_ctx;
  const AVCodec *codec = nullptr;
  TAVFramePtr frame;       // the decoded picture
  TAVFramePtr frame_rgba;  // the picture converted to BGRA, sized to the last picture
  TSwsContextPtr scale_ctx;
  // The input is exhausted and the decoder has been told so; it now hands out only
  // the pictures it still holds.
  bool draining = false;
  // The video file, as UTF-8.
  std::string FFileName;

  // Opens FFileName (closing any input still held) and prepares decoding. Throws
  // EKorviError with the reason; on failure the reader holds nothing. Only a regular file
  // is opened (a FIFO would block FFmpeg for ever). A stream whose declared picture size
  // the file cannot carry is refused; a later picture of such a size is skipped.
  void Init();
  // The next picture of the video stream, or null at its end. A picture the decoder
  // rejects (a damaged packet) or that cannot be converted is skipped and counted, and
  // reading goes on with the next one, as FFmpeg's own tool does. Never throws for a
  // decoding failure; a read failure ends the pictures.
  std::unique_ptr<TBitmap32> GetNextFrame();
  // The pictures skipped since the file was opened or last sought: those before the
  // pictures handed out, and before the end once it was handed out. What was decoded
  // ahead and not handed out yet does not count.
  std::int64_t SkippedFrames() const { return FSkipped; }
  // Seeks the input to frame number framen and discards what the decoder holds.
  // Throws "Error seeking to frame" when FFmpeg refuses or nothing is open.
  void GoToFrame(std::int32_t framen);
  // Releases every handle; FFileName stays.
  void Finalize();

  bool IsOpen() const { return fmt_ctx != nullptr && codec_ctx != nullptr; }
  // The picture size the open video stream declares; false when nothing is open or the
  // size is not known.
  bool DeclaredPictureSize(std::int32_t &width, std::int32_t &height) const;

 private:
  // Decodes the next picture of the video stream into picture, adding to skipped each
  // picture the decoder rejects on the way; false at the end (or when a packet cannot be
  // allocated).
  bool ReceivePicture(AVFrame *picture, std::int64_t &skipped);
  // The next picture decoded and converted on the calling thread, through the separate
  // BGRA picture: the plain reading path.
  std::unique_ptr<TBitmap32> DecodeNextFrame();
  // Stops decoding ahead and drops the pictures decoded ahead; afterwards only the
  // calling thread touches the reader's handles.
  void StopAhead();

  // Decoding ahead: a few threads (lanes) take turns at the decoder, each taking the
  // next picture under a numbered ticket, and convert their pictures at the same time;
  // the caller takes the bitmaps in ticket order. Each lane has its own picture,
  // converter and buffers. The lanes are made on first use and kept; they touch the
  // reader's handles only while FAheadOn, and StopAhead waits until none is busy.
  struct TAheadLane;
  struct TAheadFrame {
    std::unique_ptr<TBitmap32> bitmap;  // none: the picture could not be converted
    std::exception_ptr error;  // what converting the picture raised, raised again when taken
    std::int64_t skipped = 0;  // pictures the decoder rejected before this one
  };
  void LaneLoop(TAheadLane &lane);

  std::mutex FAheadMutex;
  std::mutex FDecoderMutex;            // held by the lane that is taking a picture from the decoder
  std::condition_variable FAheadWake;  // the lanes: work to do, or quit
  std::condition_variable FAheadDone;  // the caller: a picture came, or the lanes are idle
  std::vector<std::unique_ptr<TAheadLane>> FLanes;
  std::map<std::int64_t, TAheadFrame> FAheadFrames;  // finished pictures by ticket
  std::int64_t FNextTicket = 0;  // the ticket of the next picture taken from the decoder
  std::int64_t FNextTaken = 0;   // the ticket of the next picture the caller takes
  std::int64_t FEndTicket = -1;  // the first ticket that found the input drained: the end
  std::int64_t FEndSkipped = 0;  // pictures rejected between the last picture and the end
  std::int32_t FAheadBusy = 0;   // lanes working on a picture
  bool FAheadOn = false;         // the lanes may decode
  bool FAheadQuit = false;
  // Touched only by the calling thread.
  std::int64_t FSkipped = 0;
  bool FPlainReading = false;  // the reading mode when the file was opened
};

extern TFFMpegPlayer ProjectFFMpegPlayer;
