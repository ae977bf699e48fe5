/*
 * Keeps the report grid's texts in a flat, row-major store of FRowCount by FColCount strings. The
 * first FFixedRows rows form the header, and the rest reach the view through a table model whose
 * row 0 is store row FFixedRows. Every change to the store is wrapped in the model's reset,
 * insert, remove or changed notifications so the view follows it. Each write also goes through
 * RowsWritten, which keeps FLastFilledRow, the lowest row holding text, current for appending.
 * Copy, paste and delete act on the selection, taken in store coordinates; presses on the header
 * select whole columns through the grid's own mouse handling.
 */
#include "origin_grid.h"

#include <QAbstractTableModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>

#include "dialogs.h"
#include "korvi_error.h"
#include "number_text.h"
#include "text_helpers.h"

namespace {

// Copied cells are padded with blanks to this many characters, so that the columns line
// up when the text is pasted into a plain editor.
constexpr int KCopyCellWidth = 15;
// Starting capacity of the field list of one pasted line.
constexpr int KPasteFieldCapacity = 20;

// Draws the focused cell like the other selected cells.
class TFocusSelectedDelegate : public QStyledItemDelegate {
 public:
  explicit TFocusSelectedDelegate(QAbstractItemView *view)
      : QStyledItemDelegate(view), FView(view) {}

 protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // The focused cell gets the selected state, which matches Selection treating a lone focused
    // cell as selected.
    if (index == FView->currentIndex()) option->state |= QStyle::State_Selected;
  }

 private:
  QAbstractItemView *FView;
};

}  // namespace

// The view's window onto the grid's cell store: model rows are the non-fixed rows, the
// fixed header row is the horizontal header's text.
class TOriginGridModel : public QAbstractTableModel {
 public:
  explicit TOriginGridModel(TOriginGrid *grid) : QAbstractTableModel(grid), FGrid(grid) {}

  int rowCount(const QModelIndex &parent = QModelIndex()) const override {
    // The fixed rows are not model rows: 10 store rows with 1 fixed give 9 model rows.
    return parent.isValid() ? 0 : FGrid->FRowCount - FGrid->FFixedRows;
  }
  int columnCount(const QModelIndex &parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : FGrid->FColCount;
  }
  QVariant data(const QModelIndex &index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    return QString::fromStdString(FGrid->Cells(index.column(), index.row() + FGrid->FFixedRows));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // The accessible text comes from FColumnNames, while the display text is store row 0, and only
    // when a fixed row exists.
    if (orientation == Qt::Horizontal && role == Qt::AccessibleTextRole && section >= 0 &&
        section < FGrid->FColumnNames.size())
      return FGrid->FColumnNames[section];
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || FGrid->FFixedRows == 0)
      return {};
    return QString::fromStdString(FGrid->Cells(section, 0));
  }
  Qt::ItemFlags flags(const QModelIndex &index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Cells can be edited only in editing mode; setData refuses edits otherwise as well.
    if (FGrid->FEditing) f |= Qt::ItemIsEditable;
    return f;
  }
  bool setData(const QModelIndex &index, const QVariant &value, int role) override {
    if (!index.isValid() || role != Qt::EditRole || !FGrid->FEditing) return false;
    // Going through SetCells sends the change notice and keeps the last filled row current.
    FGrid->SetCells(index.column(), index.row() + FGrid->FFixedRows,
                    value.toString().toStdString());
    return true;
  }

  // The notifications the grid sends around its own changes of the store.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  void BeginInsert(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
  void EndInsert() { endInsertRows(); }
  void BeginRemove(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
  void EndRemove() { endRemoveRows(); }
  void CellsChanged(int left, int top, int right, int bottom) {
    emit dataChanged(index(top, left), index(bottom, right), {Qt::DisplayRole, Qt::EditRole});
  }
  void HeaderChanged(int left, int right) { emit headerDataChanged(Qt::Horizontal, left, right); }

 private:
  TOriginGrid *FGrid;
};

// The header row: its own handling first, then the grid's column selection.
class TOriginGridHeader : public QHeaderView {
 public:
  explicit TOriginGridHeader(TOriginGrid *grid) : QHeaderView(Qt::Horizontal, grid), FGrid(grid) {}

 protected:
  void mousePressEvent(QMouseEvent *event) override {
    // The header's own handling runs first, then the grid's column selection.
    QHeaderView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) FGrid->WMLButtonDown(event->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent *event) override {
    QHeaderView::mouseMoveEvent(event);
    FGrid->WMMouseMove(event->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    QHeaderView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) FGrid->WMLButtonUp();
  }

 private:
  TOriginGrid *FGrid;
};

TOriginGrid::TOriginGrid(QWidget *parent)
    : QTableView(parent), FModel(new TOriginGridModel(this)), FHeader(new TOriginGridHeader(this)) {
  // FLastFilledRow one above the first data row means that no row holds text.
  FCells.assign(std::size_t(FRowCount) * FColCount, std::string());
  FLastFilledRow = FFixedRows - 1;

  setHorizontalHeader(FHeader);
  setModel(FModel);
  setItemDelegate(new TFocusSelectedDelegate(this));

  // The header row selects columns through the grid's own handling, not the header's;
  // sizes are fixed so that a press near a border never turns into a resize.
  FHeader->setSectionsClickable(false);
  FHeader->setHighlightSections(false);
  FHeader->setSectionResizeMode(QHeaderView::Fixed);
  // No fixed column. Rows keep one fixed height, so appending does no per-row sizing.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Wide enough for a number text of 15 significant digits with its sign, point and
  // exponent; rows one text line high.
  FHeader->setDefaultSectionSize(fontMetrics().horizontalAdvance("-0.000123456789012345") + 12);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  // No editing until SetEditing(true) sets the triggers.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the grid instead of moving between cells.
  setTabKeyNavigation(false);
  setSortingEnabled(false);
  setWordWrap(false);

  setObjectName(QStringLiteral("OriginGrid1"));
  setAccessibleName(QStringLiteral("Report grid"));
  FHeader->setObjectName(QStringLiteral("OriginGrid1Header"));
  FHeader->setAccessibleName(QStringLiteral("Report grid header"));
}

TOriginGrid::~TOriginGrid() = default;

// --- Store and counts ------------------------------------------------------------------

void TOriginGrid::Resize(int colcount, int rowcount, int fixedrows) {
  // The overlap of the old and new sizes is moved over: from 3 columns by 5 rows to 4 by 4,
  // columns 0 to 2 of rows 0 to 3 are kept. The swap sits inside a model reset, the header shows
  // only when there are fixed rows, and the last filled row is found again by a full scan.
  std::vector<std::string> cells(std::size_t(rowcount) * colcount);
  const int keepcols = std::min(colcount, FColCount);
  const int keeprows = std::min(rowcount, FRowCount);
  for (int r = 0; r < keeprows; ++r)
    for (int c = 0; c < keepcols; ++c) cells[std::size_t(r) * colcount + c] = std::move(Cell(c, r));
  FModel->BeginReset();
  FCells = std::move(cells);
  FColCount = colcount;
  FRowCount = rowcount;
  FFixedRows = fixedrows;
  FModel->EndReset();
  FHeader->setVisible(FFixedRows > 0);
  FLastFilledRow = ScanLastFilled(FRowCount - 1);
}

void TOriginGrid::SetColumnNames(const QStringList &names) {
  FColumnNames = names;
  if (FColCount > 0) FModel->HeaderChanged(0, FColCount - 1);
}

void TOriginGrid::SetColCount(int value) {
  // At least one column is kept, so SetColCount(0) leaves one.
  value = std::max(value, 1);
  if (value != FColCount) Resize(value, FRowCount, FFixedRows);
}

void TOriginGrid::SetRowCount(int value) {
  value = std::max(value, 1);
  if (value == FRowCount) return;
  // At least one non-fixed row is kept: with 1 fixed row, asking for 1 row leaves 0 fixed, which
  // needs a full Resize. Otherwise the column count is unchanged, and the row-major store grows or
  // shrinks by whole rows at its end, with the change reported as model rows.
  const int fixedrows = FFixedRows >= value ? value - 1 : FFixedRows;
  if (fixedrows != FFixedRows) {
    Resize(FColCount, value, fixedrows);
  } else if (value > FRowCount) {
    FModel->BeginInsert(FRowCount - FFixedRows, value - 1 - FFixedRows);
    FCells.resize(std::size_t(value) * FColCount);
    FRowCount = value;
    FModel->EndInsert();
  } else {
    FModel->BeginRemove(value - FFixedRows, FRowCount - 1 - FFixedRows);
    FCells.resize(std::size_t(value) * FColCount);
    FRowCount = value;
    FModel->EndRemove();
    // A new search is needed only when the last filled row was cut off.
    if (FLastFilledRow >= FRowCount) FLastFilledRow = ScanLastFilled(FRowCount - 1);
  }
}

std::string TOriginGrid::Cells(int col, int row) const {
  // Reads outside the grid give empty text instead of failing.
  return InGrid(col, row) ? Cell(col, row) : std::string();
}

void TOriginGrid::SetCells(int col, int row, const std::string &text) {
  if (!InGrid(col, row)) return;
  Cell(col, row) = text;
  CellsChanged(col, row, col, row);
  RowsWritten(row, row);
}

void TOriginGrid::CellsChanged(int left, int top, int right, int bottom) {
  if (left > right || top > bottom) return;
  // Store rows above FFixedRows are the header. A span of store rows 0 to 5 with 1 fixed row sends
  // a header change plus model rows 0 to 4.
  if (top < FFixedRows) FModel->HeaderChanged(left, right);
  top = std::max(top, FFixedRows);
  if (top <= bottom) FModel->CellsChanged(left, top - FFixedRows, right, bottom - FFixedRows);
}

// Every row down to the lowest filled one is listed, including empty rows in between.
std::vector<std::vector<std::string>> TOriginGrid::FilledRows() const {
  std::vector<std::vector<std::string>> rows;
  for (int r = FFixedRows; r <= FLastFilledRow; ++r) {
    rows.emplace_back();
    for (int c = 0; c < FColCount; ++c) rows.back().push_back(Cell(c, r));
  }
  return rows;
}

bool TOriginGrid::RowHasSomething(int rownum) const {
  if (rownum < 0 || rownum >= FRowCount) return false;
  for (int c = FixedCols(); c < FColCount; ++c)
    if (StringFilled(Cell(c, rownum))) return true;
  return false;
}

// Scans upward; FFixedRows - 1 means no data row holds text.
int TOriginGrid::ScanLastFilled(int fromrow) const {
  for (int r = std::min(fromrow, FRowCount - 1); r >= FFixedRows; --r)
    if (RowHasSomething(r)) return r;
  return FFixedRows - 1;
}

void TOriginGrid::RowsWritten(int minrow, int maxrow) {
  minrow = std::max(minrow, FFixedRows);
  maxrow = std::min(maxrow, FRowCount - 1);
  if (minrow > maxrow || FLastFilledRow > maxrow) return;  // the lowest filled row is untouched
  for (int r = maxrow; r >= minrow; --r) {
    if (RowHasSomething(r)) {
      FLastFilledRow = r;
      return;
    }
  }
  // Every written row is empty now. Rows between them and an older lowest filled row
  // above them were empty already, so only a lowest row among them needs a new search.
  if (FLastFilledRow >= minrow) FLastFilledRow = ScanLastFilled(minrow - 1);
}

// Returns the store index of the first row with a blank non-fixed cell. With 1 fixed row, full
// rows 1 to 3 and a blank in row 4, the result is 4; when no cell is blank it is FRowCount.
int TOriginGrid::GetActualRowCount() const {
  if (FColCount == 0) return 0;
  for (int r = FFixedRows; r < FRowCount; ++r)
    for (int c = FixedCols(); c < FColCount; ++c)
      if (!StringFilled(Cell(c, r))) return r;
  return FRowCount;
}

bool TOriginGrid::RowHasXYValues(int rownum, double &x, double &y) const {
  // The pair comes from the first two non-fixed columns. The result is false on a blank or
  // unconvertible cell, and x may already be written when y fails.
  if (EditingColCount() < 2 || rownum < 0 || rownum >= FRowCount) return false;
  const std::string &cx = Cell(FixedCols(), rownum);
  if (!StringFilled(cx)) return false;
  try {
    x = StrToFloat(cx);
  } catch (const EConvertError &) {
    return false;
  }
  const std::string &cy = Cell(FixedCols() + 1, rownum);
  if (!StringFilled(cy)) return false;
  try {
    y = StrToFloat(cy);
  } catch (const EConvertError &) {
    return false;
  }
  return true;
}

// --- Appending -------------------------------------------------------------------------

void TOriginGrid::ClearCells() {
  // Header rows and fixed columns keep their text.
  for (int r = FFixedRows; r < FRowCount; ++r)
    for (int c = FixedCols(); c < FColCount; ++c) Cell(c, r).clear();
  FLastFilledRow = FFixedRows - 1;
  CellsChanged(FixedCols(), FFixedRows, FColCount - 1, FRowCount - 1);
}

void TOriginGrid::AddRowToBottom(const std::vector<std::string> &row, bool autoincreaserowcount) {
  // A row wider than the editable columns is dropped whole.
  if (static_cast<long long>(row.size()) > EditingColCount()) return;
  const int target = GetMaxFilledRowNum() + 1;
  if (target > FRowCount - 1) {
    // At the last row, appending either grows the grid by exactly one row or drops the values.
    if (!autoincreaserowcount) return;
    SetRowCount(FRowCount + 1);
  }
  const int n = static_cast<int>(row.size());
  // An empty row writes nothing: CellsChanged sees right < left and returns, RowsWritten leaves
  // the last filled row alone, and the next append reuses the same target row.
  for (int i = 0; i < n; ++i) Cell(FixedCols() + i, target) = row[std::size_t(i)];
  CellsChanged(FixedCols(), target, FixedCols() + n - 1, target);
  RowsWritten(target, target);
}

void TOriginGrid::AddSeveralValuesToBottom(std::span<const double> values, int valcount,
                                           bool autoincreaserowcount) {
  // valcount only shortens the list, and a negative count counts as 0.
  const std::size_t n = std::min(values.size(), std::size_t(std::max(valcount, 0)));
  std::vector<std::string> row;
  row.reserve(n);
  for (std::size_t i = 0; i < n; ++i) row.push_back(FormatReal(values[i]));
  AddRowToBottom(row, autoincreaserowcount);
}

void TOriginGrid::AddTwoValuesToBottom(double value1, double value2, bool autoincreaserowcount) {
  const double v[] = {value1, value2};
  AddSeveralValuesToBottom(v, 2, autoincreaserowcount);
}

void TOriginGrid::AddThreeValuesToBottom(double value1, double value2, double value3,
                                         bool autoincreaserowcount) {
  const double v[] = {value1, value2, value3};
  AddSeveralValuesToBottom(v, 3, autoincreaserowcount);
}

void TOriginGrid::AddFourValuesToBottom(double value1, double value2, double value3, double value4,
                                        bool autoincreaserowcount) {
  const double v[] = {value1, value2, value3, value4};
  AddSeveralValuesToBottom(v, 4, autoincreaserowcount);
}

// --- Selection -------------------------------------------------------------------------

TGridRect TOriginGrid::Selection() const {
  const QItemSelection sel = selectionModel()->selection();
  if (sel.isEmpty()) {
    // The focused cell counts as selected, as it is drawn.
    const QModelIndex cur = currentIndex();
    if (!cur.isValid()) return TGridRect{};
    const int row = cur.row() + FFixedRows;
    return TGridRect{cur.column(), row, cur.column(), row};
  }
  // The bounds start beyond every cell so that the first range sets them; the result is the
  // bounding box of all ranges, in store rows.
  TGridRect r{FColCount, FRowCount, -1, -1};
  for (const QItemSelectionRange &range : sel) {
    r.Left = std::min(r.Left, range.left());
    r.Right = std::max(r.Right, range.right());
    r.Top = std::min(r.Top, range.top() + FFixedRows);
    r.Bottom = std::max(r.Bottom, range.bottom() + FFixedRows);
  }
  return r;
}

void TOriginGrid::SetSelection(const TGridRect &rect) {
  // Reversed corners are put in order and clamped to the non-fixed area; the Right and Bottom
  // corner becomes the focused cell, clamped the same way. With 6 rows, 1 fixed, Top 0 and Bottom
  // 9, rows 1 to 5 are selected and the focus goes to row 5.
  const int left = std::max({std::min(rect.Left, rect.Right), FixedCols()});
  const int right = std::min(std::max(rect.Left, rect.Right), FColCount - 1);
  const int top = std::max(std::min(rect.Top, rect.Bottom), FFixedRows);
  const int bottom = std::min(std::max(rect.Top, rect.Bottom), FRowCount - 1);
  if (left > right || top > bottom) {
    Unselect();
    return;
  }
  const int curcol = std::clamp(rect.Right, left, right);
  const int currow = std::clamp(rect.Bottom, top, bottom);
  // The focus moves without touching the selection, which ClearAndSelect then replaces.
  selectionModel()->setCurrentIndex(FModel->index(currow - FFixedRows, curcol),
                                    QItemSelectionModel::NoUpdate);
  selectionModel()->select(QItemSelection(FModel->index(top - FFixedRows, left),
                                          FModel->index(bottom - FFixedRows, right)),
                           QItemSelectionModel::ClearAndSelect);
}

// The column at the view's left edge; 0 when none is found there.
int TOriginGrid::LeftCol() const { return std::max(FHeader->logicalIndexAt(0), 0); }

void TOriginGrid::SelectAll() {
  SetSelection(TGridRect{FixedCols(), FFixedRows, FColCount - 1, FRowCount - 1});
}

void TOriginGrid::Unselect() {
  selectionModel()->clearSelection();
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

int TOriginGrid::FindCol(int x) const {
  if (x < 0) return -1;
  // -1 for a negative x, or when no column lies at x.
  return FHeader->logicalIndexAt(x);
}

// --- Clipboard -------------------------------------------------------------------------

QString TOriginGrid::SelectedText() const {
  // Cells are padded with spaces to 15 characters and joined by tabs, and every line ends with
  // CRLF, the last one too: "1.5" is followed by 12 spaces.
  const TGridRect s = Selection();
  const int top = std::max(s.Top, FFixedRows);
  const int bottom = std::min(s.Bottom, FRowCount - 1);
  const int left = std::max(s.Left, FixedCols());
  const int right = std::min(s.Right, FColCount - 1);
  QString text;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const QString cell = QString::fromStdString(Cell(c, r));
      text += cell;
      if (cell.size() < KCopyCellWidth) text += QString(KCopyCellWidth - cell.size(), u' ');
      if (c < right) text += u'\t';
    }
    text += QStringLiteral("\r\n");
  }
  return text;
}

void TOriginGrid::CopySelectedToClipboard() { Dialogs().SetClipboardText(SelectedText()); }

void TOriginGrid::CopyAllToClipboard() {
  SelectAll();
  CopySelectedToClipboard();
}

void TOriginGrid::DeleteSelected() {
  // Only non-fixed cells inside the grid are cleared; a selection with nothing inside it does
  // nothing.
  const TGridRect s = Selection();
  const int top = std::max(s.Top, FFixedRows);
  const int bottom = std::min(s.Bottom, FRowCount - 1);
  const int left = std::max(s.Left, FixedCols());
  const int right = std::min(s.Right, FColCount - 1);
  if (top > bottom || left > right) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) Cell(c, r).clear();
  CellsChanged(left, top, right, bottom);
  RowsWritten(top, bottom);
}

std::vector<std::string> TOriginGrid::SplitFields(const std::string &line) const {
  // Fields are split either only at tabs or the other way SeekStrings offers.
  return FPasteOnlyByTabs ? SeekStrings(line, '\t', KPasteFieldCapacity)
                          : SeekStrings(line, KPasteFieldCapacity);
}

// The paste starts at the selection's top-left corner and is as wide as the selection, not the
// grid. Extra fields are dropped, and cells past a short line keep their text. Rows are added
// first when FAddRowsOnPaste allows.
void TOriginGrid::InsertFromClipboard() {
  const std::vector<std::string> lines = ClipboardLines();
  if (lines.empty()) return;
  const TGridRect s = Selection();
  const int top = std::max(s.Top, FFixedRows);
  const int bottom = top + static_cast<int>(lines.size()) - 1;
  const int left = std::max(s.Left, FixedCols());
  const int right = std::min(s.Right, FColCount - 1);
  if (FAddRowsOnPaste && bottom > FRowCount - 1) SetRowCount(bottom + 1);
  // Lines below the last row are dropped.
  const int lastrow = std::min(bottom, FRowCount - 1);
  for (int r = top; r <= lastrow; ++r) {
    const std::vector<std::string> fields = SplitFields(lines[std::size_t(r - top)]);
    const int n = std::min(right - left + 1, static_cast<int>(fields.size()));
    for (int j = 0; j < n; ++j) Cell(left + j, r) = fields[std::size_t(j)];
  }
  CellsChanged(left, top, right, lastrow);
  RowsWritten(top, lastrow);
}

void TOriginGrid::PasteLines(const std::vector<std::string> &lines, int count) {
  // Lines and fields beyond the grid's rows and columns are dropped.
  const int lastrow = std::min(FFixedRows + count - 1, FRowCount - 1);
  for (int r = FFixedRows; r <= lastrow; ++r) {
    const std::vector<std::string> fields = SplitFields(lines[std::size_t(r - FFixedRows)]);
    const int n = std::min(EditingColCount(), static_cast<int>(fields.size()));
    for (int j = 0; j < n; ++j) Cell(FixedCols() + j, r) = fields[std::size_t(j)];
  }
  CellsChanged(FixedCols(), FFixedRows, FColCount - 1, lastrow);
  RowsWritten(FFixedRows, lastrow);
}

namespace {

// The index of the last line with a character above code 32; -1 when there is none.
int LastFilledLine(const std::vector<std::string> &lines) {
  for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i)
    if (StringFilled(lines[std::size_t(i)])) return i;
  return -1;
}

// Lines to paste: blank lines at the end are left out, but one line is kept when all are.
int PasteLineCount(const std::vector<std::string> &lines) {
  // "a", "b", "", "" gives 2 lines; three blank lines give 1; no lines give 0.
  const int last = LastFilledLine(lines);
  if (last >= 0) return last + 1;
  return lines.empty() ? 0 : 1;
}

}  // namespace

void TOriginGrid::PasteFromClipboard() {
  const std::vector<std::string> lines = ClipboardLines();
  PasteLines(lines, PasteLineCount(lines));
}

void TOriginGrid::PasteFromClipboardAdjustingRowCount() {
  const std::vector<std::string> lines = ClipboardLines();
  const int count = PasteLineCount(lines);
  // The row count becomes the header plus the lines, and the blank lines left off the end get no
  // rows.
  SetRowCount(FFixedRows + count);
  PasteLines(lines, count);
}

void TOriginGrid::PasteFromClipboardAdjustingColAndRowCount() {
  const std::vector<std::string> lines = ClipboardLines();
  const int count = PasteLineCount(lines);
  SetRowCount(FFixedRows + count);
  if (count == 0) return;
  // Without a filled line there are no fields to size the columns by; they stay.
  const int last = LastFilledLine(lines);
  if (last >= 0)
    SetColCount(FixedCols() + static_cast<int>(SplitFields(lines[std::size_t(last)]).size()));
  PasteLines(lines, count);
}

// Both setters keep at least one, so the grid ends with one column and one row, and that row is no
// longer fixed.
void TOriginGrid::Clear() {
  SetColCount(0);
  SetRowCount(0);
}

// --- Editing mode, mouse and keys ------------------------------------------------------

void TOriginGrid::SetEditing(bool Value) {
  FEditing = Value;
  // Editing starts on a double click, on a click on a selected cell, or on any typed key.
  setEditTriggers(Value ? QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                              QAbstractItemView::AnyKeyPressed
                        : QAbstractItemView::NoEditTriggers);
}

void TOriginGrid::WMLButtonDown(QPoint pos) {
  // The grid's own handling of a press on a fixed cell: it takes the focus.
  setFocus(Qt::MouseFocusReason);
  // Only presses inside the header's height select; a press outside a column gives -1, which falls
  // below FixedCols.
  if (pos.y() < 0 || pos.y() >= FHeader->height()) return;
  const int c = FindCol(pos.x());
  if (c < FixedCols()) return;
  // The whole column is asked for from row 0, and SetSelection clamps it to the data rows.
  SetSelection(TGridRect{c, 0, c, FRowCount - 1});
  FClickedCol = c;
}

void TOriginGrid::WMMouseMove(QPoint pos) {
  // A drag extends the selection only when the press began on a header column, and it stops at
  // FClickedCol's release.
  if (FClickedCol == -1 || pos.y() < 0 || pos.y() >= FHeader->height()) return;
  const int c = FindCol(pos.x());
  if (c < FixedCols()) return;
  SetSelection(TGridRect{std::min(FClickedCol, c), 0, std::max(FClickedCol, c), FRowCount - 1});
}

void TOriginGrid::WMLButtonUp() { FClickedCol = -1; }

// Returns whether the key was handled; Ctrl+C works in any mode, while paste and delete work only
// in editing mode.
bool TOriginGrid::WMKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  if (key == Qt::Key_C && ctrl) {
    CopySelectedToClipboard();
    return true;
  }
  if (FEditing && key == Qt::Key_V && ctrl) {
    InsertFromClipboard();
    return true;
  }
  if (FEditing && key == Qt::Key_Delete) {
    DeleteSelected();
    return true;
  }
  return false;
}

bool TOriginGrid::IsOwnKey(const QKeyEvent *event) const {
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  const int key = event->key();
  // The same three keys as WMKeyDown, so the keys claimed from shortcuts are exactly the ones
  // handled.
  return (key == Qt::Key_C && ctrl) || (FEditing && key == Qt::Key_V && ctrl) ||
         (FEditing && key == Qt::Key_Delete);
}

bool TOriginGrid::event(QEvent *event) {
  // The grid's keys win over window shortcuts while it has the focus.
  if (event->type() == QEvent::ShortcutOverride &&
      IsOwnKey(static_cast<const QKeyEvent *>(event))) {
    event->accept();
    return true;
  }
  return QTableView::event(event);
}

void TOriginGrid::keyPressEvent(QKeyEvent *event) {
  if (WMKeyDown(event->key(), event->modifiers())) {
    event->accept();
    return;
  }
  // Only the keys above act on a key-down; navigation keys move nothing. In editing
  // mode a typed character still starts editing the focused cell.
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (FEditing && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
      !event->text().isEmpty() && event->text().at(0).isPrint()) {
    QTableView::keyPressEvent(event);
    return;
  }
  event->accept();
}
