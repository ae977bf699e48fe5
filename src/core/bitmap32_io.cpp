// TBitmap32's files and clipboard: loading and saving BMP pictures, and the copy of the
// picture to the system clipboard.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <utility>

#include "bitmap32.h"
#include "bmp_file.h"
#include "korvi_error.h"
#include "my_streams.h"

void TBitmap32::LoadImageFromFile(const std::string &filename) {
  // Decode into a picture of its own first, so a file that fails halfway leaves this
  // bitmap exactly as it was.
  std::unique_ptr<TBitmap32> picture;
  try {
    TMyFileStream stream(filename, TFileMode::fmOpenRead);  // regular files only
    picture = ReadBmpPicture(stream);
  } catch (const EKorviError &e) {
    // One damaged picture among the hundreds of a folder must say which it is.
    throw EKorviError(MessageNamingFile(e.what(), "BMP file", filename));
  }
  // The decoded pixels become this bitmap's: a copy would hold the picture twice.
  const bool resized = picture->FWidth != FWidth || picture->FHeight != FHeight;
  FPixels = std::move(picture->FPixels);
  FWidth = picture->FWidth;
  FHeight = picture->FHeight;
  UpdateRows();
  // As a resize does: a picture of the same size keeps the drawing bounds.
  if (resized) SetBoundsFromSize();
}

void TBitmap32::SaveToBmpFile(const std::string &filename) const {
  CheckBmpPictureSize(*this);  // before the file is created or emptied
  SaveFileReplacing(filename, [this](TStream &stream) { WriteBmpPicture(stream, *this); });
}

void TBitmap32::CopyToClipboard() const {
  // The clipboard belongs to the GUI application object; without one there is none.
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    throw EKorviError("The clipboard is not available");
  // Byte 3 carries no colour here, so the clipboard picture is opaque.
  QImage image(FWidth, FHeight, QImage::Format_RGB32);
  if (FWidth > 0 && FHeight > 0 && image.isNull())
    throw EKorviError("Not enough memory to copy the picture to the clipboard");
  for (std::int32_t y = 0; y < FHeight; ++y) {
    QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
    const PRow s = fRows[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < FWidth; ++x) line[x] = s[x] | 0xFF000000u;
  }
  QGuiApplication::clipboard()->setImage(image);
}
