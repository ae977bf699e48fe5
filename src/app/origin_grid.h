#pragma once
#include <QTableWidget>
class TOriginGrid : public QTableWidget {
 public:
  explicit TOriginGrid(QWidget *parent = nullptr) : QTableWidget(5, 4, parent) {}
  void ClearCells() {}
  int GetMaxFilledRowNum() const { return 0; }
  void AddFourValuesToBottom(double, double, double, double, bool) {}
  void AddThreeValuesToBottom(double, double, double, bool) {}
};
