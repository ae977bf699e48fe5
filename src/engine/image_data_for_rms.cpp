/*
 * Prepares a frame for comparison: PreparedSizes checks and derives the source and canvas sizes,
 * Create fills the record with its source picture, placement and comparing window, and
 * RedrawBitmap draws the placed picture lazily through DrawPlacedPicture. The size rules live in
 * one place, so PreparedCanvasSize can refuse exactly what Create would refuse, without the frame.
 * The placed picture is kept in _FRecountedBitmap and redrawn only while it is missing or
 * FParamsChanged is set. It can be handed out (StealRecountedBitmap) or lent and given back
 * (TLentBitmap).
 */
#include "image_data_for_rms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "kernel_mode.h"
#include "korvi_error.h"
#include "simple_funcs.h"
#include "work_pool.h"

namespace {

// Values of 1e18 or more, and NaN, print as "huge" instead of going through an out-of-range
// integer cast.
std::string SizeText(double w, double h) {
  auto text = [](double v) {
    return std::fabs(v) < 1e18 ? std::to_string(static_cast<std::int64_t>(v)) : std::string("huge");
  };
  return text(w) + " x " + text(h);
}

// A side of the canvas or of the cut-out, already rounded, checked before anything of
// that size is allocated.
void CheckPreparedSize(double w, double h) {
  // Written as a negation so that a NaN side is refused here as well.
  if (!(w >= 0 && h >= 0))
    throw EKorviError("Invalid size addition factor: the prepared frame would measure " +
                      SizeText(w, h) + " pixels");
  // Each side and the product are tested as reals, so huge sides cannot overflow an integer before
  // being refused.
  if (!(w <= KMaxBitmapSide && h <= KMaxBitmapSide && w * h <= double(KMaxCanvasPixels)))
    throw EKorviError("The prepared frame of " + SizeText(w, h) + " pixels is too large");
}

// Round((side x xyk) x ksizeadd): the integer product taken as a real, then enlarged.
double CanvasSide(std::int64_t side, std::int32_t xyk, double ksizeadd) {
  // Ties are broken by the current rounding mode, not away from zero; e.g. side 100, xyk 2,
  // ksizeadd 1.1 gives nearbyint(220.0) = 220.
  return std::nearbyint(static_cast<double>(side * xyk) * ksizeadd);
}

std::int32_t ClampToInt32(std::int64_t v) {
  // Far beyond any canvas: a drawing there shows nothing either way.
  constexpr std::int64_t lim = std::int64_t(1) << 30;
  // Keeps the int32 origin clear of overflow when later code adds the canvas or source size to it.
  return static_cast<std::int32_t>(std::clamp(v, -lim, lim));
}

// The sizes a frame of framew x frameh pixels is prepared at: the source picture (the
// frame, or the widened window) and the canvas. Refuses, in this order, what the
// preparation refuses before it allocates anything.
struct TPreparedSizes {
  double srcw, srch, canvasw, canvash;
};

// The checks run in the order the errors should be reported: ksize, addksize, window, then the
// sizes, and nothing is allocated before all of them pass.
TPreparedSizes PreparedSizes(std::int64_t framew, std::int64_t frameh, bool usecompwindow,
                             const TRect &win, std::int32_t ksize, double addksize) {
  if (ksize < 1)
    throw EKorviError("The size factor must be at least 1, not " + std::to_string(ksize));
  if (!std::isfinite(addksize)) throw EKorviError("Invalid size addition factor");
  TPreparedSizes s{};
  if (usecompwindow) {
    // Computed in 64 bits so that bounds near the int32 limits cannot overflow.
    const std::int64_t ww = std::int64_t(win.Right) - win.Left + 1;
    const std::int64_t wh = std::int64_t(win.Bottom) - win.Top + 1;
    if (ww < 1 || wh < 1)
      throw EKorviError(
          "The window is empty: its right or bottom bound lies before its left "
          "or top bound");
    if (!(addksize >= 1))
      throw EKorviError("With a window the size addition factor must be at least 1");
    // The cut-out is the window widened by addksize; e.g. a window 100 wide with addksize 1.2
    // gives a source 120 wide.
    s.srcw = std::nearbyint(static_cast<double>(ww) * addksize);
    s.srch = std::nearbyint(static_cast<double>(wh) * addksize);
    CheckPreparedSize(s.srcw, s.srch);
    // With a window the enlargement is already in the source, so the canvas is only that source
    // times ksize (factor 1.0).
    s.canvasw = CanvasSide(static_cast<std::int64_t>(s.srcw), ksize, 1.0);
    s.canvash = CanvasSide(static_cast<std::int64_t>(s.srch), ksize, 1.0);
  } else {
    s.srcw = static_cast<double>(framew);
    s.srch = static_cast<double>(frameh);
    // Without a window the canvas is the frame times ksize, enlarged by addksize; the source is
    // the frame unchanged.
    s.canvasw = CanvasSide(framew, ksize, addksize);
    s.canvash = CanvasSide(frameh, ksize, addksize);
  }
  CheckPreparedSize(s.canvasw, s.canvash);
  return s;
}

}  // namespace

bool PreparedCanvasSize(std::int64_t framewidth, std::int64_t frameheight, bool usecompwindow,
                        const TRect &compwindoworig, std::int32_t ksize, double addksize,
                        std::int32_t &width, std::int32_t &height) {
  // Negative declared sizes are refused here; only EKorviError is turned into false, so other
  // exceptions still reach the caller.
  if (framewidth < 0 || frameheight < 0) return false;
  try {
    const TPreparedSizes s =
        PreparedSizes(framewidth, frameheight, usecompwindow, compwindoworig, ksize, addksize);
    width = static_cast<std::int32_t>(s.canvasw);
    height = static_cast<std::int32_t>(s.canvash);
    return true;
  } catch (const EKorviError &) {
    return false;
  }
}

void TImageDataForRms::Init() {
  SourceBitmap.reset();
  _FRecountedBitmap.reset();
}

TImageDataForRms TImageDataForRms::CreateFromBitmap(const TBitmap32 &initbitmap, bool usecompwindow,
                                                    const TRect &compwindoworig, std::int32_t ksize,
                                                    double addksize, bool userotation,
                                                    const TRunMode &mode) {
  return Create(initbitmap, nullptr, usecompwindow, compwindoworig, ksize, addksize, userotation,
                mode);
}

TImageDataForRms TImageDataForRms::CreateFromBitmap(std::unique_ptr<TBitmap32> initbitmap,
                                                    bool usecompwindow, const TRect &compwindoworig,
                                                    std::int32_t ksize, double addksize,
                                                    bool userotation, const TRunMode &mode) {
  // Refused before Create so that a null frame is never dereferenced.
  if (!initbitmap) throw EKorviError("There is no frame to prepare");
  const TBitmap32 &frame = *initbitmap;
  return Create(frame, &initbitmap, usecompwindow, compwindoworig, ksize, addksize, userotation,
                mode);
}

TImageDataForRms TImageDataForRms::Create(const TBitmap32 &initbitmap,
                                          std::unique_ptr<TBitmap32> *owned, bool usecompwindow,
                                          const TRect &compwindoworig, std::int32_t ksize,
                                          double addksize, bool userotation, const TRunMode &mode) {
  const TPreparedSizes sizes = PreparedSizes(initbitmap.FWidth, initbitmap.FHeight, usecompwindow,
                                             compwindoworig, ksize, addksize);
  const double srcw = sizes.srcw, srch = sizes.srch;
  const std::int32_t cw = static_cast<std::int32_t>(sizes.canvasw);
  const std::int32_t ch = static_cast<std::int32_t>(sizes.canvash);

  TImageDataForRms res;
  res.Mode = mode;
  TCoordRecountRec &c = res.CoordRecountData;
  c.XYK = ksize;
  c.UseRotation = userotation;

  // aw and ah stay 0 without a window.
  std::int64_t aw = 0, ah = 0;
  const TRect &win = compwindoworig;
  const std::int64_t ww = std::int64_t(win.Right) - win.Left + 1;
  const std::int64_t wh = std::int64_t(win.Bottom) - win.Top + 1;

  if (userotation) {
    // The rotation centre is the middle of the source picture, in source pixels.
    c.RotX = (srcw - 1) / 2;
    c.RotY = (srch - 1) / 2;
    // One unit moves the canvas point farthest from the centre by about 0.2 pixels.
    const double halfw = (cw - 1) / 2.0, halfh = (ch - 1) / 2.0;
    if (halfw == 0.0 || halfh == 0.0) RaiseZeroDivide();
    // The smaller of the two steps is taken; e.g. a 220 x 110 canvas gives halfw 109.5 and halfh
    // 54.5, so one unit is 0.2 / 109.5 radians.
    c.RotAngMult = std::min(0.2 / halfw, 0.2 / halfh);
    c.RotAngInt = 0;
  }

  res.SourceBitmap = std::make_unique<TBitmap32>();
  if (usecompwindow) {
    // The widened window, cut out at scale 1; the window itself starts at (aw, ah) and
    // whatever lies outside the frame stays 0 (black data).
    aw = Round(static_cast<double>(ww) * (addksize - 1) * 0.5);
    ah = Round(static_cast<double>(wh) * (addksize - 1) * 0.5);
    res.SourceBitmap->SetSize(static_cast<std::int32_t>(srcw), static_cast<std::int32_t>(srch));
    // The widened window may start left of or above the frame; ClampToInt32 keeps such offsets
    // representable.
    res.SourceBitmap->StretchDraw_Maximize(
        initbitmap, ClampToInt32(win.Left - aw), ClampToInt32(win.Top - ah),
        static_cast<std::int32_t>(ww + 2 * aw), static_cast<std::int32_t>(wh + 2 * ah), 0, 0, 1);
    res.KSizeAdd = 1;
    c.AddX = 0;
    c.AddY = 0;
    // The same margin scaled by ksize: width 100, addksize 1.2 and ksize 2 give mx 20 on a 240
    // canvas, so the window covers 20 to 219, i.e. the window at scale 2.
    const std::int64_t mx = Round((addksize - 1) * static_cast<double>(ww) * ksize * 0.5);
    const std::int64_t my = Round((addksize - 1) * static_cast<double>(wh) * ksize * 0.5);
    res.ComparingWindow =
        Rect(static_cast<std::int32_t>(mx), static_cast<std::int32_t>(my),
             static_cast<std::int32_t>(cw - mx - 1), static_cast<std::int32_t>(ch - my - 1));
  } else {
    const std::int64_t fw = initbitmap.FWidth, fh = initbitmap.FHeight;
    // A frame given away is the copy the record would make.
    if (owned)
      res.SourceBitmap = std::move(*owned);
    else
      res.SourceBitmap->AssignOther(initbitmap);
    res.KSizeAdd = addksize;
    // The scaled frame centred on the widened canvas; a half pixel is kept.
    c.AddX = static_cast<double>(cw - fw * ksize) / 2;
    c.AddY = static_cast<double>(ch - fh * ksize) / 2;
    res.ComparingWindow = Rect(0, 0, cw - 1, ch - 1);
  }
  // The searched shift starts at zero; the search changes it later.
  c.AddXInt = 0;
  c.AddYInt = 0;
  res._FRecountedBitmap.reset();
  res.FParamsChanged = false;
  return res;
}

// Recomputed from the source picture and KSizeAdd, so it follows those fields if they change after
// Create.
std::int32_t TImageDataForRms::GetRecountedBitmapWidth() const {
  if (!SourceBitmap) throw EKorviError("The frame has not been prepared");
  // Only this side is checked here; the other is passed as 0, so the product limit is not tested
  // on this path.
  const double w = CanvasSide(SourceBitmap->FWidth, CoordRecountData.XYK, KSizeAdd);
  CheckPreparedSize(w, 0);
  return static_cast<std::int32_t>(w);
}

std::int32_t TImageDataForRms::GetRecountedBitmapHeight() const {
  if (!SourceBitmap) throw EKorviError("The frame has not been prepared");
  const double h = CanvasSide(SourceBitmap->FHeight, CoordRecountData.XYK, KSizeAdd);
  CheckPreparedSize(0, h);
  return static_cast<std::int32_t>(h);
}

void TImageDataForRms::RedrawBitmap() {
  if (!SourceBitmap) throw EKorviError("The frame has not been prepared");
  // An existing canvas is reused as it is; its size is set only when it is first made.
  if (!_FRecountedBitmap) {
    auto canvas = std::make_unique<TBitmap32>();
    canvas->SetSize(GetRecountedBitmapWidth(), GetRecountedBitmapHeight());
    _FRecountedBitmap = std::move(canvas);
  }
  DrawPlacedPicture(*SourceBitmap, CoordRecountData, *_FRecountedBitmap, Mode);
  FParamsChanged = false;
}

void PlacedOrigin(const TCoordRecountRec &c, std::int32_t &dx, std::int32_t &dy) {
  dx = ClampToInt32(Round(c.AddX + c.AddXInt));
  dy = ClampToInt32(Round(c.AddY + c.AddYInt));
}

namespace {

// Fills the canvas with "no data" and draws the source on it.
void DrawPlacedPicturePlain(const TBitmap32 &src, const TCoordRecountRec &c, TBitmap32 &canvas,
                            const TRunMode &mode) {
  std::int32_t dx, dy;
  PlacedOrigin(c, dx, dy);
  // Every pixel the drawing leaves untouched keeps the "no data" value.
  canvas.FillAll(CTranspIntCol);
  if (c.UseRotation)
    canvas.RotatedDraw_Maximize(src, 0, 0, src.FWidth, src.FHeight, c.RotX, c.RotY,
                                c.RotAngInt * c.RotAngMult, dx, dy, c.XYK, mode);
  else
    canvas.StretchDraw_Maximize(src, 0, 0, src.FWidth, src.FHeight, dx, dy, c.XYK);
}

// Unmagnified and unturned, every canvas pixel is written once: the source's pixel
// where it lies, "no data" elsewhere; the same pixels as filling and then drawing.
void DrawPlacedPictureFast(const TBitmap32 &src, const TCoordRecountRec &c, TBitmap32 &canvas,
                           const TRunMode &mode) {
  // Magnified, turned, or drawn onto its own source, the frame takes the plain path.
  if (c.UseRotation || c.XYK != 1 || &src == &canvas) {
    DrawPlacedPicturePlain(src, c, canvas, mode);
    return;
  }
  std::int32_t dx, dy;
  PlacedOrigin(c, dx, dy);
  const std::int64_t sw = src.FWidth, sh = src.FHeight, cw = canvas.FWidth;
  // Columns [bx, ex) of the canvas receive source pixels; e.g. dx = -3, source 10 wide and canvas
  // 20 wide give bx 0 and ex 7.
  const std::int64_t bx = std::clamp<std::int64_t>(dx, 0, cw);
  const std::int64_t ex = std::clamp<std::int64_t>(std::int64_t(dx) + sw, 0, cw);
  const TSpread spread = TSpread::Rows(mode, cw);
  // Each band writes only its own rows, so bands can run at the same time.
  TWorkPool::Shared().For(0, std::int64_t(canvas.FHeight) - 1, spread, [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
      IntColor *row = canvas.fRows[y];
      const std::int64_t sy = y - dy;
      // Rows outside the source, and placements entirely left or right of the canvas (bx >= ex),
      // become all "no data".
      if (sy < 0 || sy >= sh || bx >= ex) {
        std::fill(row, row + cw, CTranspIntCol);
        continue;
      }
      std::fill(row, row + bx, CTranspIntCol);
      // The source column is canvas column minus dx: with dx = -3, source columns 3 to 9 land in
      // canvas columns 0 to 6.
      std::copy(src.fRows[sy] + (bx - dx), src.fRows[sy] + (ex - dx), row + bx);
      std::fill(row + ex, row + cw, CTranspIntCol);
    }
  });
}

}  // namespace

void DrawPlacedPicture(const TBitmap32 &src, const TCoordRecountRec &c, TBitmap32 &canvas,
                       const TRunMode &mode) {
  // PlainKernels forces the fill-and-draw path even where the fast path would apply.
  if (mode.PlainKernels)
    DrawPlacedPicturePlain(src, c, canvas, mode);
  else
    DrawPlacedPictureFast(src, c, canvas, mode);
}

void TImageDataForRms::UpdateRecountedBitmap() {
  // A stolen or deleted picture is drawn again on a new canvas, since RedrawBitmap makes one when
  // none is held.
  if (!_FRecountedBitmap || FParamsChanged) RedrawBitmap();
}

TBitmap32 &TImageDataForRms::RecountedBitmap() {
  UpdateRecountedBitmap();
  return *_FRecountedBitmap;
}

// The record holds no placed picture afterwards, so the next request makes a new canvas and draws.
TWindowedBitmap32 TImageDataForRms::StealRecountedBitmap() {
  UpdateRecountedBitmap();
  TWindowedBitmap32 res;
  res.bitmap = std::move(_FRecountedBitmap);
  res.comparerect = ComparingWindow;
  return res;
}

void TImageDataForRms::DeleteRecountedBitmap() { _FRecountedBitmap.reset(); }

// The picture is drawn for the current placement before being taken, and that placement is
// remembered for the destructor.
TImageDataForRms::TLentBitmap::TLentBitmap(TImageDataForRms &rec, const TRect &comparerect)
    : FRec(rec) {
  rec.UpdateRecountedBitmap();
  FPlacement = rec.CoordRecountData;
  FPicture.bitmap = std::move(rec._FRecountedBitmap);
  FPicture.comparerect = comparerect;
}

TImageDataForRms::TLentBitmap::~TLentBitmap() {
  FRec._FRecountedBitmap = std::move(FPicture.bitmap);
  // The picture is given back either way; if the placement moved while it was lent, the record is
  // marked so the next request redraws it.
  if (!(FRec.CoordRecountData == FPlacement)) FRec.ParamsHaveChanged();
}

void TImageDataForRms::Finalize() {
  SourceBitmap.reset();
  _FRecountedBitmap.reset();
}

void TImageDataForRms::SafeFree() {
  SourceBitmap.reset();
  _FRecountedBitmap.reset();
}
