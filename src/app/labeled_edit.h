#pragma once
// An edit with its caption label above it. The label is the edit's buddy, so the
// caption names the edit for assistive technology, and it follows the edit's enabled
// and visible state.

#include <QLabel>
#include <QLineEdit>

class TLabeledEdit : public QLineEdit {
  Q_OBJECT

 public:
  // The label is created on the same parent; place both with SetBounds.
  TLabeledEdit(QWidget *parent, const QString &name, const QString &caption, const QString &text);
  QLabel *EditLabel;
  // The edit's rectangle; the label stands right above it.
  void SetBounds(int x, int y, int width, int height = 19);

 protected:
  void changeEvent(QEvent *event) override;

 public:
  void setVisible(bool visible) override;
};
