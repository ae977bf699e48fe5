/*
 * Delivers each event through QApplication and catches anything it throws. The error text is
 * queued on this object and shown once the event loop is back. FReportPending lets only one report
 * wait at a time.
 */
#include "korvi_application.h"

#include <QMetaObject>
#include <exception>

#include "dialogs.h"
#include "korvi_error.h"

TKorviApplication::TKorviApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TKorviApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception &e) {
    ReportLater(QString::fromStdString(ErrorText(e)));
  } catch (...) {
    ReportLater("An unexpected error occurred.");
  }
  return false;
}

void TKorviApplication::ReportLater(const QString &text) {
  // A view that fails on every repaint must not stack up one box per repaint.
  if (FReportPending) return;
  FReportPending = true;
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        Dialogs().ShowError(activeWindow(), text);
        // Cleared only after the modal box closes, so errors raised while it is open are dropped.
        FReportPending = false;
      },
      Qt::QueuedConnection);
}
