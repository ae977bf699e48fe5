// Every way a user changes a control (mouse, keyboard, assistive technology) reaches
// its handler, and the controls nobody can reach stay out of every way.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <functional>

#include "app_test_support.h"
#include "labeled_edit.h"
#include "mmp_processor.h"
#include "sum_images_data.h"
#include "test_support.h"

namespace {

// What assistive technology does with a control: run one of its actions.
void DoAccessibleAction(QObject *control, const QString &action) {
  QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
  ASSERT_NE(iface, nullptr);
  ASSERT_NE(iface->actionInterface(), nullptr);
  ASSERT_TRUE(iface->actionInterface()->actionNames().contains(action))
      << control->objectName().toStdString();
  iface->actionInterface()->doAction(action);
}

TEST(CheckBoxes, AssistiveTechnologyTogglesRunTheHandlers) {
  TWindowFixture w;
  const QString toggle = QAccessibleActionInterface::toggleAction();

  DoAccessibleAction(w.Find<QCheckBox>("SpecifyFrameCheck"), toggle);
  EXPECT_TRUE(w.Find<QCheckBox>("SpecifyFrameCheck")->isChecked());
  EXPECT_TRUE(w.Find<TLabeledEdit>("FrameXBegEdit")->isEnabled());
  EXPECT_TRUE(w.Processor().FUseCompareWindow);

  DoAccessibleAction(w.Find<QCheckBox>("ShowFrameCheck"), toggle);
  EXPECT_FALSE(w.Find<QCheckBox>("ShowFrameCheck")->isChecked());
  EXPECT_FALSE(w.Processor().FShowComparingWindow);

  DoAccessibleAction(w.Find<QCheckBox>("SpecifyFramesIntervalCheck"), toggle);
  EXPECT_TRUE(w.Find<TLabeledEdit>("BegFrameProcEdit")->isEnabled());
  EXPECT_TRUE(w.Find<TLabeledEdit>("LastFrameProcEdit")->isEnabled());

  DoAccessibleAction(w.Find<QCheckBox>("UseOptimizationCheck"), toggle);
  EXPECT_FALSE(w.Find<QCheckBox>("UseRotationCheck")->isEnabled());
  EXPECT_TRUE(w.Find<QCheckBox>("UseRotationCheck")->isChecked());

  // And back again.
  DoAccessibleAction(w.Find<QCheckBox>("SpecifyFrameCheck"), toggle);
  EXPECT_FALSE(w.Find<TLabeledEdit>("FrameXBegEdit")->isEnabled());
  EXPECT_FALSE(w.Processor().FUseCompareWindow);
  DoAccessibleAction(w.Find<QCheckBox>("UseOptimizationCheck"), toggle);
  EXPECT_TRUE(w.Find<QCheckBox>("UseRotationCheck")->isEnabled());
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty());
}

class ChoiceList : public ::testing::Test {
 protected:
  void SetUp() override {
    W.Form->show();
    W.Find<QTabWidget>("DownPageControl")->setCurrentIndex(2);
    QApplication::processEvents();
  }
  void ClickItem(int row, Qt::KeyboardModifiers modifiers = {}) {
    TListBox *list = W.Find<TListBox>("ComputeModeList");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                      list->visualItemRect(list->item(row)).center());
  }
  // The selected rows, and whether the current row is the selected one.
  std::vector<int> Selected() const {
    std::vector<int> rows;
    for (const QModelIndex &i :
         W.Find<TListBox>("ComputeModeList")->selectionModel()->selectedIndexes())
      rows.push_back(i.row());
    return rows;
  }
  TWindowFixture W;
};

TEST_F(ChoiceList, OneModeStaysSelectedAndIsTheOneProcessed) {
  TListBox *list = W.Find<TListBox>("ComputeModeList");
  QSignalSpy clicks(list, &TListBox::Click);
  ClickItem(3);
  EXPECT_EQ(clicks.count(), 1);  // one answer to one click on another item
  EXPECT_TRUE(W.Find<TLabeledEdit>("DerivLevelEdit")->isEnabled());
  // Ctrl+click and Ctrl+Space on the selected item leave it selected.
  ClickItem(3, Qt::ControlModifier);
  EXPECT_EQ(Selected(), std::vector<int>{3});
  QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(Selected(), std::vector<int>{3});
  // Whatever else empties the selection, the item comes back.
  list->clearSelection();
  EXPECT_EQ(Selected(), std::vector<int>{3});
  EXPECT_TRUE(W.Find<TLabeledEdit>("DerivLevelEdit")->isEnabled());
  W.Click("Button25");
  EXPECT_TRUE(W.Processor().FComputeFrameByFrameDistortions);

  // Assistive technology selects "Obtain difference picture": the handler runs and the
  // choice is the one processed.
  QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(iface, nullptr);
  ASSERT_NE(iface->tableInterface(), nullptr);
  QAccessibleInterface *cell = iface->tableInterface()->cellAt(1, 0);
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell->actionInterface(), nullptr);
  cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(Selected(), std::vector<int>{1});
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_FALSE(W.Find<TLabeledEdit>("DerivLevelEdit")->isEnabled());
  W.Click("Button25");
  EXPECT_TRUE(W.Processor().FComputeRMSDeviations);
  EXPECT_FALSE(W.Processor().FComputeFrameByFrameDistortions);
  // Its toggle on the selected item cannot unselect it either.
  cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(Selected(), std::vector<int>{1});
  EXPECT_TRUE(W.Dialogs->Errors.isEmpty());
}

TEST(ResultEdits, TakeWhatTheUserTypes) {
  TWindowFixture w;
  w.Host().FResSumImagesData.SetSize(4, 4, Rect(0, 0, 3, 3));
  w.Host().ShowResData();
  for (TLabeledEdit *e :
       {w.Find<TLabeledEdit>("ResqfEdit"), w.Find<TLabeledEdit>("ResSmCoefEdit")}) {
    e->selectAll();
    QTest::keyClicks(e, "2.5");
    EXPECT_EQ(e->text(), "2.5") << e->objectName().toStdString();
  }
  // The frame number stays the program's.
  QTest::keyClicks(w.Find<TLabeledEdit>("FrameNumEdit"), "7");
  EXPECT_EQ(w.Find<TLabeledEdit>("FrameNumEdit")->text(), "1");
}

// Every control assistive technology finds under the window.
void CollectAccessible(QAccessibleInterface *iface, QList<QObject *> &found, int depth = 0) {
  if (!iface || depth > 30) return;
  if (iface->object()) found << iface->object();
  for (int i = 0; i < iface->childCount(); ++i)
    CollectAccessible(iface->child(i), found, depth + 1);
}

TEST(CoveredButtons, AssistiveTechnologyNeitherFindsNorPressesThem) {
  TWindowFixture w;
  w.Form->show();
  auto picture = SolidBitmap(20, 10, 0x00304050);
  w.Host().ShowBitmap(picture.get());
  QList<QObject *> found;
  CollectAccessible(QAccessible::queryAccessibleInterface(w.Form.get()), found);
  EXPECT_TRUE(found.contains(w.Find<QPushButton>("Button29")));  // the settings pages are all there
  EXPECT_TRUE(found.contains(w.Find<QTabWidget>("DownPageControl")));
  int saves = 0, stops = 0;
  for (QObject *o : found)
    if (auto *b = qobject_cast<QPushButton *>(o)) {
      saves += b->text() == "Save image";
      stops += b->text() == "Stop";
    }
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(stops, 2);  // one on each settings page that has one
  for (QPushButton *b : {w.Find<QPushButton>("Button1"), w.Find<QPushButton>("Button2"),
                         w.Find<QPushButton>("Button9")}) {
    EXPECT_FALSE(found.contains(b)) << b->objectName().toStdString();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->parent()->indexOfChild(iface), -1);
  }
  // Even reached directly, the covered copy cannot be pressed.
  QGuiApplication::clipboard()->clear();
  QAccessibleInterface *copy =
      QAccessible::queryAccessibleInterface(w.Find<QPushButton>("Button2"));
  if (QAccessibleActionInterface *actions = copy->actionInterface())
    actions->doAction(QAccessibleActionInterface::pressAction());
  QTest::qWait(300);  // a pressed button clicks after a short delay
  EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
  w.Find<QPushButton>("Button2")->click();
  EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
}

}  // namespace
