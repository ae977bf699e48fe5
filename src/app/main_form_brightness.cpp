// The brightness bars, the mappings they set for the pre-processing and result views,
// their Copy, Paste and Reset buttons, and the copy and save of the shown picture.

#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "jpeg_encoder.h"
#include "main_form.h"
#include "number_text.h"
#include "picture_view.h"
#include "text_helpers.h"

namespace {

// The brightness bars feed ReadMapping, which turns the positions of a coarse, a fine and a gain
// bar into the offset and gain kept in FPreProcWindColRecount or FResWindColRecount. A
// pre-processing bar then redraws the current frame when Allowed permits, and a result bar reshows
// the result data. Reset and Paste move the bars with their signals blocked, so each click runs
// one recount and one redraw. Copy and save take the picture of the active tab.
constexpr int KSavedJpegQuality = 95;

// The blocker keeps setValue from firing the bar's scroll handler. The clamp pulls pasted numbers
// outside the bar's range back to its nearest end.
void SetBarQuietly(QScrollBar *bar, int position) {
  const QSignalBlocker blocker(bar);
  bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
}

// The offset is a = -256·b/bmax, minus a fine share of 256·f/(fmax·bmax), so a full fine bar adds
// one coarse step. The offset is then scaled by the gain exp(16·z/zmax). Example: b=128, bmax=256,
// f=0, z=0 gives ValK=1 and ValAdd=-128. A maximum of zero on any bar divides by zero.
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

// Any index past the pre-processing page, including the report tab, gives the result view.
TPictureView &TMainForm::ActiveView() {
  switch (ImagePageControl->currentIndex()) {
    case KSourcePicturePage: return *SourceImage;
    case KPreProcPicturePage: return *PreProcImage;
    default: return *ResultImage;
  }
}

void TMainForm::PreProcWindBegScrollScroll() {
  UpdatePreProcWindColRecount();
  RedrawCurFrameWhenIdle();
}
void TMainForm::PreProcWindBegFineScrollScroll() { PreProcWindBegScrollScroll(); }
void TMainForm::PreProcWindZoomScrollScroll() { PreProcWindBegScrollScroll(); }

void TMainForm::ResWindBegScrollScroll() {
  UpdateResWindColRecount();
  ShowResData();
}
void TMainForm::ResWindBegFineScrollScroll() { ResWindBegScrollScroll(); }
void TMainForm::ResWindZoomScrollScroll() { ResWindBegScrollScroll(); }

void TMainForm::ResetPreProcScrollsButonClick() {
  FPreProcWindColRecount.ValsRecount.InitAsClear();
  for (QScrollBar *bar : {PreProcWindBegScroll, PreProcWindBegFineScroll, PreProcWindZoomScroll})
    SetBarQuietly(bar, 0);
  RedrawCurFrameWhenIdle();
}

// This is the result view's reset, mirroring ResetPreProcScrollsButonClick.
void TMainForm::SpeedButton3Click() {
  FResWindColRecount.ValsRecount.InitAsClear();
  for (QScrollBar *bar : {ResWindBegScroll, ResWindBegFineScroll, ResWindZoomScroll})
    SetBarQuietly(bar, 0);
  ShowResData();
}

// Copies the coarse and gain positions as two lines, the form PasteButtonClick reads back; the
// fine bar is not included.
void TMainForm::SpeedButton1Click() {
  Dialogs().SetClipboardText(QString("%1\r\n%2\r\n")
                                 .arg(PreProcWindBegScroll->value())
                                 .arg(PreProcWindZoomScroll->value()));
}

// Does nothing unless the clipboard holds exactly two integer lines. The fine bar keeps its
// position, and the mapping is recomputed from all three bars.
void TMainForm::PasteButtonClick() {
  const std::vector<std::string> lines = ClipboardLines();
  if (lines.size() != 2) return;
  const std::string &first = lines[0], &second = lines[1];
  if (!StringCanBeIntDigit(first) || !StringCanBeIntDigit(second)) return;
  const std::int32_t coarse = StrToInt(first);
  const std::int32_t gain = StrToInt(second);
  SetBarQuietly(PreProcWindBegScroll, coarse);
  SetBarQuietly(PreProcWindZoomScroll, gain);
  UpdatePreProcWindColRecount();
  RedrawCurFrameWhenIdle();
}

void TMainForm::Button6Click() {
  Dialogs().CopyPictureToClipboard(*GetBitmap32FromImage(ActiveView()));
}

void TMainForm::Button29Click() {
  const std::optional<std::string> name = ChooseSaveName(this, SaveDialog1, "jpg");
  if (!name) return;
  SaveJpegFile(*GetBitmap32FromImage(ActiveView()), *name, KSavedJpegQuality);
}

void TMainForm::Button2Click() {
  // The covered copy button knows only the three picture tabs.
  if (ImagePageControl->currentIndex() > KResultPicturePage) return;
  Dialogs().CopyPictureToClipboard(*GetBitmap32FromImage(ActiveView()));
}

void TMainForm::Button9Click() {}
void TMainForm::Button12Click() {}

void TMainForm::UpdatePreProcWindColRecount() {
  ReadMapping(*PreProcWindBegScroll, *PreProcWindBegFineScroll, *PreProcWindZoomScroll,
              FPreProcWindColRecount.ValsRecount);
}

void TMainForm::UpdateResWindColRecount() {
  ReadMapping(*ResWindBegScroll, *ResWindBegFineScroll, *ResWindZoomScroll,
              FResWindColRecount.ValsRecount);
}
