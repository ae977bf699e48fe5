/*
 * Builds and alters small media files for the source tests with FFmpeg, and checks decoded bitmaps
 * against the pixels that were written. WriteTestVideo encodes a plan's segments, with a fresh
 * encoder per segment, into one muxer and can add a PCM audio frame beside each picture.
 * WriteTwoVideoStreams remuxes two files' video into one Matroska file, and DamageVideoPackets
 * overwrites chosen video packets in place. Check and CheckPtr turn FFmpeg failures into
 * std::runtime_error, and the unique_ptr deleters free each FFmpeg object on every path.
 * TestVideos writes three shared videos once, into a temporary folder held for the program's life.
 */
#include "video_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg reports failure as a negative code, so only negative values throw, with the message
// "what: text" from av_strerror; zero and positive results pass through, so sws_scale's row count
// is accepted.
void Check(int code, const char *what) {
  if (code < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    throw std::runtime_error(std::string(what) + ": " + text);
  }
}

// Returns the pointer unchanged, so an allocation can be wrapped inline; a null pointer throws
// "what failed".
template <typename T>
T *CheckPtr(T *p, const char *what) {
  if (p == nullptr) throw std::runtime_error(std::string(what) + " failed");
  return p;
}

struct TCodecFree {
  // The free functions take the address of this local copy and null the copy only; the unique_ptr
  // is releasing the object anyway.
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct TPacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct TSwsFree {
  void operator()(SwsContext *s) const { sws_freeContext(s); }
};
struct TOutputFree {
  void operator()(AVFormatContext *oc) const {
    // pb is closed only for formats that do their own file I/O and only once it has been opened; a
    // muxer destroyed before Open leaves pb null.
    if (oc->pb != nullptr && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
};
using TCodecPtr = std::unique_ptr<AVCodecContext, TCodecFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;

constexpr int KFrameRate = 25;
constexpr int KSampleRate = 8000;
// 8000 / 25 gives 320 samples of audio per video frame, so the two streams advance together.
constexpr int KSamplesPerFrame = KSampleRate / KFrameRate;

TCodecPtr OpenVideoEncoder(const TVideoPlan &plan, const TVideoSegment &seg, bool global_header) {
  // Any codec other than Mpeg4, Mjpeg and H264 falls through to FFV1.
  const AVCodecID id = plan.codec == TTestCodec::Mpeg4   ? AV_CODEC_ID_MPEG4
                       : plan.codec == TTestCodec::Mjpeg ? AV_CODEC_ID_MJPEG
                       : plan.codec == TTestCodec::H264  ? AV_CODEC_ID_H264
                                                         : AV_CODEC_ID_FFV1;
  const AVCodec *enc = CheckPtr(avcodec_find_encoder(id), "find video encoder");
  TCodecPtr c(CheckPtr(avcodec_alloc_context3(enc), "alloc video encoder"));
  c->width = seg.width;
  c->height = seg.height;
  // A time base of 1/25 makes a frame's pts equal to its frame number.
  c->time_base = AVRational{1, KFrameRate};
  c->framerate = AVRational{KFrameRate, 1};
  if (plan.codec == TTestCodec::Mpeg4 || plan.codec == TTestCodec::Mjpeg) {
    // MJPEG takes the full-range YUVJ420P format; MPEG-4 takes ordinary YUV420P.
    c->pix_fmt = plan.codec == TTestCodec::Mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c->gop_size = 12;
    c->max_b_frames = plan.max_b_frames;
    // A fixed fine quantiser keeps uniform blocks close to their colour.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // The quantiser is fixed at 2 in lambda units; the same value is also set on each frame's
    // quality when it is encoded.
    c->global_quality = FF_QP2LAMBDA * 2;
  } else if (plan.codec == TTestCodec::H264) {
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 12;
    c->max_b_frames = plan.max_b_frames;
    // Fast and fine: a low constant quantiser keeps uniform blocks close to their colour.
    Check(av_opt_set(c->priv_data, "preset", "ultrafast", 0), "x264 preset");
    Check(av_opt_set(c->priv_data, "qp", "4", 0), "x264 quantiser");
  } else {
    // FFV1 keeps 0RGB32 pixels losslessly, so IsPattern can require exact equality; it gets no GOP
    // or B-frame settings.
    c->pix_fmt = AV_PIX_FMT_0RGB32;
  }
  // Formats that want codec headers in the container header need this flag set before the encoder
  // opens.
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c.get(), enc, nullptr), "open video encoder");
  return c;
}

// Mono signed 16-bit PCM at 8000 Hz, with a time base of one sample.
TCodecPtr OpenAudioEncoder(bool global_header) {
  const AVCodec *enc = CheckPtr(avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE), "find pcm");
  TCodecPtr c(CheckPtr(avcodec_alloc_context3(enc), "alloc audio encoder"));
  c->sample_fmt = AV_SAMPLE_FMT_S16;
  c->sample_rate = KSampleRate;
  av_channel_layout_default(&c->ch_layout, 1);
  c->time_base = AVRational{1, KSampleRate};
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(avcodec_open2(c.get(), enc, nullptr), "open audio encoder");
  return c;
}

// Calls must come in the order construct, AddStream for each stream, Open, Write, Close, because
// avformat_write_header fixes the stream list and may change each stream's time base.
class TMuxer {
 public:
  TMuxer(const std::string &path, const std::string &format) {
    AVFormatContext *oc = nullptr;
    Check(avformat_alloc_output_context2(&oc, nullptr, format.c_str(), path.c_str()),
          "alloc output");
    FOut.reset(CheckPtr(oc, "alloc output"));
    FPath = path;
  }
  bool GlobalHeader() const { return (FOut->oformat->flags & AVFMT_GLOBALHEADER) != 0; }
  AVStream *AddStream(const AVCodecContext *c) {
    AVStream *st = CheckPtr(avformat_new_stream(FOut.get(), nullptr), "new stream");
    Check(avcodec_parameters_from_context(st->codecpar, c), "stream parameters");
    st->time_base = c->time_base;
    return st;
  }
  void Open() {
    if (!(FOut->oformat->flags & AVFMT_NOFILE))
      Check(avio_open(&FOut->pb, FPath.c_str(), AVIO_FLAG_WRITE), "open output file");
    Check(avformat_write_header(FOut.get(), nullptr), "write header");
  }
  // Packets carry encoder time stamps, so they are rescaled into the stream's time base, which can
  // differ from the encoder's after the header is written.
  void Write(AVPacket *pkt, AVRational from, AVStream *st) {
    av_packet_rescale_ts(pkt, from, st->time_base);
    pkt->stream_index = st->index;
    Check(av_interleaved_write_frame(FOut.get(), pkt), "write packet");
  }
  void Close() { Check(av_write_trailer(FOut.get()), "write trailer"); }

 private:
  std::unique_ptr<AVFormatContext, TOutputFree> FOut;
  std::string FPath;
};

// Sends a frame (or null to flush) and writes every packet that comes out.
void EncodeAndWrite(AVCodecContext *c, AVFrame *frame, TMuxer &mux, AVStream *st, int &count,
                    int *reordered) {
  // A null frame starts draining; the loop then empties the encoder until AVERROR_EOF.
  Check(avcodec_send_frame(c, frame), "send frame");
  TPacketPtr pkt(CheckPtr(av_packet_alloc(), "alloc packet"));
  for (;;) {
    const int r = avcodec_receive_packet(c, pkt.get());
    // EAGAIN means the encoder needs more input before another packet comes out.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    Check(r, "receive packet");
    ++count;
    // A packet shown later than it is decoded (pts above dts) shows B-frame reordering, which is
    // tallied when the caller asks for it.
    if (reordered != nullptr && pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE &&
        pkt->pts > pkt->dts)
      ++*reordered;
    mux.Write(pkt.get(), c->time_base, st);
    // One packet object is reused, so it is unreferenced after each write.
    av_packet_unref(pkt.get());
  }
}

}  // namespace

// f counts frames across all segments, so pts and the frame number given to plan.pixel keep rising
// past a segment change: the resized plan {32x24, 3} then {48x32, 3} gives frames 0 to 5. An empty
// plan throws.
TVideoStats WriteTestVideo(const std::string &path, const TVideoPlan &plan) {
  if (plan.segments.empty()) throw std::runtime_error("a video needs a segment");
  TVideoStats stats;
  TMuxer mux(path, plan.format);
  const bool global = mux.GlobalHeader();

  // The stream's parameters come from the first segment's encoder.
  TCodecPtr venc = OpenVideoEncoder(plan, plan.segments[0], global);
  AVStream *vst = mux.AddStream(venc.get());
  TCodecPtr aenc;
  AVStream *ast = nullptr;
  if (plan.with_audio) {
    aenc = OpenAudioEncoder(global);
    ast = mux.AddStream(aenc.get());
  }
  mux.Open();

  int f = 0;
  std::int64_t audio_pts = 0;
  for (std::size_t s = 0; s < plan.segments.size(); ++s) {
    const TVideoSegment &seg = plan.segments[s];
    if (s > 0) {
      // The old encoder is drained before it is replaced, so its delayed packets are written ahead
      // of the new encoder's first packet.
      EncodeAndWrite(venc.get(), nullptr, mux, vst, stats.video_packets, &stats.reordered_packets);
      venc = OpenVideoEncoder(plan, seg, global);
    }
    TFramePtr rgb(CheckPtr(av_frame_alloc(), "alloc frame"));
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = seg.width;
    rgb->height = seg.height;
    Check(av_frame_get_buffer(rgb.get(), 0), "frame buffer");
    // The converter does not scale, since source and target sizes are equal; it only changes RGB24
    // to the encoder's pixel format.
    std::unique_ptr<SwsContext, TSwsFree> sws(
        CheckPtr(sws_getContext(seg.width, seg.height, AV_PIX_FMT_RGB24, seg.width, seg.height,
                                venc->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr),
                 "converter"));
    for (int i = 0; i < seg.frames; ++i, ++f) {
      for (int y = 0; y < seg.height; ++y) {
        std::uint8_t *row = rgb->data[0] + y * rgb->linesize[0];
        for (int x = 0; x < seg.width; ++x) {
          const TTestRgb c = plan.pixel(f, x, y);
          row[3 * x] = c.r;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.b;
        }
      }
      TFramePtr pic(CheckPtr(av_frame_alloc(), "alloc frame"));
      pic->format = venc->pix_fmt;
      pic->width = seg.width;
      pic->height = seg.height;
      Check(av_frame_get_buffer(pic.get(), 0), "frame buffer");
      Check(sws_scale(sws.get(), rgb->data, rgb->linesize, 0, seg.height, pic->data, pic->linesize),
            "convert");
      // With the 1/25 time base, pts f places this picture at f / 25 seconds.
      pic->pts = f;
      if (plan.codec == TTestCodec::Mpeg4 || plan.codec == TTestCodec::Mjpeg)
        pic->quality = FF_QP2LAMBDA * 2;
      EncodeAndWrite(venc.get(), pic.get(), mux, vst, stats.video_packets,
                     &stats.reordered_packets);

      if (aenc) {
        TFramePtr snd(CheckPtr(av_frame_alloc(), "alloc audio frame"));
        snd->format = AV_SAMPLE_FMT_S16;
        snd->sample_rate = KSampleRate;
        Check(av_channel_layout_copy(&snd->ch_layout, &aenc->ch_layout), "layout");
        snd->nb_samples = KSamplesPerFrame;
        Check(av_frame_get_buffer(snd.get(), 0), "audio buffer");
        auto *samples = reinterpret_cast<std::int16_t *>(snd->data[0]);
        for (int k = 0; k < KSamplesPerFrame; ++k)
          samples[k] = static_cast<std::int16_t>(((k * 97) % 2000) - 1000);
        snd->pts = audio_pts;
        audio_pts += KSamplesPerFrame;
        EncodeAndWrite(aenc.get(), snd.get(), mux, ast, stats.audio_packets, nullptr);
      }
    }
  }
  // Both encoders are drained before the trailer, so no delayed packet is lost.
  EncodeAndWrite(venc.get(), nullptr, mux, vst, stats.video_packets, &stats.reordered_packets);
  if (aenc) EncodeAndWrite(aenc.get(), nullptr, mux, ast, stats.audio_packets, nullptr);
  mux.Close();
  return stats;
}

namespace {

struct TInputClose {
  void operator()(AVFormatContext *ic) const { avformat_close_input(&ic); }
};
using TInputPtr = std::unique_ptr<AVFormatContext, TInputClose>;

TInputPtr OpenProbed(const std::string &path) {
  AVFormatContext *ic = nullptr;
  Check(avformat_open_input(&ic, path.c_str(), nullptr, nullptr), "open input");
  // Ownership passes to TInputPtr before probing, so a failed probe still closes the input.
  TInputPtr in(ic);
  Check(avformat_find_stream_info(in.get(), nullptr), "stream info");
  return in;
}

// Picks the lowest-numbered video stream and throws when there is none.
int FirstVideoStream(AVFormatContext *ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  throw std::runtime_error("no video stream");
}

}  // namespace

// Copies packets without re-encoding: from first only its first video packet, from second every
// video packet. They go to output streams 0 and 1, and only stream 1 is marked default. Returns
// the stream av_find_best_stream picks when the written file is reopened, or its negative error
// code.
int WriteTwoVideoStreams(const std::string &path, const std::string &first,
                         const std::string &second) {
  TInputPtr inputs[2] = {OpenProbed(first), OpenProbed(second)};
  AVFormatContext *oc = nullptr;
  Check(avformat_alloc_output_context2(&oc, nullptr, "matroska", path.c_str()), "alloc output");
  std::unique_ptr<AVFormatContext, TOutputFree> out(CheckPtr(oc, "alloc output"));
  int in_index[2];
  AVStream *out_st[2];
  for (int k = 0; k < 2; ++k) {
    in_index[k] = FirstVideoStream(inputs[k].get());
    const AVStream *ist = inputs[k]->streams[in_index[k]];
    out_st[k] = CheckPtr(avformat_new_stream(out.get(), nullptr), "new stream");
    Check(avcodec_parameters_copy(out_st[k]->codecpar, ist->codecpar), "copy parameters");
    // Clearing the tag lets Matroska choose its own instead of keeping the input container's tag.
    out_st[k]->codecpar->codec_tag = 0;
    out_st[k]->time_base = ist->time_base;
    out_st[k]->disposition = k == 1 ? AV_DISPOSITION_DEFAULT : 0;
  }
  Check(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), "open output file");
  Check(avformat_write_header(out.get(), nullptr), "write header");
  TPacketPtr pkt(CheckPtr(av_packet_alloc(), "alloc packet"));
  for (int k = 0; k < 2; ++k) {
    int copied = 0;
    while (av_read_frame(inputs[k].get(), pkt.get()) >= 0) {
      const bool wanted = pkt->stream_index == in_index[k] && (k == 1 || copied == 0);
      if (wanted) {
        ++copied;
        // A missing pts is replaced by the dts, so the muxer gets a presentation time.
        if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
        av_packet_rescale_ts(pkt.get(), inputs[k]->streams[in_index[k]]->time_base,
                             out_st[k]->time_base);
        pkt->stream_index = k;
        // The byte position referred to the input file, so it is cleared for the output.
        pkt->pos = -1;
        Check(av_interleaved_write_frame(out.get(), pkt.get()), "write packet");
      }
      av_packet_unref(pkt.get());
    }
  }
  Check(av_write_trailer(out.get()), "write trailer");
  // The file is finished and closed before it is reopened to be checked.
  out.reset();

  TInputPtr check = OpenProbed(path);
  return av_find_best_stream(check.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

void WriteNumberedVideo(const std::string &path, const std::string &format, TTestCodec codec) {
  TVideoPlan plan;
  plan.format = format;
  plan.codec = codec;
  plan.segments = {{32, 16, KNumberedFrames}};
  plan.pixel = [](int f, int x, int) {
    // Each half shows one octal digit in its red level, 16 + 28 × digit: the left half shows f /
    // 8, the right half f % 8. Frame 19 gives 16 + 28 × 2 = 72 on the left and 16 + 28 × 3 = 100
    // on the right.
    const int level = 16 + 28 * (x < 16 ? f / 8 : f % 8);
    return TTestRgb{static_cast<std::uint8_t>(level), 128, 64};
  };
  WriteTestVideo(path, plan);
}

// Inverts WriteNumberedVideo's pattern. The red byte at the centre of each half, rounded to the
// nearest step of 28, gives the digit: red 100 gives (100 − 16 + 14) / 28 = 3. It returns -1 for
// the wrong size, or when any pixel inside a block lies more than 12 levels from its digit's
// level; otherwise it returns, for example, 2 × 8 + 3 = 19.
int NumberOf(const TBitmap32 &b) {
  if (b.FWidth != 32 || b.FHeight != 16) return -1;
  int digits[2];
  for (int k = 0; k < 2; ++k) {
    const int red = PixelByte(b.fRows[8][8 + 16 * k], 2);
    digits[k] = (red - 16 + 14) / 28;
    // The blocks' insides: the window draws an outline over the frame's border.
    for (int y = 2; y < 14; ++y)
      for (int x = 16 * k + 2; x < 16 * k + 14; ++x)
        if (std::abs(PixelByte(b.fRows[y][x], 2) - (16 + 28 * digits[k])) > 12) return -1;
  }
  return digits[0] * 8 + digits[1];
}

// Counts only video packets, and damages those numbered first to first + count − 1 in a copy of
// the file's bytes. Each one is found by matching its first bytes near the demuxer's position and
// is overwritten with a fixed pattern of the same length. The copy is written back only after the
// demuxer has closed, and the call throws when a packet cannot be found or the video has too few.
void DamageVideoPackets(const std::string &path, int first, int count) {
  std::vector<unsigned char> bytes = ReadFileBytes(path);
  {
    TInputPtr in = OpenProbed(path);
    const int video = FirstVideoStream(in.get());
    TPacketPtr pkt(CheckPtr(av_packet_alloc(), "alloc packet"));
    int index = 0;
    while (index < first + count && av_read_frame(in.get(), pkt.get()) >= 0) {
      if (pkt->stream_index == video && index++ >= first) {
        // The demuxer gives the position of the packet's chunk, which starts with a
        // header of a few bytes; the packet's own bytes follow it.
        const std::size_t size = static_cast<std::size_t>(pkt->size);
        const std::size_t probe = std::min<std::size_t>(size, 32);
        std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(pkt->pos, 0));
        // The search stays within 64 bytes of the reported position, and no match may run past the
        // end of the file.
        const std::size_t last = std::min(bytes.size() - size, at + 64);
        while (at <= last && std::memcmp(bytes.data() + at, pkt->data, probe) != 0) ++at;
        if (at > last || pkt->pos < 0) throw std::runtime_error("video packet not found in file");
        for (std::size_t k = 0; k < size; ++k)
          bytes[at + k] = static_cast<unsigned char>(0xA5 ^ (k * 29));
      }
      av_packet_unref(pkt.get());
    }
    if (index < first + count) throw std::runtime_error("the video has too few packets");
  }
  WriteFileBytes(path, bytes);
}

// Writes a 44-byte canonical WAV header (mono, 16-bit, 8000 Hz, byte rate 16000, block align 2),
// then the samples little-endian. For 100 samples the data chunk holds 200 bytes and the RIFF size
// is 236.
void WriteTestWav(const std::string &path, int samples) {
  std::vector<unsigned char> b;
  auto u32 = [&b](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  auto u16 = [&b](std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto tag = [&b](const char *t) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(t[k]));
  };
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples) * 2;
  tag("RIFF");
  u32(36 + data_bytes);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(KSampleRate);
  u32(KSampleRate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(data_bytes);
  for (int k = 0; k < samples; ++k) u16(static_cast<std::uint16_t>((k * 131) % 4000));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Counts this process's descriptors at the moment of listing, by reading the entries of the Linux
// /proc/self/fd folder.
int OpenFileCount() {
  int n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The red channel steps by 40 and repeats every six frames: 8, 48, ..., 208, then 8 again at frame
// 6. Green wraps past 255 through the cast.
TTestRgb SolidColour(int f) {
  return TTestRgb{static_cast<std::uint8_t>((f * 40) % 240 + 8),
                  static_cast<std::uint8_t>(f * 9 + 8), 128};
}

TTestRgb Pattern(int f, int x, int y) {
  // A white top-left pixel marks where the picture starts; the other channels wrap modulo 256
  // through the casts.
  if (x == 0 && y == 0) return TTestRgb{255, 255, 255};
  return TTestRgb{static_cast<std::uint8_t>(x * 7 + f * 11),
                  static_cast<std::uint8_t>(y * 13 + f * 3),
                  static_cast<std::uint8_t>(x * y + f * 29)};
}

namespace {

// Lossy MPEG-4 at a fine quantiser keeps uniform blocks within a few levels; the
// colours of different frames lie 40 apart.
constexpr int KMaxLossyError = 12;

}  // namespace

::testing::AssertionResult IsSolid(const TBitmap32 &bmp, TTestRgb c) {
  for (int y = 0; y < bmp.FHeight; ++y)
    for (int x = 0; x < bmp.FWidth; ++x) {
      const IntColor p = bmp.fRows[y][x];
      // The top byte must be zero, and bytes 2, 1 and 0 (red, green, blue) must each lie within
      // KMaxLossyError of the expected colour; the first pixel that fails is named.
      if (PixelByte(p, 3) != 0 || std::abs(PixelByte(p, 2) - c.r) > KMaxLossyError ||
          std::abs(PixelByte(p, 1) - c.g) > KMaxLossyError ||
          std::abs(PixelByte(p, 0) - c.b) > KMaxLossyError)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                             << p << ", expected near r=" << std::dec << int(c.r)
                                             << " g=" << int(c.g) << " b=" << int(c.b);
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsPattern(const TBitmap32 &bmp, int f) {
  // Exact comparison, meant for lossless decoding, against ExpectedPixel of the same Pattern
  // value.
  for (int y = 0; y < bmp.FHeight; ++y)
    for (int x = 0; x < bmp.FWidth; ++x)
      if (bmp.fRows[y][x] != ExpectedPixel(Pattern(f, x, y)))
        return ::testing::AssertionFailure()
               << "frame " << f << " pixel (" << x << ", " << y << ") is " << std::hex
               << bmp.fRows[y][x] << ", expected " << ExpectedPixel(Pattern(f, x, y));
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePicture(const TBitmap32 &a, const TBitmap32 &b) {
  // Sizes are compared first, so the pixel loop never reads past the smaller bitmap.
  if (a.FWidth != b.FWidth || a.FHeight != b.FHeight)
    return ::testing::AssertionFailure() << "sizes " << a.FWidth << " x " << a.FHeight << " and "
                                         << b.FWidth << " x " << b.FHeight;
  for (int y = 0; y < a.FHeight; ++y)
    for (int x = 0; x < a.FWidth; ++x)
      if (a.fRows[y][x] != b.fRows[y][x])
        return ::testing::AssertionFailure() << "pixels differ at (" << x << ", " << y << ")";
  return ::testing::AssertionSuccess();
}

// Both statics are built once, on the first call; the folder is declared first, so the videos
// object is destroyed before it. The three files are an AVI MPEG-4 video with up to two B-frames,
// a lossless FFV1 Matroska video with audio, and an M4V MPEG-4 video whose size changes after
// three frames. Stats are kept for the first two only.
const TTestVideos &TestVideos() {
  static TTempDir dir;
  static const TTestVideos videos = [] {
    TTestVideos v;
    v.dir = dir.Path().string();
    v.bframes = dir.File("bframes.avi");
    v.lossless = dir.File("lossless.mkv");
    v.resized = dir.File("resized.m4v");

    TVideoPlan bframes;
    bframes.format = "avi";
    bframes.codec = TTestCodec::Mpeg4;
    bframes.segments = {{64, 48, 25}};
    bframes.max_b_frames = 2;
    bframes.pixel = [](int f, int, int) { return SolidColour(f); };
    v.bframe_stats = WriteTestVideo(v.bframes, bframes);

    TVideoPlan lossless;
    lossless.format = "matroska";
    lossless.codec = TTestCodec::Ffv1;
    lossless.segments = {{37, 23, 6}};
    lossless.with_audio = true;
    lossless.pixel = Pattern;
    v.lossless_stats = WriteTestVideo(v.lossless, lossless);

    TVideoPlan resized;
    resized.format = "m4v";
    resized.codec = TTestCodec::Mpeg4;
    resized.segments = {{32, 24, 3}, {48, 32, 3}};
    resized.pixel = [](int f, int, int) { return SolidColour(f); };
    WriteTestVideo(v.resized, resized);
    return v;
  }();
  return videos;
}
