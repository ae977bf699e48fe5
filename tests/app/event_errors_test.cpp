// An error that an event handler outside the window's commands lets through is told in
// plain English once the event loop is back, and the program goes on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <new>

#include "app_test_support.h"
#include "korvi_application.h"
#include "korvi_error.h"

namespace {

constexpr QEvent::Type KFailingEvent = QEvent::Type(QEvent::User + 17);

// A widget whose painting runs out of memory while Fail is set, and which fails an
// event of its own with a Korvi error.
class TFailingView : public QWidget {
 public:
  bool Fail = true;
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent *event) override {
    ++Paints;
    if (Fail) throw std::bad_alloc();
    QPainter(this).fillRect(event->rect(), Qt::white);
  }
  bool event(QEvent *event) override {
    if (event->type() == KFailingEvent) throw EKorviError("The sum data file is damaged");
    return QWidget::event(event);
  }
};

TEST(EventErrors, AFailureOutsideTheCommandsIsToldOnceInEnglishAndThePaintingGoesOn) {
  ASSERT_TRUE(dynamic_cast<TKorviApplication *>(QCoreApplication::instance()));
  auto owned = std::make_unique<TFakeDialogs>();
  TFakeDialogs &dialogs = *owned;
  auto previous = SetDialogService(std::move(owned));
  {
    TFailingView view;
    view.resize(120, 80);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Painting that fails again and again: one box, once the event loop is back.
    view.repaint();
    view.repaint();
    EXPECT_GE(view.Paints, 2);
    EXPECT_TRUE(dialogs.Errors.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.Errors, QStringList{KNotEnoughMemoryMessage});

    // The window still paints once the memory is there.
    view.Fail = false;
    const int before = view.Paints;
    view.repaint();
    EXPECT_EQ(view.Paints, before + 1);

    // Any other error is told with its own message; the event counts as not handled.
    QEvent failing(KFailingEvent);
    EXPECT_FALSE(QCoreApplication::sendEvent(&view, &failing));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.Errors,
              (QStringList{KNotEnoughMemoryMessage, "The sum data file is damaged"}));
  }
  SetDialogService(std::move(previous));
}

}  // namespace
