#pragma once
// Shared by the window tests: a dialog service that answers from a queue and keeps
// every message, a window made with it, and small generated inputs.

#include <QApplication>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bitmap32.h"
#include "dialogs.h"
#include "main_form.h"
#include "mmp_processor.h"

class TFakeDialogs final : public TDialogService {
 public:
  // File names the next dialogs answer with; an empty entry (or none left) cancels.
  std::deque<QString> OpenAnswers, SaveAnswers;
  // The filter each open and save dialog was shown with.
  QStringList OpenFilters, SaveFilters;
  // Answers to the questions whether an existing file may be replaced (none left: No),
  // and the files asked about.
  std::deque<bool> ReplaceAnswers;
  QStringList ReplaceQuestions;
  QStringList Errors, Messages, Notices;
  // Also shows each notice as the window does.
  bool ShowNotices = false;

  bool ExecuteOpen(QWidget *, TFileDialogState &state) override {
    OpenFilters << state.Filter;
    return Answer(OpenAnswers, state);
  }
  bool ExecuteSave(QWidget *, TFileDialogState &state) override {
    SaveFilters << state.Filter;
    return Answer(SaveAnswers, state);
  }
  bool ConfirmReplace(QWidget *, const QString &filename) override {
    ReplaceQuestions << filename;
    if (ReplaceAnswers.empty()) return false;
    const bool yes = ReplaceAnswers.front();
    ReplaceAnswers.pop_front();
    return yes;
  }
  void ShowError(QWidget *, const QString &text) override { Errors << text; }
  void ShowMessage(QWidget *, const QString &text) override { Messages << text; }
  void ShowNotice(QWidget *anchor, const QString &text) override {
    Notices << text;
    if (ShowNotices) ShowNoticeNear(anchor, text);
  }
  // With OwnClipboard set, the clipboard is Clipboard and the sizes of the pictures
  // copied, instead of the system's.
  bool OwnClipboard = false;
  QString Clipboard;
  std::vector<QSize> CopiedPictures;
  QString ClipboardText() override {
    return OwnClipboard ? Clipboard : TDialogService::ClipboardText();
  }
  void SetClipboardText(const QString &text) override {
    if (OwnClipboard)
      Clipboard = text;
    else
      TDialogService::SetClipboardText(text);
  }
  void CopyPictureToClipboard(const TBitmap32 &picture) override {
    if (OwnClipboard)
      CopiedPictures.push_back(QSize(picture.Width(), picture.Height()));
    else
      TDialogService::CopyPictureToClipboard(picture);
  }

 private:
  static bool Answer(std::deque<QString> &answers, TFileDialogState &state) {
    if (answers.empty()) return false;
    const QString name = answers.front();
    answers.pop_front();
    if (name.isEmpty()) return false;
    state.FileName = name;
    return true;
  }
};

// The window tests' one door into the window, for what it does not show: the driver
// (the settings a copy gave it, where its source stands, a source put in for a test),
// the two comparison frames, the deblurring's initial guess and the brightness mappings
// of the two views. Everything else a test finds by object name and reads from the
// widgets, the dialogs and the files.
struct TMainFormTestAccess {
  static TMMPProcessor &Processor(const TMainForm &form) { return *form.FMMProc; }
  static TComparer &Comparer(TMainForm &form) { return form.FComparer; }
  static const TBitmap32 *InitGuess(const TMainForm &form) { return form.FInitGuessBitmap.get(); }
  static const TStandardValuesRecountRecExt &PreProcMapping(const TMainForm &form) {
    return form.FPreProcWindColRecount.ValsRecount;
  }
  static const TStandardValuesRecountRecExt &ResultMapping(const TMainForm &form) {
    return form.FResWindColRecount.ValsRecount;
  }
};

// Installs the fake dialogs, makes the pause between passes instant and creates the
// window; everything is put back when it goes.
class TWindowFixture {
 public:
  TWindowFixture();
  ~TWindowFixture();
  TWindowFixture(const TWindowFixture &) = delete;
  TWindowFixture &operator=(const TWindowFixture &) = delete;

  TFakeDialogs *Dialogs = nullptr;
  std::unique_ptr<TMainForm> Form;

  // The window's control of that object name and type; a name the window lacks throws,
  // so that the test fails naming it.
  template <class T>
  T *Find(const char *name) const {
    if (T *child = Form->findChild<T *>(name)) return child;
    throw std::logic_error(std::string("the window has no control named ") + name);
  }
  // The window as the engine sees it: what a test shows as the engine, the stop flag
  // and the shown result.
  TEngineHost &Host() const { return *Form; }
  // What the window does not show (TMainFormTestAccess).
  TMMPProcessor &Processor() const { return TMainFormTestAccess::Processor(*Form); }
  TComparer &Comparer() const { return TMainFormTestAccess::Comparer(*Form); }
  const TBitmap32 *InitGuess() const { return TMainFormTestAccess::InitGuess(*Form); }
  const TStandardValuesRecountRecExt &PreProcMapping() const {
    return TMainFormTestAccess::PreProcMapping(*Form);
  }
  const TStandardValuesRecountRecExt &ResultMapping() const {
    return TMainFormTestAccess::ResultMapping(*Form);
  }
  // Clicks a button by its name, as a user would (also hidden or covered buttons,
  // through their click signal).
  void Click(const char *name) const;
  // Opens an MJPEG file through the open command, answering its dialog.
  void OpenMjpeg(const std::string &path);

 private:
  std::unique_ptr<TDialogService> FPrevDialogs;
  std::function<void(std::int32_t)> FPrevPause;
};

// Writes an MJPEG file of frames: a textured scene seen through a window that moves by
// (frame, frame / 2) pixels; colours are far from the quantiser's edges.
void WriteTestMjpeg(const std::string &path, int width, int height, int frames);
// A picture whose every pixel has the given value.
std::unique_ptr<TBitmap32> SolidBitmap(int width, int height, IntColor color);
