#pragma once
// The processing settings as the window holds them, and the one copy of them into the
// driver that the window, the benchmarks and the tests all make.

#include <cstdint>
#include <string>

#include "mmp_processor.h"

// Number texts are kept as typed and read by the strict parsers when they are copied.
// The defaults are the window's at start-up.
struct TRunSettings {
  std::string KSize = "1";
  std::string KSizeAdd = "1.2";
  bool UseXYOptimization = true;
  bool UseRotation = true;
  bool UseFramesInterval = false;
  // Frame numbers counted from 1, as the window shows them.
  std::string FramesIntervalBeg = "1";
  std::string FramesIntervalLast = "50";
  // A row of the window's compute-mode list (TComputeMode); -1 when none is chosen.
  std::int32_t ComputeMode = cmAveraged;
  std::string DerivatNum = "1";
  bool UseCompareWindow = false;
  // The window's corners: XBeg, XLast, YBeg and YLast.
  std::string CompareLeft = "600";
  std::string CompareRight = "700";
  std::string CompareTop = "200";
  std::string CompareBottom = "500";
  bool UseContrastCoef = false;
  std::string ContrastCoef = "10";
  bool ShowComparingWindow = true;
};

// Copies the settings into the driver one step after another, in the order of the
// fields, each stored before the next is read. A number text that does not parse ends
// the copy there with its conversion error, the steps before it kept (the size factor
// and its addition are one step). The window's corners are read leniently instead:
// while they parse they are stored one by one, and the window is used only when all
// four do. Then, with forrun, the run's memory is checked against the declared frame
// size; the source is prepared (rewound, its first frame read) and the window outline
// setting stored last.
void ApplyRunSettings(TMMPProcessor &proc, const TRunSettings &settings, bool forrun = false);
