#pragma once
// A picture control: it keeps its own 32-bit picture and a canvas state (pen, brush)
// that lasts from one drawing to the next, paints the picture 1:1 at its top-left
// corner, and reports the mouse in picture coordinates. Outlines and rubber bands are
// drawn by our own pixel code so that the pixels are exact.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "bitmap32.h"
#include "my_rect.h"
#include "pixel.h"

struct TCanvasPen {
  TPenStyle Style = TPenStyle::psSolid;
  IntColor Color = 0x00000000u;  // a pixel value (byte 0 blue)
};

struct TCanvasBrush {
  bool Clear = false;
  IntColor Color = 0x00FFFFFFu;
};

// The window-outline style: a dotted pen of the platform colour $00326432 (red 50,
// green 100, blue 50) and a clear brush.
TCanvasPen WindowOutlinePen();
inline TCanvasBrush ClearBrush() { return TCanvasBrush{true, 0}; }

// The canvas rectangle: the brush fills and the pen outlines the area from (Left, Top)
// up to but not including (Right, Bottom), so the outline runs along column Left,
// column Right - 1, row Top and row Bottom - 1. Reversed corners are swapped first;
// everything outside the picture is clipped. A dotted pen sets the pixels whose x + y
// is even.
void DrawCanvasRectangle(TBitmap32 &picture, const TRect &rect, const TCanvasPen &pen,
                         const TCanvasBrush &brush);

class TPictureView : public QWidget {
  Q_OBJECT

 public:
  // Starts at 105 x 105 with no picture.
  explicit TPictureView(QWidget *parent = nullptr);

  // The canvas state; it stays until the next drawing changes it.
  TCanvasPen Pen;
  TCanvasBrush Brush;

  bool HasPicture() const { return FPicture != nullptr; }
  // The shown picture; a view that has never drawn gets one of its own size here.
  const TBitmap32 &Picture();

  // The resize step: nothing when the size is already this, otherwise the view and
  // its picture take the new size (the shared top-left area is kept).
  void SetImageSize(std::int32_t newwidth, std::int32_t newheight);
  // Copies bytes 0, 1 and 2 of every pixel of picture to (0, 0); byte 3 plays no part,
  // so a pixel without data shows white.
  void DrawPicture(const TBitmap32 &picture);
  // A rectangle on the canvas with the current pen and brush.
  void Rectangle(const TRect &rect);

  // The shortest time between two repaints: about sixty a second, unless the window
  // sets a longer one (while a run draws every frame, painting at sixty a second costs
  // the run about a twentieth of its time).
  static constexpr int KDefaultRepaintIntervalMs = 16;
  void SetRepaintInterval(int milliseconds) { FRepaintIntervalMs = milliseconds; }

 signals:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseMove(Qt::KeyboardModifiers modifiers, int x, int y);
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  TBitmap32 &EnsurePicture();
  // Asks for a repaint, at most once per repaint interval: a run draws every frame,
  // many more than a screen shows.
  void RequestRepaint();

  std::unique_ptr<TBitmap32> FPicture;
  QElapsedTimer FSinceRepaint;
  QTimer FRepaintTimer;
  int FRepaintIntervalMs = KDefaultRepaintIntervalMs;
};

// A new bitmap of the view's own width and height with the view's picture drawn at
// (0, 0); pixels the picture does not cover stay as a newly sized bitmap has them.
std::unique_ptr<TBitmap32> GetBitmap32FromImage(TPictureView &image);
