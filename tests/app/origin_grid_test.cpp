/*
 * Tests that drive a shown TOriginGrid through its public calls, the keyboard, the mouse and the
 * system clipboard. They cover appending numbers below the last filled row, growing the grid,
 * clearing it, copying cells as padded tab-separated lines, the paste modes, column selection from
 * the header, and row queries. Grid calls count the fixed header row as row 0, while model indexes
 * start below it, so the helpers convert between the two by subtracting FixedRows(). A brute-force
 * rescan of the cells is compared with the grid's own GetMaxFilledRowNum after every step of a
 * long random run.
 */
#include "origin_grid.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// A shown grid, so that mouse and key events travel the real way.
class OriginGridTest : public ::testing::Test {
 protected:
  // Waiting for exposure lets later QTest mouse and key events reach a mapped window; the ASSERT
  // stops the test here if the window never appears.
  void SetUp() override {
    grid.resize(600, 400);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  }

  QHeaderView *Header() { return grid.horizontalHeader(); }
  // Middle of section col in header viewport coordinates; sectionViewportPosition already accounts
  // for horizontal scrolling.
  QPoint HeaderPoint(int col) {
    return QPoint(Header()->sectionViewportPosition(col) + Header()->sectionSize(col) / 2,
                  Header()->height() / 2);
  }
  // Grid rows include the header, model rows do not: with one fixed row, grid row 2 is model row
  // 1.
  QPoint CellPoint(int col, int row) {
    return grid.visualRect(grid.model()->index(row - grid.FixedRows(), col)).center();
  }
  // Reads every column through Cells, so the row's width follows ColCount after SetColCount
  // changes it.
  std::vector<std::string> Row(int row) {
    std::vector<std::string> r;
    for (int c = 0; c < grid.ColCount(); ++c) r.push_back(grid.Cells(c, row));
    return r;
  }
  // The lowest row with a non-blank cell, found the slow way.
  int ScanLastFilled() {
    // Bytes up to 32 (space, tab, control bytes) count as blank; reading them as unsigned char
    // makes bytes from 128 up count as filled rather than negative. With nothing filled the result
    // is FixedRows()-1, which is 0 with a header row and -1 after Clear removes it.
    for (int r = grid.RowCount() - 1; r >= grid.FixedRows(); --r)
      for (int c = 0; c < grid.ColCount(); ++c)
        for (unsigned char ch : grid.Cells(c, r))
          if (ch > 32) return r;
    return grid.FixedRows() - 1;
  }

  // A fresh grid for every test, so each one starts from the defaults checked in the first test.
  TOriginGrid grid;
};

void SetClipboard(const QString &text) { QGuiApplication::clipboard()->setText(text); }
QString ClipboardText() { return QGuiApplication::clipboard()->text(); }
// Reads the raw text/plain bytes so that tests can check the encoding; a null mime data gives an
// empty array.
QByteArray ClipboardBytes() {
  const QMimeData *m = QGuiApplication::clipboard()->mimeData();
  return m ? m->data(QStringLiteral("text/plain")) : QByteArray();
}

using Strings = std::vector<std::string>;

}  // namespace

// Defaults: 4 columns and 5 rows, one of them the fixed header, so 4 rows are editable and in the
// model. A last filled row of 0 means only the header.
TEST_F(OriginGridTest, StartsWithTheMainWindowSettings) {
  EXPECT_EQ(grid.objectName(), "OriginGrid1");
  EXPECT_EQ(grid.accessibleName(), "Report grid");
  EXPECT_FALSE(Header()->objectName().isEmpty());
  EXPECT_FALSE(Header()->accessibleName().isEmpty());
  EXPECT_EQ(grid.ColCount(), 4);
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.FixedRows(), 1);
  EXPECT_EQ(grid.FixedCols(), 0);
  EXPECT_EQ(grid.EditingColCount(), 4);
  EXPECT_EQ(grid.EditingRowCount(), 4);
  EXPECT_FALSE(grid.Editing());
  EXPECT_FALSE(grid.AddRowsOnPaste());
  EXPECT_FALSE(grid.PasteOnlyByTabs());
  EXPECT_EQ(grid.ClickedCol(), -1);
  EXPECT_TRUE(grid.showGrid());
  EXPECT_EQ(grid.selectionMode(), QAbstractItemView::ContiguousSelection);
  EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_TRUE(Header()->isVisible());
  EXPECT_FALSE(grid.verticalHeader()->isVisible());
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(grid.Cells(c, 0), "");
  // Without editing, the view cannot write a cell.
  EXPECT_FALSE(grid.model()->setData(grid.model()->index(0, 0), "5"));
  EXPECT_EQ(grid.Cells(0, 1), "");
}

// Numbers use exponent forms such as -1E-5 and 1.5E20, and 0.1 + 0.2 shows as 0.3, so the text
// drops the binary rounding error. Columns past the given values stay empty.
TEST_F(OriginGridTest, AppendsNumberTextBelowTheLastFilledRowAndGrowsOneRowAtATime) {
  grid.AddFourValuesToBottom(1.5, -0.00001, 1.5e20, 0.0, true);
  EXPECT_EQ(Row(1), (Strings{"1.5", "-1E-5", "1.5E20", "0"}));
  grid.AddThreeValuesToBottom(0.1 + 0.2, 1e15, 123456.789, true);
  EXPECT_EQ(Row(2), (Strings{"0.3", "1E15", "123456.789", ""}));
  grid.AddTwoValuesToBottom(-2, 0.0001, true);
  EXPECT_EQ(Row(3), (Strings{"-2", "0.0001", "", ""}));
  const double v[] = {7, 8, 9, 10};
  // A count of 1 takes only the first of the four values.
  grid.AddSeveralValuesToBottom(v, 1, true);
  EXPECT_EQ(Row(4), (Strings{"7", "", "", ""}));
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 4);
  // The grid is full now: the next row adds exactly one row.
  grid.AddFourValuesToBottom(1, 2, 3, 4, true);
  EXPECT_EQ(grid.RowCount(), 6);
  EXPECT_EQ(Row(5), (Strings{"1", "2", "3", "4"}));
  EXPECT_EQ(grid.model()->rowCount(), 5);
  EXPECT_EQ(grid.model()->data(grid.model()->index(4, 3)).toString(), "4");
  // The header row is never written.
  EXPECT_EQ(Row(0), (Strings{"", "", "", ""}));
}

TEST_F(OriginGridTest, ClearCellsRestartsAtTheFirstRowAndKeepsTheRows) {
  // 29 appends fill rows 1 to 29, growing the grid from 5 to 30 rows one at a time.
  for (int i = 0; i < 29; ++i) grid.AddFourValuesToBottom(i, i, i, i, true);
  ASSERT_EQ(grid.RowCount(), 30);
  // ClearCells blanks the cells and resets the last filled row to 0, so the next append lands in
  // row 1, not row 30.
  grid.ClearCells();
  EXPECT_EQ(grid.RowCount(), 30);
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 0);
  for (int r = 1; r < 30; ++r) EXPECT_EQ(Row(r), (Strings{"", "", "", ""})) << r;

  grid.AddFourValuesToBottom(1, 2, 3, 4, true);
  EXPECT_EQ(Row(1), (Strings{"1", "2", "3", "4"}));
  for (int i = 2; i < 30; ++i) grid.AddFourValuesToBottom(i, 0, 0, 0, true);
  EXPECT_EQ(grid.RowCount(), 30);
  EXPECT_EQ(grid.Cells(0, 29), "29");
  // Only once row 29 is filled again does an append grow the grid, to 31 rows.
  grid.AddFourValuesToBottom(30, 0, 0, 0, true);
  EXPECT_EQ(grid.RowCount(), 31);
  EXPECT_EQ(grid.Cells(0, 30), "30");
}

TEST_F(OriginGridTest, DropsRowsThatDoNotFit) {
  // Growth is off, but rows 1 to 4 already exist, so all four appends fit.
  for (int i = 1; i <= 4; ++i) grid.AddFourValuesToBottom(i, i, i, i, false);
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.Cells(0, 4), "4");
  // Full and not allowed to grow: dropped.
  grid.AddFourValuesToBottom(9, 9, 9, 9, false);
  grid.AddThreeValuesToBottom(9, 9, 9, false);
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 4);
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(grid.Cells(0, r), std::to_string(r));

  // More values than columns: nothing changes, not even a full grid's row count.
  const double five[] = {1, 2, 3, 4, 5};
  // A row of 5 values on 4 columns is rejected whole, even with growth allowed, and no row is
  // added.
  grid.AddSeveralValuesToBottom(five, 5, true);
  grid.AddRowToBottom(Strings{"a", "b", "c", "d", "e"}, true);
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 4);

  // A count beyond the values given appends only the values there are.
  grid.ClearCells();
  const double two[] = {1, 2};
  // A count of 7 with only 2 values writes those 2; a negative count makes an empty row, which
  // writes nothing and leaves the last filled row at 1.
  grid.AddSeveralValuesToBottom(two, 7, true);
  EXPECT_EQ(Row(1), (Strings{"1", "2", "", ""}));
  grid.AddSeveralValuesToBottom(two, -3, true);  // an empty row writes nothing
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 1);
}

TEST_F(OriginGridTest, BlankRowsCountAsEmptyAndUngivenCellsStay) {
  grid.AddFourValuesToBottom(1, 1, 1, 1, true);
  // The control byte counts as blank, by the same up-to-32 rule as ScanLastFilled.
  grid.SetCells(0, 2, " \t\x01");
  grid.SetCells(3, 2, "   ");
  EXPECT_FALSE(grid.RowHasSomething(2));
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 1);
  // Row 2 is blank, so the append goes there; it writes three cells and leaves the fourth one's
  // spaces untouched.
  grid.AddThreeValuesToBottom(5, 6, 7, true);
  EXPECT_EQ(Row(2), (Strings{"5", "6", "7", "   "}));

  // A non-blank character anywhere in the row makes it count, also beyond ASCII.
  grid.SetCells(3, 4, "\xC3\xA9");
  EXPECT_TRUE(grid.RowHasSomething(4));
  grid.AddTwoValuesToBottom(8, 9, true);
  EXPECT_EQ(grid.RowCount(), 6);
  EXPECT_EQ(Row(5), (Strings{"8", "9", "", ""}));
}

// The fixed seed makes every run repeat the same 3000 steps. After each step the cached last
// filled row must match the rescan, and the model must hold RowCount minus FixedRows rows.
TEST_F(OriginGridTest, LastFilledRowMatchesARescanAfterEveryKindOfChange) {
  std::mt19937 rng(12345);
  const char *texts[] = {"", " ", "\t", "x", "1.5", " y "};
  for (int step = 0; step < 3000; ++step) {
    const int op = int(rng() % 100);
    const int rows = grid.RowCount();
    if (op < 35) {
      // Column 0 to 4 and row 0 to rows, so one step past each edge is tried too.
      grid.SetCells(int(rng() % 5) - 0, int(rng() % (rows + 1)), texts[rng() % 6]);
    } else if (op < 60) {
      Strings row;
      for (int i = int(rng() % 5); i > 0; --i) row.push_back(texts[rng() % 6]);
      // 0 to 4 fields, so some rows are empty and some are wider than the grid; growth is allowed
      // in three cases out of four.
      grid.AddRowToBottom(row, rng() % 4 != 0);
    } else if (op < 70) {
      grid.SetSelection(
          TGridRect{int(rng() % 4), int(rng() % rows), int(rng() % 4), int(rng() % rows)});
      grid.DeleteSelected();
    } else if (op < 78) {
      // Can shrink the grid below its last filled row, or down to no rows at all.
      grid.SetRowCount(int(rng() % 40));
    } else if (op < 82) {
      grid.SetColCount(1 + int(rng() % 5));
    } else if (op < 84) {
      grid.ClearCells();
    } else if (op < 92) {
      grid.SetEditing(true);
      grid.SetPasteOnlyByTabs(rng() % 2 != 0);
      grid.SetAddRowsOnPaste(rng() % 2 != 0);
      // The clipboard holds either filled lines mixed with blank ones, or only blank ones.
      SetClipboard(QString::fromLatin1(rng() % 2 ? "1 2\r\n \r\nz\t \r\n" : " \t \r\n\r\n"));
      grid.SetSelection(
          TGridRect{int(rng() % 4), int(rng() % rows), int(rng() % 4), int(rng() % rows)});
      switch (rng() % 3) {
        case 0: grid.InsertFromClipboard(); break;
        case 1: grid.PasteFromClipboard(); break;
        default: grid.PasteFromClipboardAdjustingRowCount(); break;
      }
    } else {
      // Whether these direct model writes land depends on the editing flag left by earlier steps.
      grid.model()->setData(
          grid.model()->index(int(rng() % grid.EditingRowCount()), int(rng() % grid.ColCount())),
          QString::fromLatin1(texts[rng() % 6]));
    }
    // The op number in the message shows which kind of change broke the match.
    ASSERT_EQ(grid.GetMaxFilledRowNum(), ScanLastFilled()) << "step " << step << " op " << op;
    ASSERT_EQ(grid.model()->rowCount(), grid.RowCount() - grid.FixedRows());
  }
}

// Each cell is padded with spaces to 15 characters, cells are joined by tabs, and every line ends
// with CRLF. Longer texts are kept whole, and padding counts characters, not bytes.
TEST_F(OriginGridTest, CopiesPaddedTabSeparatedLinesEachEndedByCrLf) {
  grid.SetCells(0, 1, "12");
  grid.SetCells(1, 1, "-3.5");
  grid.SetCells(2, 1, "12345678901234567890");
  grid.SetCells(0, 2, "\xC3\xA9t\xC3\xA9");  // three characters, five bytes
  grid.SetCells(3, 3, "x");

  struct Case {
    TGridRect sel;
    QString text;
  };
  // b13 pads the two-character "12" to 15; b15 is an empty cell.
  const QString b13(13, u' '), b15(15, u' ');
  const Case cases[] = {
      {{0, 1, 1, 1}, "12" + b13 + "\t-3.5" + QString(11, u' ') + "\r\n"},
      {{2, 1, 2, 1}, "12345678901234567890\r\n"},  // longer texts are not cut
      // The header row is left out; the selection is normalised.
      {{0, 2, 0, 0}, "12" + b13 + "\r\n\u00e9t\u00e9" + QString(12, u' ') + "\r\n"},
      {{3, 1, 3, 3}, b15 + "\r\n" + b15 + "\r\nx" + QString(14, u' ') + "\r\n"},
  };
  for (const Case &c : cases) {
    grid.SetSelection(c.sel);
    // Setting "old" first proves that each copy really replaced the clipboard.
    SetClipboard("old");
    grid.CopySelectedToClipboard();
    EXPECT_EQ(ClipboardText(), c.text) << c.sel.Left << "," << c.sel.Top;
    // Comparing the raw bytes with toUtf8 shows that text/plain holds UTF-8.
    EXPECT_EQ(ClipboardBytes(), c.text.toUtf8());
  }

  // Nothing selected: the clipboard is still replaced, by an empty text.
  grid.Unselect();
  EXPECT_EQ(grid.Selection(), TGridRect{});
  SetClipboard("old");
  grid.CopySelectedToClipboard();
  EXPECT_EQ(ClipboardText(), "");

  // The whole grid: four lines of four padded cells.
  grid.CopyAllToClipboard();
  EXPECT_EQ(grid.Selection(), (TGridRect{0, 1, 3, 4}));
  const QStringList lines = ClipboardText().split("\r\n");
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[0], "12" + b13 + "\t-3.5" + QString(11, u' ') + "\t12345678901234567890\t" + b15);
  EXPECT_EQ(lines[3], b15 + "\t" + b15 + "\t" + b15 + "\t" + b15);
}

// Ctrl+C copies whatever Shift or Alt is also held; C alone or with Shift only leaves the
// clipboard unchanged.
TEST_F(OriginGridTest, CtrlCCopiesWhateverOtherModifiersAreHeld) {
  grid.SetCells(0, 1, "12");
  grid.SetSelection(TGridRect{0, 1, 0, 1});
  const QString expected = "12" + QString(13, u' ') + "\r\n";
  const Qt::KeyboardModifiers mods[] = {Qt::ControlModifier,
                                        Qt::ControlModifier | Qt::ShiftModifier,
                                        Qt::ControlModifier | Qt::AltModifier,
                                        Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier};
  for (Qt::KeyboardModifiers m : mods) {
    SetClipboard("old");
    QTest::keyClick(&grid, Qt::Key_C, m);
    EXPECT_EQ(ClipboardText(), expected) << int(m);
  }
  // C without Ctrl copies nothing.
  SetClipboard("old");
  QTest::keyClick(&grid, Qt::Key_C, Qt::ShiftModifier);
  QTest::keyClick(&grid, Qt::Key_C);
  EXPECT_EQ(ClipboardText(), "old");
}

// The grid is a child of a window with a Copy shortcut action. Ctrl+C must copy the grid's cell
// and must not trigger the window's action.
TEST_F(OriginGridTest, CtrlCReachesTheGridBeforeAWindowShortcut) {
  QWidget window;
  QAction copyAction(&window);
  copyAction.setShortcut(QKeySequence::Copy);
  window.addAction(&copyAction);
  QSignalSpy triggered(&copyAction, &QAction::triggered);
  // Parented to the window, which deletes it.
  TOriginGrid *child = new TOriginGrid(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  child->SetCells(1, 2, "7");
  child->SetSelection(TGridRect{1, 2, 1, 2});
  child->setFocus();
  SetClipboard("old");
  QTest::keyClick(child, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(ClipboardText(), "7" + QString(14, u' ') + "\r\n");
  EXPECT_EQ(triggered.count(), 0);
}

// Navigation keys leave both the current index and the selection unchanged.
TEST_F(OriginGridTest, KeysOtherThanItsOwnMoveNothing) {
  grid.SetSelection(TGridRect{1, 2, 1, 2});
  const QModelIndex before = grid.currentIndex();
  for (Qt::Key k : {Qt::Key_Down, Qt::Key_Right, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home})
    QTest::keyClick(&grid, k);
  EXPECT_EQ(grid.currentIndex(), before);
  EXPECT_EQ(grid.Selection(), (TGridRect{1, 2, 1, 2}));
}

// Pressing header section 2 records ClickedCol, selects column 2 over every non-fixed row (1 to 6)
// and focuses the grid.
TEST_F(OriginGridTest, HeaderPressAndDragSelectWholeColumns) {
  for (int i = 0; i < 6; ++i) grid.AddFourValuesToBottom(i, i, i, i, true);
  ASSERT_EQ(grid.RowCount(), 7);

  QTest::mousePress(Header()->viewport(), Qt::LeftButton, {}, HeaderPoint(2));
  EXPECT_EQ(grid.ClickedCol(), 2);
  EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 2, 6}));
  EXPECT_TRUE(grid.hasFocus());

  // Dragging spans from the pressed column to the one under the pointer, in either direction: to 0
  // gives 0..2, to 3 gives 2..3.
  QTest::mouseMove(Header()->viewport(), HeaderPoint(0));
  EXPECT_EQ(grid.Selection(), (TGridRect{0, 1, 2, 6}));
  QTest::mouseMove(Header()->viewport(), HeaderPoint(3));
  EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 3, 6}));
  // Leaving the header row (down into the cells, or past the last column) keeps the
  // last column selection.
  QTest::mouseMove(Header()->viewport(), QPoint(HeaderPoint(0).x(), Header()->height() + 20));
  EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 3, 6}));
  QTest::mouseMove(Header()->viewport(), QPoint(Header()->length() + 5, Header()->height() / 2));
  EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 3, 6}));

  // Release resets ClickedCol to -1, after which header moves no longer change the selection.
  QTest::mouseRelease(Header()->viewport(), Qt::LeftButton, {}, HeaderPoint(3));
  EXPECT_EQ(grid.ClickedCol(), -1);
  QTest::mouseMove(Header()->viewport(), HeaderPoint(0));
  EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 3, 6}));

  // The copy of a column selection holds every non-fixed row.
  grid.CopySelectedToClipboard();
  // Six CRLFs, one for each of rows 1 to 6.
  EXPECT_EQ(ClipboardText().count("\r\n"), 6);

  // The header's own right button selects nothing.
  QTest::mousePress(Header()->viewport(), Qt::RightButton, {}, HeaderPoint(0));
  EXPECT_EQ(grid.ClickedCol(), -1);
  EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 3, 6}));
  QTest::mouseRelease(Header()->viewport(), Qt::RightButton, {}, HeaderPoint(0));
}

// A press on a cell leaves ClickedCol at -1 and selects just that cell.
TEST_F(OriginGridTest, APressBelowTheHeaderIsAPlainCellPress) {
  grid.AddFourValuesToBottom(1, 2, 3, 4, true);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, CellPoint(1, 2));
  EXPECT_EQ(grid.ClickedCol(), -1);
  EXPECT_EQ(grid.Selection(), (TGridRect{1, 2, 1, 2}));
  // Dragging over cells selects their rectangle, as in any table.
  QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, CellPoint(0, 1));
  QTest::mouseMove(grid.viewport(), CellPoint(2, 3));
  QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, CellPoint(2, 3));
  EXPECT_EQ(grid.ClickedCol(), -1);
  EXPECT_EQ(grid.Selection(), (TGridRect{0, 1, 2, 3}));
}

// FindCol maps a header x coordinate to its section: 0..49 is column 0 and 50..119 is column 1.
// Negative x or x at the header length gives -1.
TEST_F(OriginGridTest, FindColFollowsTheColumnWidths) {
  Header()->resizeSection(0, 50);
  Header()->resizeSection(1, 70);
  EXPECT_EQ(grid.FindCol(0), 0);
  EXPECT_EQ(grid.FindCol(49), 0);
  EXPECT_EQ(grid.FindCol(50), 1);
  EXPECT_EQ(grid.FindCol(119), 1);
  EXPECT_EQ(grid.FindCol(120), 2);
  EXPECT_EQ(grid.FindCol(-1), -1);
  EXPECT_EQ(grid.FindCol(Header()->length()), -1);
  EXPECT_EQ(grid.LeftCol(), 0);
}

// Ctrl+V pastes only in editing mode, and SetEditing(true) also turns on edit triggers.
TEST_F(OriginGridTest, EditingModePastesAtTheSelectionAndDeletes) {
  grid.SetSelection(TGridRect{0, 1, 3, 1});
  SetClipboard("1 2  3\r\n");
  QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Row(1), (Strings{"", "", "", ""})) << "pastes only in editing mode";

  grid.SetEditing(true);
  EXPECT_NE(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
  QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Row(1), (Strings{"1", "2", "3", ""}));
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 1);

  // Fields beyond the selection's right edge are dropped; lines go down from its top
  // whatever its height, and those beyond the last row are dropped.
  grid.SetSelection(TGridRect{1, 3, 2, 3});
  // Lines end in CRLF, LF or CR. From column 1 of row 3, "a b c" puts a and b in columns 1 and 2
  // and drops c. "d" goes to row 4, and the two lines after it have no rows.
  SetClipboard("a b c\r\nd\ne\rf\r\n");
  QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Row(3), (Strings{"", "a", "b", ""}));
  EXPECT_EQ(Row(4), (Strings{"", "d", "", ""}));
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 4);

  // With AddRowsOnPaste the last line gets a row.
  grid.SetAddRowsOnPaste(true);
  // With AddRowsOnPaste the lines go to rows 3 to 6, so the grid grows to 7 rows and row 6 gets f.
  QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(grid.RowCount(), 7);
  EXPECT_EQ(Row(6), (Strings{"", "f", "", ""}));
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 6);

  // Delete empties the selected cells, whatever modifiers are held.
  grid.SetSelection(TGridRect{0, 4, 3, 6});
  // Shift is held on purpose; rows 4 to 6 empty, and the last filled row falls back to 3.
  QTest::keyClick(&grid, Qt::Key_Delete, Qt::ShiftModifier);
  for (int r = 4; r <= 6; ++r) EXPECT_EQ(Row(r), (Strings{"", "", "", ""}));
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 3);
  EXPECT_EQ(Row(3), (Strings{"", "a", "b", ""}));

  // Out of editing mode Delete does nothing.
  grid.SetEditing(false);
  grid.SetSelection(TGridRect{0, 1, 3, 3});
  QTest::keyClick(&grid, Qt::Key_Delete);
  EXPECT_EQ(Row(1), (Strings{"1", "2", "3", ""}));
}

// In blank mode any run of bytes up to 32 separates fields and empty fields vanish. In tab mode
// only runs of tabs separate, so spaces stay inside fields. The " \t" case leaves a blank field,
// so the last filled row stays 0.
TEST_F(OriginGridTest, PastedLinesSplitAtBlanksOrOnlyAtTabs) {
  grid.SetEditing(true);
  struct Case {
    bool byTabs;
    QString line;
    Strings row;
  };
  const Case cases[] = {
      {false, "1 2  3", {"1", "2", "3", ""}},   {true, "1 2  3", {"1 2  3", "", "", ""}},
      {true, "ab\t\tcd", {"ab", "cd", "", ""}}, {false, "ab\t\tcd \x01 e", {"ab", "cd", "e", ""}},
      {true, " \t", {" ", "", "", ""}},
  };
  for (const Case &c : cases) {
    grid.ClearCells();
    grid.SetPasteOnlyByTabs(c.byTabs);
    grid.SetSelection(TGridRect{0, 1, 3, 1});
    SetClipboard(c.line + "\r\n");
    grid.InsertFromClipboard();
    EXPECT_EQ(Row(1), c.row) << c.line.toStdString();
    EXPECT_EQ(grid.GetMaxFilledRowNum(), c.row[0] == " " ? 0 : 1);
  }
}

TEST_F(OriginGridTest, PasteVariantsIgnoreTheSelectionAndTrailingBlankLines) {
  grid.SetCells(3, 4, "old");
  grid.SetSelection(TGridRect{2, 3, 2, 3});

  // PasteFromClipboard starts at row 1, column 0 whatever the selection. The blank line inside the
  // paste gives an empty row 2, and the trailing blank lines are not written, so row 4 keeps
  // "old".
  SetClipboard("1 2\r\n\r\n3 4 5 6 7\r\n \r\n\r\n");
  grid.PasteFromClipboard();
  EXPECT_EQ(Row(1), (Strings{"1", "2", "", ""}));
  EXPECT_EQ(Row(2), (Strings{"", "", "", ""}));
  EXPECT_EQ(Row(3), (Strings{"3", "4", "5", "6"}));  // fields beyond the columns dropped
  EXPECT_EQ(Row(4), (Strings{"", "", "", "old"}));   // the blank line at the end is not pasted
  EXPECT_EQ(grid.RowCount(), 5);

  grid.ClearCells();
  // Three lines up to the last non-blank one, plus the header, make 4 rows.
  grid.PasteFromClipboardAdjustingRowCount();
  EXPECT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(Row(3), (Strings{"3", "4", "5", "6"}));
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 3);

  // More lines than rows: the extra lines are dropped.
  SetClipboard("a\r\nb\r\nc\r\nd\r\ne\r\n");
  grid.PasteFromClipboard();
  EXPECT_EQ(grid.Cells(0, 3), "c");
  EXPECT_EQ(grid.RowCount(), 4);

  // Columns follow the last filled line.
  SetClipboard("1 2 3 4 5\r\n6 7 8 9 10 11\r\nx y\r\n\r\n");
  grid.PasteFromClipboardAdjustingColAndRowCount();
  EXPECT_EQ(grid.RowCount(), 4);
  EXPECT_EQ(grid.ColCount(), 2);
  EXPECT_EQ(Row(1), (Strings{"1", "2"}));
  EXPECT_EQ(Row(3), (Strings{"x", "y"}));

  // Only blank lines: one line without fields; the columns stay.
  SetClipboard(" \r\n\r\n");
  grid.PasteFromClipboardAdjustingColAndRowCount();
  EXPECT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.ColCount(), 2);
  EXPECT_EQ(Row(1), (Strings{"1", "2"}));
}

// Clear leaves a 1x1 grid with no fixed row and a hidden header, and the last filled row becomes
// -1. Row 0 is unfilled, so the first append fits without growth; the second one needs a new row
// 1.
TEST_F(OriginGridTest, ClearLeavesOneCellWithoutAHeader) {
  grid.AddFourValuesToBottom(1, 2, 3, 4, true);
  grid.Clear();
  EXPECT_EQ(grid.ColCount(), 1);
  EXPECT_EQ(grid.RowCount(), 1);
  EXPECT_EQ(grid.FixedRows(), 0);
  EXPECT_FALSE(Header()->isVisible());
  EXPECT_EQ(grid.GetMaxFilledRowNum(), -1);
  grid.AddRowToBottom(Strings{"z"}, false);
  EXPECT_EQ(grid.Cells(0, 0), "z");
  EXPECT_EQ(grid.model()->rowCount(), 1);
  grid.AddRowToBottom(Strings{"w"}, true);
  EXPECT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.Cells(0, 1), "w");
}

// RowHasXYValues parses columns 0 and 1 as numbers, allowing surrounding spaces (" -2e3 " gives
// -2000). When column 0 parses but column 1 fails, x is still written and y keeps -7. "inf" is
// refused. The header row, row 9 (equal to RowCount) and -1 give false and write nothing.
TEST_F(OriginGridTest, RowQueries) {
  grid.SetRowCount(9);
  const char *cells[][2] = {{"1.5", " -2e3 "}, {"", "2"},  {"x", "2"},
                            {"1", ""},         {"1", "y"}, {"1", "inf"}};
  for (int i = 0; i < 6; ++i) {
    grid.SetCells(0, i + 1, cells[i][0]);
    grid.SetCells(1, i + 1, cells[i][1]);
  }
  struct Case {
    int row;
    bool ok;
    double x, y;
  };
  const Case cases[] = {{1, true, 1.5, -2000}, {2, false, -7, -7}, {3, false, -7, -7},
                        {4, false, 1, -7},     {5, false, 1, -7},  {6, false, 1, -7},
                        {0, false, -7, -7},    {9, false, -7, -7}, {-1, false, -7, -7}};
  for (const Case &c : cases) {
    double x = -7, y = -7;
    EXPECT_EQ(grid.RowHasXYValues(c.row, x, y), c.ok) << c.row;
    EXPECT_EQ(x, c.x) << c.row;
    EXPECT_EQ(y, c.y) << c.row;
  }
  EXPECT_FALSE(grid.RowHasSomething(-1));
  EXPECT_FALSE(grid.RowHasSomething(99));
  // An out-of-range column reads as empty, and out-of-range writes are ignored.
  EXPECT_EQ(grid.Cells(7, 1), "");
  grid.SetCells(7, 1, "ignored");
  grid.SetCells(0, -1, "ignored");

  // The first row with an unfilled cell.
  grid.ClearCells();
  grid.SetRowCount(3);
  EXPECT_EQ(grid.GetActualRowCount(), 1);
  grid.AddFourValuesToBottom(1, 2, 3, 4, true);
  EXPECT_EQ(grid.GetActualRowCount(), 2);
  grid.AddFourValuesToBottom(1, 2, 3, 4, true);
  EXPECT_EQ(grid.GetActualRowCount(), 3);

  // One column: no XY values at all.
  grid.SetColCount(1);
  double x = 0, y = 0;
  EXPECT_FALSE(grid.RowHasXYValues(1, x, y));
}

TEST_F(OriginGridTest, AppendingManyRowsStaysLinear) {
  const int n = 100000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) grid.AddFourValuesToBottom(i, i * 0.5, -i, 0.25, true);
  QCoreApplication::processEvents();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("appending %d rows took %.3f s\n", n, seconds);
  EXPECT_EQ(grid.RowCount(), n + 1);
  EXPECT_EQ(grid.GetMaxFilledRowNum(), n);
  EXPECT_EQ(Row(n), (Strings{"99999", "49999.5", "-99999", "0.25"}));
  EXPECT_LT(seconds, 20.0);
}

TEST_F(OriginGridTest, TheFocusedCellIsDrawnAndCopiedAsSelected) {
  grid.SetCells(0, 1, "f");
  grid.SetSelection(TGridRect{1, 2, 2, 2});
  // Moves the current index to grid row 1, column 0, outside the selection, without changing the
  // selection.
  grid.selectionModel()->setCurrentIndex(grid.model()->index(0, 0), QItemSelectionModel::NoUpdate);
  const QImage image = grid.viewport()->grab().toImage();
  // Samples three quarters across a cell, away from left-aligned text such as "f". The row - 1
  // conversion relies on the single fixed row.
  auto inner = [&](int col, int row) {
    const QRect r = grid.visualRect(grid.model()->index(row - 1, col));
    return image.pixel(r.right() - r.width() / 4, r.center().y());
  };
  // The style shades a focused item a little, so the colours are compared loosely.
  auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 16 && std::abs(qGreen(a) - qGreen(b)) < 16 &&
           std::abs(qBlue(a) - qBlue(b)) < 16;
  };
  // The focused cell is drawn like the selected one; unselected cells, both filled and empty, are
  // not.
  EXPECT_TRUE(near(inner(0, 1), inner(1, 2)));
  EXPECT_FALSE(near(inner(0, 2), inner(1, 2)));
  EXPECT_FALSE(near(inner(3, 3), inner(1, 2)));

  // Without any selected cell, the focused one is what a copy takes.
  grid.selectionModel()->clearSelection();
  grid.CopySelectedToClipboard();
  EXPECT_EQ(ClipboardText(), "f" + QString(14, u' ') + "\r\n");
  // A selection of the header row alone holds no cell.
  grid.SetSelection(TGridRect{0, 0, 3, 0});
  EXPECT_EQ(grid.Selection(), TGridRect{});
  grid.CopySelectedToClipboard();
  EXPECT_EQ(ClipboardText(), "");
}

// Outside editing mode a typed key opens no editor and the cell stays empty.
TEST_F(OriginGridTest, EditingModeLetsTheUserTypeIntoACell) {
  grid.AddFourValuesToBottom(1, 2, 3, 4, true);
  grid.SetSelection(TGridRect{2, 3, 2, 3});
  grid.setFocus();
  QTest::keyClick(&grid, Qt::Key_5);
  EXPECT_EQ(QApplication::focusWidget(), &grid);  // no editor opened
  EXPECT_EQ(grid.Cells(2, 3), "");

  grid.SetEditing(true);
  QTest::keyClick(&grid, Qt::Key_5);
  // In editing mode the key opens an editor in the grid's viewport, and that editor keeps the
  // typed 5.
  QWidget *editor = QApplication::focusWidget();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor, &grid);
  ASSERT_EQ(editor->parentWidget(), grid.viewport());
  QTest::keyClick(editor, Qt::Key_7);
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();  // the delegate commits through a queued call
  EXPECT_EQ(grid.Cells(2, 3), "57");
  // The typed row counts as filled, so the next append goes to row 4.
  EXPECT_EQ(grid.GetMaxFilledRowNum(), 3);
  // The next append goes below the typed row.
  grid.AddTwoValuesToBottom(8, 9, true);
  EXPECT_EQ(Row(4), (Strings{"8", "9", "", ""}));
}
