// The device streaming what a feed of the same process pushes, through the
// shared section, into a recording downstream pin: times, content, states, and
// stops at awkward moments.
#include <gtest/gtest.h>

#include <future>

#include "device_fixture.h"
#include "feed/device_names.h"
#include "feed/feed_clock.h"
#include "feed/feed_layout.h"
#include "feed/owned_handle.h"
#include "test_clock.h"

namespace {

// A graph clock that runs with the performance counter, from an arbitrary origin.
class RunningClock : public TestClock {
 public:
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
    *t = feed::CounterTime() + kOrigin;
    return S_OK;
  }
  static constexpr REFERENCE_TIME kOrigin = 123456789012;
};

// What the received samples of one run must be: each starting where the last
// stopped, to the 100 ns unit of their byte counts from the run's first sample;
// the first alone a discontinuity; each frame silence or the pattern, whose
// frames only go forward. Returns the pattern frames seen.
uint64_t CheckRun(const std::vector<ReceivedSample>& samples, size_t first, size_t end) {
  uint64_t bytes = 0;
  uint64_t fed = 0;
  uint32_t last = 0;
  for (size_t i = first; i < end; ++i) {
    const ReceivedSample& s = samples[i];
    SCOPED_TRACE("sample " + std::to_string(i - first) + " of the run");
    EXPECT_EQ(s.timeResult, S_OK);
    EXPECT_EQ(s.discontinuity, i == first ? S_OK : S_FALSE);
    EXPECT_EQ(s.syncPoint, S_OK);
    EXPECT_EQ(s.mediaStart, s.start);
    EXPECT_EQ(s.mediaStop, s.stop);
    const REFERENCE_TIME base = samples[first].start;
    EXPECT_EQ(s.start,
              base + static_cast<REFERENCE_TIME>(bytes * 10000000 / (kRate * kFrameBytes)));
    bytes += static_cast<uint64_t>(s.length);
    EXPECT_EQ(s.stop, base + static_cast<REFERENCE_TIME>(bytes * 10000000 / (kRate * kFrameBytes)));
    for (size_t at = 0; at + kFrameBytes <= s.bytes.size(); at += kFrameBytes) {
      uint32_t frame;
      std::memcpy(&frame, &s.bytes[at], kFrameBytes);
      if (frame == 0) continue;
      EXPECT_GT(frame, last) << "a frame that is not the pattern's next";
      if (frame <= last) return fed;
      last = frame;
      ++fed;
    }
  }
  return fed;
}

TEST_F(DeviceTest, WhatTheFeedPushesArrivesInOrderWithContiguousTimes) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm = PcmType(kRate, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm), S_OK);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_EQ(WaveOf(peer.ReceivedType()).nSamplesPerSec, kRate);
  Producer producer(feed.Get());
  producer.Start();
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(40));
  ASSERT_EQ(device->Stop(), S_OK);
  producer.Stop();
  EXPECT_EQ(producer.Failures(), 0);
  EXPECT_GT(producer.Running(), 0) << "the feed never saw the device running";

  const std::vector<ReceivedSample>& samples = peer.Samples();
  ASSERT_GE(samples.size(), 40u);
  // Without a clock the run's stream time starts at 0.
  EXPECT_EQ(samples[0].start, 0);
  for (const ReceivedSample& s : samples) EXPECT_EQ(s.length, 1920) << "10 ms buffers";
  const uint64_t fed = CheckRun(samples, 0, samples.size());
  const WavSourceDeviceCounts counts = Counts();
  EXPECT_EQ(counts.buffersDelivered, samples.size());
  EXPECT_EQ(counts.framesDelivered, fed);
  EXPECT_GT(fed, 0u);
  EXPECT_EQ(counts.framesMismatched, 0u);
  EXPECT_EQ(counts.feedState, WAV_SOURCE_FEED_LIVE);
  std::printf("%zu buffers: %llu frames of the feed, %llu silent, %llu inserted, %llu dropped\n",
              samples.size(), static_cast<unsigned long long>(counts.framesDelivered),
              static_cast<unsigned long long>(counts.framesSilent),
              static_cast<unsigned long long>(counts.framesInserted),
              static_cast<unsigned long long>(counts.framesDropped));
}

TEST_F(DeviceTest, UnderAGraphClockTheRunIsStampedFromTheMomentRunIsCalled) {
  RunningClock clock;
  ASSERT_EQ(device->SetSyncSource(&clock), S_OK);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Pause(), S_OK);
  // As Wine's graph does: the start 200 ms ahead.
  REFERENCE_TIME now = 0;
  clock.GetTime(&now);
  ASSERT_EQ(device->Run(now + 2000000), S_OK);
  ASSERT_TRUE(WaitForSamples(25));
  ASSERT_EQ(device->Stop(), S_OK);
  const std::vector<ReceivedSample>& samples = peer.Samples();
  EXPECT_LE(samples[0].start, -1900000);
  EXPECT_GE(samples[0].start, -2100000);
  CheckRun(samples, 0, samples.size());
  ASSERT_EQ(device->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock.RefCount(), 0);
}

TEST_F(DeviceTest, EachRunAfterAPauseOrAStopBeginsWithADiscontinuity) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm = PcmType(kRate, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm), S_OK);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  Producer producer(feed.Get());
  producer.Start();
  std::vector<size_t> runStarts;
  auto runFor = [&](int samples) {
    {
      std::lock_guard<std::mutex> hold(lock);
      runStarts.push_back(static_cast<size_t>(received));
    }
    ASSERT_EQ(device->Run(0), S_OK);
    ASSERT_TRUE(WaitForSamples(samples));
  };
  runFor(10);
  ASSERT_EQ(device->Pause(), S_OK);
  runFor(10);
  ASSERT_EQ(device->Stop(), S_OK);
  runFor(10);
  ASSERT_EQ(device->Stop(), S_OK);
  producer.Stop();
  const std::vector<ReceivedSample>& samples = peer.Samples();
  runStarts.push_back(samples.size());
  // A sample already on its way when the state changed may arrive after it; every
  // run is checked from its first discontinuity.
  for (size_t r = 0; r + 1 < runStarts.size(); ++r) {
    size_t first = runStarts[r];
    while (first < runStarts[r + 1] && samples[first].discontinuity != S_OK) ++first;
    ASSERT_LT(first, runStarts[r + 1]) << "run " << r << " has no discontinuity";
    CheckRun(samples, first, runStarts[r + 1]);
  }
}

// Downstream that holds the streaming thread in Receive until the test lets go.
class HeldDownstreamTest : public DeviceTest {
 protected:
  HRESULT OnReceive(IMediaSample* sample) override {
    const HRESULT hr = peer.DoReceive(sample);
    std::unique_lock<std::mutex> hold(gateLock);
    if (!held) {
      held = true;
      gateChanged.notify_all();
      gateChanged.wait_for(hold, kBound, [&] { return released; });
    }
    return hr;
  }

  std::mutex gateLock;
  std::condition_variable gateChanged;
  bool held = false;
  bool released = false;
};

TEST_F(HeldDownstreamTest, StopWaitsForTheThreadHeldDownstreamAndThenReturns) {
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Run(0), S_OK);
  {
    std::unique_lock<std::mutex> hold(gateLock);
    ASSERT_TRUE(gateChanged.wait_for(hold, kBound, [&] { return held; }));
  }
  // The stop needs no lock the held thread has: it decommits and waits.
  std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return device->Stop(); });
  {
    std::lock_guard<std::mutex> hold(gateLock);
    released = true;
  }
  gateChanged.notify_all();
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready) << "Stop did not return";
  EXPECT_EQ(stopped.get(), S_OK);
  // Stopped, the pin can be reconnected: the thread is gone.
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(peer.Disconnect(), S_OK);
}

// Downstream that keeps every sample it gets, so that the device runs out of
// buffers and waits for one.
class KeepingDownstreamTest : public DeviceTest {
 protected:
  HRESULT OnReceive(IMediaSample* sample) override {
    sample->AddRef();
    std::lock_guard<std::mutex> hold(keptLock);
    kept.push_back(sample);
    return S_OK;
  }
  void ReleaseKept() {
    std::lock_guard<std::mutex> hold(keptLock);
    for (IMediaSample* sample : kept) sample->Release();
    kept.clear();
  }
  std::mutex keptLock;
  std::vector<IMediaSample*> kept;
};

TEST_F(KeepingDownstreamTest, StopReturnsWhileDownstreamKeepsEveryBuffer) {
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Run(0), S_OK);
  // The four buffers, all kept: the thread now waits for one.
  ASSERT_TRUE(WaitForSamples(4));
  std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return device->Stop(); });
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready) << "Stop did not return";
  EXPECT_EQ(stopped.get(), S_OK);
  ReleaseKept();
  // And it runs again once they are back.
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(4));
  ASSERT_EQ(device->Stop(), S_OK);
  ReleaseKept();
}

// Downstream that stops the device from inside its Receive, on the streaming thread.
class StopFromReceiveTest : public DeviceTest {
 protected:
  HRESULT OnReceive(IMediaSample* sample) override {
    const HRESULT hr = peer.DoReceive(sample);
    if (++calls == 5) stopResult = device->Stop();
    return hr;
  }
  std::atomic<int> calls{0};
  std::atomic<HRESULT> stopResult{E_UNEXPECTED};
};

TEST_F(StopFromReceiveTest, AStopFromInsideReceiveReturnsAndTheDeviceRunsAgain) {
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Run(0), S_OK);
  // The fifth sample's Receive has returned, its Stop with it.
  ASSERT_TRUE(WaitForSamples(5));
  FILTER_STATE state = State_Running;
  EXPECT_EQ(stopResult.load(), S_OK);
  EXPECT_EQ(device->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // The next run starts a thread of its own once the old one is back.
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(3));
  ASSERT_EQ(device->Stop(), S_OK);
}

TEST_F(DeviceTest, AFeedInAnotherRateIsSilenceCountedAsMismatched) {
  // Connected in the default format before any feed, then fed at 44.1 kHz.
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm44 = PcmType(44100, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm44), S_OK);
  Producer producer(feed.Get());
  producer.Start(441);
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(30));
  ASSERT_EQ(device->Stop(), S_OK);
  producer.Stop();
  for (const ReceivedSample& s : peer.Samples()) {
    for (BYTE b : s.bytes) ASSERT_EQ(b, 0) << "a byte of the feed in the wrong format";
  }
  const WavSourceDeviceCounts counts = Counts();
  EXPECT_EQ(counts.framesDelivered, 0u);
  EXPECT_GT(counts.framesMismatched, 0u);
}

TEST_F(DeviceTest, AFloatFeedIsDeliveredConvertedToTheSixteenBitsItConnectedIn) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType floatType = FloatType(kRate, 1);
  ASSERT_EQ(feed->SetFormat(&floatType), S_OK);
  // The first type offered is 16-bit PCM.
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(WaveOf(peer.ReceivedType()).wBitsPerSample, 16);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> block(kTenMsFrames);
    for (uint64_t frame = 0; !stop.load(); frame += kTenMsFrames) {
      // Sample k is (k mod 30000 + 1) / 32768: exactly k mod 30000 + 1 as 16 bits.
      for (uint32_t i = 0; i < kTenMsFrames; ++i) {
        block[i] = static_cast<float>((frame + i) % 30000 + 1) / 32768.0f;
      }
      feed->Push(reinterpret_cast<const BYTE*>(block.data()), kTenMsFrames);
      std::this_thread::sleep_until(
          start + std::chrono::microseconds((frame + kTenMsFrames) * 1000000 / kRate));
    }
  });
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(30));
  ASSERT_EQ(device->Stop(), S_OK);
  stop = true;
  producer.join();
  int16_t last = 0;
  uint64_t converted = 0;
  for (const ReceivedSample& s : peer.Samples()) {
    for (size_t at = 0; at + 2 <= s.bytes.size(); at += 2) {
      int16_t v;
      std::memcpy(&v, &s.bytes[at], 2);
      if (v == 0) continue;
      // Each one the pattern's next value, or the pattern again after a gap.
      if (last != 0 && last != 30000) {
        EXPECT_EQ(v, last + 1);
      }
      last = v;
      ++converted;
    }
  }
  EXPECT_GT(converted, 0u);
  EXPECT_EQ(Counts().framesDelivered, converted);
}

TEST_F(DeviceTest, TheStatusSaysWhatTheSectionHolds) {
  EXPECT_EQ(Counts().feedState, WAV_SOURCE_FEED_NONE);
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm = PcmType(kRate, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm), S_OK);
  EXPECT_EQ(Counts().feedState, WAV_SOURCE_FEED_LIVE);
  feed->Push(nullptr, 0);
  EXPECT_EQ(Counts().feedState, WAV_SOURCE_FEED_ENDED);

  // Another version of the module laid the section out: the device says so and
  // delivers silence.
  feed::DeviceNames one{};
  feed::DescribeDevice(1, &one);
  OwnedHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         feed::kSectionBytes, one.sectionName));
  ASSERT_TRUE(mapping);
  auto* header = static_cast<feed::SectionHeader*>(
      MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, feed::kSectionBytes));
  ASSERT_NE(header, nullptr);
  const uint32_t version = header->version;
  header->version = feed::kLayoutVersion + 1;
  EXPECT_EQ(Counts().feedState, WAV_SOURCE_FEED_OTHER_VERSION);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(3));
  ASSERT_EQ(device->Stop(), S_OK);
  EXPECT_EQ(Counts().framesDelivered, 0u);
  header->version = version;
  UnmapViewOfFile(header);
}

}  // namespace
