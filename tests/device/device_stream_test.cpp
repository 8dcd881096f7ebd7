// The device streaming what a feed of the same process pushes, through the
// shared section, into a recording downstream pin: times, content, states, and
// stops at awkward moments.
#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "device_fixture.h"
#include "feed/device_names.h"
#include "feed/feed_clock.h"
#include "feed/feed_layout.h"
#include "feed/feed_pace.h"
#include "feed/owned_handle.h"
#include "recording_graph.h"
#include "test_clock.h"
#include "tone_fit.h"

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

// A running clock that can hold up the streaming thread, as a scheduler that has
// not got round to it would: while held, GetTime on any thread but the test's
// waits until the test lets go (the device's own state changes, on the test's
// thread, read it freely).
class HoldingClock : public RunningClock {
 public:
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
    if (std::this_thread::get_id() != owner_) {
      std::unique_lock<std::mutex> hold(lock_);
      if (held_) {
        ++heldCalls_;
        changed_.notify_all();
      }
      // Let go by a LetGo, even one that a Hold follows at once.
      const long release = releases_;
      changed_.wait_for(hold, kBound, [&] { return !held_ || releases_ != release; });
    }
    return RunningClock::GetTime(t);
  }
  void Hold() {
    std::lock_guard<std::mutex> hold(lock_);
    held_ = true;
    heldCallsAtHold_ = heldCalls_;
  }
  // Until another thread is held in GetTime since Hold; false after the bound.
  bool WaitForHeldCaller() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kBound, [&] { return heldCalls_ > heldCallsAtHold_; });
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      held_ = false;
      ++releases_;
    }
    changed_.notify_all();
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  long heldCalls_ = 0;
  long heldCallsAtHold_ = 0;
  long releases_ = 0;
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

// The feed's first push comes right after the device's Run returns, before the
// streaming thread has looked at the run (the clock holds it up): the device
// already counts as running, and the push's frames are delivered in that run,
// from the first. Once Pause has returned, a push finds no device running, and
// its frames are not delivered, though the thread was held up by the clock in the
// middle of the run when Pause came.
TEST_F(DeviceTest, APushRightAfterRunIsHeardAndDeliveredInThatRun) {
  HoldingClock clock;
  ASSERT_EQ(device->SetSyncSource(&clock), S_OK);
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm = PcmType(kRate, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm), S_OK);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Pause(), S_OK);
  std::vector<uint32_t> block(kTenMsFrames);
  for (uint32_t i = 0; i < kTenMsFrames; ++i) block[i] = PatternFrame(i);

  clock.Hold();
  REFERENCE_TIME now = 0;
  clock.GetTime(&now);
  ASSERT_EQ(device->Run(now), S_OK);
  EXPECT_EQ(feed->Push(reinterpret_cast<const BYTE*>(block.data()), kTenMsFrames), S_OK)
      << "a push after Run returned found no device running";
  clock.LetGo();
  ASSERT_TRUE(WaitForSamples(3));

  clock.Hold();
  ASSERT_TRUE(clock.WaitForHeldCaller()) << "the streaming thread never asked the clock";
  ASSERT_EQ(device->Pause(), S_OK);
  EXPECT_EQ(feed->Push(reinterpret_cast<const BYTE*>(block.data()), kTenMsFrames), S_FALSE)
      << "a push after Pause returned found the device still running";
  clock.LetGo();
  // The thread goes round once more, past what it was doing when Pause came.
  clock.Hold();
  ASSERT_TRUE(clock.WaitForHeldCaller()) << "the streaming thread never asked the clock again";
  clock.LetGo();
  ASSERT_EQ(device->Stop(), S_OK);

  const std::vector<ReceivedSample>& samples = peer.Samples();
  // The first frame of the pattern, not a later one: nothing of the push was passed over.
  uint32_t first = 0;
  for (const ReceivedSample& s : samples) {
    for (size_t at = 0; first == 0 && at + kFrameBytes <= s.bytes.size(); at += kFrameBytes) {
      std::memcpy(&first, &s.bytes[at], kFrameBytes);
    }
  }
  EXPECT_EQ(first, PatternFrame(0)) << "the push's first frames were passed over";
  EXPECT_EQ(CheckRun(samples, 0, samples.size()), kTenMsFrames);
  EXPECT_EQ(Counts().framesDelivered, kTenMsFrames);
  ASSERT_EQ(device->SetSyncSource(nullptr), S_OK);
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

// Downstream that answers `answer` from the kRefusedAt-th sample on, as a pin that
// ended its stream (S_FALSE) or failed does, until the test has it accept again.
struct RefusalRow {
  const char* name;
  HRESULT answer;
  bool reportsAbort;  // whether the graph hears EC_ERRORABORT with the answer
};

const RefusalRow kRefusalRows[] = {
    // A pin that ended its stream or refuses samples: the run's delivery ends quietly.
    {"EndedStream", S_FALSE, false},
    // A renderer that stopped before the device.
    {"WrongState", VFW_E_WRONG_STATE, true},
    // A downstream filter that failed.
    {"OutOfMemory", E_OUTOFMEMORY, true},
};

class RefusingDownstreamTest : public DeviceTest, public testing::WithParamInterface<RefusalRow> {
 protected:
  static constexpr int kRefusedAt = 3;
  // How long no sample must follow the refused one: many buffers' time.
  static constexpr auto kQuiet = std::chrono::milliseconds(200);

  HRESULT OnReceive(IMediaSample* sample) override {
    const HRESULT hr = peer.DoReceive(sample);
    return ++calls >= kRefusedAt && refusing ? GetParam().answer : hr;
  }
  // Whether a sample more than now came within `bound`.
  bool AnotherSampleWithin(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> hold(lock);
    const int target = received + 1;
    return changed.wait_for(hold, bound, [&] { return received >= target; });
  }

  std::atomic<int> calls{0};
  std::atomic<bool> refusing{true};
};

TEST_P(RefusingDownstreamTest, ARefusedSampleEndsTheRunsDeliveryAndALaterRunDeliversAgain) {
  const RefusalRow& row = GetParam();
  RecordingGraph graph;
  ASSERT_EQ(device->JoinFilterGraph(&graph, WS_TEXT("Device")), S_OK);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(kRefusedAt));
  if (row.reportsAbort) {
    const std::vector<GraphEvent> events = graph.WaitForEvents(1, kBound);
    ASSERT_EQ(events.size(), 1u) << row.name << ": the graph heard no EC_ERRORABORT";
    EXPECT_EQ(events[0].code, EC_ERRORABORT) << row.name;
    EXPECT_EQ(events[0].param1, static_cast<LONG_PTR>(row.answer)) << row.name;
    EXPECT_EQ(events[0].param2, 0) << row.name;
  }
  EXPECT_FALSE(AnotherSampleWithin(kQuiet))
      << row.name << ": a sample came after Receive answered 0x" << std::hex << row.answer;
  // Only what downstream took counts as delivered.
  WavSourceDeviceCounts counts = Counts();
  EXPECT_EQ(counts.buffersDelivered, static_cast<ULONGLONG>(kRefusedAt - 1)) << row.name;
  EXPECT_EQ(counts.framesDelivered + counts.framesSilent + counts.framesInserted,
            static_cast<ULONGLONG>(kRefusedAt - 1) * kTenMsFrames)
      << row.name;

  // The thread stayed: the next run delivers, from a discontinuity of its own.
  refusing = false;
  ASSERT_EQ(device->Pause(), S_OK);
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(3)) << row.name << ": the run after the refusal delivered nothing";
  ASSERT_EQ(device->Stop(), S_OK);
  const std::vector<ReceivedSample>& samples = peer.Samples();
  EXPECT_EQ(samples[kRefusedAt].discontinuity, S_OK) << row.name;
  counts = Counts();
  EXPECT_EQ(counts.buffersDelivered, samples.size() - 1) << row.name;
  EXPECT_EQ(graph.Events().size(), row.reportsAbort ? 1u : 0u) << row.name;
  ASSERT_EQ(device->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(graph.refs.load(), 0) << row.name << ": the device kept a reference on the graph";
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusingDownstreamTest, testing::ValuesIn(kRefusalRows),
                         [](const testing::TestParamInfo<RefusalRow>& info) {
                           return std::string(info.param.name);
                         });

// Downstream that, inside the fifth sample's Receive, stops the device and runs it
// again, as a graph restarting from the streaming thread would.
enum class StateCall { kStop, kPause, kRun };

struct RestartRow {
  const char* name;
  std::vector<StateCall> calls;
};

const RestartRow kRestartRows[] = {
    // Run from Stopped, which pauses on its way.
    {"StopRun", {StateCall::kStop, StateCall::kRun}},
    // Each state in turn, as a graph changes them.
    {"StopPauseRun", {StateCall::kStop, StateCall::kPause, StateCall::kRun}},
};

class RestartFromReceiveTest : public DeviceTest, public testing::WithParamInterface<RestartRow> {
 protected:
  static constexpr int kRestartAt = 5;

  HRESULT OnReceive(IMediaSample* sample) override {
    const HRESULT hr = peer.DoReceive(sample);
    if (++calls != kRestartAt) return hr;
    for (StateCall call : GetParam().calls) {
      const HRESULT made = call == StateCall::kStop    ? device->Stop()
                           : call == StateCall::kPause ? device->Pause()
                                                       : device->Run(0);
      if (made != S_OK && restartResult == S_OK) restartResult = made;
    }
    return hr;
  }
  std::atomic<int> calls{0};
  std::atomic<HRESULT> restartResult{S_OK};
};

TEST_P(RestartFromReceiveTest, TheDeviceGoesOnInTheNewRunAndALaterStopJoinsTheThread) {
  const RestartRow& row = GetParam();
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(kRestartAt + 3))
      << row.name << ": no sample came after the restart from inside Receive";
  EXPECT_EQ(restartResult.load(), S_OK) << row.name;
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(device->GetState(0, &state), S_OK) << row.name;
  EXPECT_EQ(state, State_Running) << row.name;
  // From another thread: the stop joins the thread that restarted itself.
  std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return device->Stop(); });
  ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready) << row.name << ": Stop hung";
  EXPECT_EQ(stopped.get(), S_OK) << row.name;
  const std::vector<ReceivedSample>& samples = peer.Samples();
  EXPECT_EQ(samples[kRestartAt].discontinuity, S_OK) << row.name << ": the new run's first sample";
  EXPECT_EQ(Counts().buffersDelivered, samples.size()) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, RestartFromReceiveTest, testing::ValuesIn(kRestartRows),
                         [](const testing::TestParamInfo<RestartRow>& info) {
                           return std::string(info.param.name);
                         });

// Pushes a 1 kHz sine at -6 dBFS on every channel, 16-bit, in real time, in 10 ms
// blocks, changing to `then` after `switchAfter` blocks (0: never).
class ToneProducer {
 public:
  ToneProducer(IWavSourcePush* feed, DWORD rate, WORD channels)
      : feed_(feed), rate_(rate), channels_(channels) {}
  ~ToneProducer() { Stop(); }
  void Start(int switchAfter = 0, DWORD thenRate = 0, WORD thenChannels = 0) {
    thread_ = std::thread([=] {
      auto start = std::chrono::steady_clock::now();
      uint64_t frame = 0;
      for (int block = 0; !stop_.load(); ++block) {
        if (switchAfter != 0 && block == switchAfter) {
          const MediaType next = PcmType(thenRate, thenChannels, 16);
          if (FAILED(feed_->SetFormat(&next))) failures_.fetch_add(1);
          rate_ = thenRate;
          channels_ = thenChannels;
          start = std::chrono::steady_clock::now();
          frame = 0;
        }
        const uint32_t frames = rate_ / 100;
        std::vector<int16_t> samples(size_t{frames} * channels_);
        for (uint32_t i = 0; i < frames; ++i) {
          const double x = 0.5 * std::sin(TonePhase(frame + i, 1000, rate_));
          for (WORD c = 0; c < channels_; ++c) {
            samples[size_t{i} * channels_ + c] = static_cast<int16_t>(std::lround(x * 32768));
          }
        }
        if (FAILED(feed_->Push(reinterpret_cast<const BYTE*>(samples.data()),
                               static_cast<LONG>(frames)))) {
          failures_.fetch_add(1);
        }
        frame += frames;
        std::this_thread::sleep_until(start + std::chrono::microseconds(frame * 1000000 / rate_));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int Failures() const { return failures_.load(); }

 private:
  IWavSourcePush* const feed_;
  DWORD rate_;
  WORD channels_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
};

// The left channel of what the recording pin received, as levels.
std::vector<double> LeftChannel(const std::vector<ReceivedSample>& samples) {
  std::vector<double> left;
  for (const ReceivedSample& s : samples) {
    for (size_t i = 0; i + 4 <= s.bytes.size(); i += 4) {
      int16_t v;
      std::memcpy(&v, s.bytes.data() + i, 2);
      left.push_back(v / 32768.0);
    }
  }
  return left;
}

// The first stretch of `frames` frames after `from` that holds no silent frame.
size_t SoundFrom(const std::vector<double>& x, size_t from) {
  while (from < x.size() && x[from] == 0 && (from + 1 >= x.size() || x[from + 1] == 0)) ++from;
  return from;
}

TEST_F(DeviceTest, AFeedInAnotherRateIsConvertedIntoTheConnectionsFormat) {
  // Connected in the default format before any feed, as capture programs start
  // first, then fed at 44.1 kHz: the tone comes at 48 kHz.
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm44 = PcmType(44100, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm44), S_OK);
  ToneProducer producer(feed.Get(), 44100, 2);
  producer.Start();
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(40));
  ASSERT_EQ(device->Stop(), S_OK);
  producer.Stop();
  EXPECT_EQ(producer.Failures(), 0);
  const std::vector<double> left = LeftChannel(peer.Samples());
  // A stretch of the tone a fifth of a second long, once the resampler's onset is past.
  const size_t from = SoundFrom(left, 0) + 480;
  ASSERT_GT(left.size(), from + 9600) << "too little of the tone came";
  const ToneFit fit = FitTone(left, from, 9600, 1000, 48000);
  EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.05) << "its level";
  EXPECT_GT(fit.SnrDb(), 80.0) << "a 16-bit tone at 48 kHz, and nothing else";
  const WavSourceDeviceCounts counts = Counts();
  EXPECT_GT(counts.framesDelivered, 0u);
  EXPECT_EQ(counts.framesMismatched, 0u);
  ComPtr<IWavSourceDeviceStatus2> status;
  ASSERT_EQ(device.As(&status, IID_IWavSourceDeviceStatus2), S_OK);
  WavSourceDeviceConversionCounts conversion{};
  ASSERT_EQ(status->GetConversionCounts(&conversion), S_OK);
  EXPECT_EQ(conversion.conversion, WAV_SOURCE_CONVERSION_FULL);
  EXPECT_GE(conversion.framesConverted, counts.framesDelivered);
  EXPECT_EQ(conversion.samplesClipped, 0u);
  EXPECT_EQ(conversion.formatChanges, 0u);
  EXPECT_GT(conversion.latency, 0);
  EXPECT_EQ(status->GetConversionCounts(nullptr), E_POINTER);
  // IAMLatency counts the conversion's delay too.
  ComPtr<IAMLatency> latency = PinAs<IAMLatency>(IID_IAMLatency);
  REFERENCE_TIME total = 0;
  ASSERT_EQ(latency->GetLatency(&total), S_OK);
  EXPECT_EQ(total, 100000 + feed::kLatencyTarget + conversion.latency);
}

TEST_F(DeviceTest, AChangeOfTheFeedsFormatIsFollowedWithoutAReconnection) {
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm44 = PcmType(44100, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm44), S_OK);
  ToneProducer producer(feed.Get(), 44100, 2);
  // Half a second at 44.1 kHz stereo, then 22.05 kHz mono.
  producer.Start(50, 22050, 1);
  ASSERT_EQ(device->Run(0), S_OK);
  ASSERT_TRUE(WaitForSamples(120));
  ASSERT_EQ(device->Stop(), S_OK);
  producer.Stop();
  EXPECT_EQ(producer.Failures(), 0);
  const std::vector<double> left = LeftChannel(peer.Samples());
  // Sound from the first frame of the feed on, with no more than a buffer (480
  // frames) of silence anywhere after it, the change included.
  const size_t first = SoundFrom(left, 0);
  size_t silent = 0, longest = 0;
  for (size_t i = first; i < left.size(); ++i) {
    silent = left[i] == 0 ? silent + 1 : 0;
    longest = silent > longest ? silent : longest;
  }
  EXPECT_LE(longest, 480u) << "silence in the recording";
  // The tone after the change, mono into both channels at full level.
  ASSERT_GT(left.size(), first + 48000);
  const ToneFit fit = FitTone(left, left.size() - 9600, 9600, 1000, 48000);
  EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.05);
  EXPECT_GT(fit.SnrDb(), 80.0);
  ComPtr<IWavSourceDeviceStatus2> status;
  ASSERT_EQ(device.As(&status, IID_IWavSourceDeviceStatus2), S_OK);
  WavSourceDeviceConversionCounts conversion{};
  ASSERT_EQ(status->GetConversionCounts(&conversion), S_OK);
  EXPECT_EQ(conversion.formatChanges, 1u);
  EXPECT_EQ(Counts().framesMismatched, 0u);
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
