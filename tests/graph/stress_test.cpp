// Graph-driven stress: several host threads push into one registered filter
// (made by CoCreateInstance) while a control thread drives its graph only through
// IMediaControl: Run, Pause and Stop in a seeded random order with waits of random
// length, and between stops now and then a reconnection through the graph and a
// format change. A Sample Grabber callback keeps some samples for a while and
// stops the graph from inside some callbacks. Every call is watched with a bound;
// a hang prints every thread's stack. Where a grabber sees the source's own
// samples, every accepted push must arrive exactly once with its bytes, and each
// run's timeline must start at 0 with a discontinuity and run on without a gap.
// Each row prints what it did; WS_GRAPH_STRESS_SEED sets the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_format.h"
#include "com_ptr.h"
#include "graph_objects.h"
#include "hang_watch.h"
#include "module_unload.h"
#include "platform.h"
#include "stress_callback.h"
#include "tagged_push.h"
#include "timeline_audit.h"
#include "unexpected_results.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The DirectSound renderer's end of stream, past which the graph is stopped.
constexpr milliseconds kEndBound{10000};
constexpr int kPushThreads = 3;

enum class Chain {
  kGrabber,      // source -> Sample Grabber -> Null Renderer
  kDirectSound,  // source -> the renderer Render chooses: the DirectSound renderer
  // source (A-law) -> ACM Wrapper (to 16-bit PCM) -> Sample Grabber -> Null Renderer. Wine 8's
  // ACM Wrapper takes no PCM input (ReceiveConnection: VFW_E_TYPE_NOT_ACCEPTED), so
  // the conversion is a decoding.
  kAcm,
};

struct StressRow {
  const char* name;
  Chain chain;
  bool clock;  // the graph keeps its clock: renderers wait for each sample's time
  int pushesPerThread;
  milliseconds pushTime;  // the pushers stop after this long if not done before
  LONG maxFrames;         // of one push
  milliseconds maxWait;   // between two state changes
  StressCallback::Rota rota;
};

// Formats of one block size, so that a push prepared for one fits any other, at
// rates Wine's A-law decoder takes (48000 it does not).
const DWORD kRates[] = {44100, 22050, 11025};

AudioFormat SourceFormat(Chain chain, int index) {
  AudioFormat format = Pcm16Format(kRates[index % 3], 2);
  if (chain != Chain::kAcm) return format;
  format.subtype.Data1 = WAVE_FORMAT_ALAW;
  format.wave.wFormatTag = WAVE_FORMAT_ALAW;
  format.wave.wBitsPerSample = 8;
  format.wave.nBlockAlign = format.wave.nChannels;
  format.wave.nAvgBytesPerSec = format.wave.nSamplesPerSec * format.wave.nBlockAlign;
  return format;
}

// The 16-bit value of an A-law code (G.711).
INT16 AlawValue(BYTE code) {
  code ^= 0x55;
  int value = (code & 0x0f) << 4;
  const int segment = (code & 0x70) >> 4;
  value += segment == 0 ? 8 : 0x108;
  if (segment > 1) value <<= segment - 1;
  return static_cast<INT16>((code & 0x80) != 0 ? value : -value);
}

// Reads the tag of a push of A-law codes from what the decoder made of it: each
// code decodes to a value of its own, so the codes can be read back.
bool ReadDecodedPush(const BYTE* bytes, LONG length, PushTag* tag) {
  static const std::vector<int> codes = [] {
    std::vector<int> table(65536, -1);
    for (int code = 0; code < 256; ++code) {
      table[static_cast<UINT16>(AlawValue(static_cast<BYTE>(code)))] = code;
    }
    return table;
  }();
  if (bytes == nullptr || length % 2 != 0) return false;
  std::vector<BYTE> pushed(static_cast<size_t>(length) / 2);
  for (size_t i = 0; i < pushed.size(); ++i) {
    UINT16 value = 0;
    std::memcpy(&value, bytes + 2 * i, sizeof(value));
    if (codes[value] < 0) return false;
    pushed[i] = static_cast<BYTE>(codes[value]);
  }
  return ReadTaggedPush(pushed.data(), static_cast<LONG>(pushed.size()), tag);
}

std::string HexResult(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(hr)));
  return text;
}

// What one push thread did.
struct PushLog {
  std::vector<std::pair<LONG, LONG>> accepted;  // tag id, bytes
  std::map<HRESULT, long> results;
  long calls = 0;
  long long bytesAccepted = 0;
  Clock::duration longest{0};
};

struct Figures {
  long runs = 0, pauses = 0, stops = 0;
  long startsDuringPush = 0;  // Run or Pause called while a push was in progress
  long reconnections = 0, renders = 0;
  long formatsWhileDisconnected = 0, formatsConnectedTaken = 0, formatsConnectedRefused = 0;
  long arrived = 0, corrupted = 0, lost = 0, duplicated = 0, gaps = 0, missedResets = 0;
  long misstamped = 0, refusedButArrived = 0;
  long long bytesArrived = 0;
  long missedEnds = 0;  // the DirectSound renderer never finished its end of stream
};

// The row's graph, built and rebuilt through the filter graph manager.
class StressGraph {
 public:
  StressGraph(const StressRow& row, IBaseFilter* source, IPin* sourcePin, HangWatch* watch)
      : row(row), source(source), sourcePin(sourcePin), watch(watch) {}

  testing::AssertionResult Build(StressCallback* callback) {
    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         graph.PutVoid()) != S_OK) {
      return testing::AssertionFailure() << "no filter graph";
    }
    if (graph.As(&control, IID_IMediaControl) != S_OK ||
        graph.As(&events, IID_IMediaEvent) != S_OK ||
        graph->AddFilter(source, L"Wav Source") != S_OK) {
      return testing::AssertionFailure() << "the graph does not take the filter";
    }
    if (row.chain == Chain::kDirectSound) {
      const HRESULT hr = Call("IGraphBuilder::Render", [&] { return graph->Render(sourcePin); });
      if (hr != S_OK) return testing::AssertionFailure() << "Render gave " << HexResult(hr);
      rendererIn = PeerOf(sourcePin);
      if (!rendererIn) return testing::AssertionFailure() << "Render left the pin unconnected";
      rendererFormat = formatIndex;
      return testing::AssertionSuccess();
    }
    if (row.chain == Chain::kAcm && !Add(CLSID_ACMWrapper, L"ACM Wrapper", &acm, &acmIn, &acmOut)) {
      return testing::AssertionFailure() << "no ACM Wrapper";
    }
    if (!Add(kSampleGrabberClass, L"Sample Grabber", &grabberFilter, &grabberIn, &grabberOut) ||
        !Add(kNullRendererClass, L"Null Renderer", &renderer, &rendererIn, nullptr)) {
      return testing::AssertionFailure() << "no Sample Grabber or Null Renderer";
    }
    if (grabberFilter.As(&grabber, IID_ISampleGrabber) != S_OK ||
        grabber->SetBufferSamples(FALSE) != S_OK || grabber->SetCallback(callback, 0) != S_OK) {
      return testing::AssertionFailure() << "the grabber does not take the callback";
    }
    callback->SetControl(control.Get());
    const HRESULT hr = Connect(callback);
    if (FAILED(hr)) return testing::AssertionFailure() << "connecting: " << failedCall;
    if (!row.clock) {
      ComPtr<IMediaFilter> graphFilter;
      if (graph.As(&graphFilter, IID_IMediaFilter) != S_OK ||
          graphFilter->SetSyncSource(nullptr) != S_OK) {
        return testing::AssertionFailure() << "the clock cannot be removed";
      }
    }
    return testing::AssertionSuccess();
  }

  // Connects the chain behind the source in the source's current format.
  HRESULT Connect(StressCallback* callback) {
    HRESULT hr = S_OK;
    if (row.chain == Chain::kDirectSound) {
      // Wine's DirectSound renderer keeps its play position across a reconnection;
      // in another format that position can lie outside its new buffer, and its
      // next sample then clears memory it failed to lock (a crash inside quartz).
      // So the renderer is reused only in the format it had.
      if (rendering++ % 2 == 0 && formatIndex == rendererFormat) {
        return Call("IGraphBuilder::Connect",
                    [&] { return graph->Connect(sourcePin, rendererIn.Get()); });
      }
      // Otherwise the graph chooses again, a renderer of its own choice.
      ComPtr<IBaseFilter> old = FilterOf(rendererIn.Get());
      if (old) graph->RemoveFilter(old.Get());
      hr = Call("IGraphBuilder::Render", [&] { return graph->Render(sourcePin); });
      rendererIn = PeerOf(sourcePin);
      rendererFormat = formatIndex;
      ++renders;
      return hr;
    }
    IPin* first = row.chain == Chain::kAcm ? acmIn.Get() : grabberIn.Get();
    hr = Call("IGraphBuilder::Connect", [&] { return graph->Connect(sourcePin, first); });
    if (FAILED(hr)) return hr;
    if (row.chain == Chain::kAcm) {
      // The decoder offers 16-bit PCM of the same rate and channels.
      hr = Call("IGraphBuilder::ConnectDirect",
                [&] { return graph->ConnectDirect(acmOut.Get(), grabberIn.Get(), nullptr); });
      if (FAILED(hr)) return hr;
    }
    hr = Call("IGraphBuilder::ConnectDirect",
              [&] { return graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr); });
    callback->SetConnectionRate(Pcm16Format(kRates[formatIndex], 2).wave.nAvgBytesPerSec);
    return hr;
  }

  // Disconnects every pin of the chain through the graph.
  HRESULT Disconnect() {
    HRESULT result = S_OK;
    for (IPin* pin : {sourcePin, acmIn.Get(), acmOut.Get(), grabberIn.Get(), grabberOut.Get(),
                      rendererIn.Get()}) {
      if (pin == nullptr) continue;
      const HRESULT hr = Call("IGraphBuilder::Disconnect", [&] { return graph->Disconnect(pin); });
      if (FAILED(hr)) result = hr;
    }
    return result;
  }

  // Lets go of every object of the graph.
  void Release() {
    acmIn.Reset(), acmOut.Reset(), grabberIn.Reset(), grabberOut.Reset(), rendererIn.Reset();
    grabber.Reset(), acm.Reset(), grabberFilter.Reset(), renderer.Reset();
    events.Reset(), control.Reset(), graph.Reset();
  }

  // A watched call; the last that failed is kept for the report.
  template <typename F>
  HRESULT Call(const char* what, F call) {
    const HRESULT hr = watch->Watch(what, kCallBound, call);
    if (FAILED(hr)) failedCall = std::string(what) + " gave " + HexResult(hr);
    return hr;
  }

  const StressRow& row;
  IBaseFilter* const source;
  IPin* const sourcePin;
  HangWatch* const watch;
  int formatIndex = 0;
  long renders = 0;
  std::string failedCall;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IBaseFilter> acm, grabberFilter, renderer;
  ComPtr<ISampleGrabber> grabber;
  ComPtr<IPin> acmIn, acmOut, grabberIn, grabberOut, rendererIn;

 private:
  bool Add(const CLSID& classId, const wchar_t* name, ComPtr<IBaseFilter>* filter, ComPtr<IPin>* in,
           ComPtr<IPin>* out) {
    if (CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         filter->PutVoid()) != S_OK ||
        graph->AddFilter(filter->Get(), name) != S_OK) {
      return false;
    }
    *in = FindPin(filter->Get(), PINDIR_INPUT);
    if (out != nullptr) *out = FindPin(filter->Get(), PINDIR_OUTPUT);
    return *in && (out == nullptr || *out);
  }
  static ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    pin->ConnectedTo(peer.Put());
    return peer;
  }
  static ComPtr<IBaseFilter> FilterOf(IPin* pin) {
    PIN_INFO info{};
    if (pin == nullptr || pin->QueryPinInfo(&info) != S_OK) return nullptr;
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
  }
  int rendering = 0;
  int rendererFormat = -1;  // the format the DirectSound renderer was connected in
};

// What a push may answer besides S_OK.
bool FailsAsAllowed(Chain chain, HRESULT hr) {
  // Ours: stopped, unconnected, or decommitted while the push waited for a buffer.
  if (hr == E_FAIL) return true;
  // The downstream filters' answer to a sample that meets their stop.
  if (hr == VFW_E_WRONG_STATE || hr == S_FALSE) return true;
  // The decoder's own output buffer, decommitted by the stop: its GetBuffer
  // fails, or (Wine's allocator closing the handle it waits on) times out.
  return chain == Chain::kAcm && (hr == VFW_E_NOT_COMMITTED || hr == VFW_E_TIMEOUT);
}

unsigned SeedFromEnvironment() {
  const char* text = std::getenv("WS_GRAPH_STRESS_SEED");
  if (text != nullptr && *text != '\0')
    return static_cast<unsigned>(std::strtoul(text, nullptr, 0));
  return static_cast<unsigned>(GetTickCount() ^ (GetCurrentProcessId() << 16));
}

class GraphStressTest : public testing::TestWithParam<StressRow> {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_P(GraphStressTest, PushesWhileTheGraphIsDriven) {
  const StressRow& row = GetParam();
  static const unsigned baseSeed = SeedFromEnvironment();
  const unsigned seed = baseSeed + static_cast<unsigned>(row.chain) * 7919u + (row.clock ? 1u : 0u);
  std::printf("graph stress %s: seed %u (WS_GRAPH_STRESS_SEED=%u repeats the whole run)\n",
              row.name, seed, baseSeed);
  const bool tagged = row.chain != Chain::kDirectSound;
  const bool converted = row.chain == Chain::kAcm;

  HangWatch watch;
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.PutVoid()),
            S_OK)
      << "the registered filter";
  ComPtr<IWavSourcePush> push;
  ASSERT_EQ(filter.As(&push, IID_IWavSourcePush), S_OK);
  ComPtr<IPin> sourcePin = FindPin(filter.Get(), PINDIR_OUTPUT);
  ASSERT_TRUE(sourcePin);
  {
    const AM_MEDIA_TYPE type = SourceFormat(row.chain, 0).MediaType();
    ASSERT_EQ(push->SetFormat(&type), S_OK);
  }

  StopCounts stops;
  std::mutex editing;
  StressCallback callback(row.rota, converted ? ReadDecodedPush : ReadTaggedPush, seed + 1, &watch,
                          &stops, &editing);
  const LONG frameBytes = SourceFormat(row.chain, 0).FrameBytes();
  const LONG minFrames = static_cast<LONG>(kTaggedPushBytes) / frameBytes;
  StressGraph g(row, filter.Get(), sourcePin.Get(), &watch);
  ASSERT_TRUE(g.Build(&callback));

  UnexpectedResults unexpected;
  Figures figures;
  std::vector<PushLog> logs(kPushThreads);
  std::atomic<int> pushersLeft{kPushThreads};
  std::atomic<int> pushesInProgress{0};
  std::mutex stateLock;
  std::condition_variable stateChanged;  // a state change, or the pushers done
  long stateChanges = 0;
  const Clock::time_point pushDeadline = Clock::now() + row.pushTime;

  std::vector<std::thread> threads;
  for (int t = 0; t < kPushThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      PushLog& log = logs[t];
      std::mt19937 random(seed + 100 + static_cast<unsigned>(t));
      std::vector<BYTE> bytes;
      for (int i = 0; i < row.pushesPerThread && Clock::now() < pushDeadline; ++i) {
        const LONG frames =
            minFrames +
            static_cast<LONG>(random() % static_cast<unsigned>(row.maxFrames - minFrames + 1));
        const PushTag tag{t * row.pushesPerThread + i, stops.returned.load()};
        bytes.resize(static_cast<size_t>(frames * frameBytes));
        WriteTaggedPush(tag, &bytes);
        long seen = 0;
        {
          std::lock_guard<std::mutex> hold(stateLock);
          seen = stateChanges;
        }
        ++pushesInProgress;
        const Clock::time_point began = Clock::now();
        const HRESULT hr =
            watch.Watch("Push", kCallBound, [&] { return push->Push(bytes.data(), frames); });
        log.longest = std::max(log.longest, Clock::now() - began);
        --pushesInProgress;
        ++log.calls;
        ++log.results[hr];
        if (hr == S_OK) {
          log.accepted.emplace_back(tag.id, static_cast<LONG>(bytes.size()));
          log.bytesAccepted += static_cast<long long>(bytes.size());
          continue;
        }
        unexpected.CheckAllowed(FailsAsAllowed(row.chain, hr), "Push", hr);
        // Nothing to do until the graph changes state.
        std::unique_lock<std::mutex> hold(stateLock);
        stateChanged.wait_for(hold, milliseconds(5), [&] { return stateChanges != seen; });
      }
      if (--pushersLeft == 0) {
        std::lock_guard<std::mutex> hold(stateLock);
        stateChanged.notify_all();
      }
      CoUninitialize();
    });
  }

  threads.emplace_back([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::mt19937 random(seed);
    auto stateChange = [&] {
      {
        std::lock_guard<std::mutex> hold(stateLock);
        ++stateChanges;
      }
      stateChanged.notify_all();
    };
    while (pushersLeft.load() > 0) {
      const unsigned pick = random() % 100;
      if (pick < 40) {
        if (pushesInProgress.load() > 0) ++figures.startsDuringPush;
        const HRESULT hr = g.Call("IMediaControl::Run", [&] { return g.control->Run(); });
        unexpected.CheckAllowed(hr == S_OK || hr == S_FALSE, "IMediaControl::Run", hr);
        ++figures.runs;
      } else if (pick < 65) {
        if (pushesInProgress.load() > 0) ++figures.startsDuringPush;
        const HRESULT hr = g.Call("IMediaControl::Pause", [&] { return g.control->Pause(); });
        unexpected.CheckAllowed(hr == S_OK || hr == S_FALSE, "IMediaControl::Pause", hr);
        ++figures.pauses;
      } else {
        ++stops.started;
        const HRESULT hr = g.Call("IMediaControl::Stop", [&] {
          return callback.WithoutRelease([&] { return g.control->Stop(); });
        });
        ++stops.returned;
        unexpected.CheckAllowed(hr == S_OK, "IMediaControl::Stop", hr);
        ++figures.stops;
        // Between stops: no callback stops the graph while its connections change.
        std::lock_guard<std::mutex> edit(editing);
        const unsigned change = random() % 100;
        if (change < 25) {
          callback.Flush();
          const HRESULT disconnected = g.Disconnect();
          unexpected.CheckAllowed(SUCCEEDED(disconnected), "IGraphBuilder::Disconnect",
                                  disconnected);
          if (random() % 2 == 0) {
            g.formatIndex = static_cast<int>(random() % 3);
            const AM_MEDIA_TYPE type = SourceFormat(row.chain, g.formatIndex).MediaType();
            const HRESULT set = push->SetFormat(&type);
            unexpected.CheckAllowed(set == S_OK, "SetFormat while disconnected", set);
            ++figures.formatsWhileDisconnected;
          }
          const HRESULT connected = g.Connect(&callback);
          unexpected.CheckAllowed(SUCCEEDED(connected), g.failedCall.c_str(), connected);
          ++figures.reconnections;
          callback.Resume();
        } else if (change < 40 && row.chain == Chain::kGrabber) {
          // Connected: the filter may take the format or refuse it and keep its own.
          const int index = static_cast<int>(random() % 3);
          const AM_MEDIA_TYPE type = SourceFormat(row.chain, index).MediaType();
          const HRESULT set = push->SetFormat(&type);
          unexpected.CheckAllowed(set == S_OK || set == VFW_E_TYPE_NOT_ACCEPTED,
                                  "SetFormat while connected", set);
          if (set == S_OK) {
            g.formatIndex = index;
            ++figures.formatsConnectedTaken;
          } else {
            ++figures.formatsConnectedRefused;
          }
        }
      }
      stateChange();
      // A wait of random length, cut short when the pushers are done.
      std::unique_lock<std::mutex> hold(stateLock);
      stateChanged.wait_for(hold,
                            std::chrono::microseconds(random() % (row.maxWait.count() * 1000)),
                            [&] { return pushersLeft.load() == 0; });
    }
    CoUninitialize();
  });
  for (std::thread& thread : threads) thread.join();

  // The end: one more run, one last push and the end of stream.
  callback.Quiet();
  callback.Flush();
  ++stops.started;
  EXPECT_EQ(g.Call("IMediaControl::Stop",
                   [&] { return callback.WithoutRelease([&] { return g.control->Stop(); }); }),
            S_OK);
  ++stops.returned;
  EXPECT_TRUE(SUCCEEDED(g.Call("IMediaControl::Run", [&] { return g.control->Run(); })));
  std::vector<BYTE> last;
  const PushTag lastTag{kPushThreads * row.pushesPerThread, stops.returned.load()};
  last.resize(static_cast<size_t>(441 * frameBytes));
  WriteTaggedPush(lastTag, &last);
  EXPECT_EQ(watch.Watch("the last Push", kCallBound, [&] { return push->Push(last.data(), 441); }),
            S_OK);
  // The DirectSound renderer now and then misses the end of its own playback and
  // waits in EndOfStream until the graph stops: the end of stream goes on a thread
  // of its own, and past its bound the graph is stopped, which must end it.
  std::atomic<bool> ended{false};
  std::mutex endLock;
  std::condition_variable endChanged;
  HRESULT endResult = E_UNEXPECTED;
  std::thread endOfStream([&] {
    endResult = watch.Watch("the end-of-stream Push", kCallBound + kEndBound,
                            [&] { return push->Push(nullptr, 0); });
    {
      std::lock_guard<std::mutex> hold(endLock);
      ended = true;
    }
    endChanged.notify_all();
  });
  bool endInTime = false;
  {
    std::unique_lock<std::mutex> hold(endLock);
    endInTime = endChanged.wait_for(hold, kEndBound, [&] { return ended.load(); });
  }
  if (!endInTime) {
    EXPECT_EQ(row.chain, Chain::kDirectSound) << "the end of stream did not return";
    ++figures.missedEnds;
    EXPECT_EQ(g.Call("IMediaControl::Stop", [&] { return g.control->Stop(); }), S_OK);
  }
  endOfStream.join();
  EXPECT_EQ(endResult, S_OK) << "end of stream";
  LONG code = 0;
  HRESULT completion = S_OK;
  if (endInTime) {
    completion = g.Call("IMediaEvent::WaitForCompletion", [&] {
      return g.events->WaitForCompletion(static_cast<LONG>(kEndBound.count()), &code);
    });
    EXPECT_EQ(completion, S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }
  EXPECT_EQ(g.Call("IMediaControl::Stop", [&] { return g.control->Stop(); }), S_OK);
  callback.Finish();

  // What the pushes say was taken.
  long pushes = 0, accepted = 0;
  long long bytesAccepted = 0;
  Clock::duration longest{0};
  std::map<HRESULT, long> results;
  std::map<LONG, LONG> pushed;  // tag id -> bytes
  for (const PushLog& log : logs) {
    pushes += log.calls;
    accepted += static_cast<long>(log.accepted.size());
    bytesAccepted += log.bytesAccepted;
    longest = std::max(longest, log.longest);
    for (const auto& r : log.results) results[r.first] += r.second;
    for (const auto& a : log.accepted) pushed[a.first] = converted ? a.second * 2 : a.second;
  }
  pushed[lastTag.id] = static_cast<LONG>(converted ? last.size() * 2 : last.size());

  // What arrived, in the order it arrived.
  const std::vector<Arrival> arrivals = callback.Take();
  std::map<LONG, int> copies;
  TimelineAudit audit;
  for (size_t i = 0; i < arrivals.size(); ++i) {
    const Arrival& a = arrivals[i];
    ++figures.arrived;
    figures.bytesArrived += a.length;
    if (!a.intact) {
      ++figures.corrupted;
      continue;
    }
    const auto found = pushed.find(a.tag.id);
    if (found == pushed.end()) {
      // A push that failed downstream after the grabber had seen it.
      ++figures.refusedButArrived;
    } else if (found->second != a.length || ++copies[a.tag.id] > 1) {
      ++figures.duplicated;
    }
    const TimelineAudit::Verdict verdict =
        audit.Check(a.discontinuity, a.start, a.stop, a.length, a.avgBytesPerSec);
    if (verdict.misstamped || a.timeResult != S_OK) ++figures.misstamped;
    if (verdict.gap) {
      ++figures.gaps;
    } else if (!a.discontinuity && arrivals[i - 1].stopsStartedBefore < a.tag.stopsAtCall) {
      // A stop began after the sample before arrived and returned before this
      // push was made, yet this push continued that timeline.
      ++figures.missedResets;
    }
  }
  for (const auto& p : pushed) {
    if (copies.count(p.first) == 0) ++figures.lost;
  }
  figures.renders = g.renders;

  std::string resultText;
  for (const auto& r : results) {
    resultText +=
        (resultText.empty() ? "" : ", ") + HexResult(r.first) + " x" + std::to_string(r.second);
  }
  const char* ending = figures.missedEnds != 0
                           ? "the renderer missed its end; the graph was stopped past the bound"
                           : "EC_COMPLETE";
  std::printf(
      "graph stress %s: %ld pushes (%ld accepted, %lld bytes; results %s), longest push %lld ms\n"
      "graph stress %s: %ld runs, %ld pauses, %ld stops (+%ld from the callback, %ld skipped "
      "during "
      "a reconnection), %ld starts with a push in progress; %ld reconnections (%ld by Render), "
      "format changes: %ld disconnected, %ld connected taken, %ld connected refused\n",
      row.name, pushes, accepted, bytesAccepted, resultText.c_str(),
      static_cast<long long>(std::chrono::duration_cast<milliseconds>(longest).count()), row.name,
      figures.runs, figures.pauses, figures.stops, callback.StopsFromCallback(),
      callback.StopsSkipped(), figures.startsDuringPush, figures.reconnections, figures.renders,
      figures.formatsWhileDisconnected, figures.formatsConnectedTaken,
      figures.formatsConnectedRefused);
  if (tagged) {
    std::printf(
        "graph stress %s: callback kept %ld samples (%ld given back after a stop they met); %ld "
        "samples "
        "arrived (%lld bytes): %ld lost, %ld duplicated, %ld corrupted, %ld refused downstream, "
        "%ld gaps, %ld missed resets, %ld misstamped; end of stream: %s\n",
        row.name, callback.Held(), callback.ReleasesDeferred(), figures.arrived,
        figures.bytesArrived, figures.lost, figures.duplicated, figures.corrupted,
        figures.refusedButArrived, figures.gaps, figures.missedResets, figures.misstamped, ending);
  } else {
    std::printf("graph stress %s: no grabber sees the samples; end of stream: %s\n", row.name,
                ending);
  }
  std::fflush(stdout);

  EXPECT_EQ(unexpected.Count(), 0) << "the first: " << unexpected.First();
  EXPECT_GT(accepted, 0);
  if (tagged) {
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.duplicated, 0);
    EXPECT_EQ(figures.corrupted, 0);
    EXPECT_EQ(figures.gaps, 0);
    EXPECT_EQ(figures.missedResets, 0);
    EXPECT_EQ(figures.misstamped, 0);
  }

  // Released, the filter leaves nothing alive and its module unloads.
  if (g.grabber) g.grabber->SetCallback(nullptr, 0);
  g.Release();
  EXPECT_EQ(callback.References(), 0u) << "the Sample Grabber kept the callback";
  sourcePin.Reset();
  EXPECT_EQ(RefCountOf(filter.Get()), 2u) << "the graph left references on the filter";
  push.Reset();
  filter.Reset();
  EXPECT_TRUE(ModuleUnloads("wavsource.dll"));
}

// Pushes of up to maxFrames frames of stereo from three threads.
const StressRow kRows[] = {
    // No clock: the renderer takes samples as fast as they come.
    {"GrabberNoClock",
     Chain::kGrabber,
     false,
     2000,
     milliseconds(8000),
     400,
     milliseconds(15),
     {10, 20}},
    // The graph's default clock: the renderer waits for each sample's time, and a
    // paused renderer holds a sample until it runs or stops; short pushes keep the
    // audio near real time, and the graph stays longer in each state.
    {"GrabberDefaultClock",
     Chain::kGrabber,
     true,
     1000,
     milliseconds(8000),
     88,
     milliseconds(300),
     {10, 20}},
    // Render picks the DirectSound renderer on the null ALSA device, which plays
    // in real time and is the graph's clock.
    {"DirectSound",
     Chain::kDirectSound,
     true,
     1000,
     milliseconds(6000),
     441,
     milliseconds(100),
     {0, 0}},
    // The grabber behind the decoder sees the decoder's samples: its callback stops
    // the graph but keeps none of them.
    {"AcmAlawTo16Bit",
     Chain::kAcm,
     false,
     2000,
     milliseconds(8000),
     400,
     milliseconds(15),
     {0, 20}},
};

INSTANTIATE_TEST_SUITE_P(Graphs, GraphStressTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<StressRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
