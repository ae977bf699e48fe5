// Writes the benchmark inputs: a textured colour scene seen through a frame that moves by
// known whole-pixel shifts, encoded as JPEG pictures stored back to back (MJPEG).
//
//   make_mjpeg --width 640 --height 480 --frames 200 --out FILE [--quality 90]
//              [--seed 1] [--shifts SHIFTS.tsv]
//
// The shifts (a bounded random walk of at most 12 pixels either way) go to SHIFTS.tsv,
// one line per frame: frame number, x shift, y shift.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <jpeglib.h>

namespace {

constexpr int KMaxShift = 12;

struct TOptions {
  int Width = 640;
  int Height = 480;
  int Frames = 200;
  int Quality = 90;
  unsigned Seed = 1;
  std::string Out;
  std::string Shifts;
};

int ToInt(const std::string &name, const std::string &text, int lo, int hi) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != text.size() || v < lo || v > hi)
    throw std::runtime_error(name + " takes a whole number from " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", not '" + text + "'");
  return static_cast<int>(v);
}

TOptions ParseArgs(int argc, char **argv) {
  TOptions o;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("option " + name + " needs a value");
    const std::string value = argv[i + 1];
    if (name == "--width")
      o.Width = ToInt(name, value, 16, 8192);
    else if (name == "--height")
      o.Height = ToInt(name, value, 16, 8192);
    else if (name == "--frames")
      o.Frames = ToInt(name, value, 1, 100000);
    else if (name == "--quality")
      o.Quality = ToInt(name, value, 1, 100);
    else if (name == "--seed")
      o.Seed = static_cast<unsigned>(ToInt(name, value, 0, 1 << 30));
    else if (name == "--out")
      o.Out = value;
    else if (name == "--shifts")
      o.Shifts = value;
    else
      throw std::runtime_error("unknown option " + name);
  }
  if (o.Out.empty()) throw std::runtime_error("--out is required");
  return o;
}

// The scene, larger than a frame by the largest shift on every side: smooth colour
// gradients, waves of several sizes and scattered soft spots, so that the alignment
// cost falls steadily towards the true shift.
std::vector<std::uint8_t> MakeScene(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  struct TSpot {
    double x, y, r2, c[3];
  };
  std::vector<TSpot> spots(static_cast<std::size_t>(w) * h / 900 + 8);
  for (TSpot &s : spots) {
    const double r = 3 + 25 * u(rng);
    s = {u(rng) * w, u(rng) * h, r * r, {u(rng) * 160 - 80, u(rng) * 160 - 80, u(rng) * 160 - 80}};
  }
  // Spots are bucketed so that each pixel looks only at nearby ones.
  const int cell = 64;
  const int cw = w / cell + 1, ch = h / cell + 1;
  std::vector<std::vector<int>> buckets(static_cast<std::size_t>(cw) * ch);
  for (std::size_t i = 0; i < spots.size(); ++i) {
    const int bx = static_cast<int>(spots[i].x) / cell, by = static_cast<int>(spots[i].y) / cell;
    for (int y = std::max(by - 1, 0); y <= std::min(by + 1, ch - 1); ++y)
      for (int x = std::max(bx - 1, 0); x <= std::min(bx + 1, cw - 1); ++x)
        buckets[static_cast<std::size_t>(y) * cw + x].push_back(static_cast<int>(i));
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double c[3] = {
          70 + 60.0 * x / w + 25 * std::sin(x * 0.031 + y * 0.017) + 12 * std::sin(x * 0.21),
          90 + 50.0 * y / h + 25 * std::sin(y * 0.029 - x * 0.011) + 12 * std::cos(y * 0.19),
          110 + 20 * std::sin((x + y) * 0.043) + 10 * std::sin(x * 0.13) * std::cos(y * 0.11)};
      for (int i : buckets[static_cast<std::size_t>(y / cell) * cw + x / cell]) {
        const TSpot &s = spots[static_cast<std::size_t>(i)];
        const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
        if (d2 > 4 * s.r2) continue;
        const double f = std::exp(-d2 / s.r2);
        for (int k = 0; k < 3; ++k) c[k] += f * s.c[k];
      }
      std::uint8_t *p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      for (int k = 0; k < 3; ++k)
        p[k] = static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(c[k], 0), 255)));
    }
  return rgb;
}

void WriteFrame(std::FILE *out, const std::vector<std::uint8_t> &scene, int scenew, int x0, int y0,
                int w, int h, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::size_t row = static_cast<std::size_t>(y0) + cinfo.next_scanline;
    JSAMPROW line = const_cast<JSAMPROW>(&scene[(row * scenew + x0) * 3]);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

int Run(int argc, char **argv) {
  const TOptions o = ParseArgs(argc, argv);
  const int sw = o.Width + 2 * KMaxShift, sh = o.Height + 2 * KMaxShift;
  const std::vector<std::uint8_t> scene = MakeScene(sw, sh, o.Seed);
  std::FILE *out = std::fopen(o.Out.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + o.Out);
  std::ofstream shifts;
  if (!o.Shifts.empty()) shifts.open(o.Shifts);
  std::mt19937 rng(o.Seed * 7919u + 1);
  std::uniform_int_distribution<int> step(-3, 3);
  int dx = 0, dy = 0;
  for (int f = 0; f < o.Frames; ++f) {
    if (f > 0) {
      dx = std::clamp(dx + step(rng), -KMaxShift, KMaxShift);
      dy = std::clamp(dy + step(rng), -KMaxShift, KMaxShift);
    }
    WriteFrame(out, scene, sw, KMaxShift + dx, KMaxShift + dy, o.Width, o.Height, o.Quality);
    if (shifts.is_open()) shifts << f + 1 << '\t' << dx << '\t' << dy << '\n';
  }
  const bool ok = std::fclose(out) == 0;
  if (!ok) throw std::runtime_error("cannot write " + o.Out);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "make_mjpeg: %s\n", e.what());
    return 1;
  }
}
