/*
 * Pairs a line edit with a caption label on the same parent. SetBounds places the label one pixel
 * above the edit. The edit's enabled and visible changes pass on to the label.
 */
#include "labeled_edit.h"

#include <QEvent>

TLabeledEdit::TLabeledEdit(QWidget *parent, const QString &name, const QString &caption,
                           const QString &text)
    : QLineEdit(text, parent), EditLabel(new QLabel(caption, parent)) {
  setObjectName(name);
  EditLabel->setObjectName(name + "Label");
  EditLabel->setBuddy(this);
}

void TLabeledEdit::SetBounds(int x, int y, int width, int height) {
  setGeometry(x, y, width, height);
  // Sized to its caption first, so its height sets the offset.
  EditLabel->adjustSize();
  EditLabel->move(x, y - EditLabel->height() - 1);
}

void TLabeledEdit::changeEvent(QEvent *event) {
  if (event->type() == QEvent::EnabledChange) EditLabel->setEnabled(isEnabled());
  QLineEdit::changeEvent(event);
}

void TLabeledEdit::setVisible(bool visible) {
  QLineEdit::setVisible(visible);
  EditLabel->setVisible(visible);
}
