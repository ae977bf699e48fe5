#pragma once
// The program's application object. The window's commands catch their own errors; an
// error that an event handler outside them lets through (a memory shortage while Qt
// paints or lays out the window, say) would otherwise cross Qt's event loop, which
// cannot carry an exception, and end the program. Here it is stopped at the event that
// raised it and told in plain English, as the commands tell theirs.

#include <QApplication>

class TKorviApplication : public QApplication {
 public:
  TKorviApplication(int &argc, char **argv);

  // Delivers the event; an error it raises is caught, the event counts as not handled,
  // and the message is shown once the event loop is back (not inside a paint or a
  // layout). Errors raised while one is waiting to be shown add no further box.
  bool notify(QObject *receiver, QEvent *event) override;

 private:
  void ReportLater(const QString &text);

  bool FReportPending = false;
};
