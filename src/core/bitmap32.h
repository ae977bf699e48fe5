#pragma once
// The 32-bit picture every part of Korvi exchanges: a contiguous top-down buffer of
// pixels with a row table (fRows[y][x]), its cached size, drawing bounds and centre.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colors.h"
#include "kernel_mode.h"
#include "large_block_cache.h"
#include "my_rect.h"
#include "pixel.h"

class QImage;
class TImageMap;

// What the drawing canvas keeps between drawings: the pen and the brush style. The
// outline routines draw with a 1-pixel solid pen and never fill, so only the state is
// kept here; the pixels are our own code.
// psDot: every other pixel along the line (the window outlines).
enum class TPenStyle { psSolid, psClear, psDot };
enum class TBrushStyle { bsSolid, bsClear };

struct TCanvasState {
  TColor PenColor = 0;  // black
  std::int32_t PenWidth = 1;
  TPenStyle PenStyle = TPenStyle::psSolid;
  TBrushStyle BrushStyle = TBrushStyle::bsClear;
};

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
  TCanvasState Canvas;

  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }

  // Size changes keep the shared top-left area and give new pixels 0; the same size
  // changes nothing. Negative or absurd sizes are refused with an error.
  virtual void SetSize(std::int32_t newwidth, std::int32_t newheight);
  // Sizes the bitmap for a caller that writes every pixel itself: the pixels are left
  // as the memory holds them, without a clearing pass (a decoder's picture).
  void SetSizeForOverwrite(std::int32_t newwidth, std::int32_t newheight);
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
  // inside the inclusive rectangle, Right and Bottom included) are compared. It runs as
  // the mode it is handed says: the mode of the operation that calls it.
  double GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap, const TRunMode &mode) const;
  double GetRMSAgreementWithOtherBitmap(const TBitmap32 &otherbitmap, const TRect &comparerect,
                                        const TRunMode &mode) const;
  // Per-channel absolute difference; null when the sizes differ.
  std::unique_ptr<TBitmap32> GetAbsDifferencePicture(const TBitmap32 &minusbitmap) const;
  // Squares every channel in place, limited to 255; "no data" pixels become white.
  void _RecountAsSqr();
  // The inclusive rectangle's pixels, 0 where it leaves this picture. A reversed or
  // empty rectangle gives a 0 x 0 bitmap.
  std::unique_ptr<TBitmap32> GetSubRect(const TMyRect &rect) const;

  // Loads a BMP file (a regular file only); on any failure the bitmap keeps its picture,
  // size and rows, and the error names the file.
  void LoadImageFromFile(const std::string &filename);
  // Writes the picture as a 32-bit BMP file.
  void SaveToBmpFile(const std::string &filename) const;
  void CopyToClipboard() const;

  // Scaled and rotated drawing (this bitmap is the destination); the rotated drawing
  // takes the mode as the agreement above does.
  void StretchDraw_Maximize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                            std::int32_t sourcey, std::int32_t sourcewidth,
                            std::int32_t sourceheight, std::int32_t destx, std::int32_t desty,
                            std::int32_t ksize);
  void RotatedDraw_Maximize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                            std::int32_t sourcey, std::int32_t sourcewidth,
                            std::int32_t sourceheight, double sourcerpx, double sourcerpy,
                            double sourcerotangle, std::int32_t destx, std::int32_t desty,
                            std::int32_t ksize, const TRunMode &mode);
  void RotatedDraw(const TBitmap32 &sourcebitmap, std::int32_t sourcex, std::int32_t sourcey,
                   std::int32_t sourcewidth, std::int32_t sourceheight, double sourcerpx,
                   double sourcerpy, double sourcerotangle, std::int32_t destx, std::int32_t desty,
                   const TRunMode &mode);
  void StretchDraw_Minimize(const TBitmap32 &sourcebitmap, std::int32_t sourcex,
                            std::int32_t sourcey, std::int32_t sourcewidth,
                            std::int32_t sourceheight, std::int32_t destx, std::int32_t desty,
                            std::int32_t ksize);
  void Minimize(std::int32_t k);
  void StretchCopyFromBitmap(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                             const TBitmap32 &, std::int32_t, std::int32_t) {}

  // The pixels as signed cells ($FFFFFFFF becomes a cell without data).
  std::unique_ptr<TImageMap> GetAsImageMap() const;

  // ---- Drawing primitives and other utilities ----
  // Every routine below writes only pixels inside both the picture and the drawing
  // bounds it names, whatever coordinates it is given.

  // A new bitmap of the picture's size with the picture drawn at (0, 0).
  static std::unique_ptr<TBitmap32> CreateFromBitmap(const QImage &bitmap);
  // Resizes to the clipboard's picture and draws it at (0, 0). Without a picture on
  // the clipboard it raises "Unsupported clipboard format" and changes nothing.
  void PasteAnyImageFromClipboard();
  // Every pixel within the drawing bounds := BackColor.
  void Clear();

  void PutPoint(std::int32_t x, std::int32_t y, IntColor col);
  // A filled sqsize x sqsize square; an even size puts the extra column and row on the
  // left and top of the centre.
  void PutSquare(std::int32_t xcent, std::int32_t ycent, std::int32_t sqsize, IntColor col);
  // A filled disc of radius vr + 0.5 (nothing below 1). An edge that falls exactly on
  // a whole column or row is left out on the left and top, kept on the right and bottom.
  void PutSimpleSphere(double vx, double vy, double vr, IntColor col);
  void PutCylinder(double vx1, double vy1, double vr1, double vx2, double vy2, double vr2,
                   double kparrad, const tSurface &surface);
  // Circle outline through the canvas: pen colour col, width 1, solid; brush clear. The
  // outline's box runs from (xcent - rad + 1, ycent - rad + 1) to (xcent + rad - 1,
  // ycent + rad - 1), both corners included; the interior stays as it was.
  void PutSimpleCircle(std::int32_t xcent, std::int32_t ycent, std::int32_t rad, IntColor col);
  // 1-pixel line through the canvas from (x1, y1) towards (x2, y2), the end point itself
  // not drawn. wid is not used.
  void PutSimpleLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                     std::int32_t wid, IntColor col);
  // The four sides with PutLine (no edge blending, clipped); width is not used.
  void PutSimpleRect(const TMyRect &rect, IntColor col, std::int32_t width);
  // Clips the segment to the drawing bounds (unless alwaysinscene) and draws it as a
  // counted line, or as a blended edge line with onedge. Never raises.
  void PutLine(double vx1, double vy1, double vx2, double vy2, IntColor col, bool onedge,
               bool edgeinleft, bool alwaysinscene);
  // Clips the segment in place to the drawing bounds shrunk by 0.1 pixel; false when
  // nothing is left. t0 and t1 are the kept part as fractions from the first end.
  bool CutLineToScene(double &vx1, double &vy1, double &vx2, double &vy2, double &t0,
                      double &t1) const;
  // A line stepped in 16.16 fixed point, both end points included.
  void PutCountedLine(double vx1, double vy1, double vx2, double vy2, IntColor col);
  // The same walk without end points, each pixel mixed with col by the fraction of the
  // line that covers it on the side that edgeinleft names. transp is not used.
  void PutAnyCountedLine(double vx1, double vy1, double vx2, double vy2, IntColor col, bool transp,
                         bool onedge, bool edgeinleft);
  // The nearest pixel (ties to even), if inside the drawing bounds.
  void PutCountedPoint(double vx, double vy, IntColor col);

  // Half the mean over pixels of the squared channel differences to the left and upper
  // neighbours; "no data" counts as 255 in every byte. An empty picture raises
  // "Invalid floating point operation".
  double GetSmoothSum() const;
  // Each pixel, row by row, draws one number u from the shared generator and becomes a
  // random colour when badpointprobability > u.
  void _AddRandomNoise(double badpointprobability);
  // Signed per-channel difference; null when the sizes differ. A cell where either
  // pixel is "no data" has tr = 255.
  std::unique_ptr<TImageMap> GetDifferencePicture(const TBitmap32 &minusbitmap) const;
  // The picture as a complete JPEG stream (quality KDefaultJpegQuality).
  std::vector<std::uint8_t> GetAsJpeg() const;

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
