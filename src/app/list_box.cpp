#include "list_box.h"

#include <QMouseEvent>

TListBox::TListBox(QWidget *parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TListBox::KeepOneSelected);
  connect(this, &QAbstractItemView::clicked, this, [this] {
    // A click on another item has already been answered when it was selected.
    if (FPressedOnSelected) emit Click();
  });
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex &index,
                                                               const QEvent *event) const {
  const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
  // Ctrl+click or Ctrl+Space on the selected item would leave nothing selected.
  if ((flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) &&
      selectionModel()->isSelected(index))
    return QItemSelectionModel::NoUpdate;
  return flags;
}

void TListBox::mousePressEvent(QMouseEvent *event) {
  const QModelIndex pressed = indexAt(event->position().toPoint());
  FPressedOnSelected = pressed.isValid() && selectionModel()->isSelected(pressed);
  QListWidget::mousePressEvent(event);
}

void TListBox::KeepOneSelected(const QItemSelection &selected, const QItemSelection &deselected) {
  if (FAdjusting) return;
  const QModelIndexList now = selectionModel()->selectedIndexes();
  // Whatever emptied the selection, the item it took away comes back; of several
  // selected items (a selection added to another) the newest stays.
  QModelIndex keep;
  if (now.isEmpty()) {
    if (!deselected.indexes().isEmpty()) keep = deselected.indexes().first();
  } else if (now.size() > 1 && !selected.indexes().isEmpty()) {
    keep = selected.indexes().first();
  } else {
    keep = now.first();
  }
  if (!keep.isValid()) return;
  if (now.size() != 1 || currentIndex() != keep) {
    FAdjusting = true;
    selectionModel()->setCurrentIndex(keep, QItemSelectionModel::ClearAndSelect);
    FAdjusting = false;
  }
  if (!selected.isEmpty()) emit Click();
}
