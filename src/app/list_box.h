#pragma once
// A list of choices with always exactly one item selected, and a Click signal that
// follows the user: it comes when the user selects another item (mouse, keyboard or
// assistive technology) and when the mouse clicks the item already selected. The
// current item follows the selected one, so currentRow() is the choice.

#include <QListWidget>

class TListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TListBox(QWidget *parent = nullptr);

 signals:
  // Not emitted while the list's signals are blocked (a selection made by the program).
  void Click();

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                       const QEvent *event) const override;
  void mousePressEvent(QMouseEvent *event) override;

 private:
  void KeepOneSelected(const QItemSelection &selected, const QItemSelection &deselected);

  bool FPressedOnSelected = false;
  bool FAdjusting = false;
};
