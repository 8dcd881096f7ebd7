// What the module entry asks of the loader: no thread notifications.
#include <gtest/gtest.h>

#include "module/module_entry.h"
#include "platform/module_info.h"

namespace {

// The three other reasons run first, so the count of 0 covers them all; attach must then make one
// call, for the passed handle.
TEST(DllMainTest, ProcessAttachTurnsOffThreadNotificationsOnly) {
  platform::ResetModule();
  // The handle is global and outlives the test, so it is saved here and put back at the end.
  HINSTANCE previous = moduleInstance;
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x2000));
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
    EXPECT_TRUE(DllMain(instance, reason, nullptr)) << reason;
  }
  EXPECT_EQ(platform::DisableThreadCallsCount(), 0);
  EXPECT_TRUE(DllMain(instance, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(platform::DisableThreadCallsCount(), 1);
  EXPECT_EQ(platform::DisabledThreadCallsFor(), instance);
  EXPECT_EQ(moduleInstance, instance);
  moduleInstance = previous;
  platform::ResetModule();
}

}  // namespace
