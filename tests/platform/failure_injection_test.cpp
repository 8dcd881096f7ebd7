/*
 * Checks the switch that makes a chosen platform call fail. A test arms it with
 * FailNthPlatformCall, makes calls, reads back whether the failure was hit, which call took it and
 * how many were counted, and disarms it with ClearFaults. Every counted call after arming uses up
 * one number, so whatever a test needs beforehand has to be made before arming. The fixture resets
 * the platform state around each test and checks that task memory and registry keys are given
 * back.
 */
#include "platform/failure_injection.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "platform/filter_mapper.h"
#include "platform/memory_allocator.h"
#include "platform/standins.h"

namespace {

class FailureInjectionTest : public testing::Test {
 protected:
  void SetUp() override { platform::ResetStandIns(); }
  void TearDown() override {
    platform::ResetStandIns();
    // Compared with the count at the start instead of 0, so blocks already held before the test
    // are not charged to it.
    EXPECT_EQ(platform::TaskMemoryBlocksInUse(), startBlocks);
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0);
  }
  // Taken while the fixture is constructed, before SetUp and the test body run.
  const int startBlocks = platform::TaskMemoryBlocksInUse();
};

// Every kind of fallible call, failed as the first call after arming: each
// gives the platform's own failure, names itself, and changes nothing.
TEST_F(FailureInjectionTest, EachFallibleCallFailsWithItsOwnAnswer) {
  platform::RegisterMemoryAllocator();
  platform::FilterMapperRecords records;
  platform::FakeFilterMapper2 mapper2(&records);
  platform::FakeFilterMapper mapper(&records);
  platform::MemoryStream stream;
  stream.SetContents({1, 2});
  IMemAllocator* allocator = nullptr;
  // Made before a fault is armed. The IMemAllocator rows share this object, and it is the one live
  // allocator that the CoCreateInstance row expects to find.
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, reinterpret_cast<void**>(&allocator)),
            S_OK);
  // One buffer of 16 bytes, alignment 1, no prefix. With a single buffer, the GetBuffer row can
  // tell whether a failed call kept it.
  ALLOCATOR_PROPERTIES request = {1, 16, 1, 0};
  ALLOCATOR_PROPERTIES granted = {};
  BYTE bytes[2] = {};
  HKEY key = nullptr;
  char name[16] = "";

  const struct {
    const char* call;
    std::function<bool()> fails;  // makes the call; true when it gave its failure
    // Run after the fault is cleared; true when the failed call left no trace.
    std::function<bool()> unchanged;
  } cases[] = {
      {"CoTaskMemAlloc", [] { return CoTaskMemAlloc(4) == nullptr; }, [] { return true; }},
      {"operator new (nothrow)", [] { return new (std::nothrow) int(1) == nullptr; },
       [] { return true; }},
      {"operator new[] (nothrow)", [] { return new (std::nothrow) int[2] == nullptr; },
       [] { return true; }},
      {"GetModuleFileNameA",
       [&] {
         // The last error is read right after the call, before another call could overwrite it.
         return GetModuleFileNameA(nullptr, name, 16) == 0 &&
                GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
       },
       [&] { return name[0] == '\0'; }},
      {"RegCreateKeyA",
       [&] {
         return RegCreateKeyA(HKEY_CURRENT_USER, "Made", &key) == ERROR_ACCESS_DENIED &&
                key == nullptr;
       },
       [] { return !platform::RegistryKeyExists("HKCU\\Made"); }},
      {"RegSetValueA",
       [] { return RegSetValueA(HKEY_CURRENT_USER, "Set", REG_SZ, "x", 2) == ERROR_ACCESS_DENIED; },
       [] { return !platform::RegistryKeyExists("HKCU\\Set"); }},
      {"RegDeleteKeyA",
       [] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Kept") == ERROR_ACCESS_DENIED; },
       [] { return platform::RegistryKeyExists("HKCU\\Kept"); }},
      {"CoCreateInstance",
       [] {
         // Non-null at first, so that the comparison with nullptr below shows the failing call
         // cleared it.
         void* object = &object;
         return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IMemAllocator, &object) == E_OUTOFMEMORY &&
                object == nullptr;
       },
       [] { return platform::LiveMemoryAllocators() == 1; }},
      {"IFilterMapper2::RegisterFilter",
       [&] {
         REGFILTER2 filter{};
         filter.dwVersion = 1;
         return mapper2.RegisterFilter(CLSID_MemoryAllocator, WS_TEXT("F"), nullptr, nullptr,
                                       nullptr, &filter) == E_OUTOFMEMORY;
       },
       [&] { return records.FilterCount() == 0; }},
      {"IFilterMapper::RegisterFilter",
       [&] {
         return mapper.RegisterFilter(CLSID_MemoryAllocator, WS_TEXT("F"), 0) == E_OUTOFMEMORY;
       },
       [&] { return records.FilterCount() == 0; }},
      {"IStream::Read", [&] { return stream.Read(bytes, 2, nullptr) == STG_E_READFAULT; },
       [&] { return stream.Position() == 0; }},
      {"IStream::Write", [&] { return stream.Write(bytes, 2, nullptr) == STG_E_MEDIUMFULL; },
       [&] { return stream.Contents().size() == 2; }},
      {"IMemAllocator::SetProperties",
       [&] { return allocator->SetProperties(&request, &granted) == E_OUTOFMEMORY; },
       [&] { return allocator->Commit() == VFW_E_SIZENOTSET; }},
      {"IMemAllocator::Commit",
       [&] {
         // The loop has armed the fault already, and SetProperties would take it. So the fault is
         // cleared, the properties are set for real, and the fault is armed again for Commit. The
         // row before this one expects VFW_E_SIZENOTSET, so it has to run before the properties
         // are set here.
         platform::ClearFaults();
         allocator->SetProperties(&request, &granted);
         platform::FailNthPlatformCall(1);
         return allocator->Commit() == E_OUTOFMEMORY;
       },
       [&] {
         IMediaSample* sample = nullptr;
         // An allocator that had been committed would hand out its buffer here instead.
         return allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) ==
                VFW_E_NOT_COMMITTED;
       }},
      {"IMemAllocator::GetBuffer",
       [&] {
         // Commits for real with the fault cleared, since Commit is itself a counted call, then
         // arms again so that GetBuffer is the first.
         platform::ClearFaults();
         allocator->Commit();
         platform::FailNthPlatformCall(1);
         // A non-null value that is not a sample and is not dereferenced; it shows that the
         // failing call sets the pointer to null.
         IMediaSample* sample = reinterpret_cast<IMediaSample*>(bytes);
         return allocator->GetBuffer(&sample, nullptr, nullptr, 0) == VFW_E_NOT_COMMITTED &&
                sample == nullptr;
       },
       [&] {
         IMediaSample* sample = nullptr;
         // The only buffer must still be free. AM_GBF_NOWAIT makes a lost buffer show up as an
         // error instead of a wait without end.
         const HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
         // Releasing the sample gives the buffer back, so that the allocator can be taken down
         // after the loop.
         if (sample != nullptr) sample->Release();
         return hr == S_OK;
       }},
  };
  for (const auto& c : cases) {
    // Added before arming, so that it cannot use up the fault; the RegDeleteKeyA row needs a key
    // that could be deleted.
    platform::AddRegistryKey("HKCU\\Kept");
    platform::FailNthPlatformCall(1);
    EXPECT_TRUE(c.fails()) << c.call;
    EXPECT_TRUE(platform::PlatformFailureHit()) << c.call;
    EXPECT_EQ(std::string(platform::FailedPlatformCall()), c.call);
    // Disarmed before the state is probed, because probes such as Commit and GetBuffer are
    // fallible calls themselves.
    platform::ClearFaults();
    EXPECT_TRUE(c.unchanged()) << c.call;
  }
  // The GetBuffer row left the allocator committed.
  allocator->Decommit();
  allocator->Release();
  EXPECT_EQ(platform::LiveMemoryAllocators(), 0);
  // Back at the count of 1 that each object on the stack keeps for itself: no failed call held on
  // to a reference.
  EXPECT_EQ(mapper2.RefCount(), 1u);
  EXPECT_EQ(mapper.RefCount(), 1u);
  EXPECT_EQ(stream.RefCount(), 1u);
}

TEST_F(FailureInjectionTest, CallsThatGiveSomethingBackAreNotCounted) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Key", &key), ERROR_SUCCESS);
  void* block = CoTaskMemAlloc(4);
  // The key and the block are obtained before arming, so that just the two calls that give them
  // back fall into the counted stretch.
  platform::FailNthPlatformCall(1);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  CoTaskMemFree(block);
  EXPECT_EQ(platform::PlatformCallsSinceArmed(), 0);
  EXPECT_FALSE(platform::PlatformFailureHit());
  EXPECT_STREQ(platform::FailedPlatformCall(), "");
}

// The n-th call fails whatever its kind; the ones around it succeed, the count
// goes on past it, and arming again restarts it.
TEST_F(FailureInjectionTest, TheNthCallFailsAcrossKinds) {
  HKEY key = nullptr;
  platform::FailNthPlatformCall(2);
  // Call 1 of the count succeeds, call 2 (RegCreateKeyA) fails, and call 3 (operator new) succeeds
  // again.
  void* first = CoTaskMemAlloc(4);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Second", &key), ERROR_ACCESS_DENIED);
  int* third = new (std::nothrow) int(3);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(platform::PlatformCallsSinceArmed(), 3);
  EXPECT_STREQ(platform::FailedPlatformCall(), "RegCreateKeyA");
  // A registry call that fails by the n-th call switch also shows in the registry's own failure
  // count.
  EXPECT_EQ(platform::InjectedRegistryFailures(), 1);
  delete third;
  CoTaskMemFree(first);

  platform::FailNthPlatformCall(1);
  // Arming again takes the count from 3 back to 0 and forgets the earlier hit and its name.
  EXPECT_EQ(platform::PlatformCallsSinceArmed(), 0);
  EXPECT_FALSE(platform::PlatformFailureHit());
  EXPECT_STREQ(platform::FailedPlatformCall(), "");
  EXPECT_EQ(CoTaskMemAlloc(4), nullptr);
}

// The allocation failure keeps its own count beside the process-wide one: each
// fails the call it chose, and ClearFaults disarms both.
TEST_F(FailureInjectionTest, WorksBesideTheAllocationFailure) {
  platform::FailAllocation(1);
  platform::FailNthPlatformCall(2);
  // Allocation 1 fails by the allocation fault but still counts as platform call 1, so the next
  // allocation is platform call 2 and fails by the other fault.
  EXPECT_EQ(CoTaskMemAlloc(4), nullptr);
  EXPECT_EQ(CoTaskMemAlloc(4), nullptr);
  EXPECT_TRUE(platform::AllocationFailureHit());
  EXPECT_TRUE(platform::PlatformFailureHit());
  EXPECT_EQ(platform::AllocationsSinceArmed(), 2);

  // Neither fault has been reached yet. Were the second one still armed after ClearFaults, the
  // allocation below would fail.
  platform::FailAllocation(5);
  platform::FailNthPlatformCall(1);
  platform::ClearFaults();
  void* block = CoTaskMemAlloc(4);
  EXPECT_NE(block, nullptr);
  // Once disarmed, calls are no longer counted: the allocation above leaves both counts at 0.
  EXPECT_EQ(platform::PlatformCallsSinceArmed(), 0);
  EXPECT_EQ(platform::AllocationsSinceArmed(), 0);
  CoTaskMemFree(block);
}

}  // namespace
