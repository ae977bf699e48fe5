/*
 * Exercises the growable arrays and the garbage finder by reading their public fields after each
 * call. The record arrays are checked for their growth rule, exact allocation by SetCount, zeroed
 * new slots, storage release and non-shrinking Assign, and the 2D array for its rows-first layout.
 * The object arrays are checked for which of them free what they hold. TCounted logs each
 * destruction into one static list that the OwningArrays fixture empties in SetUp, so each fixture
 * test compares exactly the ids freed during its own run. The garbage finder tests fill its entry
 * list by hand and swap the global registry pointer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "arrays.h"
#include "assert_hook.h"
#include "colors.h"

namespace {

// Records every destruction so tests can see exactly which objects an array freed.
class TCounted : public TSafeObject {
 public:
  explicit TCounted(int id) : FId(id) {}
  // Logs the id, so an object deleted twice would appear twice in the log.
  ~TCounted() override { Freed().push_back(FId); }
  // Shared by all TCounted objects and emptied only by the tests themselves.
  static std::vector<int> &Freed() {
    static std::vector<int> freed;
    return freed;
  }
  int FId;
};

class OwningArrays : public testing::Test {
 protected:
  void SetUp() override { TCounted::Freed().clear(); }
  // A multiset ignores the order of freeing but keeps duplicates, so a double free fails the
  // comparison.
  static std::multiset<int> FreedSet() {
    return {TCounted::Freed().begin(), TCounted::Freed().end()};
  }
};

}  // namespace

// The first Add allocates 1000 slots; once full, the capacity becomes four times the old one plus
// 1000: 4 * 1000 + 1000 = 5000, then 4 * 5000 + 1000 = 21000.
TEST(RecordArray, AppendingGrowsByFourTimesPlus1000) {
  TRiAnyStandardArray<int> a;
  a.Initialize();
  a.Add(1);
  EXPECT_EQ(a.FCapacity, 1000);
  // FItems is sized to the capacity, not the count, so the unused slots exist as real elements.
  EXPECT_EQ(a.FItems.size(), 1000u);
  for (int i = 2; i <= 1000; ++i) a.Add(i);
  EXPECT_EQ(a.FCapacity, 1000);
  a.Add(1001);
  EXPECT_EQ(a.FCapacity, 5000);
  EXPECT_EQ(a.FCount, 1001);
  EXPECT_EQ(a.FItems[0], 1);
  EXPECT_EQ(a.FItems[1000], 1001);
  while (a.FCount < 5001) a.AddElement();
  EXPECT_EQ(a.FCapacity, 21000);
  EXPECT_EQ(a.FItems.size(), 21000u);
}

// SetCount(10) allocates just 10 slots, so the next Add grows from 10: 4 * 10 + 1000 = 1040.
TEST(RecordArray, SetCountAllocatesExactlyAndAddGrowsFromThere) {
  TRiAnyStandardArray<int> a;
  a.Initialize();
  a.SetCount(10);
  EXPECT_EQ(a.FCapacity, 10);
  a.Add(5);
  EXPECT_EQ(a.FCapacity, 1040);
  EXPECT_EQ(a.FCount, 11);
  EXPECT_EQ(a.FItems[10], 5);
}

// CheckElementGrow(i) makes index i valid, raising the count to i + 1 when needed; a larger count
// is left alone, as b shows with count 8 and index 5.
TEST(RecordArray, CheckElementGrow) {
  TRiAnyStandardArray<int> a;
  a.Initialize();
  a.CheckElementGrow(0);
  EXPECT_EQ(a.FCapacity, 1000);
  EXPECT_EQ(a.FCount, 1);

  TRiAnyStandardArray<int> b;
  b.InitAndSetCount(8);
  b.CheckElementGrow(5);
  EXPECT_EQ(b.FCount, 8);
  EXPECT_EQ(b.FCapacity, 8);

  TRiAnyStandardArray<int> c;
  c.Initialize();
  c.CheckElementGrow(1000);  // one step is not enough: 1000, then 5000
  EXPECT_EQ(c.FCapacity, 5000);
  EXPECT_EQ(c.FCount, 1001);
}

// Lowering the count keeps the capacity and the old values past the new count, so AddElement
// exposes 40 again rather than a zero.
TEST(RecordArray, LoweredCountKeepsSlotsThatAddElementExposesAgain) {
  TRiAnyStandardArray<int> a;
  a.Initialize();
  for (int v : {10, 20, 30, 40, 50}) a.Add(v);
  a.SetCount(3);
  EXPECT_EQ(a.FCapacity, 1000);
  EXPECT_EQ(a.FItems[3], 40);
  EXPECT_EQ(a.FItems[4], 50);
  a.AddElement();
  EXPECT_EQ(a.FCount, 4);
  EXPECT_EQ(a.GetItem(3), 40);
}

// Shrinking to 1 slot and growing to 4 must zero slots 1 to 3 instead of bringing back the earlier
// values.
TEST(RecordArray, NewSlotsAreZeroEvenAfterShrinking) {
  TRiAnyStandardArray<fColor> a;
  a.InitAndSetCapacity(3);
  EXPECT_EQ(a.FCount, 0);
  for (int i = 0; i < 3; ++i) a.FItems[i] = fColor{1, 2, 3};
  a.SetCapacity(1);
  a.SetCapacity(4);
  EXPECT_EQ(a.FItems[0], (fColor{1, 2, 3}));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(a.FItems[i], fColor{}) << i;
}

// Clear and Finalize both drop the count and release the vector's memory, seen through capacity()
// being 0.
TEST(RecordArray, InitClearAndFinalizeReleaseStorage) {
  TRiAnyStandardArray<double> a;
  a.InitAndSetCount(0);
  EXPECT_EQ(a.FCount, 0);
  EXPECT_EQ(a.FCapacity, 0);
  EXPECT_TRUE(a.FItems.empty());

  for (int i = 0; i < 5; ++i) a.Add(i);
  a.Clear();
  EXPECT_EQ(a.FCount, 0);
  EXPECT_EQ(a.FCapacity, 0);
  EXPECT_EQ(a.FItems.capacity(), 0u);

  a.SetCount(7);
  a.Finalize();
  EXPECT_EQ(a.FItems.capacity(), 0u);
  EXPECT_EQ(a.FCount, 0);
}

// A larger target keeps its capacity of 10; a smaller one grows to exactly the 3 elements copied.
TEST(RecordArray, AssignCopiesElementsAndNeverShrinks) {
  TRiAnyStandardArray<int> src, big, small;
  src.Initialize();
  for (int v : {7, 8, 9}) src.Add(v);
  big.InitAndSetCount(10);
  big.Assign_varrec(src);
  EXPECT_EQ(big.FCount, 3);
  EXPECT_EQ(big.FCapacity, 10);
  EXPECT_EQ(big.GetItem(2), 9);
  small.InitAndSetCount(1);
  small.Assign_varrec(src);
  EXPECT_EQ(small.FCapacity, 3);
  EXPECT_EQ(small.FItems, (std::vector<int>{7, 8, 9}));
}

// Growth here reports through the beep sink, so counting beeps counts growth events: one at the
// first allocation of 10 slots, one when the eleventh element grows the array to 30.
TEST(RecordArray, CustomGrowthBeepsAndNeverHangs) {
  int beeps = 0;
  auto previous = SetBeepSink([&](int, int) { ++beeps; });
  TRiAnyStandardArray<int> a;
  a.Initialize();
  a.sfAddCustomGrow(1, 10, 2);
  EXPECT_EQ(a.FCapacity, 10);
  EXPECT_EQ(beeps, 1);
  for (int i = 0; i < 10; ++i) a.sfAddElementCustomGrow(10, 2);
  EXPECT_EQ(a.FCapacity, 30);  // 10 + 2 * 10
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(a.FItems[0], 1);

  // A step that would not enlarge the array grows it to exactly what is needed.
  TRiAnyStandardArray<int> b;
  b.Initialize();
  b.sfAddCustomGrow(4, 0, 1);
  EXPECT_EQ(b.FCapacity, 1);
  b.sfAddCustomGrow(5, 0, 0);
  EXPECT_EQ(b.FCapacity, 2);
  EXPECT_EQ(b.FItems, (std::vector<int>{4, 5}));
  SetBeepSink(previous);
}

// Slots 0 and 4 hold the same object, slot 5 is null, and slot 6 lies beyond the count; ids 1 to 4
// must be freed once each, and slot 6 left untouched.
TEST_F(OwningArrays, FreeAllObjectsFreesTheCountedOnesOnceAndEmptiesTheirSlots) {
  TRiAnyStandardArray<TCounted *> a;
  a.Initialize();
  for (int id = 1; id <= 4; ++id) a.Add(new TCounted(id));
  TCounted *shared = a.FItems[0];
  a.Add(shared);  // the same object twice
  a.Add(nullptr);
  // beyond is owned by the unique_ptr, so the array must not free it.
  std::unique_ptr<TCounted> beyond(new TCounted(9));
  a.Add(beyond.get());
  a.SetCount(6);  // the object in slot 6 is not counted, so not freed

  a.FreeAllObjects();
  EXPECT_EQ(FreedSet(), (std::multiset<int>{1, 2, 3, 4}));
  EXPECT_EQ(a.FCount, 6);
  EXPECT_EQ(a.FCapacity, 1000);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.FItems[i], nullptr) << i;
  EXPECT_EQ(a.FItems[6], beyond.get());

  a.FreeAllObjects();  // a second call has nothing left to free
  EXPECT_EQ(TCounted::Freed().size(), 4u);
  a.Finalize();
}

// FItems holds FHeight rows of FWidth values, and GetItem and SetItem take the column first: (2,
// 1) is FItems[1][2].
TEST(Record2dArray, RowsFirstAndZeroFilled) {
  TRiAnySimple2dArray<double> a;
  a.InitAndSetCount(3, 2);
  EXPECT_EQ(a.FWidth, 3);
  EXPECT_EQ(a.FHeight, 2);
  ASSERT_EQ(a.FItems.size(), 2u);
  for (const auto &row : a.FItems) EXPECT_EQ(row, (std::vector<double>{0, 0, 0}));
  a.SetItem(2, 1, 4.5);
  EXPECT_EQ(a.FItems[1][2], 4.5);
  EXPECT_EQ(a.GetItem(2, 1), 4.5);
  EXPECT_EQ(a.GetItem(2, 0), 0.0);

  // A new shape loses all previous content, even where the shapes overlap.
  a.SetCount(4, 2);
  for (const auto &row : a.FItems) EXPECT_EQ(row, (std::vector<double>(4, 0.0)));
  a.Finalize();
  EXPECT_EQ(a.FWidth, 0);
  EXPECT_EQ(a.FHeight, 0);
  EXPECT_TRUE(a.FItems.empty());
}

// The objects live on the stack, so any delete by the array would be caught; SetCount(0) also
// keeps the capacity of 1040.
TEST_F(OwningArrays, PlainObjectArrayOwnsNothing) {
  TCounted one(1), two(2);
  {
    TAnyStandardArray a;
    a.SetCount(10);
    EXPECT_EQ(a.FCapacity, 10);
    a.Add(&one);
    EXPECT_EQ(a.FCapacity, 1040);
    EXPECT_EQ(a.GetItem(10), &one);
    a.SetItem(10, &two);
    a.SetCount(0);
    EXPECT_EQ(a.FCapacity, 1040);
  }
  EXPECT_TRUE(TCounted::Freed().empty());
}

// Objects past the count are not freed: after SetCount(0) the ones owned by kept survive.
// Destroying through a TStandardObjectsArray pointer still frees 5 and 6 and skips the empty
// slots.
TEST_F(OwningArrays, DestroyingFreesExactlyTheCountedObjects) {
  {
    TSmartObjectsArray a;
    for (int id = 1; id <= 3; ++id) a.Add(new TCounted(id));
  }
  EXPECT_EQ(FreedSet(), (std::multiset<int>{1, 2, 3}));

  TCounted::Freed().clear();
  std::vector<std::unique_ptr<TCounted>> kept;
  {
    TSmartObjectsArray a;
    for (int id = 1; id <= 3; ++id) {
      kept.emplace_back(new TCounted(id));
      a.Add(kept.back().get());
    }
    a.SetCount(0);
  }
  EXPECT_TRUE(TCounted::Freed().empty());
  kept.clear();

  TCounted::Freed().clear();
  {
    std::unique_ptr<TStandardObjectsArray> a(new TSmartObjectsArray);
    a->SetCount(4);
    a->SetItem(1, new TCounted(5));  // slot 0 and 2 stay empty
    a->SetItem(3, new TCounted(6));
  }
  EXPECT_EQ(FreedSet(), (std::multiset<int>{5, 6}));
}

// The smart SetItem frees a slot's old object unless it is null, the same object, or still held in
// another slot.
TEST_F(OwningArrays, SmartSetItemFreesOnlyWhatItReplaces) {
  TSmartObjectsArray a;
  a.SetCount(3);
  TCounted *first = new TCounted(1);
  a.SetItem(0, first);  // empty slot: nothing freed
  EXPECT_TRUE(TCounted::Freed().empty());

  a.SetItem(0, first);  // the object the slot already holds: kept alive
  EXPECT_TRUE(TCounted::Freed().empty());
  EXPECT_EQ(static_cast<TCounted *>(a.GetItem(0))->FId, 1);

  a.SetItem(0, new TCounted(2));
  EXPECT_EQ(FreedSet(), (std::multiset<int>{1}));

  // An object in two slots stays alive while one of them still holds it...
  TCounted *shared = new TCounted(3);
  a.SetItem(1, shared);
  a.SetItem(2, shared);
  a.SetItem(1, nullptr);
  EXPECT_EQ(FreedSet(), (std::multiset<int>{1}));
  EXPECT_EQ(a.GetItem(2), shared);

  // ...and ClearAll frees each object once, then releases the storage.
  a.SetItem(1, shared);
  // shared now sits in slots 1 and 2, and object 2 in slot 0; each is freed once.
  a.ClearAll();
  EXPECT_EQ(FreedSet(), (std::multiset<int>{1, 2, 3}));
  EXPECT_EQ(a.FCount, 0);
  EXPECT_EQ(a.FCapacity, 0);
  EXPECT_TRUE(a.FItems.empty());
}

// The cast reaches the base SetItem, which only replaces the pointer, so the test deletes the old
// object itself.
TEST_F(OwningArrays, BaseSetItemStaysNonOwning) {
  TSmartObjectsArray a;
  a.SetCount(1);
  TCounted keep(1);
  a.SetItem(0, new TCounted(2));
  // Through the non-owning base the replaced object is not freed.
  TSafeObject *replaced = a.GetItem(0);
  static_cast<TAnyStandardArray &>(a).SetItem(0, &keep);
  EXPECT_TRUE(TCounted::Freed().empty());
  delete replaced;
  static_cast<TAnyStandardArray &>(a).SetItem(0, nullptr);  // keep lives on the stack
}

// The index of the first match from the beginning or of the last match from the end; -1 on an
// empty list, for an unlisted object and for nullptr.
TEST(GarbageFinder, FindObjectSearchesInTheGivenDirection) {
  const TSafeObject a, b, c;
  TGarbageFinder finder;
  EXPECT_EQ(finder.FindObject(&a, TFindDirection::FromBeginning), -1);
  EXPECT_EQ(finder.FindObject(&a, TFindDirection::FromEnd), -1);
  finder.FObjects = {{&a, false}, {&b, false}, {&a, false}, {&b, false}};
  const struct {
    const TSafeObject *obj;
    std::int32_t frombeginning, fromend;
  } cases[] = {{&a, 0, 2}, {&b, 1, 3}, {&c, -1, -1}, {nullptr, -1, -1}};
  for (const auto &k : cases) {
    EXPECT_EQ(finder.FindObject(k.obj, TFindDirection::FromBeginning), k.frombeginning);
    EXPECT_EQ(finder.FindObject(k.obj, TFindDirection::FromEnd), k.fromend);
  }
}

TEST(GarbageFinder, MarkingFlagsTheObjectsLastEntryAndNeedsARegistry) {
  // Saves the global registry pointer and puts it back at scope end, so other tests see it
  // unchanged.
  struct TRestore {
    TGarbageFinder *saved = ProjectGarbageFinder;
    ~TRestore() { ProjectGarbageFinder = saved; }
  } restore;
  const TSafeObject a, b, c;
  // The program never creates the registry: marking then does nothing.
  ProjectGarbageFinder = nullptr;
  a.SetThisObjectAsDebugging();

  TGarbageFinder finder;
  finder.FObjects = {{&a, false}, {&b, false}, {&a, false}};
  ProjectGarbageFinder = &finder;
  // a is listed at entries 0 and 2; only the last one, entry 2, gets flagged.
  a.SetThisObjectAsDebugging();
  c.SetThisObjectAsDebugging();  // not registered: nothing changes
  std::vector<bool> flags;
  for (const TGarbageFinder::TEntry &e : finder.FObjects) flags.push_back(e.Debugging);
  EXPECT_EQ(flags, (std::vector<bool>{false, false, true}));
  b.SetThisObjectAsDebugging();
  EXPECT_TRUE(finder.FObjects[1].Debugging);
  EXPECT_FALSE(finder.FObjects[0].Debugging);
}
