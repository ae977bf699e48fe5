#pragma once
// The 32-bit picture every part of Korvi exchanges: a contiguous top-down buffer of
// pixels with a row table (fRows[y][x]), its cached size, drawing bounds and centre.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "large_block_cache.h"
#include "my_rect.h"
#include "pixel.h"

class TImageMap;

class TBitmap32 {
 public:
  TBitmap32();
  virtual ~TBitmap32() = default;
  TBitmap32(const TBitmap32 &) = delete;
  TBitmap32 &operator=(const TBitmap32 &) = delete;

  // Row table: fRows[y] addresses the first pixel of row y.
  std::vector<PRow> fRows;
  std::int32_t FBegx = 0;
  std::int32_t FLastx = 0;
  std::int32_t FBegy = 0;
  std::int32_t FLasty = 0;
  double FMidx = 0.0;
  double FMidy = 0.0;
  IntColor BackColor = WhiteIntColor;
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;

  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }

  // Size changes keep the shared top-left area and give new pixels 0; the same size
  // changes nothing. Negative or absurd sizes are refused with an error.
  virtual void SetSize(std::int32_t newwidth, std::int32_t newheight);
  virtual void SetWidth(std::int32_t Value);
  virtual void SetHeight(std::int32_t Value);
  void UpdateRows();
  void AssignOther(const TBitmap32 &otherbitmap);

  // Draws another picture at an integer offset, copying its pixel values unchanged;
  // whatever falls outside this bitmap is left out.
  void Draw(std::int32_t x, std::int32_t y, const TBitmap32 &picture);

  // Clamps a range pair to the picture; a range wholly outside comes out empty.
  void CheckXYRanges(std::int32_t &begx, std::int32_t &lastx, std::int32_t &begy,
                     std::int32_t &lasty) const;
  // Fills the inclusive rectangle, clipped to the picture.
  void FillRect(const TMyRect &rect, IntColor col);
  void FillAll(IntColor col);

  // Mean over defined pixel pairs of the three squared channel differences; 1e50 when
  // no pair is defined. Only pixels present in both bitmaps (and, for the second form,
  // inside the inclusive rectangle, Right and Bottom included) are compared.
  double GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap) const;
  double GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap,
                                        const TRect &comparerect) const;
  // Per-channel absolute difference; null when the sizes differ.
  std::unique_ptr<TBitmap32> GetAbsDifferencePicture(const TBitmap32 &minusbitmap) const;
  // Squares every channel in place, limited to 255; "no data" pixels become white.
  void _RecountAsSqr();
  // The inclusive rectangle's pixels, 0 where it leaves this picture. A reversed or
  // empty rectangle gives a 0 x 0 bitmap.
  std::unique_ptr<TBitmap32> GetSubRect(const TMyRect &rect) const;

  // Loads a BMP file; on any failure the bitmap keeps its picture, size and rows.
  void LoadImageFromFile(const std::string &filename);
  // Writes the picture as a 32-bit BMP file.
  void SaveToBmpFile(const std::string &filename) const;
  void CopyToClipboard() const;

  // Scaled and rotated drawing (this bitmap is the destination).
  void StretchDraw_Maximize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                            std::int32_t sourcey, std::int32_t sourcewidth,
                            std::int32_t sourceheight, std::int32_t destx, std::int32_t desty,
                            std::int32_t ksize);
  void RotatedDraw_Maximize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                            std::int32_t sourcey, std::int32_t sourcewidth,
                            std::int32_t sourceheight, double sourcerpx, double sourcerpy,
                            double sourcerotangle, std::int32_t destx, std::int32_t desty,
                            std::int32_t ksize);
  void RotatedDraw(const TBitmap32 &sourcebitmap, std::int32_t sourcex, std::int32_t sourcey,
                   std::int32_t sourcewidth, std::int32_t sourceheight, double sourcerpx,
                   double sourcerpy, double sourcerotangle, std::int32_t destx,
                   std::int32_t desty);
  void StretchDraw_Minimize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                            std::int32_t sourcey, std::int32_t sourcewidth,
                            std::int32_t sourceheight, std::int32_t destx, std::int32_t desty,
                            std::int32_t ksize);
  void Minimize(std::int32_t k);
  void StretchCopyFromBitmap(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, const TBitmap32 &, std::int32_t, std::int32_t) {}

  // The pixels as signed cells ($FFFFFFFF becomes a cell without data).
  std::unique_ptr<TImageMap> GetAsImageMap() const;

 private:
  void SetBoundsFromSize();
  // Large pictures come and go with every frame; their buffers are recycled.
  std::vector<IntColor, TRecyclingAllocator<IntColor>> FPixels;
};

// Largest picture side accepted anywhere (rows are indexed up to maxrowsize).
inline constexpr std::int32_t KMaxBitmapSide = maxrowsize;
// Largest picture in pixels (1 GiB of pixels). A picture or video header claims its
// size in a few bytes, so a size is checked against this before anything is allocated.
inline constexpr std::int64_t KMaxBitmapPixels = std::int64_t(1) << 28;

// Raises "Invalid bitmap size" for a negative side and "Bitmap size W x H is too large"
// beyond the limits above; sizes are taken in 64 bits so no product overflows.
void CheckBitmapSize(std::int64_t w, std::int64_t h);

// The four one-sided clamps of an inclusive range pair to a picture of width x height
// pixels, and nothing else: a range wholly outside comes out empty (last < first),
// never moved inside. CheckXYRanges uses it on 32-bit ranges, the drawing routines on
// 64-bit ones that cannot overflow.
template <class I>
void ClampRangesToPicture(I &begx, I &lastx, I &begy, I &lasty, I width, I height) {
  if (begx < 0) begx = 0;
  if (lastx >= width) lastx = width - 1;
  if (begy < 0) begy = 0;
  if (lasty >= height) lasty = height - 1;
}
