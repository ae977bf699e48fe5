/*
 * Sets up the window fixture and builds generated inputs. The constructor installs fake dialogs
 * and an instant pause before it creates the window. The destructor destroys the window first,
 * then restores both. WriteTestMjpeg writes JPEG frames one after another into one file.
 */
#include "app_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <gtest/gtest.h>

#include <fstream>

#include "jpeg_fixture.h"

TWindowFixture::TWindowFixture() {
  auto dialogs = std::make_unique<TFakeDialogs>();
  Dialogs = dialogs.get();
  // SetDialogService hands back the service it replaces, which the destructor puts back.
  FPrevDialogs = SetDialogService(std::move(dialogs));
  FPrevPause = TMainForm::PauseFunction;
  TMainForm::PauseFunction = [](std::int32_t) {};
  Form = std::make_unique<TMainForm>();
}

TWindowFixture::~TWindowFixture() {
  Form.reset();
  TMainForm::PauseFunction = FPrevPause;
  SetDialogService(std::move(FPrevDialogs));
}

void TWindowFixture::Click(const char *name) const {
  auto *button = Find<QAbstractButton>(name);
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

void TWindowFixture::OpenMjpeg(const std::string &path) {
  // The answer has to be queued before the trigger, because the open dialog takes it from the
  // front of the queue.
  Dialogs->OpenAnswers.push_back(QString::fromStdString(path));
  Find<QAction>("Animatedjpgfilemjpg1")->trigger();
}

void WriteTestMjpeg(const std::string &path, int width, int height, int frames) {
  std::vector<std::uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    // Frame 3, for example, samples the scene at (x + 3, y + 1).
    const int dx = f, dy = f / 2;
    AppendBytes(stream, EncodeJpeg(
                            width, height, 3,
                            [&](int x, int y, std::uint8_t *c) {
                              const int u = x + dx, v = y + dy;
                              // Channel ranges: 40 to 216, 30 or 180, and 60 to 204.
                              c[0] = static_cast<std::uint8_t>(40 + ((u * 7 + v * 3) % 23) * 8);
                              c[1] = static_cast<std::uint8_t>(30 + ((u / 4 + v / 4) % 2) * 150);
                              c[2] = static_cast<std::uint8_t>(60 + ((u * v) % 17) * 9);
                            },
                            95));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(stream.data()), std::streamsize(stream.size()));
}

std::unique_ptr<TBitmap32> SolidBitmap(int width, int height, IntColor color) {
  auto b = std::make_unique<TBitmap32>();
  b->SetSize(width, height);
  b->FillAll(color);
  return b;
}
