#pragma once
// Common base of the image map, the object arrays, the frame sources and the driver.
// It has no state; the virtual destructor lets owning arrays free what they hold.

class TSafeObject {
 public:
  TSafeObject() = default;
  virtual ~TSafeObject() = default;
  TSafeObject(const TSafeObject &) = default;
  TSafeObject &operator=(const TSafeObject &) = default;
};
