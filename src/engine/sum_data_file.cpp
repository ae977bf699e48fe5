// The sum-data file: little-endian, no header or checksum. Width, height, the window as
// Left, Right, Top, Bottom (32-bit each); every cell row by row as r, g, b (64-bit) and
// sumcount (32-bit); then FImagesCount (32-bit), FSumQF and FSumSmoothCoef (doubles).

#include <string>
#include <utility>

#include "bitmap32.h"
#include "korvi_error.h"
#include "my_streams.h"
#include "sum_images_data.h"

namespace {

// 24 is the six 32-bit header fields; 28 per cell is three 64-bit sums plus a 32-bit count; 20 is
// the 32-bit image count plus two doubles.
constexpr std::int64_t KHeaderBytes = 24;
constexpr std::int64_t KCellBytes = 28;
constexpr std::int64_t KTailBytes = 20;

std::string Quoted(const std::string &filename) { return "\"" + filename + "\""; }

std::string SizeText(std::int64_t w, std::int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

}  // namespace

void TRiSumImagesData::SaveToFile(const std::string &filename) const {
  const std::string what = "Cannot save the sum-data file " + Quoted(filename);
  // Checked before anything is written, so rows that disagree with FWidth and FHeight never
  // produce a file whose length contradicts its header.
  bool consistent = FWidth >= 0 && FHeight >= 0 && FPixels.size() == std::size_t(FHeight);
  for (std::size_t y = 0; consistent && y < FPixels.size(); ++y)
    consistent = FPixels[y].size() == std::size_t(FWidth);
  if (!consistent) throw EKorviError(what + ": the sums do not match their size");

  try {
    SaveFileReplacing(filename, [this](TStream &f) {
      // The field order here must match LoadFromFile's reads exactly, because the format has no
      // tags to resynchronise on.
      f.hfWriteInt32(FWidth);
      f.hfWriteInt32(FHeight);
      f.hfWriteInt32(FComparingWindow.Left);
      f.hfWriteInt32(FComparingWindow.Right);
      f.hfWriteInt32(FComparingWindow.Top);
      f.hfWriteInt32(FComparingWindow.Bottom);
      for (const TRiSumPixelRow &row : FPixels)
        for (const TRiSumPixel &p : row) {
          f.hfWriteInt64(p.r);
          f.hfWriteInt64(p.g);
          f.hfWriteInt64(p.b);
          f.hfWriteInt32(p.sumcount);
        }
      f.hfWriteInt32(FImagesCount);
      f.hfWriteDouble(FSumQF);
      f.hfWriteDouble(FSumSmoothCoef);
    });
  } catch (const EKorviError &e) {
    // The writer's error is rethrown with the file name in front, so the message says which file
    // failed.
    throw EKorviError(what + ": " + e.what());
  }
}

void TRiSumImagesData::LoadFromFile(const std::string &filename) {
  TMyFileStream f(filename, TFileMode::fmOpenRead);
  const std::int64_t length = f.Size();
  const std::string damaged = "The sum-data file " + Quoted(filename) + " is damaged: ";
  // The length is tested twice: first against the fixed header here, then against the full size
  // once width and height are known.
  if (length < KHeaderBytes)
    throw EKorviError("The sum-data file " + Quoted(filename) + " is cut short: it holds " +
                      std::to_string(length) + " bytes, fewer than its " +
                      std::to_string(KHeaderBytes) + "-byte header");
  const std::int32_t w = f.hfReadInt32();
  const std::int32_t h = f.hfReadInt32();
  TRect window;
  window.Left = f.hfReadInt32();
  window.Right = f.hfReadInt32();
  window.Top = f.hfReadInt32();
  window.Bottom = f.hfReadInt32();
  if (w < 0 || h < 0) throw EKorviError(damaged + "it announces a size of " + SizeText(w, h));
  // No record is larger than the largest picture it was accumulated from.
  if (w > KMaxBitmapSide || h > KMaxBitmapSide)
    throw EKorviError(damaged + "its size " + SizeText(w, h) + " is too large");
  // Computed in 64 bits. Example: 100 x 50 needs 24 + 28 * 5000 + 20 = 140044 bytes. A longer file
  // is accepted, and its extra bytes are ignored.
  const std::int64_t needed = KHeaderBytes + KCellBytes * std::int64_t(w) * h + KTailBytes;
  if (length < needed)
    throw EKorviError("The sum-data file " + Quoted(filename) + " is cut short: its size " +
                      SizeText(w, h) + " needs " + std::to_string(needed) +
                      " bytes, but it holds " + std::to_string(length));

  // Read into a fresh record and take it over only when everything has been read.
  TRiSumImagesData loaded;
  // SetSize returns without storing the window when the size already matches, so the window is
  // assigned explicitly on the next line.
  loaded.SetSize(w, h, window);
  loaded.FComparingWindow = window;
  // Cells are read row by row in the order SaveToFile wrote them; because of the length check
  // above, every read has its bytes.
  for (TRiSumPixelRow &row : loaded.FPixels)
    for (TRiSumPixel &p : row) {
      p.r = f.hfReadInt64();
      p.g = f.hfReadInt64();
      p.b = f.hfReadInt64();
      p.sumcount = f.hfReadInt32();
    }
  loaded.FImagesCount = f.hfReadInt32();
  loaded.FSumQF = f.hfReadDouble();
  loaded.FSumSmoothCoef = f.hfReadDouble();
  *this = std::move(loaded);
}
