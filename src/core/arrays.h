#pragma once
// Bare growable arrays. Users read FCount, FCapacity, FWidth, FHeight and FItems
// directly in their loops, so those stay public and keep these rules:
//  - FItems holds exactly FCapacity slots (rows of FWidth for the 2-D array);
//  - slots added by a resize are value-initialised (zero, null, all-zero record);
//  - slots between FCount and FCapacity keep whatever they last held;
//  - appending grows the capacity to capacity * 4 + 1000, repeated until it fits;
//  - no index is checked.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "assert_hook.h"
#include "korvi_error.h"
#include "safe_object.h"

namespace arrays_detail {

// Capacities are computed in 64 bits; one that a 32-bit field cannot hold is more
// memory than the process can have.
inline std::int32_t CheckedCapacity(std::int64_t n) {
  if (n > INT32_MAX) throw std::bad_alloc();
  return static_cast<std::int32_t>(n);
}

// Resizes to exactly n slots: no hidden growth margin, memory given back on shrinking.
template <class V>
void ResizeExact(std::vector<V> &items, std::int32_t n) {
  if (n < 0) throw EKorviError("Range check error");
  const auto size = static_cast<std::size_t>(n);
  if (size > items.capacity()) items.reserve(size);
  const bool shrinking = size < items.size();
  items.resize(size);
  if (shrinking) items.shrink_to_fit();
}

// Deletes each distinct non-null pointer once, so an object that sits in two slots is
// not freed twice.
template <class P>
void DeleteDistinct(std::vector<P> &owned) {
  std::sort(owned.begin(), owned.end(), std::less<P>());
  owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
  for (P p : owned) delete p;
}

template <class>
inline constexpr bool KAlwaysFalse = false;

}  // namespace arrays_detail

// A growable one-dimensional array kept by value in its holder.
template <class T>
struct TRiAnyStandardArray {
  std::int32_t FCount = 0;
  std::int32_t FCapacity = 0;
  std::vector<T> FItems;

  // Also drops any storage, so that FItems always matches FCapacity.
  void Initialize() {
    FCount = 0;
    FCapacity = 0;
    FItems = std::vector<T>();
  }

  // Raising the count past the capacity allocates exactly the new count; lowering it
  // keeps capacity and slot contents.
  void SetCount(std::int32_t newcount) {
    if (newcount == FCount) return;
    if (newcount > FCapacity) SetCapacity(newcount);
    FCount = newcount;
  }

  // Always resizes; FCount is not touched.
  void SetCapacity(std::int32_t newcapacity) {
    arrays_detail::ResizeExact(FItems, newcapacity);
    FCapacity = newcapacity;
  }

  void Grow() { SetCapacity(arrays_detail::CheckedCapacity(std::int64_t{FCapacity} * 4 + 1000)); }

  void GrowCustom(std::int32_t addcount, std::int32_t multcount) {
    SetCapacity(arrays_detail::CheckedCapacity(addcount + std::int64_t{multcount} * FCapacity));
    DBBeep();
  }

  void Add(T value) {
    while (FCapacity < std::int64_t{FCount} + 1) Grow();
    SetCount(FCount + 1);
    FItems[FCount - 1] = std::move(value);
  }

  // As Add, but the new last slot keeps what it held (value-initialised if new).
  void AddElement() {
    while (FCapacity < std::int64_t{FCount} + 1) Grow();
    SetCount(FCount + 1);
  }

  void sfAddCustomGrow(T value, std::int32_t addcount, std::int32_t multcount) {
    GrowCustomToFit(addcount, multcount);
    SetCount(FCount + 1);
    FItems[FCount - 1] = std::move(value);
  }

  void sfAddElementCustomGrow(std::int32_t addcount, std::int32_t multcount) {
    GrowCustomToFit(addcount, multcount);
    SetCount(FCount + 1);
  }

  // Afterwards element index exists.
  void CheckElementGrow(std::int32_t index) {
    while (index >= FCapacity) Grow();
    if (index >= FCount) SetCount(index + 1);
  }

  T GetItem(std::int32_t Index) const { return FItems[Index]; }
  void SetItem(std::int32_t Index, T value) { FItems[Index] = std::move(value); }

  // Releases the storage.
  void Clear() {
    SetCount(0);
    SetCapacity(0);
  }
  void Finalize() { Clear(); }

  void InitAndSetCount(std::int32_t newcount) {
    Initialize();
    SetCount(newcount);
  }

  void InitAndSetCapacity(std::int32_t newcapacity) {
    SetCapacity(newcapacity);
    FCount = 0;
  }

  // Copies the other array's elements by value (references stay shared); the capacity
  // grows to exactly the other count when smaller and never shrinks.
  void Assign_varrec(const TRiAnyStandardArray &otherarray) {
    if (&otherarray == this) return;
    SetCount(otherarray.FCount);
    std::copy_n(otherarray.FItems.begin(), FCount, FItems.begin());
  }

  // Frees the objects at 0..FCount-1 and empties their slots, so nothing is left to
  // be freed twice. FCount and FCapacity stay; the caller resets the count.
  void FreeAllObjects() {
    if constexpr (std::is_pointer_v<T>) {
      std::vector<T> owned;
      const auto n = std::min<std::int64_t>(FCount, static_cast<std::int64_t>(FItems.size()));
      owned.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
      for (std::int64_t i = 0; i < n; ++i) {
        if (FItems[i] != nullptr) owned.push_back(FItems[i]);
        FItems[i] = nullptr;
      }
      arrays_detail::DeleteDistinct(owned);
    } else {
      static_assert(arrays_detail::KAlwaysFalse<T>, "FreeAllObjects needs pointer elements");
    }
  }

 private:
  // A custom step that would not enlarge the array (for example 0 + 1 * capacity)
  // would repeat forever or drop elements; such a step grows to exactly the need.
  void GrowCustomToFit(std::int32_t addcount, std::int32_t multcount) {
    while (FCapacity < std::int64_t{FCount} + 1) {
      if (addcount + std::int64_t{multcount} * FCapacity <= FCapacity) {
        SetCapacity(arrays_detail::CheckedCapacity(std::int64_t{FCount} + 1));
        DBBeep();
        break;
      }
      GrowCustom(addcount, multcount);
    }
  }
};

// A two-dimensional array kept by value: element (x, y) is FItems[y][x].
template <class T>
struct TRiAnySimple2dArray {
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  std::vector<std::vector<T>> FItems;

  void Initialize() {
    FWidth = 0;
    FHeight = 0;
  }

  // All previous content is lost: every element of the new shape starts at zero.
  void SetCount(std::int32_t newwidth, std::int32_t newheight) {
    if (newwidth < 0 || newheight < 0) throw EKorviError("Range check error");
    // Old rows go first, so a large array is never held twice.
    FItems = std::vector<std::vector<T>>();
    FItems.reserve(static_cast<std::size_t>(newheight));
    for (std::int32_t y = 0; y < newheight; ++y)
      FItems.emplace_back(static_cast<std::size_t>(newwidth));
    FHeight = newheight;
    FWidth = newwidth;
  }

  void InitAndSetCount(std::int32_t newwidth, std::int32_t newheight) {
    FWidth = 0;
    FHeight = 0;
    SetCount(newwidth, newheight);
  }

  T GetItem(std::int32_t x, std::int32_t y) const { return FItems[y][x]; }
  void SetItem(std::int32_t x, std::int32_t y, T value) { FItems[y][x] = std::move(value); }

  void Finalize() { SetCount(0, 0); }
};

// A growable array of object references that owns none of them: destroying it or
// lowering its count frees nothing.
class TAnyStandardArray : public TSafeObject {
 public:
  std::int32_t FCount = 0;
  std::int32_t FCapacity = 0;
  std::vector<TSafeObject *> FItems;

  TAnyStandardArray() = default;
  ~TAnyStandardArray() override = default;

  void SetCount(std::int32_t newcount);
  // Nothing when unchanged; FCount is not touched.
  void SetCapacity(std::int32_t newcapacity);
  void Grow();
  void Add(TSafeObject *value);
  void AddElement();
  TSafeObject *GetItem(std::int32_t Index) const { return FItems[Index]; }
  void SetItem(std::int32_t Index, TSafeObject *value) { FItems[Index] = value; }
};

// Owns the objects at 0..FCount-1: ClearAll and the destructor free them. Objects in
// slots at or beyond FCount are never freed by the array.
class TStandardObjectsArray : public TAnyStandardArray {
 public:
  TStandardObjectsArray() = default;
  ~TStandardObjectsArray() override;
  TStandardObjectsArray(const TStandardObjectsArray &) = delete;
  TStandardObjectsArray &operator=(const TStandardObjectsArray &) = delete;

  // Frees the owned objects (each once, empty slots skipped), then releases the storage.
  virtual void ClearAll();

 protected:
  void FreeOwnedAndRelease();
  // The owned slots, 0..FCount-1, never reaching past the storage.
  std::int32_t OwnedSlots() const {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(FCount, static_cast<std::int64_t>(FItems.size())));
  }
};

class TSmartObjectsArray : public TStandardObjectsArray {
 public:
  TSmartObjectsArray() = default;
  ~TSmartObjectsArray() override;

  void ClearAll() override;
  // Stores value and frees the object it replaces, unless that object is value itself
  // or still sits in another owned slot.
  void SetItem(std::int32_t Index, TSafeObject *value);
};
