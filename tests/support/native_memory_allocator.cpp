// On the Linux build the platform's memory allocator is the stand-in. Linking
// this file into a test program puts it in the class table before the first test
// runs, as the real one is registered on Windows.
#include <gtest/gtest.h>

#include "platform/memory_allocator.h"

namespace {

class MemoryAllocatorRegistration : public testing::Environment {
 public:
  void SetUp() override { platform::RegisterMemoryAllocator(); }
};

// Registered before main runs; the class table is filled only once tests start.
testing::Environment* const registration =
    testing::AddGlobalTestEnvironment(new MemoryAllocatorRegistration);

}  // namespace
