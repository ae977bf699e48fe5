// The real window, offscreen, doing what a user does, timed:
//
//   window_bench --process FILE.mjpg [--rotation 0|1] [--ksize 1] [--grid OUT.tsv]
//       Process with the start-up settings (rotation as given) on an MJPEG file, as
//       process_bench runs it; the pause between passes is skipped here as the
//       headless host skips it.
//   window_bench --grid-rows N
//       Appends N rows of four values to the report grid.
//   window_bench --play FILE.mjpg
//       Plays the file on the source tab until its frames run out.
//
// Each prints "seconds: T" (and for --play "frames: N" and "frames-per-second: F"), then
// the peak resident memory.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

#include "bench_support.h"
#include "labeled_edit.h"
#include "main_form.h"
#include "mmp_processor.h"
#include "origin_grid.h"
#include "report_grid_text.h"
#include "start_up.h"

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

void OpenMjpeg(TMainForm &form, const std::string &file) {
  form.FMMProc->OpenImageSource(ismJpegFile, file);
}

int Usage() {
  std::fprintf(stderr,
               "usage: window_bench --process FILE.mjpg [--rotation 0|1] [--ksize K] [--grid OUT]\n"
               "       window_bench --grid-rows N\n"
               "       window_bench --play FILE.mjpg\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InitKorviModules();
  QApplication app(argc, argv);
  std::string process, play, gridout, ksize = "1";
  long rows = -1;
  bool rotation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--process")
      process = v;
    else if (a == "--play")
      play = v;
    else if (a == "--grid")
      gridout = v;
    else if (a == "--ksize")
      ksize = v;
    else if (a == "--rotation")
      rotation = v == "1";
    else if (a == "--grid-rows")
      rows = std::atol(v.c_str());
    else
      return Usage();
  }
  TMainForm::PauseFunction = [](std::int32_t) {};
  TMainForm form;
  form.show();
  QApplication::processEvents();

  if (!process.empty()) {
    OpenMjpeg(form, process);
    form.UseRotationCheck->setChecked(rotation);
    form.KSizeEdit->setText(QString::fromStdString(ksize));
    form.DownPageControl->setCurrentIndex(2);
    const auto start = TClock::now();
    form.Button8->click();
    std::printf("seconds: %.6f\n", SecondsSince(start));
    if (!gridout.empty())
      WriteGridFile(gridout,
                    ReportGridText(form.findChild<TOriginGrid *>("OriginGrid1")->FilledRows()));
  } else if (rows >= 0) {
    form.ImagePageControl->setCurrentIndex(3);
    QApplication::processEvents();
    const auto start = TClock::now();
    for (long r = 0; r < rows; ++r) form.AddFourValuesToBottom(r, -r, 0.5, 1234.5678, true);
    QApplication::processEvents();
    std::printf("seconds: %.6f\n", SecondsSince(start));
  } else if (!play.empty()) {
    OpenMjpeg(form, play);
    form.DownPageControl->setCurrentIndex(1);
    const auto start = TClock::now();
    form.Button4->click();
    const double seconds = SecondsSince(start);
    const std::int32_t frames = form.FMMProc->FImagesSource->FCurFramePos;
    std::printf("frames: %d\nseconds: %.6f\nframes-per-second: %.1f\n", frames, seconds,
                frames / seconds);
  } else {
    return Usage();
  }
  PrintPeakMemory();
  return 0;
}
