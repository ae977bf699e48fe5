/*
 * Looks up objects in the process-wide debugging registry. FindObject scans the entries one by one
 * in either direction, and SetThisObjectAsDebugging flags the entry it finds.
 */
#include "safe_object.h"

#include <cstddef>

void TSafeObject::SetThisObjectAsDebugging() const {
  if (!ProjectGarbageFinder) return;
  // Searching from the end picks the entry added last when the same object appears more than once.
  const std::int32_t i = ProjectGarbageFinder->FindObject(this, TFindDirection::FromEnd);
  if (i >= 0) ProjectGarbageFinder->FObjects[static_cast<std::size_t>(i)].Debugging = true;
}

std::int32_t TGarbageFinder::FindObject(const TSafeObject *obj, TFindDirection direction) const {
  const auto count = static_cast<std::int32_t>(FObjects.size());
  if (direction == TFindDirection::FromBeginning) {
    for (std::int32_t i = 0; i < count; ++i)
      if (FObjects[static_cast<std::size_t>(i)].obj == obj) return i;
  } else {
    for (std::int32_t i = count - 1; i >= 0; --i)
      if (FObjects[static_cast<std::size_t>(i)].obj == obj) return i;
  }
  return -1;
}
