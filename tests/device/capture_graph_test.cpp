// The device as capture programs use it, under Wine: found through the system
// device enumerator among the audio capture devices by its friendly name, given
// its format through IAMStreamConfig and 20 ms buffers through
// IAMBufferNegotiation, connected by the capture graph builder's RenderStream
// into a Sample Grabber and a renderer, and driven through IMediaControl in
// cycles of Run, Pause, Run and Stop, while a producer in another process (this
// program again, as a child) pushes a pattern into the device feed in real time.
// The grabber's callback checks every sample (capture_check.h); the device's own
// counts must agree with what arrived. Every call that can block is watched: a
// hang names its step and prints every thread's stack.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "audio_format.h"
#include "capture_check.h"
#include "capture_graph.h"
#include "capture_pattern.h"
#include "child_process.h"
#include "com_ptr.h"
#include "graph_objects.h"
#include "hang_watch.h"
#include "module_unload.h"
#include "platform.h"
#include "wav_source_push.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr DWORD kRate = 48000;
constexpr WORD kChannels = 2;
constexpr LONG kBufferBytes = kRate * kPatternFrameBytes / 50;  // 20 ms
constexpr int kCycles = 3;
// Samples each run records before the graph changes state: half a second.
constexpr long kRecordSamples = 25;
// From a Run to the samples it must bring, on a loaded machine.
constexpr milliseconds kArrivalBound{10000};
constexpr LONG kStateBoundMs = 5000;
// For the producer to begin its stream, and to end once told.
constexpr milliseconds kProducerBound{30000};
// The producer gives up after this long, whatever the test does.
constexpr milliseconds kProducerLife{180000};
constexpr LONG kPushFrames = 480;  // 10 ms a push

// What the graph's GetState gives once Pause has returned: Wine's graph passes on
// the live source's answer.
constexpr HRESULT kPausedState = VFW_S_CANT_CUE;

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(hr)));
  return text;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A kernel handle, closed when it goes.
struct Handle {
  HANDLE value = nullptr;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value != nullptr) CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

bool IsPatternFormat(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) ||
      !IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM) || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(WAVEFORMATEX)) {
    return false;
  }
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  return wave->wFormatTag == WAVE_FORMAT_PCM && wave->nChannels == kChannels &&
         wave->nSamplesPerSec == kRate && wave->wBitsPerSample == 16 &&
         wave->nAvgBytesPerSec == kRate * kPatternFrameBytes;
}

// The producer ------------------------------------------------------------------

// Pushes the pattern into a feed of its own until `stop` is set, setting `ready`
// once its stream has begun. The feed paces the pushes in real time.
void Produce(HANDLE ready, HANDLE stop) {
  HangWatch watch;
  ComPtr<IWavSourcePush> feed;
  ASSERT_EQ(CoCreateInstance(CLSID_WavSourceDeviceFeed, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWavSourcePush, feed.PutVoid()),
            S_OK)
      << "the registered device feed";
  const AudioFormat format = Pcm16Format(kRate, kChannels);
  const AM_MEDIA_TYPE type = format.MediaType();
  const HRESULT set = feed->SetFormat(&type);
  ASSERT_EQ(set, S_OK) << (set == HRESULT_FROM_WIN32(ERROR_BUSY)
                               ? "another program is feeding the device"
                               : "SetFormat");
  std::vector<uint8_t> block(static_cast<size_t>(kPushFrames) * kPatternFrameBytes);
  uint32_t next = 1;
  long whileRunning = 0;
  long whileNone = 0;
  const Clock::time_point began = Clock::now();
  while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
    ASSERT_LT(next + kPushFrames, kPatternFrames) << "the pattern ran out";
    ASSERT_LT(Clock::now() - began, kProducerLife) << "never told to stop";
    for (LONG i = 0; i < kPushFrames; ++i) {
      WritePatternFrame(next + static_cast<uint32_t>(i), &block[i * kPatternFrameBytes]);
    }
    const HRESULT hr = watch.Watch("producer: Push", kCallBound,
                                   [&] { return feed->Push(block.data(), kPushFrames); });
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << "Push gave " << Hex(hr);
    ++(hr == S_OK ? whileRunning : whileNone);
    next += kPushFrames;
    if (whileRunning + whileNone == 1) SetEvent(ready);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  EXPECT_TRUE(SUCCEEDED(watch.Watch("producer: the end of stream", kCallBound,
                                    [&] { return feed->Push(nullptr, 0); })));
  std::printf(
      "producer: %ld pushes of %ld frames, %ld while a device was running and %ld while none "
      "was; %u frames in %.2f s (%.0f frames a second)\n",
      whileRunning + whileNone, static_cast<long>(kPushFrames), whileRunning, whileNone, next - 1,
      seconds, (next - 1) / seconds);
  EXPECT_GT(whileRunning, 0) << "no device ran while the producer pushed";
}

// The child: run by the test, told its events' names.
TEST(CaptureProducer, DISABLED_PushesThePatternUntilStopped) {
  ReportCrashesAsExitCodes();
  const Handle ready(
      OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(CommandLineValue("ready")).c_str()));
  const Handle stop(OpenEventW(SYNCHRONIZE, FALSE, Wide(CommandLineValue("stop")).c_str()));
  ASSERT_TRUE(ready.value != nullptr && stop.value != nullptr)
      << "no events named by --ready and --stop: " << GetCommandLineA();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  Produce(ready.value, stop.value);
  CoUninitialize();
}

// The capture program ---------------------------------------------------------------

struct CaptureRow {
  const char* name;
  const CLSID* sink;  // the renderer behind the grabber
  const wchar_t* sinkName;
  milliseconds hold;  // how long the callback keeps the device's thread once a run
};

const CaptureRow kRows[] = {
    // Recording: the Null Renderer, timed by the graph's own clock.
    {"NullRenderer", &kNullRendererClass, L"Null Renderer", milliseconds(0)},
    // Recording while monitoring: the DirectSound renderer (on ALSA's null device),
    // which is the graph's clock.
    {"DirectSound", &CLSID_DSoundRender, L"DirectSound Renderer", milliseconds(0)},
    // A slow filter downstream: the callback keeps the device's thread 200 ms in
    // the sixth sample of each run, far past the device's latency target.
    {"HeldDownstream", &kNullRendererClass, L"Null Renderer", milliseconds(200)},
};

class CaptureGraphTest : public testing::TestWithParam<CaptureRow> {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  // What a failed step left: the test's own objects go before COM does, and the
  // producer is told to end.
  void TearDown() override {
    control.Reset(), status.Reset(), device.Reset();
    StopProducer();
    CoUninitialize();
  }

  // A watched call, named by the row and the step for a hang's report.
  template <typename F>
  auto Call(const std::string& what, F call) {
    steps.push_back(std::string(GetParam().name) + ": " + what);
    return watch.Watch(steps.back().c_str(), kCallBound, call);
  }
  std::string Step(int cycle, const char* what) {
    return "cycle " + std::to_string(cycle) + ", " + what;
  }

  void StartProducer();
  void StopProducer();
  void FindDevice();
  void ChooseFormat(IAMStreamConfig* config);
  void RunAndRecord(int cycle, bool fromPaused);
  void PauseGraph(int cycle);
  void StopGraph(int cycle);
  void CheckCounts(const CaptureCheck::Totals& totals);

  HangWatch watch;
  std::list<std::string> steps;
  ChildProcess producer;
  HANDLE ready = nullptr, stop = nullptr;
  CaptureCheck check{kRate * kPatternFrameBytes, kBufferBytes};
  ComPtr<IBaseFilter> device;
  ComPtr<IMediaControl> control;
  ComPtr<IWavSourceDeviceStatus> status;
  ULONGLONG deliveredBefore = 0;
  long stops = 0;
  HRESULT pausedState = E_UNEXPECTED;
};

void CaptureGraphTest::StartProducer() {
  const std::string base =
      "Local\\WsCaptureProducer-" + std::to_string(GetCurrentProcessId()) + "-" + GetParam().name;
  ready = CreateEventW(nullptr, TRUE, FALSE, Wide(base + "-ready").c_str());
  stop = CreateEventW(nullptr, TRUE, FALSE, Wide(base + "-stop").c_str());
  ASSERT_TRUE(ready != nullptr && stop != nullptr) << "CreateEvent: " << GetLastError();
  ASSERT_TRUE(producer.Start(
      "--gtest_filter=CaptureProducer.* --gtest_also_run_disabled_tests --ready=" + base +
      "-ready --stop=" + base + "-stop"))
      << producer.Wait(milliseconds(0)).output;
  const HANDLE either[2] = {ready, producer.Process()};
  const DWORD woke =
      WaitForMultipleObjects(2, either, FALSE, static_cast<DWORD>(kProducerBound.count()));
  ASSERT_EQ(woke, WAIT_OBJECT_0) << (woke == WAIT_OBJECT_0 + 1
                                         ? "the producer ended before its stream began:\n"
                                         : "the producer's stream did not begin in time:\n")
                                 << producer.Wait(milliseconds(0)).output;
}

void CaptureGraphTest::StopProducer() {
  if (ready != nullptr) CloseHandle(ready);
  ready = nullptr;
  if (stop == nullptr) return;
  SetEvent(stop);
  const ChildRun run = producer.Wait(kProducerBound);
  CloseHandle(stop);
  stop = nullptr;
  const size_t at = run.output.find("producer:");
  std::printf("%s %s\n", GetParam().name,
              at == std::string::npos
                  ? "producer: no summary"
                  : run.output.substr(at, run.output.find('\n', at) - at).c_str());
  EXPECT_TRUE(run.ended) << "the producer did not end within " << kProducerBound.count()
                         << " ms, so it was terminated:\n"
                         << run.output;
  EXPECT_EQ(run.exitCode, 0u) << "the producer failed:\n" << run.output;
}

void CaptureGraphTest::FindDevice() {
  FoundDevices found = FindCaptureDevice(kCaptureDeviceName);
  std::printf("%s: audio capture devices: %s\n", GetParam().name, found.names.c_str());
  EXPECT_EQ(found.found, 1) << "\"Wav Source Device\" among the audio capture devices";
  device = found.device;
}

void CaptureGraphTest::ChooseFormat(IAMStreamConfig* config) {
  int count = 0;
  int size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  ASSERT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
  int chosen = -1;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK) << i;
    std::printf("%s: capability %d: channels %lu..%lu, bits %lu..%lu, rate %lu..%lu%s\n",
                GetParam().name, i, caps.MinimumChannels, caps.MaximumChannels,
                caps.MinimumBitsPerSample, caps.MaximumBitsPerSample, caps.MinimumSampleFrequency,
                caps.MaximumSampleFrequency,
                IsPatternFormat(*type) ? " (the producer's format)" : "");
    if (IsPatternFormat(*type) && chosen < 0) {
      chosen = i;
      EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
      EXPECT_EQ(caps.MinimumChannels, kChannels);
      EXPECT_EQ(caps.MaximumChannels, kChannels);
      EXPECT_EQ(caps.MinimumSampleFrequency, kRate);
      EXPECT_EQ(caps.MaximumSampleFrequency, kRate);
      EXPECT_EQ(config->SetFormat(type), S_OK);
    }
    FreeMediaType(type);
  }
  // The feed's own 16-bit PCM comes first.
  EXPECT_EQ(chosen, 0) << "the producer's format among the " << count << " capabilities";
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  EXPECT_TRUE(IsPatternFormat(*current)) << "GetFormat after SetFormat";
  FreeMediaType(current);
}

void CaptureGraphTest::RunAndRecord(int cycle, bool fromPaused) {
  check.Running(fromPaused);
  const HRESULT ran = Call(Step(cycle, fromPaused ? "IMediaControl::Run from Paused"
                                                  : "IMediaControl::Run from Stopped"),
                           [&] { return control->Run(); });
  ASSERT_TRUE(ran == S_OK || ran == S_FALSE) << "Run gave " << Hex(ran);
  OAFilterState state = -1;
  const HRESULT got = Call(Step(cycle, "IMediaControl::GetState after Run"),
                           [&] { return control->GetState(kStateBoundMs, &state); });
  EXPECT_EQ(got, S_OK) << "GetState after Run gave " << Hex(got);
  EXPECT_EQ(state, State_Running);
  ASSERT_TRUE(check.WaitForRecording(kRecordSamples, kArrivalBound))
      << "cycle " << cycle << ": " << kRecordSamples
      << " samples with the producer's audio did not come within " << kArrivalBound.count()
      << " ms of Run";
  WavSourceDeviceCounts counts{};
  ASSERT_EQ(status->GetCounts(&counts), S_OK);
  EXPECT_GT(counts.framesDelivered, deliveredBefore) << "none of the producer's audio in this run";
  EXPECT_EQ(counts.framesMismatched, 0u);
  EXPECT_EQ(counts.feedState, WAV_SOURCE_FEED_LIVE);
  deliveredBefore = counts.framesDelivered;
}

void CaptureGraphTest::PauseGraph(int cycle) {
  const HRESULT paused =
      Call(Step(cycle, "IMediaControl::Pause"), [&] { return control->Pause(); });
  ASSERT_TRUE(paused == S_OK || paused == S_FALSE) << "Pause gave " << Hex(paused);
  check.Paused();
  OAFilterState state = -1;
  pausedState = Call(Step(cycle, "IMediaControl::GetState after Pause"),
                     [&] { return control->GetState(kStateBoundMs, &state); });
  EXPECT_EQ(pausedState, kPausedState) << "GetState after Pause gave " << Hex(pausedState);
  EXPECT_EQ(state, State_Paused);
}

void CaptureGraphTest::StopGraph(int cycle) {
  EXPECT_EQ(Call(Step(cycle, "IMediaControl::Stop"), [&] { return control->Stop(); }), S_OK);
  check.Stopped();
  ++stops;
  OAFilterState state = -1;
  EXPECT_EQ(Call(Step(cycle, "IMediaControl::GetState after Stop"),
                 [&] { return control->GetState(kStateBoundMs, &state); }),
            S_OK);
  EXPECT_EQ(state, State_Stopped);
}

// The device's counts against what the grabber saw: a Stop can meet one buffer on
// its way, which the stopped grabber then refuses unseen.
void CaptureGraphTest::CheckCounts(const CaptureCheck::Totals& totals) {
  WavSourceDeviceCounts counts{};
  ASSERT_EQ(status->GetCounts(&counts), S_OK);
  std::printf(
      "%s: device counts: %llu buffers delivered, %llu frames of the feed, %llu silent, %llu "
      "inserted, %llu dropped, %llu mismatched; feed state %ld\n",
      GetParam().name, counts.buffersDelivered, counts.framesDelivered, counts.framesSilent,
      counts.framesInserted, counts.framesDropped, counts.framesMismatched, counts.feedState);
  EXPECT_EQ(CountsDisagree(counts, totals, stops, kBufferBytes / kPatternFrameBytes, 1, false), "");
  EXPECT_EQ(counts.framesMismatched, 0u);
}

TEST_P(CaptureGraphTest, RecordsTheProducerThroughRunPauseStopCycles) {
  const CaptureRow& row = GetParam();
  const Clock::time_point began = Clock::now();
  ASSERT_NO_FATAL_FAILURE(StartProducer());
  Call("finding the device", [&] {
    FindDevice();
    return 0;
  });
  ASSERT_TRUE(device);

  CaptureGraph capture;
  ASSERT_EQ(capture.AddDevice(device.Get()), S_OK) << capture.failed;

  // Before connecting: the format, and buffers of 20 ms.
  ASSERT_NO_FATAL_FAILURE(ChooseFormat(capture.config.Get()));
  const ALLOCATOR_PROPERTIES wanted{-1, kBufferBytes, -1, -1};
  ASSERT_EQ(capture.negotiation->SuggestAllocatorProperties(&wanted), S_OK);

  if (row.hold.count() > 0) check.HoldInEachRun(5, row.hold);
  const HRESULT rendered = Call("ICaptureGraphBuilder2::RenderStream",
                                [&] { return capture.Render(*row.sink, row.sinkName, &check); });
  ASSERT_EQ(rendered, S_OK) << capture.failed;
  ComPtr<ISampleGrabber>& grabber = capture.grabber;

  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
  EXPECT_TRUE(IsPatternFormat(connected)) << "the connection is not in the chosen format";
  CoTaskMemFree(connected.pbFormat);
  if (connected.pUnk != nullptr) connected.pUnk->Release();
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(capture.negotiation->GetAllocatorProperties(&granted), S_OK);
  EXPECT_GE(granted.cbBuffer, kBufferBytes);
  std::printf("%s: connected in 48000 Hz 16-bit stereo PCM; allocator: %ld buffers of %ld bytes\n",
              row.name, granted.cBuffers, granted.cbBuffer);

  control = capture.control;
  ASSERT_EQ(device.As(&status, IID_IWavSourceDeviceStatus), S_OK);
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    ASSERT_NO_FATAL_FAILURE(RunAndRecord(cycle, false));
    ASSERT_NO_FATAL_FAILURE(PauseGraph(cycle));
    ASSERT_NO_FATAL_FAILURE(RunAndRecord(cycle, true));
    ASSERT_NO_FATAL_FAILURE(StopGraph(cycle));
  }

  const CaptureCheck::Totals totals = check.Read();
  for (const std::string& line : check.RunLines()) std::printf("%s: %s\n", row.name, line.c_str());
  std::printf(
      "%s: %ld runs, %ld samples, %llu pattern frames, %llu silent, %ld jumps over %llu frames; "
      "GetState after Pause: %s; at most %ld sample after a Pause returned; %ld faults\n",
      row.name, totals.runsSeen, totals.samples,
      static_cast<unsigned long long>(totals.patternFrames),
      static_cast<unsigned long long>(totals.silentFrames), totals.jumps,
      static_cast<unsigned long long>(totals.jumpedFrames), Hex(pausedState).c_str(),
      totals.mostAfterPause, totals.faults);
  EXPECT_EQ(totals.faults, 0) << "the first: " << totals.firstFault;
  EXPECT_EQ(totals.runsSeen, totals.runsBegun) << "runs with a discontinuity of their own";
  EXPECT_LE(totals.mostAfterPause, 1) << "samples that came after a Pause returned";
  ASSERT_NO_FATAL_FAILURE(CheckCounts(totals));

  // Released, the device leaves nothing alive and its module unloads.
  Call("releasing the graph", [&] {
    status.Reset(), control.Reset();
    capture.Release();
    return 0;
  });
  EXPECT_EQ(check.References(), 0u) << "the Sample Grabber kept the callback";
  EXPECT_EQ(RefCountOf(device.Get()), 1u) << "the graph left references on the device";
  device.Reset();
  EXPECT_TRUE(ModuleUnloads("wavsource.dll"));

  StopProducer();
  std::printf("%s: %.1f s\n", row.name,
              std::chrono::duration<double>(Clock::now() - began).count());
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Sinks, CaptureGraphTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<CaptureRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
