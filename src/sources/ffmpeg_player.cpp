#include "ffmpeg_player.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "korvi_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

TFFMpegPlayer ProjectFFMpegPlayer;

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

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0)
    return "error " + std::to_string(code);
  return text;
}

}  // namespace

void TFFMpegPlayer::Init() {
  // Re-initialising must not abandon an input that is still open.
  Finalize();

  av_log_set_level(AV_LOG_DEBUG);

  AVFormatContext *raw_fmt = avformat_alloc_context();
  if (raw_fmt == nullptr) throw EKorviError("Error allocate avformat context");
  // FFmpeg takes file names as UTF-8 and frees the context itself when opening fails.
  // The name is always a file's: without the prefix a relative name with a colon
  // ("take:2.avi") would be taken for a protocol and refused.
  const std::string url = "file:" + FFileName;
  ret = avformat_open_input(&raw_fmt, url.c_str(), nullptr, nullptr);
  if (ret < 0) throw EKorviError("Could not open input");
  TAVFormatInputPtr input(raw_fmt);

  // A few bytes can declare a huge picture (a header alone, or a size changed in the
  // middle of a stream), and the decoders allocate for what is declared. A picture is
  // never larger than the file can plausibly carry, so the decoders, those that probe the
  // streams included, are held to that.
  const std::int64_t filebytes = input->pb != nullptr ? avio_size(input->pb) : -1;
  const std::int64_t maxpixels = VideoPixelsBound(filebytes);
  std::vector<AVDictionary *> probeoptions(input->nb_streams, nullptr);
  for (AVDictionary *&o : probeoptions) av_dict_set_int(&o, "max_pixels", maxpixels, 0);
  ret = avformat_find_stream_info(input.get(), probeoptions.empty() ? nullptr : probeoptions.data());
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
  TAVCodecContextPtr decoder_ctx(avcodec_alloc_context3(decoder));
  if (!decoder_ctx) throw EKorviError(open_failed);
  ret = avcodec_parameters_to_context(decoder_ctx.get(), stream->codecpar);
  if (ret < 0) throw EKorviError(open_failed);
  decoder_ctx->pkt_timebase = stream->time_base;
  decoder_ctx->max_pixels = maxpixels;
  ret = avcodec_open2(decoder_ctx.get(), decoder, nullptr);
  if (ret < 0) throw EKorviError(open_failed);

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
}

namespace {

// Converts the decoded picture to BGRA at its own size and copies it into a new bitmap
// with byte 3 cleared: a white pixel must not read as the no-data value $FFFFFFFF.
// Returns null when the picture cannot be converted.
std::unique_ptr<TBitmap32> ConvertPicture(AVFrame *picture, AVFrame *rgba, TSwsContextPtr &scaler) {
  const int width = picture->width;
  const int height = picture->height;
  if (width <= 0 || height <= 0 || width > KMaxBitmapSide || height > KMaxBitmapSide)
    return nullptr;

  // On failure sws_getCachedContext frees the context it was given.
  scaler.reset(sws_getCachedContext(scaler.release(), width, height,
                                    static_cast<AVPixelFormat>(picture->format), width,
                                    height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                    nullptr));
  if (!scaler) return nullptr;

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

  const int rows = sws_scale(scaler.get(), picture->data, picture->linesize, 0, height,
                             rgba->data, rgba->linesize);
  if (rows != height) return nullptr;

  auto bitmap = std::make_unique<TBitmap32>();
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t *src = rgba->data[0] + static_cast<std::ptrdiff_t>(y) * rgba->linesize[0];
    PRow dst = bitmap->fRows[y];
    std::memcpy(dst, src, static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) dst[x] &= 0x00FFFFFFu;
  }
  return bitmap;
}

}  // namespace

std::unique_ptr<TBitmap32> TFFMpegPlayer::GetNextFrame() {
  if (!fmt_ctx || !codec_ctx || !frame || !frame_rgba) return nullptr;
  try {
    TAVPacketPtr packet(av_packet_alloc());
    if (!packet) return nullptr;
    for (;;) {
      // A decoder may hold pictures back (B-frames); take what it has before feeding it.
      ret = avcodec_receive_frame(codec_ctx.get(), frame.get());
      if (ret >= 0) {
        std::unique_ptr<TBitmap32> bitmap = ConvertPicture(frame.get(), frame_rgba.get(), scale_ctx);
        av_frame_unref(frame.get());
        return bitmap;
      }
      // AVERROR_EOF: the decoder is drained and nothing more will come.
      if (ret == AVERROR_EOF) return nullptr;
      if (ret != AVERROR(EAGAIN))
        throw EKorviError("Error decoding video frame (" + AvErrorText(ret) + ")");
      if (draining) return nullptr;

      ret = av_read_frame(fmt_ctx.get(), packet.get());
      if (ret < 0) {
        // End of the file (or a read error): drain the pictures the decoder still holds.
        draining = true;
        ret = avcodec_send_packet(codec_ctx.get(), nullptr);
        if (ret < 0) return nullptr;
        continue;
      }
      if (packet->stream_index != video_stream) {
        av_packet_unref(packet.get());
        continue;
      }
      ret = avcodec_send_packet(codec_ctx.get(), packet.get());
      av_packet_unref(packet.get());
      if (ret < 0) throw EKorviError("Error decoding video frame (" + AvErrorText(ret) + ")");
    }
  } catch (...) {
    // Every failure reads as "no more pictures"; the caller takes it as the end.
    if (frame) av_frame_unref(frame.get());
    return nullptr;
  }
}

void TFFMpegPlayer::GoToFrame(std::int32_t framen) {
  if (!fmt_ctx || st == nullptr) throw EKorviError("Error seeking to frame");
  ret = av_seek_frame(fmt_ctx.get(), st->index, framen, AVSEEK_FLAG_FRAME);
  if (ret < 0) throw EKorviError("Error seeking to frame");
  // Pictures decoded before the seek must not come out after it, and a drained
  // decoder must accept input again.
  if (codec_ctx) avcodec_flush_buffers(codec_ctx.get());
  draining = false;
}

void TFFMpegPlayer::Finalize() {
  codec_ctx.reset();
  st = nullptr;
  fmt_ctx.reset();
  codec = nullptr;
  frame.reset();
  frame_rgba.reset();
  scale_ctx.reset();
  draining = false;
}
