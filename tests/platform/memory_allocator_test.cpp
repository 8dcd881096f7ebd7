// The platform memory allocator as the pins rely on it: properties granted,
// buffers only while committed, GetBuffer waiting for a free buffer and giving up
// on decommit, and samples that keep what they are told and return to the
// allocator with their last reference. Natively this checks the stand-in; under
// Wine the same checks run against the platform's own allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

#include "com_ptr.h"
#include "platform.h"

namespace {

constexpr auto kBound = std::chrono::seconds(20);
// The platform's codes for times never set.
constexpr HRESULT kSampleTimeNotSet = static_cast<HRESULT>(0x80040249u);
constexpr HRESULT kMediaTimeNotSet = static_cast<HRESULT>(0x80040251u);

class MemoryAllocatorTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, allocator.PutVoid()),
              S_OK);
  }
  void TearDown() override {
    if (allocator) {
      EXPECT_EQ(RefCountOf(allocator.Get()), 1u) << "a sample or a reference is left";
    }
    allocator.Reset();
    CoUninitialize();
  }

  // Sets cBuffers buffers of cbBuffer bytes, alignment 1, and commits.
  void Prepare(LONG buffers, LONG bytes) {
    ALLOCATOR_PROPERTIES request = {buffers, bytes, 1, 0};
    ALLOCATOR_PROPERTIES actual = {0, 0, 0, 0};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(actual.cBuffers, buffers);
    ASSERT_EQ(actual.cbBuffer, bytes);
    ASSERT_EQ(allocator->Commit(), S_OK);
  }

  ComPtr<IMemAllocator> allocator;
};

TEST_F(MemoryAllocatorTest, GrantsThePropertiesAndHandsOutOnlyWhileCommitted) {
  ComPtr<IMediaSample> sample;
  EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_FALSE(sample);

  Prepare(2, 1000);
  ALLOCATOR_PROPERTIES now = {0, 0, 0, 0};
  EXPECT_EQ(allocator->GetProperties(&now), S_OK);
  EXPECT_EQ(now.cBuffers, 2);
  EXPECT_EQ(now.cbBuffer, 1000);

  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetSize(), 1000);
  BYTE* buffer = nullptr;
  EXPECT_EQ(sample->GetPointer(&buffer), S_OK);
  ASSERT_NE(buffer, nullptr);
  buffer[0] = 1;
  buffer[999] = 2;  // the whole buffer is there
  sample.Reset();
  EXPECT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST_F(MemoryAllocatorTest, SampleKeepsWhatItIsTold) {
  Prepare(1, 64);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);

  EXPECT_EQ(sample->SetActualDataLength(10), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 10);
  EXPECT_TRUE(FAILED(sample->SetActualDataLength(65)));
  EXPECT_EQ(sample->GetActualDataLength(), 10);

  for (BOOL on : {TRUE, FALSE}) {
    const HRESULT expected = on ? S_OK : S_FALSE;
    EXPECT_EQ(sample->SetDiscontinuity(on), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), expected);
    EXPECT_EQ(sample->SetSyncPoint(on), S_OK);
    EXPECT_EQ(sample->IsSyncPoint(), expected);
    EXPECT_EQ(sample->SetPreroll(on), S_OK);
    EXPECT_EQ(sample->IsPreroll(), expected);
  }

  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), kSampleTimeNotSet);
  REFERENCE_TIME setStart = 100;
  REFERENCE_TIME setStop = 200;
  EXPECT_EQ(sample->SetTime(&setStart, &setStop), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(stop, 200);

  LONGLONG mediaStart = 0;
  LONGLONG mediaStop = 0;
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), kMediaTimeNotSet);
  LONGLONG setMediaStart = 100;
  LONGLONG setMediaStop = 200;
  EXPECT_EQ(sample->SetMediaTime(&setMediaStart, &setMediaStop), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), S_OK);
  EXPECT_EQ(mediaStart, 100);
  EXPECT_EQ(mediaStop, 200);

  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(&setStart);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  BYTE format[4] = {1, 2, 3, 4};
  AM_MEDIA_TYPE given = {};
  given.majortype = MEDIATYPE_Audio;
  given.formattype = FORMAT_WaveFormatEx;
  given.cbFormat = sizeof(format);
  given.pbFormat = format;
  EXPECT_EQ(sample->SetMediaType(&given), S_OK);
  // The sample keeps a copy of its own.
  format[0] = 9;
  ASSERT_EQ(sample->GetMediaType(&type), S_OK);
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Audio));
  ASSERT_EQ(type->cbFormat, 4u);
  EXPECT_NE(type->pbFormat, format);
  EXPECT_EQ(type->pbFormat[0], 1);
  CoTaskMemFree(type->pbFormat);
  CoTaskMemFree(type);
  sample.Reset();
  EXPECT_EQ(allocator->Decommit(), S_OK);
}

// A sample stamped again and again keeps the last type it was given, whether its
// format block grows, shrinks or goes.
TEST_F(MemoryAllocatorTest, SampleKeepsTheLastMediaTypeWhateverItsFormatSize) {
  Prepare(1, 16);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
  const struct {
    const char* row;
    ULONG formatBytes;
  } cases[] = {
      {"a small format block", 4},       {"a larger one", 40},
      {"a smaller one again", 2},        {"no format block", 0},
      {"a format block after none", 18},
  };
  for (const auto& c : cases) {
    BYTE format[40];
    for (ULONG i = 0; i < c.formatBytes; ++i) format[i] = static_cast<BYTE>(c.formatBytes + i);
    AM_MEDIA_TYPE given = {};
    given.majortype = MEDIATYPE_Audio;
    given.lSampleSize = static_cast<ULONG>(c.formatBytes);
    given.cbFormat = c.formatBytes;
    given.pbFormat = c.formatBytes != 0 ? format : nullptr;
    ASSERT_EQ(sample->SetMediaType(&given), S_OK) << c.row;
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(sample->GetMediaType(&type), S_OK) << c.row;
    ASSERT_NE(type, nullptr) << c.row;
    EXPECT_EQ(type->lSampleSize, c.formatBytes) << c.row;
    ASSERT_EQ(type->cbFormat, c.formatBytes) << c.row;
    if (c.formatBytes != 0) {
      ASSERT_NE(type->pbFormat, nullptr) << c.row;
      EXPECT_EQ(std::memcmp(type->pbFormat, format, c.formatBytes), 0) << c.row;
      CoTaskMemFree(type->pbFormat);
    }
    CoTaskMemFree(type);
  }
  sample.Reset();
  EXPECT_EQ(allocator->Decommit(), S_OK);
}

TEST_F(MemoryAllocatorTest, LastReferenceReturnsTheBufferToAWaitingGetBuffer) {
  Prepare(1, 16);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  BYTE* heldBuffer = nullptr;
  held->GetPointer(&heldBuffer);

  std::atomic<bool> released{false};
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* next = nullptr;
    const HRESULT hr = allocator->GetBuffer(&next, nullptr, nullptr, 0);
    // The one buffer could come only from the release below.
    const bool afterRelease = released.load();
    BYTE* buffer = nullptr;
    if (next != nullptr) {
      next->GetPointer(&buffer);
      next->Release();
    }
    return hr == S_OK && afterRelease && buffer == heldBuffer;
  });
  held->AddRef();
  EXPECT_EQ(held->Release(), 1u);  // not yet the last reference
  released = true;
  held->Release();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(allocator->Decommit(), S_OK);
}

TEST_F(MemoryAllocatorTest, DecommitWakesAWaitingGetBuffer) {
  Prepare(1, 16);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  // Nothing outside the allocator tells when the waiter is inside GetBuffer: on a
  // busy machine its call may come only after the decommit, or just as its wait
  // begins, when the platform's allocator answers VFW_E_TIMEOUT. Either way it
  // must fail at once and hand out nothing.
  std::promise<void> calling;
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* next = reinterpret_cast<IMediaSample*>(&held);
    calling.set_value();
    const HRESULT hr = allocator->GetBuffer(&next, nullptr, nullptr, 0);
    return (hr == VFW_E_NOT_COMMITTED || hr == VFW_E_TIMEOUT) && next == nullptr;
  });
  calling.get_future().wait();
  EXPECT_EQ(allocator->Decommit(), S_OK);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  // A sample out across the decommit still goes back.
  held->Release();
}

}  // namespace
