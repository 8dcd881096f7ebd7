// An hour of audio through source -> Sample Grabber -> Null Renderer with no
// clock, pushed in odd block sizes: every sample starts at the exact time of its
// first byte however long the stream has run, and the process does not grow
// while it streams. The grabber's callback keeps only times and sizes, in room
// made before the stream starts. The run prints how long it took and the
// process's private bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "exact_time.h"
#include "graph_fixture.h"
// After platform.h, which graph_fixture.h includes.
#include <psapi.h>

namespace {

// 11,025 bytes a second: a byte lasts 907.03 units, so durations truncated push
// by push would fall behind by almost half a unit a push.
constexpr DWORD kRate = 11025;
constexpr LONG kBlockSizes[] = {997, 1009, 883, 1103};  // frames, in turn
constexpr ULONGLONG kMinuteBytes = 60ull * kRate;
constexpr ULONGLONG kHourBytes = 3600ull * kRate;
constexpr size_t kMostSamples = kHourBytes / 883 + 2;

struct SampleTimes {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  LONG length;
  bool discontinuity;
  bool timed;
};

// Keeps each sample's times and size in a table filled in before the stream
// starts, so that recording takes no memory while it runs.
class TimesRecorder : public ISampleGrabberCB {
 public:
  TimesRecorder() : samples(kMostSamples) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISampleGrabberCB)) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }
  // On the pushing thread, one sample at a time.
  STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
    if (count == samples.size()) {
      ++overflow;
      return S_OK;
    }
    SampleTimes& s = samples[count++];
    s.timed = sample->GetTime(&s.start, &s.stop) == S_OK;
    s.length = sample->GetActualDataLength();
    s.discontinuity = sample->IsDiscontinuity() == S_OK;
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

  std::vector<SampleTimes> samples;
  size_t count = 0;
  size_t overflow = 0;
  std::atomic<ULONG> references{0};
};

// The process's private bytes: its commit charge, which the platform gives as
// PagefileUsage and, in the extended record, again as PrivateUsage. Wine fills in
// only the first.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PagefileUsage;
}

using LongStreamTest = GraphTest;

TEST_F(LongStreamTest, AnHourInOddBlocksIsStampedExactlyAndTakesNoMemory) {
  const AudioFormat format = Pcm8Format(kRate, 1);
  ASSERT_NO_FATAL_FAILURE(MakeGrabberGraph(format, false));
  TimesRecorder times;
  ASSERT_EQ(grabber->SetCallback(&times, 0), S_OK);
  const std::vector<BYTE> silence(1103, 0x80);

  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ULONGLONG pushed = 0;
  size_t pushes = 0;
  SIZE_T atMinute = 0;
  while (pushed < kHourBytes) {
    const LONG frames = kBlockSizes[pushes % 4];
    ASSERT_EQ(push->Push(silence.data(), frames), S_OK) << "push " << pushes;
    ++pushes;
    pushed += static_cast<ULONGLONG>(frames);
    if (atMinute == 0 && pushed >= kMinuteBytes) atMinute = PrivateBytes();
  }
  const SIZE_T atHour = PrivateBytes();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(push->Push(nullptr, 0), S_OK);
  EXPECT_TRUE(Completes());
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(grabber->SetCallback(nullptr, 0), S_OK);
  EXPECT_EQ(times.references, 0u) << "the Sample Grabber kept the callback";
  std::printf(
      "long stream: %llu pushes, %llu bytes in %.1f s; private bytes %llu at one minute, "
      "%llu at one hour\n",
      static_cast<unsigned long long>(pushes), static_cast<unsigned long long>(pushed), seconds,
      static_cast<unsigned long long>(atMinute), static_cast<unsigned long long>(atHour));

  ASSERT_EQ(times.count, pushes);
  ASSERT_EQ(times.overflow, 0u);
  ULONGLONG offset = 0;
  for (size_t i = 0; i < times.count; ++i) {
    const SampleTimes& s = times.samples[i];
    const ULONGLONG end = offset + static_cast<ULONGLONG>(s.length);
    ASSERT_TRUE(s.timed) << "sample " << i;
    ASSERT_EQ(s.start, ExactByteTime(offset, kRate)) << "sample " << i;
    ASSERT_EQ(s.stop, ExactByteTime(end, kRate)) << "sample " << i;
    ASSERT_EQ(s.discontinuity, i == 0) << "sample " << i;
    offset = end;
  }
  EXPECT_EQ(offset, pushed);
  // The last sample starts at the exact time of its first byte.
  const SampleTimes& last = times.samples[times.count - 1];
  EXPECT_EQ(last.start, ExactByteTime(pushed - static_cast<ULONGLONG>(last.length), kRate));

  ASSERT_NE(atMinute, 0u);
  ASSERT_NE(atHour, 0u);
  const LONGLONG grown = static_cast<LONGLONG>(atHour) - static_cast<LONGLONG>(atMinute);
  EXPECT_LT(grown < 0 ? -grown : grown, 1 << 20) << "private bytes moved by " << grown;
}

}  // namespace
