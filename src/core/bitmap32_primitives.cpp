// TBitmap32's drawing primitives and small utilities: pictures from Qt images and the
// clipboard, clearing, points, squares, discs, circles, lines, the smoothness measure,
// random noise, the signed difference map and the JPEG copy.
//
// Whatever coordinates a caller passes, nothing is written outside the picture: each
// routine clips its loops to the picture (and to the drawing bounds where it uses them)
// before it starts, so even absurd coordinates cost no more than the visible pixels.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bitmap32.h"
#include "image_map.h"
#include "jpeg_encoder.h"
#include "korvi_error.h"
#include "random.h"
#include "simple_funcs.h"

namespace {

// The drawing bounds limited to the picture, so that bounds a caller has moved cannot
// lead outside the buffer.
struct TBounds {
  std::int64_t bx, lx, by, ly;
  bool Contains(std::int64_t x, std::int64_t y) const {
    return x >= bx && x <= lx && y >= by && y <= ly;
  }
};

TBounds DrawingBounds(const TBitmap32 &b) {
  return {std::max<std::int64_t>(b.FBegx, 0), std::min<std::int64_t>(b.FLastx, b.FWidth - 1),
          std::max<std::int64_t>(b.FBegy, 0), std::min<std::int64_t>(b.FLasty, b.FHeight - 1)};
}

TBounds PictureBounds(const TBitmap32 &b) { return {0, b.FWidth - 1, 0, b.FHeight - 1}; }

// truncup(v) and truncdown(v) limited to lo..hi + 1 and lo - 1..hi, taken in doubles so
// that a finite coordinate far outside the picture clips instead of overflowing.
std::int64_t FirstIndexFrom(double v, std::int64_t lo, std::int64_t hi) {
  const double f = std::floor(v) + 1.0;
  if (f < double(lo)) return lo;
  if (f > double(hi) + 1.0) return hi + 1;
  return static_cast<std::int64_t>(f);
}

std::int64_t LastIndexFrom(double v, std::int64_t lo, std::int64_t hi) {
  const double f = std::floor(v);
  if (f > double(hi)) return hi;
  if (f < double(lo) - 1.0) return lo - 1;
  return static_cast<std::int64_t>(f);
}

// Copies a Qt picture's colours into bitmap, resized to it. A platform bitmap carries no
// transparency, so alpha is dropped and every pixel gets 0 in byte 3. The bitmap is left
// unchanged when the picture cannot be converted or sized.
void TakeImage(TBitmap32 &bitmap, const QImage &image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  if (!image.isNull() && argb.isNull()) throw EKorviError("Not enough memory to take the picture");
  bitmap.SetSize(argb.width(), argb.height());
  for (std::int32_t y = 0; y < bitmap.FHeight; ++y) {
    const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
    PRow d = bitmap.fRows[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < bitmap.FWidth; ++x) d[x] = line[x] & 0x00FFFFFFu;
  }
}

// Larger than the row or column of any picture by far, yet small enough that the
// 16.16 accumulator of a counted line cannot overflow 64 bits along 2^33 steps.
constexpr double KFarOutside = 1099511627776.0;  // 2^40

// The walk shared by the counted lines: along x for a mostly horizontal segment (none
// when it spans at most one column), along y otherwise; the other coordinate is taken
// from a 16.16 accumulator that starts with the offset $8FFF. Only the steps inside
// bounds are visited: visit(x, y, acc, horizontal). The accumulator is 64 bits wide, so
// rows and columns beyond 32767 come out right.
template <class Visit>
void CountedWalk(const TBounds &bounds, double vx1, double vy1, double vx2, double vy2,
                 Visit visit) {
  const double dx = vx2 - vx1;
  const double dy = vy2 - vy1;
  const bool horizontal = std::fabs(dx) >= std::fabs(dy);
  if (horizontal && std::fabs(dx) <= 1) return;
  const double a1 = horizontal ? vx1 : vy1;
  const double a2 = horizontal ? vx2 : vy2;
  const double b1 = horizontal ? vy1 : vx1;
  const double slope = horizontal ? dy / dx : dx / dy;
  const std::int64_t as = truncup(a1 < a2 ? a1 : a2);
  const std::int64_t ae = truncdown(a1 < a2 ? a2 : a1);
  const double b0 = b1 + (double(as) - a1) * slope;
  const std::int64_t step = Round(slope * 65536.0);
  if (!std::isfinite(b0)) RaiseInvalidOp();
  if (std::fabs(b0) > KFarOutside) return;  // |slope| <= 1: never comes near the picture
  const std::int64_t acc0 = Round(b0 * 65536.0) + 0x8FFF;

  const std::int64_t first = std::max(as, horizontal ? bounds.bx : bounds.by);
  const std::int64_t last = std::min(ae, horizontal ? bounds.lx : bounds.ly);
  for (std::int64_t a = first; a <= last; ++a) {
    const std::int64_t acc = acc0 + (a - as) * step;
    const std::int64_t b = acc >> 16;  // floor, also below zero
    const std::int64_t x = horizontal ? a : b;
    const std::int64_t y = horizontal ? b : a;
    if (bounds.Contains(x, y)) visit(x, y, acc, horizontal);
  }
}

}  // namespace

std::unique_ptr<TBitmap32> TBitmap32::CreateFromBitmap(const QImage &bitmap) {
  auto res = std::make_unique<TBitmap32>();
  TakeImage(*res, bitmap);
  return res;
}

void TBitmap32::PasteAnyImageFromClipboard() {
  // The clipboard belongs to the GUI application object; without one there is none.
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    throw EKorviError("The clipboard is not available");
  const QImage image = QGuiApplication::clipboard()->image();
  if (image.isNull()) throw EKorviError("Unsupported clipboard format");
  TakeImage(*this, image);
}

void TBitmap32::Clear() {
  const TBounds b = DrawingBounds(*this);
  if (b.bx > b.lx) return;
  for (std::int64_t y = b.by; y <= b.ly; ++y)
    std::fill(fRows[y] + b.bx, fRows[y] + b.lx + 1, BackColor);
}

void TBitmap32::PutPoint(std::int32_t x, std::int32_t y, IntColor col) {
  if (x >= 0 && x < FWidth && y >= 0 && y < FHeight) fRows[y][x] = col;
}

void TBitmap32::PutSquare(std::int32_t xcent, std::int32_t ycent, std::int32_t sqsize,
                          IntColor col) {
  // In 64 bits: a centre near the 32-bit limits must not wrap into the picture.
  const std::int64_t h = sqsize / 2;
  std::int64_t x0 = std::int64_t(xcent) - h;
  std::int64_t x1 = x0 + sqsize - 1;
  std::int64_t y0 = std::int64_t(ycent) - h;
  std::int64_t y1 = y0 + sqsize - 1;
  ClampRangesToPicture<std::int64_t>(x0, x1, y0, y1, FWidth, FHeight);
  if (x0 > x1) return;
  for (std::int64_t y = y0; y <= y1; ++y) std::fill(fRows[y] + x0, fRows[y] + x1 + 1, col);
}

void TBitmap32::PutSimpleSphere(double vx, double vy, double vr, IntColor col) {
  if (vr < 1) return;
  const double r = vr + 0.5;
  // As truncup and truncdown would: a coordinate that is no number cannot be drawn.
  if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(r)) RaiseInvalidOp();
  const TBounds b = DrawingBounds(*this);
  const std::int64_t yfirst = FirstIndexFrom(vy - r, b.by, b.ly);
  const std::int64_t ylast = LastIndexFrom(vy + r, b.by, b.ly);
  for (std::int64_t y = yfirst; y <= ylast; ++y) {
    const double dy = double(y) - vy;
    const double h = SafeSqrt(r * r - dy * dy);
    const std::int64_t xfirst = FirstIndexFrom(vx - h, b.bx, b.lx);
    const std::int64_t xlast = LastIndexFrom(vx + h, b.bx, b.lx);
    if (xfirst <= xlast) std::fill(fRows[y] + xfirst, fRows[y] + xlast + 1, col);
  }
}

void TBitmap32::PutCylinder(double, double, double, double, double, double, double,
                            const tSurface &) {}

void TBitmap32::PutSimpleCircle(std::int32_t xcent, std::int32_t ycent, std::int32_t rad,
                                IntColor col) {
  Canvas.PenColor = IntToTColor(col);
  Canvas.PenWidth = 1;
  Canvas.PenStyle = TPenStyle::psSolid;
  Canvas.BrushStyle = TBrushStyle::bsClear;
  const IntColor pen = TColorToInt(Canvas.PenColor);

  // The box's corners are its first and last pixels: columns l .. r - 1 and rows
  // t .. b - 1, so the circle is centred on (xcent, ycent) with radius rad - 1. A
  // radius below 1 leaves no box.
  const std::int64_t l = std::int64_t(xcent) - rad + 1;
  const std::int64_t r = std::int64_t(xcent) + rad;
  const std::int64_t t = std::int64_t(ycent) - rad + 1;
  const std::int64_t b = std::int64_t(ycent) + rad;
  if (r <= l || b <= t) return;

  // Pixel-centre semi-axes. Each visible column gets its top and bottom outline pixel,
  // each visible row its left and right one, so the outline has no gaps; both are
  // measured from the nearer edge of the box, so the circle is mirror-symmetric.
  const double a = double(r - 1 - l) * 0.5;
  const double bb = double(b - 1 - t) * 0.5;
  const TBounds pic = PictureBounds(*this);
  auto plot = [&](std::int64_t x, std::int64_t y) {
    if (pic.Contains(x, y)) fRows[y][x] = pen;
  };
  for (std::int64_t x = std::max(l, pic.bx); x <= std::min(r - 1, pic.lx); ++x) {
    const double u = a - double(std::min(x - l, r - 1 - x));
    const double v = a > 0 ? bb * SafeSqrt(1.0 - (u / a) * (u / a)) : bb;
    const std::int64_t j = Round(bb - v);
    plot(x, t + j);
    plot(x, b - 1 - j);
  }
  for (std::int64_t y = std::max(t, pic.by); y <= std::min(b - 1, pic.ly); ++y) {
    const double v = bb - double(std::min(y - t, b - 1 - y));
    const double u = bb > 0 ? a * SafeSqrt(1.0 - (v / bb) * (v / bb)) : a;
    const std::int64_t i = Round(a - u);
    plot(l + i, y);
    plot(r - 1 - i, y);
  }
}

void TBitmap32::PutSimpleLine(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                              std::int32_t /*wid*/, IntColor col) {
  Canvas.PenColor = IntToTColor(col);
  Canvas.PenWidth = 1;
  Canvas.PenStyle = TPenStyle::psSolid;
  const IntColor pen = TColorToInt(Canvas.PenColor);

  // Bresenham's line in closed form: step k (0 .. n - 1, the end point excluded) lies
  // k along the major axis and round(k * dminor / dmajor) along the minor one, rounded
  // half away from the start. Only the steps whose major coordinate is inside the
  // picture are visited.
  const std::int64_t dx = std::int64_t(x2) - x1;
  const std::int64_t dy = std::int64_t(y2) - y1;
  const bool horizontal = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const std::int64_t dmaj = horizontal ? dx : dy;
  const std::int64_t dmin = horizontal ? dy : dx;
  const std::int64_t n = dmaj < 0 ? -dmaj : dmaj;
  if (n == 0) return;
  const std::int64_t smaj = dmaj < 0 ? -1 : 1;
  const std::int64_t smin = dmin < 0 ? -1 : 1;
  const unsigned __int128 amin = static_cast<unsigned __int128>(dmin < 0 ? -dmin : dmin);
  const std::int64_t start = horizontal ? x1 : y1;
  const std::int64_t startmin = horizontal ? y1 : x1;
  const std::int64_t size = horizontal ? FWidth : FHeight;

  // Steps k with 0 <= start + smaj * k <= size - 1.
  std::int64_t kfirst = smaj > 0 ? -start : start - (size - 1);
  std::int64_t klast = smaj > 0 ? size - 1 - start : start;
  kfirst = std::max<std::int64_t>(kfirst, 0);
  klast = std::min<std::int64_t>(klast, n - 1);
  const TBounds pic = PictureBounds(*this);
  for (std::int64_t k = kfirst; k <= klast; ++k) {
    const unsigned __int128 num = 2 * static_cast<unsigned __int128>(k) * amin + n;
    const std::int64_t off =
        static_cast<std::int64_t>(num / (2 * static_cast<unsigned __int128>(n)));
    const std::int64_t maj = start + smaj * k;
    const std::int64_t mnr = startmin + smin * off;
    const std::int64_t x = horizontal ? maj : mnr;
    const std::int64_t y = horizontal ? mnr : maj;
    if (pic.Contains(x, y)) fRows[y][x] = pen;
  }
}

void TBitmap32::PutSimpleRect(const TMyRect &rect, IntColor col, std::int32_t /*width*/) {
  const double bx = rect.Begx, lx = rect.Lastx, by = rect.Begy, ly = rect.Lasty;
  PutLine(bx, by, bx, ly, col, false, false, false);
  PutLine(bx, ly, lx, ly, col, false, false, false);
  PutLine(lx, ly, lx, by, col, false, false, false);
  PutLine(lx, by, bx, by, col, false, false, false);
}

void TBitmap32::PutLine(double vx1, double vy1, double vx2, double vy2, IntColor col, bool onedge,
                        bool edgeinleft, bool alwaysinscene) {
  if (!alwaysinscene) {
    double t0 = 0.0, t1 = 1.0;
    if (!CutLineToScene(vx1, vy1, vx2, vy2, t0, t1)) return;
  }
  // A segment that cannot be drawn (coordinates that are no numbers, or beyond 32
  // bits) is simply left out.
  try {
    if (onedge)
      PutAnyCountedLine(vx1, vy1, vx2, vy2, col, false, true, edgeinleft);
    else
      PutCountedLine(vx1, vy1, vx2, vy2, col);
  } catch (const EKorviError &) {
  }
}

bool TBitmap32::CutLineToScene(double &vx1, double &vy1, double &vx2, double &vy2, double &t0,
                               double &t1) const {
  const double L = FBegx + 0.1, R = FLastx - 0.1, T = FBegy + 0.1, B = FLasty - 0.1;
  const double minx = std::min(vx1, vx2), maxx = std::max(vx1, vx2);
  const double miny = std::min(vy1, vy2), maxy = std::max(vy1, vy2);
  if (L > maxx || minx > R || T > maxy || miny > B) return false;
  if (minx > L && maxx < R && miny > T && maxy < B) {
    t0 = 0.0;
    t1 = 1.0;
    return true;
  }
  const double wx = std::fabs(vx2 - vx1);
  const double wy = std::fabs(vy2 - vy1);
  // Fractions from the end with the smaller coordinate...
  double a0 = L > minx ? (L - minx) / wx : 0.0;
  double a1 = R < maxx ? (R - minx) / wx : 1.0;
  double b0 = T > miny ? (T - miny) / wy : 0.0;
  double b1 = B < maxy ? (B - miny) / wy : 1.0;
  // ...turned to run from the first end point.
  if (!(vx2 > vx1)) {
    const double a0old = a0;
    a0 = 1.0 - a1;
    a1 = 1.0 - a0old;
  }
  if (!(vy2 > vy1)) {
    const double b0old = b0;
    b0 = 1.0 - b1;
    b1 = 1.0 - b0old;
  }
  t0 = std::max(a0, b0);
  t1 = std::min(a1, b1);
  if (t1 <= t0) return false;
  if (wx > 1e-10) {
    const double x1 = vx1, x2 = vx2;
    vx2 = x1 + t1 * (x2 - x1);
    vx1 = x1 + t0 * (x2 - x1);
  }
  if (wy > 1e-10) {
    const double y1 = vy1, y2 = vy2;
    vy2 = y1 + t1 * (y2 - y1);
    vy1 = y1 + t0 * (y2 - y1);
  }
  return true;
}

void TBitmap32::PutCountedPoint(double vx, double vy, IntColor col) {
  const std::int64_t ix = Round(vx);
  const std::int64_t iy = Round(vy);
  if (DrawingBounds(*this).Contains(ix, iy)) fRows[iy][ix] = col;
}

void TBitmap32::PutCountedLine(double vx1, double vy1, double vx2, double vy2, IntColor col) {
  PutCountedPoint(vx1, vy1, col);
  PutCountedPoint(vx2, vy2, col);
  CountedWalk(DrawingBounds(*this), vx1, vy1, vx2, vy2,
              [&](std::int64_t x, std::int64_t y, std::int64_t, bool) { fRows[y][x] = col; });
}

void TBitmap32::PutAnyCountedLine(double vx1, double vy1, double vx2, double vy2, IntColor col,
                                  bool /*transp*/, bool /*onedge*/, bool edgeinleft) {
  const bool sideh = vx2 - vx1 > 0 ? edgeinleft : !edgeinleft;
  const bool sidev = vy2 - vy1 < 0 ? edgeinleft : !edgeinleft;
  CountedWalk(DrawingBounds(*this), vx1, vy1, vx2, vy2,
              [&](std::int64_t x, std::int64_t y, std::int64_t acc, bool horizontal) {
                // A visited pixel has a row or column >= 0, so acc >= 0 here.
                const std::int64_t f = acc & 0xFFFF;
                const bool side = horizontal ? sideh : sidev;
                const double w = side ? double(f) / 65536.0 : double(65535 - f) / 65536.0;
                fRows[y][x] = MixIntColors(col, fRows[y][x], w);
              });
}

double TBitmap32::GetSmoothSum() const {
  // An empty picture gives 0 / 0.
  if (FWidth <= 0 || FHeight <= 0) RaiseInvalidOp();
  // Every square is an integer below 2^16 and a picture has below 2^28 pixels, so the
  // 64-bit integer sum is exactly the sum of doubles in any order.
  auto sq = [](IntColor p, IntColor q) {
    std::uint64_t s = 0;
    for (int k = 0; k < 3; ++k) {
      const int d = int(PixelByte(p, k)) - int(PixelByte(q, k));
      s += std::uint64_t(d * d);
    }
    return s;
  };
  std::uint64_t s = 0;
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const IntColor *row = fRows[y];
    for (std::int32_t x = 1; x < FWidth; ++x) s += sq(row[x], row[x - 1]);
  }
  for (std::int32_t y = 1; y < FHeight; ++y) {
    const IntColor *row = fRows[y];
    const IntColor *up = fRows[y - 1];
    for (std::int32_t x = 0; x < FWidth; ++x) s += sq(row[x], up[x]);
  }
  return double(s) * 0.5 / FWidth / FHeight;
}

void TBitmap32::_AddRandomNoise(double badpointprobability) {
  for (std::int32_t y = 0; y < FHeight; ++y) {
    PRow row = fRows[y];
    for (std::int32_t x = 0; x < FWidth; ++x) {
      const double u = Random();
      if (badpointprobability > u) row[x] = RandomIntColor();
    }
  }
}

std::unique_ptr<TImageMap> TBitmap32::GetDifferencePicture(const TBitmap32 &minusbitmap) const {
  if (FWidth != minusbitmap.FWidth || FHeight != minusbitmap.FHeight) return nullptr;
  auto res = std::make_unique<TImageMap>();
  res->SetSize(FWidth, FHeight);
  for (std::int32_t y = 0; y < FHeight; ++y) {
    const IntColor *a = fRows[y];
    const IntColor *b = minusbitmap.fRows[y];
    TImageMapCell *out = res->FRows[y].data();
    for (std::int32_t x = 0; x < FWidth; ++x) {
      if (a[x] == CTranspIntCol || b[x] == CTranspIntCol) {
        out[x].tr = 255;
      } else {
        out[x].r = int(PixelByte(a[x], 0)) - int(PixelByte(b[x], 0));
        out[x].g = int(PixelByte(a[x], 1)) - int(PixelByte(b[x], 1));
        out[x].b = int(PixelByte(a[x], 2)) - int(PixelByte(b[x], 2));
      }
    }
  }
  return res;
}

std::vector<std::uint8_t> TBitmap32::GetAsJpeg() const {
  return EncodeJpeg(*this, KDefaultJpegQuality);
}
