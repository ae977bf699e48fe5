/*
 * Implements the reference arrays: TAnyStandardArray grows pointer slots it does not own,
 * TStandardObjectsArray frees the objects below FCount once each before releasing storage, and
 * TSmartObjectsArray also frees an object that SetItem replaces when no other owned slot holds it.
 */
#include "arrays.h"

void TAnyStandardArray::SetCount(std::int32_t newcount) {
  if (newcount == FCount) return;
  if (newcount > FCapacity) SetCapacity(newcount);
  FCount = newcount;
}

void TAnyStandardArray::SetCapacity(std::int32_t newcapacity) {
  if (newcapacity == FCapacity) return;
  arrays_detail::ResizeExact(FItems, newcapacity);
  FCapacity = newcapacity;
}

void TAnyStandardArray::Grow() {
  // Example: capacity 0 grows to 1000, then 5000; past INT32_MAX CheckedCapacity throws bad_alloc.
  SetCapacity(arrays_detail::CheckedCapacity(std::int64_t{FCapacity} * 4 + 1000));
}

void TAnyStandardArray::Add(TSafeObject *value) {
  while (FCapacity < std::int64_t{FCount} + 1) Grow();
  SetCount(FCount + 1);
  FItems[FCount - 1] = value;
}

void TAnyStandardArray::AddElement() {
  while (FCapacity < std::int64_t{FCount} + 1) Grow();
  SetCount(FCount + 1);
}

TStandardObjectsArray::~TStandardObjectsArray() { ClearAll(); }

void TStandardObjectsArray::FreeOwnedAndRelease() {
  std::vector<TSafeObject *> owned;
  // Pointers are gathered first, since SetCapacity(0) below drops the slots.
  for (std::int32_t i = 0; i < OwnedSlots(); ++i)
    if (FItems[i] != nullptr) owned.push_back(FItems[i]);
  // The array lets go of everything before any destructor runs.
  SetCount(0);
  SetCapacity(0);
  arrays_detail::DeleteDistinct(owned);
}

void TStandardObjectsArray::ClearAll() { FreeOwnedAndRelease(); }

// The base destructor's ClearAll no longer dispatches here, so this one clears first.
TSmartObjectsArray::~TSmartObjectsArray() { ClearAll(); }

void TSmartObjectsArray::ClearAll() {
  // With no storage there is nothing to free, so only the counts are reset.
  if (FItems.empty()) {
    SetCount(0);
    SetCapacity(0);
    return;
  }
  FreeOwnedAndRelease();
}

void TSmartObjectsArray::SetItem(std::int32_t Index, TSafeObject *value) {
  TSafeObject *const old = FItems[Index];
  FItems[Index] = value;
  // Replacing null, or storing the same pointer again, frees nothing.
  if (old == nullptr || old == value) return;
  for (std::int32_t i = 0; i < OwnedSlots(); ++i)
    if (FItems[i] == old) return;  // still owned through another slot
  delete old;
}
