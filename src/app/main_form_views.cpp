// The three picture views: what the engine and the commands show on them, and the
// brightness mappings of the pre-processing and result views.

#include <QScrollBar>
#include <algorithm>
#include <array>
#include <cmath>

#include "dialogs.h"
#include "labeled_edit.h"
#include "main_form.h"
#include "number_text.h"
#include "picture_view.h"
#include "simple_funcs.h"
#include "sum_images_data.h"
#include "windowed_bitmap32.h"

namespace {

// The corners are inclusive pixel indices: a 640 by 480 picture gives (0, 0, 639, 479).
TRect WholePicture(const TBitmap32 &bitmap) {
  return Rect(0, 0, bitmap.Width() - 1, bitmap.Height() - 1);
}

void OutlineWindow(TPictureView &view, const TRect &window) {
  view.Pen = WindowOutlinePen();
  view.Brush = ClearBrush();
  view.Rectangle(window);
}

// The mapping as it acts on one channel of a picture shown once: a value c accumulated
// once averages to exactly c, so one table of 256 entries gives every pixel.
std::array<IntColor, 256> ChannelTable(const TStandardValuesRecountRecExt &mapping) {
  std::array<IntColor, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = mapping.RecountToByte(static_cast<double>(c) / 1.0);
  return table;
}

// The coarse bar sets an offset from 0 down to -256 and the fine bar lowers it by up to 256 /
// bmax. The gain is exp(16 * z / zmax), from 1 up to e^16, and it scales the offset too. Example:
// b = 50 of 100, f = 5 of 10, z = 0 gives a = -128, fine = 1.28, so ValAdd = -129.28 and ValK = 1.
void ReadMapping(const QScrollBar &coarse, const QScrollBar &fine, const QScrollBar &gain,
                 TStandardValuesRecountRecExt &mapping) {
  const double b = coarse.value(), bmax = coarse.maximum();
  const double f = fine.value(), fmax = fine.maximum();
  const double z = gain.value(), zmax = gain.maximum();
  const double a = (b / bmax) * (-256.0);
  const double fineoffset = (f / fmax / bmax) * 256.0;
  mapping.ValAdd = a - fineoffset;
  mapping.ValK = std::exp((z / zmax) * 16.0);
  mapping.ValAdd = mapping.ValAdd * mapping.ValK;
}

}  // namespace

void TMainForm::SetImageSize(TPictureView &image, std::int32_t newwidth, std::int32_t newheight) {
  image.SetImageSize(newwidth, newheight);
}

bool TMainForm::ShowBitmap(const TBitmap32 *bitmap) {
  if (!bitmap) return false;
  return ShowWindowedBitmap(*bitmap, WholePicture(*bitmap));
}

// The view is resized only when the size differs; then the picture is drawn and the window is
// outlined over it.
bool TMainForm::ShowWindowedBitmap(const TBitmap32 &bitmap, const TRect &comparerect) {
  if (SourceImage->width() != bitmap.Width() || SourceImage->height() != bitmap.Height())
    SetImageSize(*SourceImage, bitmap.Width(), bitmap.Height());
  SourceImage->DrawPicture(bitmap);
  OutlineWindow(*SourceImage, comparerect);
  return true;
}

// A clear mapping draws the bitmap as it is. Otherwise each of the three low bytes of a pixel goes
// through the channel table, and pixels equal to CTranspIntCol pass unchanged.
void TMainForm::ShowPreProcBitmap(const TBitmap32 &bitmap) {
  if (PreProcImage->width() != bitmap.Width() || PreProcImage->height() != bitmap.Height())
    SetImageSize(*PreProcImage, bitmap.Width(), bitmap.Height());
  const TStandardValuesRecountRecExt &mapping = FPreProcWindColRecount.ValsRecount;
  if (mapping.IsClear()) {
    PreProcImage->DrawPicture(bitmap);
    return;
  }
  const std::array<IntColor, 256> table = ChannelTable(mapping);
  TBitmap32 mapped;
  mapped.SetSize(bitmap.Width(), bitmap.Height());
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    const IntColor *src = bitmap.fRows[y];
    IntColor *dst = mapped.fRows[y];
    for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
      const IntColor p = src[x];
      dst[x] = p == CTranspIntCol
                   ? p
                   : table[p & 0xFF] | table[(p >> 8) & 0xFF] << 8 | table[(p >> 16) & 0xFF] << 16;
    }
  }
  PreProcImage->DrawPicture(mapped);
}

// The outline follows the picture so that it is drawn on top of it.
void TMainForm::ShowPreProcWindBitmap(const TWindowedBitmap32 &bitmap) {
  ShowPreProcBitmap(*bitmap.bitmap);
  OutlineWindow(*PreProcImage, bitmap.comparerect);
}

void TMainForm::ShowResultingBitmap(const TWindowedBitmap32 &bitmap) {
  if (ResultImage->width() != bitmap.bitmap->Width() ||
      ResultImage->height() != bitmap.bitmap->Height())
    SetImageSize(*ResultImage, bitmap.bitmap->Width(), bitmap.bitmap->Height());
  ResultImage->DrawPicture(*bitmap.bitmap);
  OutlineWindow(*ResultImage, bitmap.comparerect);
}

void TMainForm::ShowNotice(const std::string &text) {
  Dialogs().ShowMessage(this, QString::fromStdString(text));
}

// The quality shown is per image: FSumQF divided by the image count, with the count passed through
// Safe.
void TMainForm::ShowResData() {
  ShowResultingBitmap(
      FResSumImagesData.GetAverageBitmapWithColRecount(FResWindColRecount.ValsRecount));
  ResqfEdit->setText(QString::fromStdString(FormatReal(
      FResSumImagesData.FSumQF / Safe(static_cast<double>(FResSumImagesData.FImagesCount)))));
  ResSmCoefEdit->setText(QString::fromStdString(FormatReal(FResSumImagesData.FSumSmoothCoef)));
}

// The pre-processing view's three bars feed the mapping ShowPreProcBitmap applies.
void TMainForm::UpdatePreProcWindColRecount() {
  ReadMapping(*PreProcWindBegScroll, *PreProcWindBegFineScroll, *PreProcWindZoomScroll,
              FPreProcWindColRecount.ValsRecount);
}

// The result view's three bars feed the mapping ShowResData applies to the averaged picture.
void TMainForm::UpdateResWindColRecount() {
  ReadMapping(*ResWindBegScroll, *ResWindBegFineScroll, *ResWindZoomScroll,
              FResWindColRecount.ValsRecount);
}
