// The capture pin's own allocator: properties, commit, buffers handed out and
// taken back, waits for a buffer, and what a sample keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "base/media_type.h"
#include "com_ptr.h"
#include "device/sample_pool.h"
#include "test_source.h"

namespace {

// Drives the pool through IMemAllocator and IMediaSample alone, so these tests hold for any
// allocator behind CreateSamplePool. A test starts from a fresh pool and follows the order the
// pool demands: SetProperties, Commit, GetBuffer, then Release, which is what gives a buffer back.
// Steps taken out of that order are checked for their exact result codes. One test moves the
// blocking GetBuffer onto other threads, and the bound here limits each wait for their results.
constexpr auto kBound = std::chrono::seconds(20);

ComPtr<IMemAllocator> NewPool() {
  ComPtr<IMemAllocator> pool;
  EXPECT_EQ(CreateSamplePool(pool.Put()), S_OK);
  return pool;
}

// The arguments stand in the order of the structure's fields: cBuffers, cbBuffer, cbAlign,
// cbPrefix. All four are LONG, so two swapped values would still compile.
ALLOCATOR_PROPERTIES Props(LONG buffers, LONG bytes, LONG align, LONG prefix) {
  return ALLOCATOR_PROPERTIES{buffers, bytes, align, prefix};
}

// Prefix and data together fill whole alignment units, and the grant is what the prefix leaves.
// 1000 bytes at 16 become 63 units, 1008 bytes; with a prefix of 8, 1000 + 8 is already 1008, so
// 1000 stays. Three buffers of 0x40000000 bytes come to 3 GiB and are refused, though one alone
// fits a LONG.
TEST(SamplePoolTest, PropertiesAreCheckedAndRoundedToWholeAlignmentUnits) {
  const struct {
    const char* name;
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
    // Read only for a request that is granted; the refused rows carry 0 as a filler.
    LONG grantedBytes;
  } cases[] = {
      {"four buffers of 1920 bytes", Props(4, 1920, 1, 0), S_OK, 1920},
      {"rounded up to 16-byte units", Props(2, 1000, 16, 0), S_OK, 1008},
      {"a prefix counted in the units", Props(2, 1000, 16, 8), S_OK, 1000},
      {"an alignment that is not a power of two", Props(2, 1000, 3, 0), VFW_E_BADALIGN, 0},
      {"no alignment", Props(2, 1000, 0, 0), VFW_E_BADALIGN, 0},
      {"no buffers", Props(0, 1000, 1, 0), E_INVALIDARG, 0},
      {"empty buffers", Props(2, 0, 1, 0), E_INVALIDARG, 0},
      {"a negative prefix", Props(2, 1000, 1, -1), E_INVALIDARG, 0},
      {"more than 2 GiB in all", Props(3, 0x40000000, 1, 0), E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    ComPtr<IMemAllocator> pool = NewPool();
    // SetProperties takes a pointer to non-const, so the request is copied, and the checks below
    // compare with the untouched row.
    ALLOCATOR_PROPERTIES request = c.request, actual{};
    EXPECT_EQ(pool->SetProperties(&request, &actual), c.expected) << c.name;
    if (c.expected != S_OK) continue;
    EXPECT_EQ(actual.cBuffers, c.request.cBuffers) << c.name;
    EXPECT_EQ(actual.cbBuffer, c.grantedBytes) << c.name;
    ASSERT_EQ(pool->Commit(), S_OK) << c.name;
    IMediaSample* sample = nullptr;
    ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK) << c.name;
    BYTE* buffer = nullptr;
    ASSERT_EQ(sample->GetPointer(&buffer), S_OK);
    // The data pointer itself must be aligned, not the start of the prefix: in the row with a
    // prefix of 8, the data still begins on a multiple of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % c.request.cbAlign, 0u) << c.name;
    EXPECT_EQ(sample->GetSize(), c.grantedBytes) << c.name;
    // Given back before the next call, so that only the commit can be the reason for its refusal.
    sample->Release();
    // Committed, the properties are fixed.
    EXPECT_EQ(pool->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED) << c.name;
  }
  // A pool that was never given its properties has nothing to allocate, so its commit fails.
  EXPECT_EQ(NewPool()->Commit(), VFW_E_SIZENOTSET);
}

TEST(SamplePoolTest, BuffersAreHandedOutOnlyWhileCommittedAndComeBackCleared) {
  ComPtr<IMemAllocator> pool = NewPool();
  ALLOCATOR_PROPERTIES request = Props(2, 64, 1, 0), actual{};
  ASSERT_EQ(pool->SetProperties(&request, &actual), S_OK);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(pool->Commit(), S_OK);
  IMediaSample* first = nullptr;
  IMediaSample* second = nullptr;
  ASSERT_EQ(pool->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(pool->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  EXPECT_NE(first, second);
  // Both buffers are out. Without AM_GBF_NOWAIT this call would block for good, since the thread
  // that waits is also the one that holds them.
  EXPECT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(sample, nullptr);
  // A sample set up by its holder comes back as new.
  REFERENCE_TIME start = 10, stop = 20;
  first->SetTime(&start, &stop);
  first->SetSyncPoint(TRUE);
  first->SetActualDataLength(3);
  first->Release();
  // The second buffer is still held, so the one just released is the only one free, and its old
  // time, sync point and length of 3 would show here. The length must be back at the full 64.
  ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->GetActualDataLength(), 64);
  sample->Release();
  second->Release();
  // Buffers out while decommitted keep it from changing its properties.
  ASSERT_EQ(pool->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Decommit succeeds at once with a buffer still out; the pool takes new properties only after
  // that buffer's release.
  ASSERT_EQ(pool->Decommit(), S_OK);
  EXPECT_EQ(pool->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
  sample->Release();
  EXPECT_EQ(pool->SetProperties(&request, &actual), S_OK);
}

TEST(SamplePoolTest, AWaitForABufferEndsWithAReturnOrADecommit) {
  ComPtr<IMemAllocator> pool = NewPool();
  ALLOCATOR_PROPERTIES request = Props(1, 64, 1, 0), actual{};
  ASSERT_EQ(pool->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(pool->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(pool->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  auto waitForOne = [&] {
    // The async policy gives the wait its own thread. A deferred task would not start until get(),
    // and wait_for would never report it ready.
    return std::async(std::launch::async, [&] {
      IMediaSample* sample = nullptr;
      const HRESULT hr = pool->GetBuffer(&sample, nullptr, nullptr, 0);
      // Released before the task ends, so once its future is ready the pool's single buffer is
      // free for the next GetBuffer.
      if (sample != nullptr) sample->Release();
      return hr;
    });
  };
  std::future<HRESULT> waiting = waitForOne();
  // The release may come before or after the other thread begins to wait; the result is S_OK
  // either way, so no sleep is needed.
  held->Release();
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiting.get(), S_OK);

  // Two waiters, and a decommit: both give up.
  ASSERT_EQ(pool->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  std::future<HRESULT> one = waitForOne();
  std::future<HRESULT> two = waitForOne();
  // The only buffer stays held, so neither waiter can succeed. One that reaches GetBuffer after
  // the decommit gets the same code as one woken by it.
  ASSERT_EQ(pool->Decommit(), S_OK);
  ASSERT_EQ(one.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(two.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(one.get(), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(two.get(), VFW_E_NOT_COMMITTED);
  held->Release();
}

TEST(SamplePoolTest, ASampleKeepsWhatItIsToldAndItsPoolAlive) {
  ComPtr<IMemAllocator> pool = NewPool();
  ALLOCATOR_PROPERTIES request = Props(1, 64, 1, 0), actual{};
  ASSERT_EQ(pool->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(pool->Commit(), S_OK);
  ComPtr<IMediaSample> sample;
  REFERENCE_TIME start = 5, stop = 9;
  // Times passed to GetBuffer are set on the sample, as the 5 and 9 read back below show.
  ASSERT_EQ(pool->GetBuffer(sample.Put(), &start, &stop, 0), S_OK);
  // The pool's last reference goes; the sample still holds it.
  pool.Reset();

  REFERENCE_TIME s = 0, e = 0;
  EXPECT_EQ(sample->GetTime(&s, &e), S_OK);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(e, 9);
  // With no stop time, GetTime still succeeds and reports the start plus one as the end: 5 + 1 =
  // 6.
  sample->SetTime(&start, nullptr);
  EXPECT_EQ(sample->GetTime(&s, &e), VFW_S_NO_STOP_TIME) << "no stop time";
  EXPECT_EQ(e, 6);
  LONGLONG ms = 0, me = 0;
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG mediaStart = 100, mediaStop = 200;
  EXPECT_EQ(sample->SetMediaTime(&mediaStart, &mediaStop), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), S_OK);
  EXPECT_EQ(ms, 100);
  EXPECT_EQ(me, 200);
  // The length must lie within 0 and the buffer's 64 bytes; one past either end is refused.
  EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetDiscontinuity(TRUE), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  EXPECT_EQ(sample->SetPreroll(TRUE), S_OK);
  EXPECT_EQ(sample->IsPreroll(), S_OK);

  AM_MEDIA_TYPE* type = nullptr;
  // S_FALSE means that the sample carries no change of format, which is also its state after a
  // null type is set.
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  MediaType pcm = PcmType(48000, 2, 16);
  ASSERT_EQ(sample->SetMediaType(&pcm), S_OK);
  ASSERT_EQ(sample->GetMediaType(&type), S_OK);
  EXPECT_TRUE(pcm.Equals(*type));
  // The record from GetMediaType belongs to the caller, who must free it.
  DeleteMediaTypeRecord(type);
  ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(sample.As(&unknown, IID_IUnknown), S_OK);
  // The sample keeps its pool alive but does not answer for the pool's interface.
  EXPECT_EQ(sample.As(&unknown, IID_IMemAllocator), E_NOINTERFACE);
}

}  // namespace
