#include "platform/module_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

class ModuleInfoTest : public testing::Test {
 protected:
  void SetUp() override { platform::ResetModule(); }
  void TearDown() override { platform::ResetModule(); }
};

TEST_F(ModuleInfoTest, DisableThreadLibraryCallsIsRecorded) {
  EXPECT_EQ(platform::DisabledThreadCallsFor(), nullptr);
  // Only the address serves as the module handle; the value is never read.
  int handle;
  EXPECT_TRUE(DisableThreadLibraryCalls(&handle));
  EXPECT_EQ(platform::DisabledThreadCallsFor(), &handle);
  EXPECT_EQ(platform::DisableThreadCallsCount(), 1);
}

TEST_F(ModuleInfoTest, FileNameFollowsTheWindowsTruncationRules) {
  platform::SetModuleFileName("C:\\a.dll");  // 8 characters
  const struct {
    const char* row;
    DWORD size;
    DWORD result;
    const char* text;
    DWORD lastError;  // as set before the call when it succeeds
  } cases[] = {
      {"roomy buffer", 260, 8, "C:\\a.dll", 1234},
      // The terminator just fits.
      {"exact fit", 9, 8, "C:\\a.dll", 1234},
      // One short: cut to size - 1 characters, terminated, and size returned.
      {"one short", 8, 8, "C:\\a.dl", ERROR_INSUFFICIENT_BUFFER},
      {"room for the terminator only", 1, 1, "", ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    char buffer[260];
    // With the buffer filled, a missing terminator shows as extra x characters in the string
    // comparison.
    std::memset(buffer, 'x', sizeof buffer);
    // A marker value: rows that succeed must leave it alone, rows that truncate must replace it.
    SetLastError(1234);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, c.size), c.result) << c.row;
    EXPECT_STREQ(buffer, c.text) << c.row;
    EXPECT_EQ(GetLastError(), c.lastError) << c.row;
  }
}

TEST_F(ModuleInfoTest, DefaultNameAndInjectedFailure) {
  char buffer[260];
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 26u);
  EXPECT_STREQ(buffer, "C:\\wavsource\\wavsource.dll");

  platform::FailModuleFileName(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  platform::ClearModuleFaults();
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 26u);
}

TEST_F(ModuleInfoTest, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts nonzero, so the zero checked below must come from the new thread's own, still unset
  // error.
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // The join orders the other thread's writes before the checks below.
  other.join();
  EXPECT_EQ(seenByOther, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
