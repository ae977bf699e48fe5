#pragma once
// The tables every module fills once before the window exists: colours, geometry, the
// search neighbourhoods and the element data. The program, its window tests and its
// window benchmark all start this way.
void InitKorviModules();

// From here on a failed internal check shows its message in a box with an OK button
// and an empty title, and the engine's short tones are the system beep. Returns an
// object that puts the previous handlers back when it goes.
class TWindowSinks {
 public:
  TWindowSinks();
  ~TWindowSinks();
  TWindowSinks(const TWindowSinks &) = delete;
  TWindowSinks &operator=(const TWindowSinks &) = delete;
};
