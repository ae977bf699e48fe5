#pragma once
// Every dialog, message box, notice and clipboard use of the window goes through one
// service, so that tests can answer a dialog or read a message without a real one. The stored
// filters are the window's own "description|masks|..." strings; the service converts them for Qt.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class TBitmap32;

// An open or save dialog that keeps its file name and filter between uses.
struct TFileDialogState {
  QString Filter;    // "Bitmap (*.bmp)|*.bmp" form; empty: every file
  QString FileName;  // the last file chosen (also the start of the next use)
};

// Converts a "description|masks|description|masks" filter into Qt's name filters:
// masks are separated by ";" (blanks around them ignored) and joined by blanks inside
// one filter entry. A filter without a "|" is a single mask list.
QStringList ConvertDialogFilter(const QString &filter);

class TDialogService {
 public:
  virtual ~TDialogService() = default;
  // Runs an open or save dialog. On OK the chosen name is stored in state.FileName and
  // True is returned; on Cancel False and state stays as it was. The save dialog asks
  // nothing about an existing file: the file a command writes is not always the one
  // chosen (ChooseSaveName), so the command asks about its own (ConfirmReplace).
  virtual bool ExecuteOpen(QWidget *parent, TFileDialogState &state) = 0;
  virtual bool ExecuteSave(QWidget *parent, TFileDialogState &state) = 0;
  // Asks whether the existing file filename may be replaced; True: yes.
  virtual bool ConfirmReplace(QWidget *parent, const QString &filename) = 0;
  // A modal error box titled "Korvi".
  virtual void ShowError(QWidget *parent, const QString &text) = 0;
  // A modal box with an OK button and an empty title (the assertion handler's).
  virtual void ShowMessage(QWidget *parent, const QString &text) = 0;
  // A short notice that does not block, shown near a control (e.g. why a command was
  // refused).
  virtual void ShowNotice(QWidget *anchor, const QString &text) = 0;
  // The system clipboard: its text, replacing it by a text or by a copy of a picture.
  virtual QString ClipboardText();
  virtual void SetClipboardText(const QString &text);
  virtual void CopyPictureToClipboard(const TBitmap32 &picture);
};

// Runs the save dialog for a command that writes the chosen name with its extension
// replaced by ext (AddOrReplaceExt). When that file exists, the user is asked about it,
// whatever name was typed. The name to write; none when the dialog was cancelled or the
// user keeps the existing file.
std::optional<std::string> ChooseSaveName(QWidget *parent, TFileDialogState &state,
                                          const std::string &ext);

// The notice as the window shows it (the Qt service's ShowNotice): a label over the
// window beside the anchor for a few seconds; clicks pass through it.
void ShowNoticeNear(QWidget *anchor, const QString &text);

// The clipboard's text as lines (SplitLines).
std::vector<std::string> ClipboardLines();

// The service in use; the real Qt dialogs by default.
TDialogService &Dialogs();
// Installs another service (tests) and returns the previous one; null restores Qt's.
std::unique_ptr<TDialogService> SetDialogService(std::unique_ptr<TDialogService> service);
