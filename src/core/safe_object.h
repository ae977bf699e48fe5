#pragma once
// Common base of the image map, the object arrays, the frame sources and the driver.
// It has no state; the virtual destructor lets owning arrays free what they hold.

#include <cstdint>
#include <vector>

class TSafeObject {
 public:
  TSafeObject() = default;
  virtual ~TSafeObject() = default;
  TSafeObject(const TSafeObject &) = default;
  TSafeObject &operator=(const TSafeObject &) = default;

  // Flags this object's latest entry in the process-wide registry as being debugged;
  // without a registry, or without an entry, nothing happens.
  void SetThisObjectAsDebugging() const;
};

enum class TFindDirection { FromBeginning, FromEnd };

// A process-wide registry of objects, kept for debugging object lifetimes. The program
// never creates one; ProjectGarbageFinder stays null unless a debugging session sets it.
class TGarbageFinder {
 public:
  struct TEntry {
    const TSafeObject *obj = nullptr;
    bool Debugging = false;
  };

  // Index of the first entry holding obj met in the given direction (entries 0 up to
  // the last, or the last down to 0), or -1 when none holds it.
  std::int32_t FindObject(const TSafeObject *obj, TFindDirection direction) const;

  std::vector<TEntry> FObjects;
};

inline TGarbageFinder *ProjectGarbageFinder = nullptr;
