// Every way a user changes a control (mouse, keyboard, assistive technology) reaches
// its handler, and the controls nobody can reach stay out of every way.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "labeled_edit.h"
#include "mmp_processor.h"
#include "origin_grid.h"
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

// What is hidden, out of sight or disabled cannot be pressed, toggled or edited through
// assistive technology, and its state says why; what the user can reach still works.
TEST(UnreachableControls, AssistiveTechnologyCannotOperateThem) {
  TWindowFixture w;
  w.Form->show();
  QApplication::processEvents();
  const QString press = QAccessibleActionInterface::pressAction();
  const QString toggle = QAccessibleActionInterface::toggleAction();
  enum TWhy { Hidden, OutOfSight };
  const std::pair<const char *, TWhy> buttons[] = {
      // The hidden load buttons, the hidden panels' buttons and "Show current image as
      // out"; the "Copy" buttons below their panels.
      {"Button7", Hidden},
      {"Button3", Hidden},
      {"Button18", Hidden},
      {"Button23", Hidden},
      {"Button19", Hidden},
      {"Button20", Hidden},
      {"Button24", Hidden},
      {"Button5", Hidden},
      {"Button15", Hidden},
      {"Button17", Hidden},
      {"Button21", Hidden},
      {"Button22", Hidden},
      {"SpeedButton4", Hidden},
      {"SpeedButton5", Hidden},
      {"SpeedButton6", Hidden},
      {"SpeedButton7", Hidden},
      {"Button12", Hidden},
      {"Button13", OutOfSight},
      {"Button28", OutOfSight},
      {"StandFileNamesCheck", Hidden},
      {"ShowImagesAsOutsCheck", Hidden},
  };
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (const auto &[name, why] : buttons) {
    SCOPED_TRACE(name);
    auto *button = w.Find<QAbstractButton>(name);
    spies.push_back(std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked));
    spies.push_back(std::make_unique<QSignalSpy>(button, &QAbstractButton::toggled));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(why == Hidden ? iface->state().invisible : iface->state().offscreen);
    ASSERT_NE(iface->actionInterface(), nullptr);
    EXPECT_TRUE(iface->actionInterface()->actionNames().isEmpty())
        << iface->actionInterface()->actionNames().join(",").toStdString();
    for (const QString &action : {press, toggle}) iface->actionInterface()->doAction(action);
  }
  // The "Copy" buttons below their panels are not even found, nor can the keyboard reach
  // them.
  QList<QObject *> found;
  CollectAccessible(QAccessible::queryAccessibleInterface(w.Form.get()), found);
  for (const char *name : {"Button13", "Button28"}) {
    EXPECT_FALSE(found.contains(w.Find<QWidget>(name))) << name;
    EXPECT_EQ(w.Find<QWidget>(name)->focusPolicy(), Qt::NoFocus) << name;
  }

  // Hidden edits, disabled edits ("Derivative level" in compute mode 0, the window) and
  // the read-only frame number.
  for (const char *name : {"ComparFrame1Num", "ComparFrame2dx", "ContStepEdit", "ComparQFactorEdit",
                           "SumDataLeftEdit", "SumDataBottomEdit", "DerivLevelEdit",
                           "FrameXBegEdit", "BegFrameProcEdit", "FrameNumEdit"}) {
    SCOPED_TRACE(name);
    auto *edit = w.Find<QLineEdit>(name);
    const QString before = edit->text();
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(iface, nullptr);
    EXPECT_FALSE(iface->state().editable);
    EXPECT_TRUE(iface->state().readOnly);
    EXPECT_EQ(iface->editableTextInterface(), nullptr);
    EXPECT_EQ(iface->text(QAccessible::Value), before);  // it can still be read
    iface->setText(QAccessible::Value, "7");
    EXPECT_EQ(edit->text(), before);
  }
  EXPECT_TRUE(
      QAccessible::queryAccessibleInterface(w.Find<QWidget>("ContStepEdit"))->state().invisible);
  EXPECT_TRUE(
      QAccessible::queryAccessibleInterface(w.Find<QWidget>("DerivLevelEdit"))->state().disabled);

  // The hidden list of comparison pictures offers nothing to select.
  QAccessibleInterface *modes =
      QAccessible::queryAccessibleInterface(w.Find<TListBox>("ComparShowModeList"));
  ASSERT_NE(modes, nullptr);
  EXPECT_TRUE(modes->state().invisible);
  EXPECT_EQ(modes->tableInterface(), nullptr);
  EXPECT_EQ(modes->childCount(), 0);

  QTest::qWait(300);  // a pressed push button clicks after a short delay
  for (const auto &spy : spies) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
  EXPECT_TRUE(w.Dialogs->OpenFilters.isEmpty());
  EXPECT_TRUE(w.Dialogs->SaveFilters.isEmpty());
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
  w.Click("Button25");  // the settings copy takes the derivative level the window shows
  EXPECT_EQ(w.Processor().FDerivatNum, 1);

  // What the user can reach still works: "Set" is pressed, "Go to frame N" edited.
  QSignalSpy set(w.Find<QPushButton>("Button25"), &QAbstractButton::clicked);
  DoAccessibleAction(w.Find<QPushButton>("Button25"), press);
  QTest::qWait(300);
  EXPECT_EQ(set.count(), 1);
  auto *goTo = w.Find<QLineEdit>("GoToFrameNumEdit");
  QAccessibleInterface *goToIface = QAccessible::queryAccessibleInterface(goTo);
  EXPECT_TRUE(goToIface->state().editable);
  goToIface->setText(QAccessible::Value, "12");
  ASSERT_NE(goToIface->editableTextInterface(), nullptr);
  goToIface->editableTextInterface()->insertText(0, "3");
  EXPECT_EQ(goTo->text(), "312");

  // "Derivative level" takes text once "Obtain Nth derivatives picture" enables it, and
  // none once another mode disables it again, whatever interface was kept meanwhile.
  auto *deriv = w.Find<QLineEdit>("DerivLevelEdit");
  QAccessibleInterface *derivIface = QAccessible::queryAccessibleInterface(deriv);
  QAccessibleTableInterface *list =
      QAccessible::queryAccessibleInterface(w.Find<TListBox>("ComputeModeList"))->tableInterface();
  ASSERT_NE(list, nullptr);
  list->cellAt(3, 0)->actionInterface()->doAction(toggle);
  ASSERT_TRUE(deriv->isEnabled());
  derivIface->setText(QAccessible::Value, "2");
  EXPECT_EQ(deriv->text(), "2");
  QAccessibleEditableTextInterface *kept = derivIface->editableTextInterface();
  ASSERT_NE(kept, nullptr);
  list->cellAt(0, 0)->actionInterface()->doAction(toggle);
  ASSERT_FALSE(deriv->isEnabled());
  kept->replaceText(0, 1, "9");
  kept->insertText(0, "9");
  derivIface->setText(QAccessible::Value, "9");
  EXPECT_EQ(deriv->text(), "2");
  EXPECT_TRUE(w.Dialogs->Errors.isEmpty()) << w.Dialogs->Errors.join("\n").toStdString();
}

// Assistive technology reads names from the captions the window shows: the picture
// areas by their tabs, the brightness bars by their tips, and the report's columns by
// what a processing run writes into them (the header row itself stays empty).
TEST(AccessibleNames, AreReadable) {
  TWindowFixture w;
  const std::pair<const char *, const char *> named[] = {
      {"ScrollBox1", "Source picture"},
      {"ScrollBox2", "Pre-precessing picture"},
      {"ScrollBox3", "Resulting picture"},
      {"PreProcWindBegScroll", "Brightness offset"},
      {"PreProcWindBegFineScroll", "Fine brightness offset"},
      {"PreProcWindZoomScroll", "Contrast gain"},
      {"ResWindBegScroll", "Brightness offset"},
      {"ResWindBegFineScroll", "Fine brightness offset"},
      {"ResWindZoomScroll", "Contrast gain"},
  };
  for (const auto &[name, readable] : named) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w.Find<QWidget>(name));
    ASSERT_NE(iface, nullptr) << name;
    EXPECT_EQ(iface->text(QAccessible::Name), readable) << name;
  }
  auto *grid = w.Find<TOriginGrid>("OriginGrid1");
  // The column headers as assistive technology walks the grid's children.
  QAccessibleInterface *table = QAccessible::queryAccessibleInterface(grid);
  QStringList headers;
  for (int i = 0; i < table->childCount(); ++i)
    if (QAccessibleInterface *child = table->child(i);
        child && child->role() == QAccessible::ColumnHeader)
      headers << child->text(QAccessible::Name);
  EXPECT_EQ(headers.join(", ").toStdString(), "X shift, Y shift, Rotation, Q factor");
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), "");
}

}  // namespace
