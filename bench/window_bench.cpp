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

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>

#include "bench_support.h"
#include "dialogs.h"
#include "engine_host.h"
#include "main_form.h"
#include "origin_grid.h"
#include "report_grid_text.h"
#include "start_up.h"

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// The window's control of that name, as the tests find it; the bench ends if it is gone.
template <class T>
T &Control(const TMainForm &form, const char *name) {
  T *control = form.findChild<T *>(name);
  if (!control) {
    std::fprintf(stderr, "window_bench: the window has no control named %s\n", name);
    std::exit(1);
  }
  return *control;
}

// Answers the window's open dialog with the file given, as a user picking it would, and
// writes what the window would show in a box on stderr instead.
class TBenchDialogs final : public TDialogService {
 public:
  QString OpenAnswer;
  bool ExecuteOpen(QWidget *, TFileDialogState &state) override {
    if (OpenAnswer.isEmpty()) return false;
    state.FileName = OpenAnswer;
    return true;
  }
  bool ExecuteSave(QWidget *, TFileDialogState &) override { return false; }
  bool ConfirmReplace(QWidget *, const QString &) override { return false; }
  void ShowError(QWidget *, const QString &text) override { Tell(text); }
  void ShowMessage(QWidget *, const QString &text) override { Tell(text); }
  void ShowNotice(QWidget *, const QString &text) override { Tell(text); }

 private:
  static void Tell(const QString &text) {
    std::fprintf(stderr, "window_bench: %s\n", text.toUtf8().constData());
  }
};

// Opens the file through the window's own open command for MJPEG files.
void OpenMjpeg(const TMainForm &form, TBenchDialogs &dialogs, const std::string &file) {
  dialogs.OpenAnswer = QString::fromStdString(file);
  Control<QAction>(form, "Animatedjpgfilemjpg1").trigger();
  dialogs.OpenAnswer.clear();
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
  auto owneddialogs = std::make_unique<TBenchDialogs>();
  TBenchDialogs &dialogs = *owneddialogs;
  SetDialogService(std::move(owneddialogs));
  TMainForm form;
  form.show();
  QApplication::processEvents();

  if (!process.empty()) {
    OpenMjpeg(form, dialogs, process);
    Control<QCheckBox>(form, "UseRotationCheck").setChecked(rotation);
    Control<QLineEdit>(form, "KSizeEdit").setText(QString::fromStdString(ksize));
    Control<QTabWidget>(form, "DownPageControl").setCurrentIndex(2);
    QPushButton &processbutton = Control<QPushButton>(form, "Button8");
    const auto start = TClock::now();
    processbutton.click();
    std::printf("seconds: %.6f\n", SecondsSince(start));
    if (!gridout.empty())
      WriteGridFile(gridout,
                    ReportGridText(Control<TOriginGrid>(form, "OriginGrid1").FilledRows()));
  } else if (rows >= 0) {
    Control<QTabWidget>(form, "ImagePageControl").setCurrentIndex(3);
    QApplication::processEvents();
    // The rows come as the engine writes them.
    TEngineHost &host = form;
    const auto start = TClock::now();
    for (long r = 0; r < rows; ++r) host.AddFourValuesToBottom(r, -r, 0.5, 1234.5678, true);
    QApplication::processEvents();
    std::printf("seconds: %.6f\n", SecondsSince(start));
  } else if (!play.empty()) {
    OpenMjpeg(form, dialogs, play);
    Control<QTabWidget>(form, "DownPageControl").setCurrentIndex(1);
    QPushButton &playbutton = Control<QPushButton>(form, "Button4");
    const auto start = TClock::now();
    playbutton.click();
    const double seconds = SecondsSince(start);
    // Playback ends where no frame follows: the frame number shown is one past the last.
    const std::int32_t frames = Control<QLineEdit>(form, "FrameNumEdit").text().toInt() - 1;
    std::printf("frames: %d\nseconds: %.6f\nframes-per-second: %.1f\n", frames, seconds,
                frames / seconds);
  } else {
    return Usage();
  }
  PrintPeakMemory();
  return 0;
}
