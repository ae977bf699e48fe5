#pragma once
// TOriginGrid: the report grid of the main window. A table of text cells whose first row
// is a fixed header row (shown as the table's horizontal header, never written by the
// program) and which has no fixed column. It appends rows of numbers below the last
// filled row, copies the selected cells as blank-padded, tab-separated text, selects
// whole columns when the left button is pressed and dragged along the header row, and
// has an editing mode (off in the program) with paste and delete.
//
// Cells are addressed as (column, row), both 0-based, row 0 being the header row while
// FixedRows is 1. Texts are UTF-8.

#include <QHeaderView>
#include <QStringList>
#include <QTableView>
#include <span>
#include <string>
#include <vector>

class QKeyEvent;
class QMouseEvent;
class TOriginGridModel;
class TOriginGridHeader;

// A rectangle of cells, all bounds inclusive.
struct TGridRect {
  int Left = 0;
  int Top = 0;
  int Right = -1;
  int Bottom = -1;
  bool operator==(const TGridRect &) const = default;
};

class TOriginGrid : public QTableView {
  Q_OBJECT
  Q_PROPERTY(bool Editing READ Editing WRITE SetEditing)
  Q_PROPERTY(bool AddRowsOnPaste READ AddRowsOnPaste WRITE SetAddRowsOnPaste)
  Q_PROPERTY(bool PasteOnlyByTabs READ PasteOnlyByTabs WRITE SetPasteOnlyByTabs)

 public:
  // The main window's settings: 4 columns, no fixed column, 5 rows of which the first is
  // the fixed header row; grid lines, range selection, the focused cell drawn like the
  // other selected cells; Editing, AddRowsOnPaste and PasteOnlyByTabs all false.
  // objectName "OriginGrid1", accessible name "Report grid".
  explicit TOriginGrid(QWidget *parent = nullptr);
  ~TOriginGrid() override;

  // --- The string grid's state -----------------------------------------------------
  int ColCount() const { return FColCount; }
  int RowCount() const { return FRowCount; }
  int FixedCols() const { return 0; }  // this grid never has a fixed column
  int FixedRows() const { return FFixedRows; }
  // A count below 1 becomes 1; a fixed row count not below the new row count is lowered
  // to one less than it. Cells that fall outside are lost; new cells are empty.
  void SetColCount(int value);
  void SetRowCount(int value);
  // "" outside the grid; writes outside the grid are ignored.
  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, const std::string &text);
  // The selection, normalised (Left <= Right, Top <= Bottom) and in grid rows. Without a
  // selected cell it is the focused cell, which is drawn as selected, and {0, 0, -1, -1}
  // when there is none either. The header row itself holds no selectable cell, so a
  // column selected from the header reports Top = FixedRows.
  TGridRect Selection() const;
  // Selects the given rectangle, limited to the non-fixed area; (Left, Top) becomes the
  // anchor and (Right, Bottom) the current cell. A rectangle without a non-fixed cell
  // unselects.
  void SetSelection(const TGridRect &rect);
  // The first scrolled column shown.
  int LeftCol() const;

  // --- Published properties ----------------------------------------------------------
  bool Editing() const { return FEditing; }
  void SetEditing(bool Value);
  bool AddRowsOnPaste() const { return FAddRowsOnPaste; }
  void SetAddRowsOnPaste(bool value) { FAddRowsOnPaste = value; }
  bool PasteOnlyByTabs() const { return FPasteOnlyByTabs; }
  void SetPasteOnlyByTabs(bool value) { FPasteOnlyByTabs = value; }
  // The column whose header cell is pressed with the left button; -1 otherwise.
  int ClickedCol() const { return FClickedCol; }
  // The names assistive technology gives the columns, from the first on; the header row
  // shows none of them.
  void SetColumnNames(const QStringList &names);

  // --- Appending ---------------------------------------------------------------------
  // Empties every non-fixed cell; the counts stay.
  void ClearCells();
  // Writes row into the row just below the lowest row that has something, adding one
  // row when the grid is full and autoincreaserowcount is true. A row with more strings
  // than EditingColCount, or one that finds no room, is dropped.
  void AddRowToBottom(const std::vector<std::string> &row, bool autoincreaserowcount);
  // The same with values written as number text (FormatReal).
  void AddTwoValuesToBottom(double value1, double value2, bool autoincreaserowcount);
  void AddThreeValuesToBottom(double value1, double value2, double value3,
                              bool autoincreaserowcount);
  void AddFourValuesToBottom(double value1, double value2, double value3, double value4,
                             bool autoincreaserowcount);
  // The first valcount values (limited to 0 ... values.size()).
  void AddSeveralValuesToBottom(std::span<const double> values, int valcount,
                                bool autoincreaserowcount);

  // --- Queries -----------------------------------------------------------------------
  // The lowest row (highest index) that has something; FixedRows - 1 when none has.
  // Kept up to date by every change of the cells, so appending stays linear.
  int GetMaxFilledRowNum() const { return FLastFilledRow; }
  // The non-fixed rows down to the lowest filled one, each as the texts of all its cells.
  std::vector<std::vector<std::string>> FilledRows() const;
  // A row has something when one of its non-fixed cells holds a character above code 32.
  // False for a row outside the grid.
  bool RowHasSomething(int rownum) const;
  // True when there are at least two non-fixed columns and the first two non-fixed
  // cells of the row are both filled and parse as reals (checked in that order; x may
  // be written when the second cell fails).
  bool RowHasXYValues(int rownum, double &x, double &y) const;
  // The first non-fixed row with an unfilled non-fixed cell; RowCount when every row is
  // completely filled; 0 when there is no column.
  int GetActualRowCount() const;
  int EditingColCount() const { return FColCount - FixedCols(); }
  int EditingRowCount() const { return FRowCount - FFixedRows; }
  // The column under the horizontal position x (viewport and header coordinates, which
  // share their origin); -1 when none.
  int FindCol(int x) const;

  // --- Selection and clipboard -------------------------------------------------------
  void SelectAll();
  void Unselect();
  // The selected non-fixed cells, row by row: each padded with blanks to at least 15
  // characters, a TAB between cells, CR LF after every row including the last.
  QString SelectedText() const;
  // Replaces the clipboard's content with SelectedText as Unicode text.
  void CopySelectedToClipboard();
  void CopyAllToClipboard();
  // Empties the selected non-fixed cells.
  void DeleteSelected();
  // Pastes the clipboard's lines downwards from the selection's top-left cell, fields
  // limited to the selection's columns; adds rows for them when AddRowsOnPaste is true.
  // Lines and fields that find no cell are dropped.
  void InsertFromClipboard();
  // Paste at the first non-fixed cell, ignoring the selection; the variants first set
  // the row count (and the column count) to what the clipboard holds.
  void PasteFromClipboard();
  void PasteFromClipboardAdjustingRowCount();
  void PasteFromClipboardAdjustingColAndRowCount();
  // Asks for 0 columns and 0 rows: one cell remains and no fixed row.
  void Clear();

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

 private:
  friend class TOriginGridModel;
  friend class TOriginGridHeader;

  // Header-row mouse handling, after the header's own handling. Positions are the
  // header's own coordinates.
  void WMLButtonDown(QPoint pos);
  void WMMouseMove(QPoint pos);
  void WMLButtonUp();
  // The grid's only key-down handling; true when the key did something.
  bool WMKeyDown(int key, Qt::KeyboardModifiers modifiers);
  bool IsOwnKey(const QKeyEvent *event) const;

  std::string &Cell(int col, int row) { return FCells[std::size_t(row) * FColCount + col]; }
  const std::string &Cell(int col, int row) const {
    return FCells[std::size_t(row) * FColCount + col];
  }
  bool InGrid(int col, int row) const {
    return col >= 0 && col < FColCount && row >= 0 && row < FRowCount;
  }
  // After the rows minrow ... maxrow have been written: brings FLastFilledRow up to date
  // without looking at rows known to be empty.
  void RowsWritten(int minrow, int maxrow);
  // Scans from row down to FixedRows for the lowest row that has something.
  int ScanLastFilled(int fromrow) const;
  // Tells the view that the non-fixed cells of the rectangle have changed.
  void CellsChanged(int left, int top, int right, int bottom);
  // Rebuilds the cell store for new counts, keeping what still fits.
  void Resize(int colcount, int rowcount, int fixedrows);
  std::vector<std::string> SplitFields(const std::string &line) const;
  void PasteLines(const std::vector<std::string> &lines, int count);

  TOriginGridModel *FModel;
  TOriginGridHeader *FHeader;
  int FColCount = 4;
  int FRowCount = 5;
  int FFixedRows = 1;
  std::vector<std::string> FCells;  // row-major, FRowCount x FColCount, header row included
  int FLastFilledRow = 0;

  bool FEditing = false;
  bool FAddRowsOnPaste = false;
  int FClickedCol = -1;
  bool FPasteOnlyByTabs = false;
  QStringList FColumnNames;
};
