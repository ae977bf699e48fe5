// Writes the benchmark inputs: a textured colour scene seen through a frame that moves by
// known whole-pixel shifts, encoded as JPEG pictures stored back to back (MJPEG).
//
//   make_mjpeg --width 640 --height 480 --frames 200 --out FILE [--quality 90]
//              [--seed 1] [--shifts SHIFTS.tsv] [--bmp-dir DIR] [--stars N]
//
// The shifts (a bounded random walk of at most 12 pixels either way) go to SHIFTS.tsv,
// one line per frame: frame number, x shift, y shift. --bmp-dir also writes every frame,
// decoded as Korvi decodes it, as a 24-bit BMP file DIR/f00001.bmp, ...: the same frames
// as a BMP folder, for comparing the two sources and for other stacking programs.
// --stars N makes the scene a field of N stars on a dark sky instead, each frame with its
// own noise: an input that star-based registration (Siril's) can align.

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
  std::string BmpDir;
  int Stars = 0;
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
    else if (name == "--bmp-dir")
      o.BmpDir = value;
    else if (name == "--stars")
      o.Stars = ToInt(name, value, 1, 1000000);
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

// A dark sky with a faint gradient and count stars: round Gaussian spots of several sizes
// and brightnesses, a few of them saturated.
std::vector<std::uint8_t> MakeStarScene(int w, int h, unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> sky(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sky[std::size_t(y) * w + x] = 18 + 10.0 * (x + y) / (w + h);
  for (int i = 0; i < count; ++i) {
    const double cx = u(rng) * w, cy = u(rng) * h;
    const double sigma = 0.8 + 1.7 * u(rng);
    const double peak = 30 + 300 * u(rng) * u(rng);
    const int r = static_cast<int>(std::ceil(4 * sigma));
    for (int y = std::max(0, int(cy) - r); y <= std::min(h - 1, int(cy) + r); ++y)
      for (int x = std::max(0, int(cx) - r); x <= std::min(w - 1, int(cx) + r); ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        sky[std::size_t(y) * w + x] += peak * std::exp(-d2 / (2 * sigma * sigma));
      }
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < sky.size(); ++i) {
    const auto v = static_cast<std::uint8_t>(std::lround(std::fmin(sky[i], 255)));
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
  }
  return rgb;
}

// The crop of the scene at (x0, y0), with Gaussian noise of the given deviation added to
// every channel when noise > 0.
std::vector<std::uint8_t> Crop(const std::vector<std::uint8_t> &scene, int scenew, int x0, int y0,
                               int w, int h, double noise, std::mt19937 &rng) {
  std::vector<std::uint8_t> crop(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    std::copy_n(&scene[((std::size_t(y0) + y) * scenew + x0) * 3], std::size_t(w) * 3,
                &crop[std::size_t(y) * w * 3]);
  if (noise > 0) {
    std::normal_distribution<double> n(0, noise);
    for (std::uint8_t &c : crop)
      c = static_cast<std::uint8_t>(std::clamp(std::lround(c + n(rng)), 0L, 255L));
  }
  return crop;
}

// Encodes a w x h RGB picture as one JPEG picture.
std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t> &rgb, int w, int h,
                                      int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *mem = nullptr;
  unsigned long memsize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memsize);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW line = const_cast<JSAMPROW>(&rgb[std::size_t(cinfo.next_scanline) * w * 3]);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(mem, mem + memsize);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return bytes;
}

void PutLE(std::vector<std::uint8_t> &out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Decodes the JPEG picture with the settings of Korvi's decoder (floating-point inverse
// transform, RGB out) and writes it as a bottom-up 24-bit BMP file.
void WriteBmpFrame(const std::vector<std::uint8_t> &jpeg, const std::string &name) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  while (cinfo.output_scanline < h) {
    JSAMPROW line = &rgb[std::size_t(cinfo.output_scanline) * w * 3];
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::vector<std::uint8_t> out;
  out.reserve(54 + std::size_t(stride) * h);
  out.push_back('B');
  out.push_back('M');
  PutLE(out, 54 + stride * h, 4);
  PutLE(out, 0, 4);
  PutLE(out, 54, 4);
  PutLE(out, 40, 4);
  PutLE(out, w, 4);
  PutLE(out, h, 4);
  PutLE(out, 1, 2);
  PutLE(out, 24, 2);
  PutLE(out, 0, 4);
  PutLE(out, stride * h, 4);
  PutLE(out, 2835, 4);
  PutLE(out, 2835, 4);
  PutLE(out, 0, 4);
  PutLE(out, 0, 4);
  for (std::uint32_t y = h; y-- > 0;) {
    const std::uint8_t *p = &rgb[std::size_t(y) * w * 3];
    for (std::uint32_t x = 0; x < w; ++x) {
      out.push_back(p[x * 3 + 2]);
      out.push_back(p[x * 3 + 1]);
      out.push_back(p[x * 3]);
    }
    for (std::uint32_t i = w * 3; i < stride; ++i) out.push_back(0);
  }
  std::FILE *f = std::fopen(name.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + name);
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + name);
}

int Run(int argc, char **argv) {
  const TOptions o = ParseArgs(argc, argv);
  const int sw = o.Width + 2 * KMaxShift, sh = o.Height + 2 * KMaxShift;
  const std::vector<std::uint8_t> scene =
      o.Stars > 0 ? MakeStarScene(sw, sh, o.Seed, o.Stars) : MakeScene(sw, sh, o.Seed);
  std::mt19937 noise(o.Seed * 104729u + 7);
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
    const std::vector<std::uint8_t> jpeg =
        EncodeFrame(Crop(scene, sw, KMaxShift + dx, KMaxShift + dy, o.Width, o.Height,
                         o.Stars > 0 ? 4 : 0, noise),
                    o.Width, o.Height, o.Quality);
    if (std::fwrite(jpeg.data(), 1, jpeg.size(), out) != jpeg.size())
      throw std::runtime_error("cannot write " + o.Out);
    if (!o.BmpDir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%05d.bmp", f + 1);
      WriteBmpFrame(jpeg, o.BmpDir + name);
    }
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
