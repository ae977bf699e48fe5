#include "accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QValidator>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char KHiddenProperty[] = "korviHiddenFromAssistiveTechnology";
constexpr char KGuardedProperty[] = "korviGuardedForAssistiveTechnology";

// Marked by HideFromAssistiveTechnology: under other controls or outside its panel.
bool OutOfSight(const QObject *object) {
  return object && object->property(KHiddenProperty).toBool();
}

bool InGuardedWindow(const QWidget *widget) {
  return widget->window()->property(KGuardedProperty).toBool();
}

// Under others or outside its panel's area, or on a panel that is.
bool OffScreen(const QWidget *control) {
  for (const QWidget *w = control; w && !w->isWindow(); w = w->parentWidget())
    if (OutOfSight(w)) return true;
  return false;
}

// Whether the user can reach the control. A control on a page not selected (or of a
// window not shown yet) is not visible, yet within reach: only what was hidden on
// purpose counts, the control or a panel holding it, but not a page of a tab control,
// which its tab brings up.
bool UserCanReach(const QWidget *control) {
  if (!control->isEnabled() || OffScreen(control)) return false;
  for (const QWidget *w = control; w && !w->isWindow(); w = w->parentWidget())
    if (w->isHidden() && !qobject_cast<const QStackedWidget *>(w->parentWidget())) return false;
  return true;
}

// The widget's own state, and off-screen where it lies out of sight (Qt only knows
// whether it is shown).
QAccessible::State TruthfulState(QAccessible::State state, const QWidget *control) {
  if (OffScreen(control)) state.offscreen = true;
  return state;
}

QString WithoutMnemonics(const QString &caption) {
  QString text;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  return text;
}

// A plain container whose accessible children skip the controls out of sight.
class TFilteredContainer final : public QAccessibleWidget {
 public:
  explicit TFilteredContainer(QWidget *widget) : QAccessibleWidget(widget) {}

  int childCount() const override { return int(Children().size()); }
  QAccessibleInterface *child(int index) const override {
    const QList<QAccessibleInterface *> children = Children();
    return index >= 0 && index < children.size() ? children[index] : nullptr;
  }
  int indexOfChild(const QAccessibleInterface *child) const override {
    return int(Children().indexOf(const_cast<QAccessibleInterface *>(child)));
  }

 private:
  QList<QAccessibleInterface *> Children() const {
    QList<QAccessibleInterface *> children;
    for (int i = 0, n = QAccessibleWidget::childCount(); i < n; ++i) {
      QAccessibleInterface *c = QAccessibleWidget::child(i);
      if (c && !OutOfSight(c->object())) children << c;
    }
    return children;
  }
};

// A push button, tool button or check box: pressed or toggled as the mouse would, while
// the user can reach it.
class TGuardedButton final : public QAccessibleWidget {
 public:
  explicit TGuardedButton(QAbstractButton *button) : QAccessibleWidget(button) {}

  QAccessible::Role role() const override {
    if (!Button()->isCheckable()) return QAccessible::Button;
    return Button()->autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      QString name = widget()->accessibleName();
      if (name.isEmpty()) name = WithoutMnemonics(Button()->text());
      if (!name.isEmpty()) return name;
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const QAbstractButton *b = Button();
    s.checkable = b->isCheckable();
    s.checked = b->isChecked();
    if (const auto *box = qobject_cast<const QCheckBox *>(b))
      s.checkStateMixed = box->checkState() == Qt::PartiallyChecked;
    s.pressed = b->isDown();
    if (const auto *push = qobject_cast<const QPushButton *>(b))
      s.defaultButton = push->isDefault();
    return TruthfulState(s, b);
  }

  QStringList actionNames() const override {
    if (!UserCanReach(widget())) return {};
    return QStringList{Button()->isCheckable() ? toggleAction() : pressAction()} +
           QAccessibleWidget::actionNames();
  }
  void doAction(const QString &action) override {
    if (!UserCanReach(widget())) return;
    QAbstractButton *b = Button();
    if (action == pressAction()) {
      // A push button is pressed as the keyboard presses it; a tool button clicks.
      if (qobject_cast<QToolButton *>(b))
        b->click();
      else
        b->animateClick();
    } else if (action == toggleAction()) {
      b->toggle();
    } else {
      QAccessibleWidget::doAction(action);
    }
  }
  QStringList keyBindingsForAction(const QString &action) const override {
    if (action == pressAction() && !Button()->shortcut().isEmpty())
      return {Button()->shortcut().toString(QKeySequence::NativeText)};
    return {};
  }

 private:
  QAbstractButton *Button() const { return static_cast<QAbstractButton *>(widget()); }
};

// An edit: its text can always be read, and it takes text while the user could type it.
class TGuardedEdit final : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
 public:
  explicit TGuardedEdit(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

  void *interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface)
      return Editable() ? static_cast<QAccessibleEditableTextInterface *>(this) : nullptr;
    return QAccessibleWidget::interface_cast(t);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Shown(Edit()->text());
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString &text) override {
    if (t != QAccessible::Value) {
      QAccessibleWidget::setText(t, text);
      return;
    }
    if (!Editable()) return;
    if (const QValidator *validator = Edit()->validator()) {
      QString checked = text;
      int position = 0;
      if (validator->validate(checked, position) != QValidator::Acceptable) return;
    }
    Edit()->setText(text);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = Editable();
    s.readOnly = !s.editable;
    s.passwordEdit = Edit()->echoMode() != QLineEdit::Normal;
    s.selectableText = true;
    return TruthfulState(s, Edit());
  }

  // QAccessibleTextInterface
  void selection(int index, int *start, int *end) const override {
    *start = *end = 0;
    if (index != 0 || !Edit()->hasSelectedText()) return;
    *start = Edit()->selectionStart();
    *end = Edit()->selectionEnd();
  }
  int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) Edit()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) Edit()->setSelection(start, end - start);
  }
  int cursorPosition() const override { return Edit()->cursorPosition(); }
  void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
  QString text(int start, int end) const override {
    if (start > end || Edit()->echoMode() != QLineEdit::Normal) return {};
    return Edit()->text().mid(start, end - start);
  }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                           int *end) const override {
    if (!TextShown(start, end)) return {};
    return QAccessibleTextInterface::textBeforeOffset(AtCursor(offset), boundary, start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                          int *end) const override {
    if (!TextShown(start, end)) return {};
    return QAccessibleTextInterface::textAfterOffset(AtCursor(offset), boundary, start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                       int *end) const override {
    if (!TextShown(start, end)) return {};
    return QAccessibleTextInterface::textAtOffset(AtCursor(offset), boundary, start, end);
  }
  int characterCount() const override { return int(Edit()->text().size()); }
  QRect characterRect(int offset) const override {
    const QString character = text(offset, offset + 1);
    if (character.isEmpty()) return {};
    // Measured from the text cursor, which the edit places for us.
    const QLineEdit *e = Edit();
    const QFontMetrics metrics(e->font());
    const QRect cursor = e->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int at = e->cursorPosition();
    const QString all = e->text();
    const int x = offset >= at
                      ? cursor.x() + metrics.horizontalAdvance(all.mid(at, offset - at))
                      : cursor.x() - metrics.horizontalAdvance(all.mid(offset, at - offset));
    return QRect(e->mapToGlobal(QPoint(x, cursor.y())),
                 QSize(metrics.horizontalAdvance(character), metrics.height()));
  }
  int offsetAtPoint(const QPoint &point) const override {
    return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
  }
  void scrollToSubstring(int start, int end) override {
    Edit()->setCursorPosition(end);
    Edit()->setCursorPosition(start);
  }
  QString attributes(int offset, int *start, int *end) const override {
    *start = *end = offset;
    return {};
  }

  // QAccessibleEditableTextInterface
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString &text) override {
    if (Editable()) Edit()->setText(Edit()->text().replace(start, end - start, text));
  }

 private:
  QLineEdit *Edit() const { return static_cast<QLineEdit *>(widget()); }
  bool Editable() const { return UserCanReach(Edit()) && !Edit()->isReadOnly(); }
  QString Shown(const QString &text) const {
    switch (Edit()->echoMode()) {
      case QLineEdit::Normal: return text;
      case QLineEdit::NoEcho: return {};
      default: return QString(text.size(), QLatin1Char('*'));
    }
  }
  bool TextShown(int *start, int *end) const {
    if (Edit()->echoMode() == QLineEdit::Normal) return true;
    *start = *end = -1;
    return false;
  }
  // -2 stands for the text cursor.
  int AtCursor(int offset) const { return offset == -2 ? cursorPosition() : offset; }
};

// A list the user cannot reach: named and described, with nothing to select.
class TUnreachableList final : public QAccessibleWidget {
 public:
  explicit TUnreachableList(QWidget *list) : QAccessibleWidget(list, QAccessible::List) {}

  int childCount() const override { return 0; }
  QAccessibleInterface *child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface *) const override { return -1; }
  QStringList actionNames() const override { return {}; }
  void doAction(const QString &) override {}
  QAccessible::State state() const override {
    return TruthfulState(QAccessibleWidget::state(), widget());
  }
};

QAccessibleInterface *GuardedFactory(const QString &classname, QObject *object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto *widget = static_cast<QWidget *>(object);
  if (!InGuardedWindow(widget)) return nullptr;
  // Buttons and edits are judged at every request: whether they can be reached changes.
  if (auto *button = qobject_cast<QAbstractButton *>(widget)) return new TGuardedButton(button);
  if (auto *edit = qobject_cast<QLineEdit *>(widget)) return new TGuardedEdit(edit);
  // A list is judged once, when first asked about; the window makes its hidden lists on
  // panels that are hidden already.
  if (qobject_cast<QAbstractItemView *>(widget) && !qobject_cast<QHeaderView *>(widget))
    return UserCanReach(widget) ? nullptr : new TUnreachableList(widget);
  // Plain containers (the window's panels); every other class keeps Qt's interface.
  if (classname == QLatin1String("QWidget")) return new TFilteredContainer(widget);
  return nullptr;
}

void InstallFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(GuardedFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

void GuardAssistiveTechnology(QWidget *window) {
  InstallFactory();
  window->setProperty(KGuardedProperty, true);
}

void HideFromAssistiveTechnology(QWidget *control) {
  InstallFactory();
  control->setProperty(KHiddenProperty, true);
}
