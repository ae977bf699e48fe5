#pragma once
// Small videos encoded with libavcodec inside the tests, so that no external program
// or sample file is needed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap32.h"
#include "pixel.h"

struct TTestRgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

// The pixel value a decoded BGRA picture should give for a colour (byte 3 clear).
inline IntColor ExpectedPixel(TTestRgb c) {
  return static_cast<IntColor>(c.b) | (static_cast<IntColor>(c.g) << 8) |
         (static_cast<IntColor>(c.r) << 16);
}

struct TVideoSegment {
  int width = 0;
  int height = 0;
  int frames = 0;
};

enum class TTestCodec { Mpeg4, Ffv1, Mjpeg, H264 };

struct TVideoPlan {
  std::string format = "matroska";  // muxer name: "avi", "matroska", "nut", "m4v"
  TTestCodec codec = TTestCodec::Ffv1;
  // Several segments (a new encoder, hence a new picture size, for each) only in a
  // stream format that carries its headers in-band, as raw MPEG-4 ("m4v").
  std::vector<TVideoSegment> segments;
  int max_b_frames = 0;
  bool with_audio = false;
  // Colour of pixel (x, y) of frame f (f counts across segments).
  std::function<TTestRgb(int f, int x, int y)> pixel;
};

struct TVideoStats {
  int video_packets = 0;
  int audio_packets = 0;
  // Packets whose presentation time is after their decoding time: the decoder has to
  // hold pictures back, as with B-frames.
  int reordered_packets = 0;
};

// Encodes and writes the video; throws std::runtime_error when FFmpeg refuses.
TVideoStats WriteTestVideo(const std::string &path, const TVideoPlan &plan);

// Copies into one Matroska file the first video packet of `first` (a stream that is not
// marked default) and every video packet of `second` (marked default), so that FFmpeg's
// choice of the best video stream is not the first video stream of the file. Returns
// that choice's index; throws std::runtime_error when FFmpeg refuses.
int WriteTwoVideoStreams(const std::string &path, const std::string &first,
                         const std::string &second);

// KNumberedFrames frames of 32 x 16 that tell their number by two 16 x 16 blocks (its
// eighths and its rest) whose levels lie 28 apart, far beyond a lossy codec's error.
inline constexpr int KNumberedFrames = 60;
void WriteNumberedVideo(const std::string &path, const std::string &format, TTestCodec codec);
// The number a frame of such a video tells, or -1 when its blocks are not clean (their
// outer two pixels left out).
int NumberOf(const TBitmap32 &b);

// Overwrites the bytes of the video packets first .. first + count - 1 (0-based, in file
// order) with a pattern no decoder accepts, leaving the container intact, as a damaged
// disk or transfer does. Throws std::runtime_error when a packet is not found.
void DamageVideoPackets(const std::string &path, int first, int count);

// A mono 16-bit PCM WAV file of the given length.
void WriteTestWav(const std::string &path, int samples);

// Number of file descriptors this process holds open.
int OpenFileCount();

// Solid frames whose colours lie at least 40 apart in some channel between any two
// frames, so a frame out of order cannot pass the tolerance of a lossy codec.
TTestRgb SolidColour(int f);
// A lossless pattern: pixels differ from their neighbours and between frames, and the
// top-left pixel of every frame is white.
TTestRgb Pattern(int f, int x, int y);

// Every pixel of a lossy solid frame near its colour, byte 3 clear.
::testing::AssertionResult IsSolid(const TBitmap32 &bmp, TTestRgb c);
// Every pixel of a pattern frame exact, byte 3 clear.
::testing::AssertionResult IsPattern(const TBitmap32 &bmp, int f);
// Same size and same pixels.
::testing::AssertionResult SamePicture(const TBitmap32 &a, const TBitmap32 &b);

// The videos the tests share, encoded once per test program.
struct TTestVideos {
  std::string dir;
  std::string bframes;   // MPEG-4 with B-frames in AVI, 64 x 48, 25 solid frames
  std::string lossless;  // FFV1 with a PCM track in Matroska, 37 x 23, 6 pattern frames
  std::string resized;   // raw MPEG-4, 3 solid frames of 32 x 24, then 3 of 48 x 32
  TVideoStats bframe_stats;
  TVideoStats lossless_stats;
};
const TTestVideos &TestVideos();
