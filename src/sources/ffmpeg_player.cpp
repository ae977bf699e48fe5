#include "ffmpeg_player.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kernel_mode.h"
#include "korvi_error.h"
#include "my_streams.h"
#include "read_ahead.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

TFFMpegPlayer ProjectFFMpegPlayer;

namespace {

// Pictures decoded ahead of the caller: enough to ride out a frame on which the caller
// spends longer than usual, few enough that large pictures do not pile up. Converting
// a large picture takes about as long as the threaded decoder takes to make one, so
// two lanes convert while a third waits for the decoder.
constexpr std::size_t KAheadDepth = 4;
constexpr std::size_t KAheadLanes = 3;

// A decoder that keeps failing without being given input is broken rather than fed
// damaged packets (each failure consumes the packet that caused it): its pictures end.
constexpr int KMaxFailuresWithoutInput = 1000;

}  // namespace

void TAVFormatInputCloser::operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
void TAVCodecContextFreer::operator()(AVCodecContext *ctx) const { avcodec_free_context(&ctx); }
void TAVFrameFreer::operator()(AVFrame *frame) const { av_frame_free(&frame); }
void TSwsContextFreer::operator()(SwsContext *ctx) const { sws_freeContext(ctx); }

namespace {

struct TAVPacketFreer {
  void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using TAVPacketPtr = std::unique_ptr<AVPacket, TAVPacketFreer>;

std::string VideoName() {
  const char *name = av_get_media_type_string(AVMEDIA_TYPE_VIDEO);
  return name != nullptr ? name : "video";
}

// The largest picture a video file of filebytes bytes may hold; FFmpeg's own bound when
// the size is unknown (a stream that is no regular file).
std::int64_t VideoPixelsBound(std::int64_t filebytes) {
  constexpr std::int64_t KFfmpegBound = std::numeric_limits<int>::max();
  if (filebytes <= 0) return KFfmpegBound;
  const std::int64_t bytes = std::min<std::int64_t>(filebytes, KFfmpegBound);
  return std::clamp(bytes * KMaxVideoPixelsPerByte, KVideoPixelsAlwaysAllowed, KFfmpegBound);
}

}  // namespace

void TFFMpegPlayer::Init() {
  // Re-initialising must not abandon an input that is still open.
  Finalize();
  // The reading mode holds until the file is opened again (a rewind reopens it), so that
  // one operation decodes one way throughout.
  const bool plain = PlainInputReading();

  av_log_set_level(AV_LOG_DEBUG);

  // FFmpeg would open a FIFO and wait in open() for a writer that never comes, and would
  // read a device without end: only a regular file is handed to it.
  CheckRegularInputFile(FFileName);

  AVFormatContext *raw_fmt = avformat_alloc_context();
  if (raw_fmt == nullptr) throw EKorviError("Error allocate avformat context");
  // FFmpeg takes file names as UTF-8 and frees the context itself when opening fails.
  // The name is always a file's: without the prefix a relative name with a colon
  // ("take:2.avi") would be taken for a protocol and refused.
  const std::string url = "file:" + FFileName;
  ret = avformat_open_input(&raw_fmt, url.c_str(), nullptr, nullptr);
  if (ret < 0) throw EKorviError("Could not open input \"" + FFileName + "\"");
  TAVFormatInputPtr input(raw_fmt);

  // A few bytes can declare a huge picture (a header alone, or a size changed in the
  // middle of a stream), and the decoders allocate for what is declared. A picture is
  // never larger than the file can plausibly carry, so the decoders, those that probe the
  // streams included, are held to that.
  const std::int64_t filebytes = input->pb != nullptr ? avio_size(input->pb) : -1;
  const std::int64_t maxpixels = VideoPixelsBound(filebytes);
  std::vector<AVDictionary *> probeoptions(input->nb_streams, nullptr);
  for (AVDictionary *&o : probeoptions) av_dict_set_int(&o, "max_pixels", maxpixels, 0);
  ret =
      avformat_find_stream_info(input.get(), probeoptions.empty() ? nullptr : probeoptions.data());
  for (AVDictionary *&o : probeoptions) av_dict_free(&o);
  if (ret < 0) throw EKorviError("Could not find stream information");

  av_dump_format(input.get(), 0, FFileName.c_str(), 0);

  // Packets are filtered by the same stream that is decoded, so a file with several
  // video streams never feeds one stream's packets to another's decoder.
  const AVCodec *best_decoder = nullptr;
  ret = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &best_decoder, 0);
  if (ret < 0) throw EKorviError("Could not find " + VideoName() + " stream");
  const int stream_index = ret;
  AVStream *stream = input->streams[stream_index];
  const std::int64_t declared =
      std::int64_t(stream->codecpar->width) * std::int64_t(stream->codecpar->height);
  if (declared > maxpixels)
    throw EKorviError("The video file \"" + FFileName + "\" declares pictures of " +
                      std::to_string(stream->codecpar->width) + " x " +
                      std::to_string(stream->codecpar->height) + " pixels, far more than its " +
                      std::to_string(filebytes) + " bytes can hold");

  const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) throw EKorviError("Failed to find " + VideoName() + " codec");

  const std::string open_failed = "Failed to open " + VideoName() + " codec";
  // A decoder opened with threads or with one; null when FFmpeg refuses to open it.
  const auto open_decoder = [&](bool threads) {
    TAVCodecContextPtr ctx(avcodec_alloc_context3(decoder));
    if (!ctx) throw EKorviError(open_failed);
    ret = avcodec_parameters_to_context(ctx.get(), stream->codecpar);
    if (ret < 0) throw EKorviError(open_failed);
    ctx->pkt_timebase = stream->time_base;
    ctx->max_pixels = maxpixels;
    if (threads) {
      ctx->thread_count = 0;  // as many as the machine has
      ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
      ctx->thread_count = 1;
    }
    ret = avcodec_open2(ctx.get(), decoder, nullptr);
    if (ret < 0) ctx.reset();
    return ctx;
  };
  // Threaded decoding gives the same pictures, in the same order, as one thread; frame
  // threading only holds a few more pictures back, which the end of the file drains. A
  // decoder that cannot start its threads (the system refuses them) fails to open, and
  // then decodes on the calling thread as plain reading does.
  TAVCodecContextPtr decoder_ctx = open_decoder(!plain);
  if (!decoder_ctx && !plain) decoder_ctx = open_decoder(false);
  if (!decoder_ctx) throw EKorviError(open_failed);

  TAVFramePtr decoded(av_frame_alloc());
  if (!decoded) throw EKorviError("Could not allocate frame");
  TAVFramePtr converted(av_frame_alloc());
  if (!converted) throw EKorviError("Could not allocate frame");

  // The converter and the BGRA buffer are made for each picture's own size when it
  // arrives, since a stream may change its size after the first picture.
  video_stream = stream_index;
  st = stream;
  codec = decoder;
  fmt_ctx = std::move(input);
  codec_ctx = std::move(decoder_ctx);
  frame = std::move(decoded);
  frame_rgba = std::move(converted);
  draining = false;
  FPlainReading = plain;
  FSkipped = 0;
}

namespace {

// A white pixel must not read as the no-data value $FFFFFFFF: byte 3, which the
// conversion sets, is cleared.
void ClearByte3(IntColor *pixels, std::size_t count) {
  // Four pixels at a time: the plain loop is not vectorised at -O2 and would cost a
  // good share of the decoding time of a large picture.
  using TBlock = std::uint32_t __attribute__((vector_size(16)));
  constexpr std::size_t KBlock = sizeof(TBlock) / sizeof(IntColor);
  std::size_t i = 0;
  for (; i + KBlock <= count; i += KBlock) {
    TBlock v;
    std::memcpy(&v, pixels + i, sizeof v);
    v &= 0x00FFFFFFu;
    std::memcpy(pixels + i, &v, sizeof v);
  }
  for (; i < count; ++i) pixels[i] &= 0x00FFFFFFu;
}

// Converts the decoded picture to BGRA at its own size into a new bitmap. Returns null
// when the picture cannot be converted. through_rgba (the plain reading path) converts
// into the separate BGRA picture and copies its rows; otherwise (the decode-ahead
// threads) the conversion writes straight into the bitmap's rows where that gives the
// same pixels.
std::unique_ptr<TBitmap32> ConvertPicture(AVFrame *picture, AVFrame *rgba, TSwsContextPtr &scaler,
                                          bool through_rgba) {
  const int width = picture->width;
  const int height = picture->height;
  if (width <= 0 || height <= 0 || width > KMaxBitmapSide || height > KMaxBitmapSide)
    return nullptr;

  // On failure sws_getCachedContext frees the context it was given.
  scaler.reset(sws_getCachedContext(scaler.release(), width, height,
                                    static_cast<AVPixelFormat>(picture->format), width, height,
                                    AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return nullptr;

  auto bitmap = std::make_unique<TBitmap32>();
  if (through_rgba) {
    bitmap->SetSize(width, height);
  } else {
    // Every pixel is written below, so the bitmap is not cleared first. (SetSize
    // would also clear it on the shared work pool, whose threads then spin for a while
    // after every picture, taking the cores that the decoder's threads need.)
    bitmap->SetSizeForOverwrite(width, height);
  }
  IntColor *pixels = bitmap->fRows[0];
  // The converter's vector code works on blocks of pixels and may store a whole block
  // past a row's last pixel. Rows of whole 64-byte blocks (widths divisible by 16) are
  // laid out as in the separate picture, whose rows are padded to 64 bytes, and take
  // those stores exactly; other widths go through the separate picture.
  const bool direct =
      !through_rgba && width % 16 == 0 && reinterpret_cast<std::uintptr_t>(pixels) % 16 == 0;
  if (direct) {
    std::uint8_t *dst[4] = {reinterpret_cast<std::uint8_t *>(pixels), nullptr, nullptr, nullptr};
    int dst_linesize[4] = {width * 4, 0, 0, 0};
    const int rows =
        sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, dst, dst_linesize);
    if (rows != height) return nullptr;
    ClearByte3(pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    return bitmap;
  }

  if (rgba->data[0] == nullptr || rgba->width != width || rgba->height != height) {
    av_frame_unref(rgba);
    rgba->format = AV_PIX_FMT_BGRA;
    rgba->width = width;
    rgba->height = height;
    if (av_frame_get_buffer(rgba, 0) < 0) {
      av_frame_unref(rgba);
      return nullptr;
    }
  }

  const int rows = sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, rgba->data,
                             rgba->linesize);
  if (rows != height) return nullptr;

  for (int y = 0; y < height; ++y) {
    const std::uint8_t *src = rgba->data[0] + static_cast<std::ptrdiff_t>(y) * rgba->linesize[0];
    PRow dst = bitmap->fRows[y];
    std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
    ClearByte3(dst, static_cast<std::size_t>(width));
  }
  return bitmap;
}

}  // namespace

// One decode-ahead thread with what it needs to convert its pictures.
struct TFFMpegPlayer::TAheadLane {
  TAVFramePtr picture{av_frame_alloc()};
  TAVFramePtr rgba{av_frame_alloc()};
  TSwsContextPtr scaler;
  std::thread thread;
};

TFFMpegPlayer::TFFMpegPlayer() = default;

TFFMpegPlayer::~TFFMpegPlayer() {
  Finalize();
  {
    std::lock_guard<std::mutex> lock(FAheadMutex);
    FAheadQuit = true;
  }
  FAheadWake.notify_all();
  for (auto &lane : FLanes) lane->thread.join();
}

std::unique_ptr<TBitmap32> TFFMpegPlayer::GetNextFrame() {
  if (!fmt_ctx || !codec_ctx || !frame || !frame_rgba) return nullptr;
  std::unique_lock<std::mutex> lock(FAheadMutex);
  if (!FAheadOn && !FPlainReading) {
    if (FLanes.empty()) {
      FLanes.reserve(KAheadLanes);  // so that a started lane is always kept
      for (std::size_t i = 0; i < KAheadLanes; ++i) {
        // Without memory or a thread for another lane, fewer lanes (or the plain path).
        auto lane = std::make_unique<TAheadLane>();
        if (!lane->picture || !lane->rgba) break;
        TAheadLane &l = *lane;
        try {
          lane->thread = StartSourceThread([this, &l] { LaneLoop(l); });
        } catch (const std::system_error &) {
          break;
        }
        FLanes.push_back(std::move(lane));
      }
    }
    FAheadOn = !FLanes.empty();
  }
  if (!FAheadOn) {
    lock.unlock();
    return DecodeNextFrame();
  }
  FAheadWake.notify_all();
  for (;;) {
    FAheadDone.wait(lock, [this] {
      return FAheadFrames.count(FNextTaken) != 0 || (FEndTicket >= 0 && FNextTaken >= FEndTicket);
    });
    const auto found = FAheadFrames.find(FNextTaken);
    if (found == FAheadFrames.end()) {
      FSkipped += std::exchange(FEndSkipped, 0);
      return nullptr;
    }
    TAheadFrame next = std::move(found->second);
    FAheadFrames.erase(found);
    ++FNextTaken;
    FSkipped += next.skipped;
    FAheadWake.notify_one();  // room for one more
    if (next.error) {
      lock.unlock();
      std::rethrow_exception(next.error);
    }
    if (next.bitmap) return std::move(next.bitmap);
    ++FSkipped;  // a picture that could not be converted: on to the next one
  }
}

void TFFMpegPlayer::LaneLoop(TAheadLane &lane) {
  for (;;) {
    // The decoder hands out pictures in order, so a lane takes its ticket and its
    // picture while holding it.
    std::unique_lock<std::mutex> decoder(FDecoderMutex);
    std::unique_lock<std::mutex> lock(FAheadMutex);
    FAheadWake.wait(lock, [this] {
      return FAheadQuit || (FAheadOn && FEndTicket < 0 &&
                            FNextTicket - FNextTaken < static_cast<std::int64_t>(KAheadDepth));
    });
    if (FAheadQuit) return;
    const std::int64_t ticket = FNextTicket++;
    ++FAheadBusy;
    lock.unlock();
    TAheadFrame next;
    const bool got = ReceivePicture(lane.picture.get(), next.skipped);
    // No picture is the end (before the input is drained: no memory for a packet).
    const bool at_end = !got;
    decoder.unlock();

    if (got) {
      try {
        next.bitmap = ConvertPicture(lane.picture.get(), lane.rgba.get(), lane.scaler, false);
      } catch (...) {
        next.error = std::current_exception();
      }
      av_frame_unref(lane.picture.get());
    }

    lock.lock();
    --FAheadBusy;
    // A picture finished after the caller stopped the decoding ahead belongs to the old
    // position: it is dropped.
    if (FAheadOn) {
      if (!at_end) {
        FAheadFrames.emplace(ticket, std::move(next));
      } else if (FEndTicket < 0 || ticket < FEndTicket) {
        FEndTicket = ticket;
        FEndSkipped = next.skipped;
      }
    }
    lock.unlock();
    FAheadDone.notify_all();
  }
}

void TFFMpegPlayer::StopAhead() {
  std::map<std::int64_t, TAheadFrame> dropped;
  std::unique_lock<std::mutex> lock(FAheadMutex);
  FAheadOn = false;
  FAheadDone.wait(lock, [this] { return FAheadBusy == 0; });
  dropped.swap(FAheadFrames);
  FNextTicket = 0;
  FNextTaken = 0;
  FEndTicket = -1;
  FEndSkipped = 0;
}

bool TFFMpegPlayer::ReceivePicture(AVFrame *picture, std::int64_t &skipped) {
  if (!fmt_ctx || !codec_ctx) return false;
  TAVPacketPtr packet(av_packet_alloc());
  if (!packet) return false;
  int failures = 0;  // in a row, without a packet sent in between
  for (;;) {
    // A decoder may hold pictures back (B-frames); take what it has before feeding it.
    ret = avcodec_receive_frame(codec_ctx.get(), picture);
    if (ret >= 0) return true;
    // AVERROR_EOF: the decoder is drained and nothing more will come.
    if (ret == AVERROR_EOF) return false;
    if (ret != AVERROR(EAGAIN)) {
      // A damaged packet: its picture is left out, and the decoder may have more.
      ++skipped;
      if (++failures > KMaxFailuresWithoutInput) return false;
      continue;
    }
    if (draining) return false;

    ret = av_read_frame(fmt_ctx.get(), packet.get());
    if (ret < 0) {
      // End of the file (or a read error): drain the pictures the decoder still holds.
      draining = true;
      ret = avcodec_send_packet(codec_ctx.get(), nullptr);
      // The decoder may answer the end with the failure of a picture still in it (a
      // frame-threaded decoder holds several); the pictures after it are still to come.
      if (ret == AVERROR_EOF) return false;
      if (ret < 0) ++skipped;
      continue;
    }
    if (packet->stream_index != video_stream) {
      av_packet_unref(packet.get());
      continue;
    }
    ret = avcodec_send_packet(codec_ctx.get(), packet.get());
    av_packet_unref(packet.get());
    failures = 0;
    // A packet the decoder refuses outright is a picture left out.
    if (ret < 0) ++skipped;
  }
}

std::unique_ptr<TBitmap32> TFFMpegPlayer::DecodeNextFrame() {
  if (!fmt_ctx || !codec_ctx || !frame || !frame_rgba) return nullptr;
  for (;;) {
    if (!ReceivePicture(frame.get(), FSkipped)) return nullptr;
    std::unique_ptr<TBitmap32> bitmap;
    try {
      bitmap = ConvertPicture(frame.get(), frame_rgba.get(), scale_ctx, true);
    } catch (...) {
      bitmap.reset();
    }
    av_frame_unref(frame.get());
    if (bitmap) return bitmap;
    ++FSkipped;  // a picture that could not be converted: on to the next one
  }
}

bool TFFMpegPlayer::DeclaredPictureSize(std::int32_t &width, std::int32_t &height) const {
  // The stream's parameters, not the decoder's: decoding threads may be changing those.
  if (!IsOpen() || st == nullptr || st->codecpar->width <= 0 || st->codecpar->height <= 0)
    return false;
  width = st->codecpar->width;
  height = st->codecpar->height;
  return true;
}

void TFFMpegPlayer::GoToFrame(std::int32_t framen) {
  StopAhead();
  if (!fmt_ctx || st == nullptr) throw EKorviError("Error seeking to frame");
  ret = av_seek_frame(fmt_ctx.get(), st->index, framen, AVSEEK_FLAG_FRAME);
  if (ret < 0) throw EKorviError("Error seeking to frame");
  // Pictures decoded before the seek must not come out after it, and a drained
  // decoder must accept input again.
  if (codec_ctx) avcodec_flush_buffers(codec_ctx.get());
  draining = false;
  FSkipped = 0;
}

void TFFMpegPlayer::Finalize() {
  StopAhead();
  codec_ctx.reset();
  st = nullptr;
  fmt_ctx.reset();
  codec = nullptr;
  frame.reset();
  frame_rgba.reset();
  scale_ctx.reset();
  draining = false;
  FSkipped = 0;
}
