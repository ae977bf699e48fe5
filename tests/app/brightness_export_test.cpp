// The brightness buttons (Copy, Paste, Reset) and the copy of the shown picture.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <cmath>

#include "app_test_support.h"
#include "main_form.h"
#include "origin_grid.h"
#include "picture_view.h"

namespace {

// Writes the system clipboard directly. The fake dialogs only keep a clipboard of their own when
// OwnClipboard is set.
void SetClipboardText(const QString &text) { QGuiApplication::clipboard()->setText(text); }

// Only the pre-processing coarse and gain bars, 120 and 35, are expected, each ended by CR LF. The
// fine bar's 7 and the result bar's 400 are left out.
TEST(BrightnessButtons, CopyWritesTheCoarseAndGainBarsFromEitherView) {
  TWindowFixture w;
  w.Find<QScrollBar>("PreProcWindBegScroll")->setValue(120);
  w.Find<QScrollBar>("PreProcWindBegFineScroll")->setValue(7);
  w.Find<QScrollBar>("PreProcWindZoomScroll")->setValue(35);
  w.Find<QScrollBar>("ResWindBegScroll")->setValue(400);
  for (const char *button : {"SpeedButton1", "SpeedButton2"}) {
    // Resetting the clipboard on each pass shows that the second button writes it as well.
    SetClipboardText("old");
    w.Click(button);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "120\r\n35\r\n") << button;
  }
}

TEST(BrightnessButtons, PasteSetsThePreProcessingBars) {
  struct TCase {
    QString Text;
    int Coarse, Gain;  // -1: nothing changes
    bool Error;
  };
  // CR LF, LF and CR line ends all parse. Three lines, a non-number, one line or empty text change
  // nothing. 999 and -5 are expected to be clamped to 500 and 0. A trailing space is expected to
  // give the one error box.
  const TCase cases[] = {
      {"250\r\n100", 250, 100, false},
      {"250\n100\n", 250, 100, false},
      {"250\r100\r", 250, 100, false},
      {"1\n2\n3", -1, -1, false},
      {"abc\n100", -1, -1, false},
      {"250", -1, -1, false},
      {"999\r\n-5\r\n", 500, 0, false},
      {"12 \r\n5", -1, -1, true},
      {"", -1, -1, false},
  };
  for (const TCase &c : cases) {
    for (const char *button : {"PasteButton", "SpeedButton8"}) {
      // A new window for each case and button, so that no case sees bars another case set.
      TWindowFixture w;
      // The values 3, 4 and 5 differ from every expected result, so a bar that did not change can
      // be told apart.
      w.Find<QScrollBar>("PreProcWindBegScroll")->setValue(3);
      w.Find<QScrollBar>("PreProcWindBegFineScroll")->setValue(4);
      w.Find<QScrollBar>("PreProcWindZoomScroll")->setValue(5);
      const auto before = w.PreProcMapping();
      SetClipboardText(c.Text);
      w.Click(button);
      const int coarse = c.Coarse < 0 ? 3 : c.Coarse, gain = c.Gain < 0 ? 5 : c.Gain;
      EXPECT_EQ(w.Find<QScrollBar>("PreProcWindBegScroll")->value(), coarse)
          << c.Text.toStdString();
      EXPECT_EQ(w.Find<QScrollBar>("PreProcWindZoomScroll")->value(), gain) << c.Text.toStdString();
      // A paste is expected to leave the fine bar and the result view's bar untouched.
      EXPECT_EQ(w.Find<QScrollBar>("PreProcWindBegFineScroll")->value(), 4);
      EXPECT_EQ(w.Find<QScrollBar>("ResWindBegScroll")->value(), 0);
      EXPECT_EQ(w.Dialogs->Errors.size(), c.Error ? 1 : 0) << c.Text.toStdString();
      if (c.Error) {
        EXPECT_EQ(w.Dialogs->Errors[0], "'12 ' is not a valid integer value");
      }
      if (c.Coarse < 0) {
        EXPECT_EQ(w.PreProcMapping().ValAdd, before.ValAdd);
      } else {
        // The mapping follows the bars.
        const double b = coarse / 500.0 * -256.0 - 4 / 80.0 / 500.0 * 256.0;
        const double k = std::exp(gain / 500.0 * 16.0);
        EXPECT_DOUBLE_EQ(w.PreProcMapping().ValK, k);
        EXPECT_DOUBLE_EQ(w.PreProcMapping().ValAdd, b * k);
      }
    }
  }
}

// Reset is expected to clear only its own view's bars and mapping.
TEST(BrightnessButtons, ResetClearsAViewsBarsAndMapping) {
  TWindowFixture w;
  // A 4 by 2 result gives the view a size to check after the reset.
  w.Host().FResSumImagesData.SetSize(4, 2, Rect(0, 0, 3, 1));
  w.Find<QScrollBar>("ResWindBegScroll")->setValue(100);
  w.Find<QScrollBar>("ResWindBegFineScroll")->setValue(10);
  w.Find<QScrollBar>("ResWindZoomScroll")->setValue(100);
  w.Find<QScrollBar>("PreProcWindZoomScroll")->setValue(50);
  EXPECT_FALSE(w.ResultMapping().IsClear());
  w.Click("ResetResScrollsButton");
  EXPECT_EQ(w.Find<QScrollBar>("ResWindBegScroll")->value() +
                w.Find<QScrollBar>("ResWindBegFineScroll")->value() +
                w.Find<QScrollBar>("ResWindZoomScroll")->value(),
            0);
  EXPECT_TRUE(w.ResultMapping().IsClear());
  EXPECT_FALSE(w.PreProcMapping().IsClear());
  EXPECT_EQ(w.Find<TPictureView>("ResultImage")->size(), QSize(4, 2));
  w.Click("ResetPreProcScrollsButon");
  EXPECT_EQ(w.Find<QScrollBar>("PreProcWindZoomScroll")->value(), 0);
  EXPECT_TRUE(w.PreProcMapping().IsClear());
}

TEST(PictureCopy, CopiesTheViewOfTheActiveTab) {
  TWindowFixture w;
  auto source = SolidBitmap(30, 20, 0x00102030);
  w.Host().ShowBitmap(source.get());
  auto pre = SolidBitmap(40, 10, 0x00405060);
  w.Host().ShowPreProcBitmap(*pre);
  w.Host().FResSumImagesData.SetSize(7, 9, Rect(0, 0, 6, 8));
  w.Host().ShowResData();
  const struct {
    int Page;
    QSize Size;
  } cases[] = {{0, {30, 20}}, {1, {40, 10}}, {2, {7, 9}}, {3, {7, 9}}};
  for (const auto &c : cases) {
    w.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(c.Page);
    // Clearing first keeps the previous pass's image from meeting the check.
    QGuiApplication::clipboard()->clear();
    w.Click("Button6");
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), c.Size) << c.Page;
    // The covered button's handler (no user reaches it) copies nothing on the report tab.
    QGuiApplication::clipboard()->clear();
    emit w.Find<QPushButton>("Button2")->clicked();
    EXPECT_EQ(QGuiApplication::clipboard()->image().isNull(), c.Page == 3) << c.Page;
  }
  w.Find<QTabWidget>("ImagePageControl")->setCurrentIndex(1);
  w.Click("Button6");
  const QImage copied = QGuiApplication::clipboard()->image();
  // (5, 5) lies inside the 40 by 10 picture. The mask keeps the 24 colour bits it was filled with.
  EXPECT_EQ(copied.pixel(5, 5) & 0xFFFFFF, 0x405060u);
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
}

// With OwnClipboard set, every read and write is expected to go through the fake service. The
// system text is checked as unchanged at the end.
TEST(Clipboard, EveryUseGoesThroughTheDialogService) {
  TWindowFixture w;
  w.Dialogs->OwnClipboard = true;
  SetClipboardText("the system's");
  QScrollBar &coarse = *w.Find<QScrollBar>("PreProcWindBegScroll");
  QScrollBar &gain = *w.Find<QScrollBar>("PreProcWindZoomScroll");
  coarse.setValue(120);
  gain.setValue(35);
  w.Click("SpeedButton1");
  EXPECT_EQ(w.Dialogs->Clipboard, "120\r\n35\r\n");
  w.Dialogs->Clipboard = "250\r\n100";
  w.Click("PasteButton");
  EXPECT_EQ(coarse.value(), 250);
  EXPECT_EQ(gain.value(), 100);
  TOriginGrid &grid = *w.Find<TOriginGrid>("OriginGrid1");
  // The copy is expected to start with the first value added, 1.5.
  grid.AddTwoValuesToBottom(1.5, 2, false);
  grid.CopyAllToClipboard();
  EXPECT_TRUE(w.Dialogs->Clipboard.startsWith("1.5")) << w.Dialogs->Clipboard.toStdString();
  // TAB separates cells and CR LF separates rows. 7 and 8 are expected in row 1, and 9 in row 2,
  // column 0.
  w.Dialogs->Clipboard = "7\t8\r\n9";
  grid.PasteFromClipboard();
  EXPECT_EQ(grid.Cells(0, 1), "7");
  EXPECT_EQ(grid.Cells(1, 1), "8");
  EXPECT_EQ(grid.Cells(0, 2), "9");
  auto picture = SolidBitmap(30, 20, 0x00102030);
  // The picture is shown through the engine's view of the window, as a run would show a source
  // frame.
  TEngineHost &host = *w.Form;
  host.ShowBitmap(picture.get());
  w.Click("Button6");
  EXPECT_EQ(w.Dialogs->CopiedPictures, std::vector<QSize>{QSize(30, 20)});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "the system's");
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
}

}  // namespace
