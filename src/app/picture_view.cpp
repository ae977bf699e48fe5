/*
 * Keeps a 32-bit picture buffer behind a fixed-size widget, draws into it by copying other
 * pictures or drawing rectangles, and shows it in paintEvent straight from its own memory. Every
 * drawing path goes through EnsurePicture, which creates the buffer lazily at the widget's current
 * size. Repaints are throttled: RequestRepaint updates at once when the interval has passed since
 * the last paint, and otherwise arms a single-shot timer for the rest of it. Mouse presses, moves
 * and releases are passed on as signals carrying widget coordinates.
 */
#include "picture_view.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "colors.h"
#include "work_pool.h"

TCanvasPen WindowOutlinePen() { return TCanvasPen{TPenStyle::psDot, TColorToInt(0x00326432)}; }

// The fill and the outline both leave out the right and bottom edges. For example, {Left 2, Top 2,
// Right 5, Bottom 4} covers x 2 to 4 and y 2 to 3.
void DrawCanvasRectangle(TBitmap32 &picture, const TRect &rect, const TCanvasPen &pen,
                         const TCanvasBrush &brush) {
  // 64-bit bounds: corners typed or picked by the user may be anywhere.
  std::int64_t left = std::min(rect.Left, rect.Right), right = std::max(rect.Left, rect.Right);
  std::int64_t top = std::min(rect.Top, rect.Bottom), bottom = std::max(rect.Top, rect.Bottom);
  const std::int64_t lastx = right - 1, lasty = bottom - 1;  // right and bottom left out
  // A rectangle with no width or height, such as Left == Right, draws nothing, not even an
  // outline.
  if (lastx < left || lasty < top) return;
  const std::int64_t w = picture.Width(), h = picture.Height();
  auto put = [&](std::int64_t x, std::int64_t y, IntColor col) {
    if (x >= 0 && x < w && y >= 0 && y < h) picture.fRows[y][x] = col;
  };
  if (!brush.Clear) {
    // The fill is clipped to the picture once, so the inner loop writes without a check per pixel.
    const std::int64_t x0 = std::max<std::int64_t>(left, 0), x1 = std::min(lastx, w - 1);
    for (std::int64_t y = std::max<std::int64_t>(top, 0); y <= std::min(lasty, h - 1); ++y)
      for (std::int64_t x = x0; x <= x1; ++x) picture.fRows[y][x] = brush.Color;
  }
  if (pen.Style == TPenStyle::psClear) return;
  const bool dotted = pen.Style == TPenStyle::psDot;
  auto plot = [&](std::int64_t x, std::int64_t y) {
    // Dots fall where x + y is even, so the pattern is tied to picture coordinates rather than to
    // the rectangle's corner.
    if (!dotted || ((x + y) & 1) == 0) put(x, y, pen.Color);
  };
  // The range stops one pixel past each side because put drops those points anyway; the limit
  // keeps the loops short when a corner lies far outside the picture.
  const std::int64_t xa = std::max<std::int64_t>(left, -1), xb = std::min(lastx, w);
  for (std::int64_t x = xa; x <= xb; ++x) {
    plot(x, top);
    plot(x, lasty);
  }
  const std::int64_t ya = std::max<std::int64_t>(top, -1), yb = std::min(lasty, h);
  for (std::int64_t y = ya; y <= yb; ++y) {
    plot(left, y);
    plot(lastx, y);
  }
}

TPictureView::TPictureView(QWidget *parent) : QWidget(parent) {
  // The first buffer is 105 by 105 unless SetImageSize runs before anything else draws.
  setFixedSize(105, 105);
  setAttribute(Qt::WA_OpaquePaintEvent);
  FRepaintTimer.setSingleShot(true);
  connect(&FRepaintTimer, &QTimer::timeout, this, [this] { update(); });
}

void TPictureView::RequestRepaint() {
  // For example, with a 40 ms interval and the last paint 15 ms ago, the timer is started for 25
  // ms. Further requests while it runs add nothing.
  if (!FSinceRepaint.isValid() || FSinceRepaint.elapsed() >= FRepaintIntervalMs) {
    update();
  } else if (!FRepaintTimer.isActive()) {
    FRepaintTimer.start(FRepaintIntervalMs - int(FSinceRepaint.elapsed()));
  }
}

TBitmap32 &TPictureView::EnsurePicture() {
  if (!FPicture) {
    FPicture = std::make_unique<TBitmap32>();
    FPicture->SetSize(width(), height());
  }
  return *FPicture;
}

const TBitmap32 &TPictureView::Picture() { return EnsurePicture(); }

void TPictureView::SetImageSize(std::int32_t newwidth, std::int32_t newheight) {
  // It returns early only when the buffer already exists, so a first call with the current size
  // still creates it.
  if (width() == newwidth && height() == newheight && FPicture) return;
  EnsurePicture().SetSize(newwidth, newheight);
  setFixedSize(newwidth, newheight);
  RequestRepaint();
}

void TPictureView::DrawPicture(const TBitmap32 &picture) {
  TBitmap32 &own = EnsurePicture();
  const std::int32_t w = std::min(own.Width(), picture.Width());
  const std::int32_t h = std::min(own.Height(), picture.Height());
  // When there is nothing to copy, a repaint is still requested.
  if (w <= 0) return RequestRepaint();
  // A run draws every frame here from its own thread; in bands over the pool the copy
  // no longer holds up the next frame's search.
  TWorkPool::Shared().For(0, h - 1, TSpread::Rows(TRunMode::Current(), w), [&](const TBand &band) {
    for (std::int64_t y = band.First; y <= band.Last; ++y) {
      const IntColor *src = picture.fRows[y];
      IntColor *dst = own.fRows[y];
      // The mask clears the top byte, which the RGB32 display ignores.
      for (std::int32_t x = 0; x < w; ++x) dst[x] = src[x] & 0x00FFFFFFu;
    }
  });
  RequestRepaint();
}

void TPictureView::Rectangle(const TRect &rect) {
  DrawCanvasRectangle(EnsurePicture(), rect, Pen, Brush);
  RequestRepaint();
}

void TPictureView::paintEvent(QPaintEvent *event) {
  // RequestRepaint measures its interval from the start of this paint.
  FSinceRepaint.start();
  QPainter painter(this);
  // The widget is marked opaque, so Qt paints no background; this path has to fill the area
  // itself.
  if (!FPicture || FPicture->Width() == 0 || FPicture->Height() == 0) {
    painter.fillRect(event->rect(), palette().window());
    return;
  }
  // The picture's own buffer, shown without a copy; byte 3 is ignored by this format.
  const QImage image(reinterpret_cast<const uchar *>(FPicture->fRows[0]), FPicture->Width(),
                     FPicture->Height(), qsizetype(FPicture->Width()) * 4, QImage::Format_RGB32);
  painter.drawImage(event->rect().topLeft(), image, event->rect());
}

void TPictureView::mousePressEvent(QMouseEvent *event) {
  const QPoint p = event->position().toPoint();
  emit MouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

void TPictureView::mouseMoveEvent(QMouseEvent *event) {
  const QPoint p = event->position().toPoint();
  emit MouseMove(event->modifiers(), p.x(), p.y());
}

void TPictureView::mouseReleaseEvent(QMouseEvent *event) {
  const QPoint p = event->position().toPoint();
  emit MouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

std::unique_ptr<TBitmap32> GetBitmap32FromImage(TPictureView &image) {
  auto result = std::make_unique<TBitmap32>();
  result->SetSize(image.width(), image.height());
  // HasPicture is checked first so that Picture() does not create a buffer. Without one, the
  // result stays as SetSize left it.
  if (image.HasPicture()) result->Draw(0, 0, image.Picture());
  return result;
}
