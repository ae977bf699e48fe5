// Korvi's start-up: the tables first, then the application and its one window.

#include <cstdio>
#include <cstdlib>

#include "korvi_application.h"
#include "main_form.h"
#include "start_up.h"

namespace {

// Qt aborts when it cannot reach a display; say so plainly instead.
bool DisplayReachable() {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char *x11 = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char **argv) {
  InitKorviModules();
  if (!DisplayReachable()) {
    std::fprintf(stderr,
                 "korvi: no display found (DISPLAY is not set). Run it on a desktop, or "
                 "offscreen with QT_QPA_PLATFORM=offscreen.\n");
    return 1;
  }
  TKorviApplication app(argc, argv);
  const TWindowSinks sinks;
  TMainForm window;
  window.show();
  return app.exec();
}
