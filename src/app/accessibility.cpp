#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char KHiddenProperty[] = "korviHiddenFromAssistiveTechnology";

bool IsHidden(const QObject *object) {
  return object && object->property(KHiddenProperty).toBool();
}

// A plain container whose accessible children skip the hidden controls.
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
      if (c && !IsHidden(c->object())) children << c;
    }
    return children;
  }
};

QAccessibleInterface *FilteredContainerFactory(const QString &classname, QObject *object) {
  // Only plain containers (the window's panels); every other class keeps Qt's interface.
  if (classname != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
  for (const QObject *c : object->children())
    if (IsHidden(c)) return new TFilteredContainer(static_cast<QWidget *>(object));
  return nullptr;
}

}  // namespace

void HideFromAssistiveTechnology(QWidget *control) {
  static const bool installed = [] {
    QAccessible::installFactory(FilteredContainerFactory);
    return true;
  }();
  (void)installed;
  control->setProperty(KHiddenProperty, true);
}
