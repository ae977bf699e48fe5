#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QToolTip>
#include <QWidget>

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
  void ShowNotice(QWidget *anchor, const QString &text) override {
    if (anchor) QToolTip::showText(anchor->mapToGlobal(QPoint(0, anchor->height())), text, anchor);
  }

 private:
  static bool Run(QWidget *parent, TFileDialogState &state, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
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
