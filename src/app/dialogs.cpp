#include "dialogs.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>

#include "bitmap32.h"
#include "text_helpers.h"

QStringList ConvertDialogFilter(const QString &filter) {
  QStringList result;
  if (filter.trimmed().isEmpty()) return result;
  const QStringList parts = filter.split('|');
  auto masksof = [](const QString &text) {
    QStringList masks;
    for (const QString &m : text.split(';')) {
      const QString t = m.trimmed();
      // "*.*" stands for every file; Qt would list only names that hold a dot.
      if (t == "*.*") masks << "*";
      // A bare extension (".sd") would match only a file of that exact name.
      else if (t.startsWith('.'))
        masks << "*" + t;
      else if (!t.isEmpty())
        masks << t;
    }
    return masks.join(' ');
  };
  if (parts.size() == 1) {
    result << masksof(parts[0]);
    return result;
  }
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    const QString masks = masksof(parts[i + 1]);
    // Qt reads the masks from the last parentheses of an entry: a description that
    // lists them there already ("Mjpeg files (*.mjpg,*.mjpeg)") gets the real list in
    // their place, any other gets it appended.
    const qsizetype open = description.lastIndexOf('(');
    if (description.endsWith(')') && open >= 0) description.truncate(open);
    description = description.trimmed();
    result << (description.isEmpty() ? masks : description + " (" + masks + ")");
  }
  return result;
}

namespace {

// How long a notice stays, and its distance from the control it speaks of.
constexpr int KNoticeShownMs = 4000;
constexpr int KNoticeGap = 4;

}  // namespace

void ShowNoticeNear(QWidget *anchor, const QString &text) {
  if (!anchor) return;
  // A label inside the window that the mouse passes through, not a tool tip: a tool
  // tip is a window of its own that takes the click meant for the control beneath it
  // (below Process lies Stop, which must always work).
  QWidget *window = anchor->window();
  auto *label = window->findChild<QLabel *>("NoticeLabel", Qt::FindDirectChildrenOnly);
  if (!label) {
    label = new QLabel(window);
    label->setObjectName("NoticeLabel");
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFrameShape(QFrame::Box);
    label->setMargin(3);
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::ToolTipBase);
    label->setForegroundRole(QPalette::ToolTipText);
    auto *timer = new QTimer(label);
    timer->setObjectName("NoticeTimer");
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, label, &QWidget::hide);
  }
  label->setText(text);
  label->adjustSize();
  // Level with the control on its left, where the window has room, so that it hides
  // neither the control nor the one below it (Stop below Process); else at the
  // control's bottom-left corner. Always inside the window.
  const QPoint topleft = anchor->mapTo(window, QPoint(0, 0));
  QPoint at(topleft.x() - KNoticeGap - label->width(), topleft.y());
  if (at.x() < 0) at = QPoint(topleft.x(), topleft.y() + anchor->height());
  label->move(std::clamp(at.x(), 0, std::max(0, window->width() - label->width())),
              std::clamp(at.y(), 0, std::max(0, window->height() - label->height())));
  label->raise();
  label->show();
  label->findChild<QTimer *>("NoticeTimer")->start(KNoticeShownMs);
}

QString TDialogService::ClipboardText() {
  return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

void TDialogService::SetClipboardText(const QString &text) {
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void TDialogService::CopyPictureToClipboard(const TBitmap32 &picture) { picture.CopyToClipboard(); }

std::optional<std::string> ChooseSaveName(QWidget *parent, TFileDialogState &state,
                                          const std::string &ext) {
  if (!Dialogs().ExecuteSave(parent, state)) return std::nullopt;
  std::string name = AddOrReplaceExt(state.FileName.toStdString(), ext);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(name, ec)) &&
      !Dialogs().ConfirmReplace(parent, QString::fromStdString(name)))
    return std::nullopt;
  return name;
}

std::vector<std::string> ClipboardLines() {
  return SplitLines(Dialogs().ClipboardText().toStdString());
}

namespace {

class TQtDialogService final : public TDialogService {
 public:
  bool ExecuteOpen(QWidget *parent, TFileDialogState &state) override {
    return Run(parent, state, QFileDialog::AcceptOpen);
  }
  bool ExecuteSave(QWidget *parent, TFileDialogState &state) override {
    return Run(parent, state, QFileDialog::AcceptSave);
  }
  void ShowError(QWidget *parent, const QString &text) override {
    QMessageBox::critical(parent, "Korvi", text);
  }
  void ShowMessage(QWidget *parent, const QString &text) override {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
    box.exec();
  }
  bool ConfirmReplace(QWidget *parent, const QString &filename) override {
    return QMessageBox::question(parent, "Korvi",
                                 QString("%1 already exists.\nDo you want to replace it?")
                                     .arg(QDir::toNativeSeparators(filename)),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  }
  void ShowNotice(QWidget *anchor, const QString &text) override { ShowNoticeNear(anchor, text); }

 private:
  static bool Run(QWidget *parent, TFileDialogState &state, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    // Its question would be about the name typed, not about the file the command
    // writes: ChooseSaveName asks instead.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, mode == QFileDialog::AcceptSave);
    const QStringList filters = ConvertDialogFilter(state.Filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!state.FileName.isEmpty()) dialog.selectFile(state.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    state.FileName = dialog.selectedFiles().first();
    return true;
  }
};

std::unique_ptr<TDialogService> &Current() {
  static std::unique_ptr<TDialogService> service = std::make_unique<TQtDialogService>();
  return service;
}

}  // namespace

TDialogService &Dialogs() { return *Current(); }

std::unique_ptr<TDialogService> SetDialogService(std::unique_ptr<TDialogService> service) {
  if (!service) service = std::make_unique<TQtDialogService>();
  std::swap(service, Current());
  return service;
}
