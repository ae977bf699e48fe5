#pragma once
// The video reader: opens a video file with FFmpeg, decodes its video stream and hands
// out each picture as a new 32-bit bitmap. The process has one of it,
// ProjectFFMpegPlayer, which the video frame source drives.
//
// With the optimised kernels selected, FFmpeg decodes on threads of its own (frame and
// slice threading) and the reader decodes and converts the next few pictures ahead on a
// thread while the caller works; each picture is converted straight into its bitmap's
// rows. With the reference kernels it decodes every picture on the calling thread, one
// decoder thread, through a separate BGRA picture, as it always did. Both give the same
// pictures in the same order.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

struct TFFMpegPlayer {
  TFFMpegPlayer() = default;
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
  // EKorviError with the reason; on failure the reader holds nothing.
  void Init();
  // The next picture of the video stream, or null at its end. Never throws: a read or
  // decoding failure ends the call without a bitmap.
  std::unique_ptr<TBitmap32> GetNextFrame();
  // Seeks the input to frame number framen and discards what the decoder holds.
  // Throws "Error seeking to frame" when FFmpeg refuses or nothing is open.
  void GoToFrame(std::int32_t framen);
  // Releases every handle; FFileName stays.
  void Finalize();

  bool IsOpen() const { return fmt_ctx != nullptr && codec_ctx != nullptr; }

 private:
  // The next picture decoded on the calling thread: what GetNextFrame does without
  // decoding ahead, and what the decode-ahead thread does for each picture.
  std::unique_ptr<TBitmap32> DecodeNextFrame();
  // Stops decoding ahead and drops the pictures decoded ahead; afterwards only the
  // calling thread touches the reader's handles.
  void StopAhead();
  void AheadLoop();

  // Decoding ahead. The thread is made on first use and kept; it touches the handles
  // only while FAheadOn, and StopAhead waits for the picture it is working on.
  std::mutex FAheadMutex;
  std::condition_variable FAheadWake;  // the thread: work to do, or quit
  std::condition_variable FAheadDone;  // the caller: a picture came, or the thread is idle
  struct TAheadFrame {
    std::unique_ptr<TBitmap32> bitmap;
    std::exception_ptr error;  // what decoding the picture raised, raised again when taken
  };
  std::deque<TAheadFrame> FAheadFrames;  // decoded ahead, oldest first
  bool FAheadOn = false;     // the thread may decode
  bool FAheadBusy = false;   // the thread is decoding a picture
  bool FAheadEnded = false;  // the thread got no picture: the end, until a seek or Init
  bool FAheadQuit = false;
  std::thread FAheadThread;
  // A cleared bitmap of the last picture's size, copied for each new picture.
  std::unique_ptr<TBitmap32> FBlank;
};

extern TFFMpegPlayer ProjectFFMpegPlayer;
