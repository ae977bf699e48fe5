// The memory the process may still take, and the limit the environment sets on it.

#include "available_memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.h"

namespace {

TEST(AvailableMemory, TheEnvironmentLimitLowersIt) {
  {
    TMemoryLimitScope unset(nullptr);
    EXPECT_GT(AvailableMemoryBytes(), 0);  // this machine reports its memory
  }
  {
    TMemoryLimitScope limit("100");
    EXPECT_EQ(AvailableMemoryBytes(), 100 * (std::int64_t(1) << 20));
  }
  // Texts that are no positive number of megabytes are ignored.
  for (const char *text : {"", "abc", "0", "-5", "12x", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    TMemoryLimitScope unset(nullptr);
    const std::int64_t real = AvailableMemoryBytes();
    TMemoryLimitScope limit(text);
    // Available memory moves a little between two readings.
    EXPECT_NEAR(static_cast<double>(AvailableMemoryBytes()), static_cast<double>(real), 256e6);
  }
}

}  // namespace
