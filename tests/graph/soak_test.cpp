// Hours of stream: four filters in four graphs (source -> Sample Grabber -> Null
// Renderer, no clock), each pushed from a thread of its own, stopped and run
// again every few minutes of stream time. Every sample's time and size is
// checked as it arrives; at the end the process must hold no more memory,
// handles or threads than after the first run. `--stream-seconds=N` sets the
// stream time of each filter (default 120, the test command's short form;
// scripts/soak.sh runs an hour).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "graph_fixture.h"
#include "process_figures.h"
#include "timeline_callback.h"

namespace {

constexpr int kLanes = 4;
constexpr LONGLONG kDefaultStreamSeconds = 120;
// A stop and a run every three minutes of stream, and at least four per filter.
constexpr LONGLONG kLongestTimelineSeconds = 180;
constexpr int kLeastTimelines = 4;
// The round before the first figures are taken: twenty stops and runs, so that
// the platform's thread pool, which serves the graphs' state changes, has grown
// to what four graphs changing state at once take of it.
constexpr LONGLONG kWarmUpSeconds = 20;
constexpr LONGLONG kWarmUpTimelineSeconds = 1;
// A filter whose pushes do not move for this long is stuck: the run ends there.
constexpr std::chrono::seconds kStall{60};
constexpr SIZE_T kMemoryGrowthBound = 1 << 20;

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

LONGLONG StreamSeconds() {
  const std::string value = CommandLineValue("stream-seconds");
  const LONGLONG seconds = value.empty() ? kDefaultStreamSeconds : std::atoll(value.c_str());
  return seconds > 0 ? seconds : kDefaultStreamSeconds;
}

// 10 ms a push and a little more, varied so that durations truncate differently.
LONG FramesOfPush(LONGLONG index) { return 441 + static_cast<LONG>(index % 7) * 3; }

// One filter in its own graph, and the thread that streams through it.
class Lane {
 public:
  Lane(const AudioFormat& format) : format_(format), checker_(format.wave.nAvgBytesPerSec) {}

  // Builds source -> Sample Grabber -> Null Renderer around `source`, no clock.
  testing::AssertionResult Build(IBaseFilter* source) {
    source_ = ComPtr<IBaseFilter>::Copy(source);
    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<IBaseFilter> renderer;
    ComPtr<IMediaFilter> graphFilter;
    const AM_MEDIA_TYPE type = format_.MediaType();
    if (source_.As(&push_, IID_IWavSourcePush) != S_OK || push_->SetFormat(&type) != S_OK ||
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph_.PutVoid()) != S_OK ||
        graph_.As(&control_, IID_IMediaControl) != S_OK ||
        graph_.As(&events_, IID_IMediaEvent) != S_OK ||
        graph_.As(&graphFilter, IID_IMediaFilter) != S_OK ||
        CoCreateInstance(kSampleGrabberClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         grabberFilter.PutVoid()) != S_OK ||
        CoCreateInstance(kNullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         renderer.PutVoid()) != S_OK ||
        graph_->AddFilter(source_.Get(), L"Wav Source") != S_OK ||
        graph_->AddFilter(grabberFilter.Get(), L"Sample Grabber") != S_OK ||
        graph_->AddFilter(renderer.Get(), L"Null Renderer") != S_OK ||
        grabberFilter.As(&grabber_, IID_ISampleGrabber) != S_OK ||
        grabber_->SetBufferSamples(FALSE) != S_OK || grabber_->SetCallback(&checker_, 0) != S_OK) {
      return testing::AssertionFailure() << "the graph could not be made";
    }
    ComPtr<IPin> sourceOut = FindPin(source_.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = FindPin(grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = FindPin(grabberFilter.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn = FindPin(renderer.Get(), PINDIR_INPUT);
    if (graph_->ConnectDirect(sourceOut.Get(), grabberIn.Get(), nullptr) != S_OK ||
        graph_->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr) != S_OK ||
        graphFilter->SetSyncSource(nullptr) != S_OK) {
      return testing::AssertionFailure() << "the graph could not be connected";
    }
    return testing::AssertionSuccess();
  }

  // Streams `seconds` more of audio, stopping and running again every `timeline`
  // seconds, and ends the stream in its last timeline. Runs on the lane's thread.
  void Stream(LONGLONG seconds, LONGLONG timeline) {
    const LONGLONG rate = format_.wave.nAvgBytesPerSec;
    const std::vector<BYTE> data(static_cast<size_t>(FramesOfPush(6)) * format_.FrameBytes());
    const LONGLONG last = streamBytes_ + seconds * rate;
    while (failure_.empty() && streamBytes_ < last) {
      const LONGLONG end = std::min(last, streamBytes_ + timeline * rate);
      checker_.NewTimeline();
      if (!Succeeds("Run", control_->Run())) break;
      while (streamBytes_ < end) {
        const LONG frames = FramesOfPush(pushes_);
        if (!Succeeds("Push", push_->Push(data.data(), frames))) break;
        streamBytes_ += static_cast<LONGLONG>(frames) * format_.FrameBytes();
        ++pushes_;
      }
      if (failure_.empty() && streamBytes_ >= last) {
        Succeeds("EndOfStream", push_->Push(nullptr, 0));
        LONG code = 0;
        Succeeds("WaitForCompletion",
                 events_->WaitForCompletion(static_cast<LONG>(kBound.count()), &code));
        if (failure_.empty() && code != EC_COMPLETE) failure_ = "the graph did not complete";
      }
      Succeeds("Stop", control_->Stop());
      ++timelines_;
    }
  }

  // Releases the graph; the source stays with its owner.
  void Release() {
    grabber_.Reset();
    events_.Reset();
    control_.Reset();
    graph_.Reset();
    push_.Reset();
    source_.Reset();
  }

  LONGLONG Pushes() const { return pushes_; }
  LONGLONG StreamBytes() const { return streamBytes_; }
  LONGLONG Timelines() const { return timelines_; }
  const std::string& Failure() const { return failure_; }
  const TimelineCallback& Checker() const { return checker_; }

 private:
  bool Succeeds(const char* what, HRESULT hr) {
    if (SUCCEEDED(hr) || !failure_.empty()) return SUCCEEDED(hr);
    char text[128];
    std::snprintf(text, sizeof text, "%s gave 0x%08lx after %lld pushes", what,
                  static_cast<unsigned long>(hr), static_cast<long long>(pushes_.load()));
    failure_ = text;
    return false;
  }

  const AudioFormat format_;
  TimelineCallback checker_;
  ComPtr<IBaseFilter> source_;
  ComPtr<IWavSourcePush> push_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaEvent> events_;
  ComPtr<ISampleGrabber> grabber_;
  // Read by the main thread while the lane streams, to see that it moves.
  std::atomic<LONGLONG> pushes_{0};
  LONGLONG streamBytes_ = 0;
  LONGLONG timelines_ = 0;
  std::string failure_;
};

// A thread for each lane, made once, streaming a round whenever the test asks:
// no thread is made or ended between the figures at the start and the end.
class LaneThreads {
 public:
  explicit LaneThreads(std::array<std::unique_ptr<Lane>, kLanes>& lanes) : lanes_(lanes) {
    for (auto& lane : lanes_) threads_.emplace_back([this, l = lane.get()] { Serve(l); });
  }
  ~LaneThreads() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Every lane streams `seconds` (see Lane::Stream) at once; returns when all
  // are done, and ends the run if one stops moving.
  void Round(LONGLONG seconds, LONGLONG timeline) {
    std::unique_lock<std::mutex> hold(mutex_);
    seconds_ = seconds;
    timeline_ = timeline;
    done_ = 0;
    ++round_;
    changed_.notify_all();
    std::array<LONGLONG, kLanes> seen{};
    std::array<std::chrono::steady_clock::time_point, kLanes> moved;
    moved.fill(std::chrono::steady_clock::now());
    while (!changed_.wait_for(hold, std::chrono::seconds(5), [&] { return done_ == kLanes; })) {
      const auto now = std::chrono::steady_clock::now();
      for (int i = 0; i < kLanes; ++i) {
        if (lanes_[i]->Pushes() != seen[i]) {
          seen[i] = lanes_[i]->Pushes();
          moved[i] = now;
        } else if (now - moved[i] > kStall) {
          std::printf("soak: filter %d made no push for %lld s after %lld pushes\n", i,
                      static_cast<long long>(kStall.count()), static_cast<long long>(seen[i]));
          std::fflush(stdout);
          std::_Exit(3);
        }
      }
    }
  }

 private:
  void Serve(Lane* lane) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int served = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      changed_.wait(hold, [&] { return quit_ || round_ != served; });
      if (quit_) break;
      served = round_;
      hold.unlock();
      lane->Stream(seconds_, timeline_);
      hold.lock();
      ++done_;
      changed_.notify_all();
    }
    hold.unlock();
    CoUninitialize();
  }

  std::array<std::unique_ptr<Lane>, kLanes>& lanes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int round_ = 0;
  int done_ = 0;
  bool quit_ = false;
  LONGLONG seconds_ = 0;
  LONGLONG timeline_ = 0;
  std::vector<std::thread> threads_;
};

class SoakTest : public GraphTest {
 protected:
  // One more filter from the module's class factory.
  ComPtr<IBaseFilter> MakeFilter() {
    ComPtr<IBaseFilter> made;
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    if (getClassObject != nullptr &&
        getClassObject(CLSID_WavSourceFilter, IID_IClassFactory, factory.PutVoid()) == S_OK) {
      factory->CreateInstance(nullptr, IID_IBaseFilter, made.PutVoid());
    }
    return made;
  }
};

TEST_F(SoakTest, FourGraphsStreamWithoutGrowth) {
  const LONGLONG seconds = StreamSeconds();
  const LONGLONG timeline = std::min(kLongestTimelineSeconds, seconds / kLeastTimelines);
  const AudioFormat format = Pcm16Format(44100, 2);
  std::array<std::unique_ptr<Lane>, kLanes> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes[i] = std::make_unique<Lane>(format);
    ComPtr<IBaseFilter> source = i == 0 ? filter : MakeFilter();
    ASSERT_TRUE(source) << "filter " << i;
    ASSERT_TRUE(lanes[i]->Build(source.Get())) << "filter " << i;
  }

  // A short round of the same kind first: what the platform makes once (thread
  // pools, heap buckets) is then part of the figures at the start.
  LaneThreads threads(lanes);
  threads.Round(kWarmUpSeconds, kWarmUpTimelineSeconds);
  std::array<LONGLONG, kLanes> warmUpBytes{};
  for (int i = 0; i < kLanes; ++i) warmUpBytes[i] = lanes[i]->StreamBytes();

  const ProcessFigures before = MeasureProcess();
  const auto wallStart = std::chrono::steady_clock::now();
  threads.Round(seconds, timeline);
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const ProcessFigures after = MeasureProcess();

  for (int i = 0; i < kLanes; ++i) {
    const Lane& lane = *lanes[i];
    const double streamed =
        static_cast<double>(lane.StreamBytes() - warmUpBytes[i]) / format.wave.nAvgBytesPerSec;
    std::printf(
        "soak: filter %d: %.1f s of stream after the warm-up; with it %lld pushes, %lld "
        "samples, %lld timelines\n",
        i, streamed, static_cast<long long>(lane.Pushes()),
        static_cast<long long>(lane.Checker().Samples()), static_cast<long long>(lane.Timelines()));
    EXPECT_EQ(lane.Failure(), "") << "filter " << i;
    EXPECT_EQ(lane.Checker().FirstFault(), "") << "filter " << i;
    EXPECT_GE(lane.StreamBytes() - warmUpBytes[i], seconds * format.wave.nAvgBytesPerSec)
        << "filter " << i;
    // One sample per push, and every timeline seen.
    EXPECT_EQ(lane.Checker().Timelines(), lane.Timelines()) << "filter " << i;
    EXPECT_EQ(lane.Checker().Samples(), lane.Pushes()) << "filter " << i;
  }
  const LONGLONG growth =
      static_cast<LONGLONG>(after.privateBytes) - static_cast<LONGLONG>(before.privateBytes);
  std::printf("soak: %d filters x %lld s of stream in %.1f s of wall time\n", kLanes,
              static_cast<long long>(seconds), wallSeconds);
  std::printf("soak: private bytes %llu -> %llu (%+lld; %s)\n",
              static_cast<unsigned long long>(before.privateBytes),
              static_cast<unsigned long long>(after.privateBytes), static_cast<long long>(growth),
              after.privateBytesFrom);
  std::printf(
      "soak: handles %lu -> %lu (%s); threads %lu -> %lu, of them the platform's pool %lu -> %lu\n",
      static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
      after.handlesFrom, static_cast<unsigned long>(before.threads),
      static_cast<unsigned long>(after.threads), static_cast<unsigned long>(before.poolThreads),
      static_cast<unsigned long>(after.poolThreads));
  // Each worker of the platform's thread pool (which the graphs' state changes
  // use, and which grows and shrinks on its own) holds about a megabyte of
  // Wine's per-thread blocks: the memory is compared when the pool kept its size.
  if (after.poolThreads == before.poolThreads) {
    EXPECT_LT(growth, static_cast<LONGLONG>(kMemoryGrowthBound)) << "private bytes grew";
  } else {
    std::printf("soak: the thread pool changed size: private bytes not compared\n");
  }
  EXPECT_LE(after.handles, before.handles) << "handles were left open";
  // The pool's workers come and go with its idle timeouts.
  EXPECT_LE(after.threads - after.poolThreads, before.threads - before.poolThreads)
      << "threads were left running";

  for (auto& lane : lanes) {
    lane->Release();
    EXPECT_EQ(lane->Checker().References(), 0u) << "the Sample Grabber kept the callback";
  }
}

}  // namespace
