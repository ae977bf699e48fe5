/*
 * Fills the module tables once, and while a TWindowSinks lives sends failed checks to a message
 * box and tones to the system beep.
 */
#include "start_up.h"

#include <QApplication>

#include "alignment_search.h"
#include "assert_hook.h"
#include "chem_data.h"
#include "colors.h"
#include "dialogs.h"
#include "geometry.h"
#include "main_form.h"

void InitKorviModules() {
  InitColorModule();
  InitGeometryModule();
  PrepareOptShifts();
  InitChemDataModule();
}

TWindowSinks::TWindowSinks() {
  SetAssertSink([](const std::string &text) {
    Dialogs().ShowMessage(MainWindow(), QString::fromStdString(text));
  });
  SetBeepSink([](int, int) { QApplication::beep(); });
}

TWindowSinks::~TWindowSinks() {
  // Null restores stderr reporting and silent tones.
  SetAssertSink(nullptr);
  SetBeepSink(nullptr);
}
