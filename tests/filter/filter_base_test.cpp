#include "filter/filter_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "filter_test_fixture.h"
#include "stub_filter_graph.h"
#include "test_clock.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr HRESULT kFailA = static_cast<HRESULT>(0x80041111);
constexpr HRESULT kFailB = static_cast<HRESULT>(0x80042222);
constexpr REFERENCE_TIME kStart = 1234567;

// A graph that only counts its references: the filter must hold none.
class CountingGraph : public StubFilterGraph {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  std::atomic<int> refs{0};
};

std::u16string Text(const WCHAR* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

// ---------------------------------------------------------------------------
// The state machine over connected, unconnected and failing pins.

enum class Call { Stop, Pause, Run };

struct PinSetup {
  bool connected;
  HRESULT activate;
  HRESULT deactivate;
  HRESULT startRunning;
};

constexpr PinSetup kConnected{true, S_OK, S_OK, S_OK};
constexpr PinSetup kUnconnected{false, kFailA, kFailA, kFailA};

struct StateCase {
  const char* name;
  FILTER_STATE from;
  Call call;
  std::vector<PinSetup> pins;
  HRESULT result;
  FILTER_STATE to;
  std::vector<std::string> calls;
};

// One case a row, as written: the formatter would give each field a line.
// clang-format off
const StateCase kStateCases[] = {
    // Stopping a stopped filter calls no pin.
    {"stop when stopped", State_Stopped, Call::Stop, {kConnected, kConnected}, S_OK, State_Stopped, {}},
    // Pausing activates the connected pins in order, skipping unconnected ones.
    {"pause from stopped", State_Stopped, Call::Pause, {kConnected, kUnconnected, kConnected}, S_OK,
     State_Paused, {"p1.Activate", "p3.Activate"}},
    // The first Activate failure ends Pause at once; earlier pins stay activated.
    {"pause, second activate fails", State_Stopped, Call::Pause,
     {kConnected, {true, kFailA, S_OK, S_OK}, kConnected}, kFailA, State_Stopped,
     {"p1.Activate", "p2.Activate"}},
    // A success code other than S_OK is no failure.
    {"pause, activate says S_FALSE", State_Stopped, Call::Pause, {{true, S_FALSE, S_OK, S_OK}}, S_OK,
     State_Paused, {"p1.Activate"}},
    // Run from stopped activates every connected pin before starting any.
    {"run from stopped", State_Stopped, Call::Run, {kConnected, kUnconnected, kConnected}, S_OK,
     State_Running, {"p1.Activate", "p3.Activate", "p1.StartRunning", "p3.StartRunning"}},
    // A failing Activate during Run leaves the filter stopped.
    {"run from stopped, activate fails", State_Stopped, Call::Run,
     {kConnected, {true, kFailA, S_OK, S_OK}}, kFailA, State_Stopped, {"p1.Activate", "p2.Activate"}},
    // A failing StartRunning after the activation pass leaves it paused.
    {"run from stopped, start fails", State_Stopped, Call::Run,
     {{true, S_OK, S_OK, kFailB}, kConnected}, kFailB, State_Paused,
     {"p1.Activate", "p2.Activate", "p1.StartRunning"}},
    // Pausing a paused filter calls no pin.
    {"pause when paused", State_Paused, Call::Pause, {kConnected}, S_OK, State_Paused, {}},
    // Run from paused starts each connected pin.
    {"run from paused", State_Paused, Call::Run, {kConnected, kUnconnected, kConnected}, S_OK,
     State_Running, {"p1.StartRunning", "p3.StartRunning"}},
    // The first StartRunning failure ends Run; later pins are not called.
    {"run from paused, second start fails", State_Paused, Call::Run,
     {kConnected, {true, S_OK, S_OK, kFailA}, kConnected}, kFailA, State_Paused,
     {"p1.StartRunning", "p2.StartRunning"}},
    // Pausing a running filter calls no pin.
    {"pause when running", State_Running, Call::Pause, {kConnected}, S_OK, State_Paused, {}},
    // Running a running filter calls no pin.
    {"run when running", State_Running, Call::Run, {kConnected}, S_OK, State_Running, {}},
    // Stop from paused deactivates each connected pin.
    {"stop from paused", State_Paused, Call::Stop, {kConnected, kUnconnected, kConnected}, S_OK,
     State_Stopped, {"p1.Deactivate", "p3.Deactivate"}},
    // Stop calls every pin and reports the first failure, A, not B.
    {"stop from running, two fail", State_Running, Call::Stop,
     {{true, S_OK, kFailA, S_OK}, {true, S_OK, kFailB, S_OK}}, kFailA, State_Stopped,
     {"p1.Deactivate", "p2.Deactivate"}},
    // A failure after a success is still reported, and later pins are still called.
    {"stop from paused, middle fails", State_Paused, Call::Stop,
     {kConnected, {true, S_OK, kFailB, S_OK}, kConnected}, kFailB, State_Stopped,
     {"p1.Deactivate", "p2.Deactivate", "p3.Deactivate"}},
    // A lone unconnected pin is never called in any transition.
    {"pause, only pin unconnected", State_Stopped, Call::Pause, {kUnconnected}, S_OK, State_Paused, {}},
    {"run, only pin unconnected", State_Stopped, Call::Run, {kUnconnected}, S_OK, State_Running, {}},
    {"stop, only pin unconnected", State_Running, Call::Stop, {kUnconnected}, S_OK, State_Stopped, {}},
};
// clang-format on

class FilterStateTest : public FilterTest {
 protected:
  FILTER_STATE State() {
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(filter->AsBaseFilter()->GetState(0, &state), S_OK);
    return state;
  }
};

TEST_F(FilterStateTest, TransitionTable) {
  for (const StateCase& c : kStateCases) {
    SCOPED_TRACE(c.name);
    // A fresh filter per row, which outlives its log.
    CallLog rowLog;
    TestFilter* rowFilter = new TestFilter;
    ComPtr<IBaseFilter> rowRef = ComPtr<IBaseFilter>::Copy(rowFilter->AsBaseFilter());
    std::vector<TestPin*> rowPins;
    for (const PinSetup& setup : c.pins) {
      auto* pin = new TestPin(rowFilter, "p" + std::to_string(rowPins.size() + 1), &rowLog);
      if (setup.connected) pin->AttachPeer(peer->AsPin());
      rowPins.push_back(pin);
    }
    // Reach the starting state with pins that succeed, then arm the failures.
    HRESULT reached = S_OK;
    if (c.from == State_Paused) reached = rowFilter->Pause();
    if (c.from == State_Running) reached = rowFilter->Run(0);
    EXPECT_EQ(reached, S_OK);
    rowLog.clear();
    for (size_t i = 0; i < rowPins.size(); ++i) {
      rowPins[i]->activateResult = c.pins[i].activate;
      rowPins[i]->deactivateResult = c.pins[i].deactivate;
      rowPins[i]->startRunningResult = c.pins[i].startRunning;
    }

    IBaseFilter* base = rowFilter->AsBaseFilter();
    HRESULT hr = E_UNEXPECTED;
    if (c.call == Call::Stop) hr = base->Stop();
    if (c.call == Call::Pause) hr = base->Pause();
    if (c.call == Call::Run) hr = base->Run(kStart);
    EXPECT_EQ(hr, c.result);
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(base->GetState(0, &state), S_OK);
    EXPECT_EQ(state, c.to);
    EXPECT_THAT(rowLog, ElementsAreArray(c.calls));
    // runStart takes the new start time first and keeps it, also on failure.
    if (c.call == Call::Run) {
      EXPECT_EQ(rowFilter->RunStart(), kStart);
    }
    for (size_t i = 0; i < rowPins.size(); ++i) {
      const std::string started = "p" + std::to_string(i + 1) + ".StartRunning";
      if (std::count(rowLog.begin(), rowLog.end(), started) != 0) {
        EXPECT_EQ(rowPins[i]->lastStart, kStart);
      }
      rowPins[i]->DetachPeer();
    }
    EXPECT_EQ(rowFilter->RefCount(), 1);
  }
}

TEST_F(FilterStateTest, RunWhileRunningOnlyReplacesTheStartTime) {
  TestPin* pin = AddPin(true);
  ASSERT_EQ(filter->Run(10), S_OK);
  EXPECT_EQ(pin->lastStart, 10);
  log.clear();
  EXPECT_EQ(filter->Run(20), S_OK);
  EXPECT_EQ(filter->RunStart(), 20);
  EXPECT_EQ(pin->lastStart, 10);
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(FilterStateTest, FailedStartOnPausedFilterKeepsNewStartTime) {
  TestPin* pin = AddPin(true);
  ASSERT_EQ(filter->Pause(), S_OK);
  pin->startRunningResult = kFailA;
  EXPECT_EQ(filter->Run(kStart), kFailA);
  EXPECT_EQ(filter->RunStart(), kStart);
  EXPECT_EQ(State(), State_Paused);
}

// A derived filter's Pause is the one Run uses to leave State_Stopped.
class PauseRecordingFilter : public TestFilter {
 public:
  explicit PauseRecordingFilter(CallLog* log) : log(log) {}
  STDMETHODIMP Pause() override {
    RecordCall(log, "filter", "Pause");
    return pauseResult != S_OK ? pauseResult : TestFilter::Pause();
  }
  CallLog* const log;
  HRESULT pauseResult = S_OK;
};

TEST_F(FilterStateTest, RunFromStoppedUsesTheDerivedPause) {
  auto* derived = new PauseRecordingFilter(&log);
  ComPtr<IBaseFilter> ref = ComPtr<IBaseFilter>::Copy(derived->AsBaseFilter());
  auto* pin = new TestPin(derived, "q1", &log);
  pin->AttachPeer(peer->AsPin());
  EXPECT_EQ(derived->Run(kStart), S_OK);
  EXPECT_THAT(log, ElementsAre("filter.Pause", "q1.Activate", "q1.StartRunning"));

  // A failing Pause ends Run with its code; the filter stays stopped.
  ASSERT_EQ(derived->Stop(), S_OK);
  log.clear();
  derived->pauseResult = kFailB;
  EXPECT_EQ(derived->Run(kStart), kFailB);
  EXPECT_THAT(log, ElementsAre("filter.Pause"));
  FILTER_STATE state = State_Running;
  EXPECT_EQ(derived->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  pin->DetachPeer();
}

TEST_F(FilterStateTest, GetStateAnswersAtOnceWithAnyTimeOut) {
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0xFFFFFFFF, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// Clock.

TEST_F(FilterTest, ClockReferencesBalance) {
  TestClock clock, other;
  IReferenceClock* got = &other;
  // Without a clock: null and S_OK.
  EXPECT_EQ(filter->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(filter->GetSyncSource(nullptr), E_POINTER);

  EXPECT_EQ(filter->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.RefCount(), 1);
  // Setting the same clock again leaves exactly one reference.
  EXPECT_EQ(filter->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.RefCount(), 1);
  EXPECT_EQ(filter->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, &clock);
  EXPECT_EQ(clock.RefCount(), 2);
  got->Release();

  // Replacing it releases the old one; the clock may change in any state.
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(filter->SetSyncSource(&other), S_OK);
  EXPECT_EQ(clock.RefCount(), 0);
  EXPECT_EQ(other.RefCount(), 1);
  EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(other.RefCount(), 0);
  ASSERT_EQ(filter->Stop(), S_OK);
}

TEST_F(FilterTest, DestructionReleasesTheClock) {
  TestClock clock;
  auto* other = new TestFilter;
  other->AsBaseFilter()->AddRef();
  other->SetSyncSource(&clock);
  EXPECT_EQ(clock.RefCount(), 1);
  other->AsBaseFilter()->Release();
  EXPECT_EQ(clock.RefCount(), 0);
}

TEST_F(FilterTest, CurrentStreamTime) {
  REFERENCE_TIME t = 77;
  EXPECT_EQ(filter->CurrentStreamTime(&t), VFW_E_NO_CLOCK);
  EXPECT_EQ(t, 77);

  TestClock clock;
  clock.time = 5000;
  filter->SetSyncSource(&clock);
  ASSERT_EQ(filter->Run(1200), S_OK);
  EXPECT_EQ(filter->CurrentStreamTime(&t), S_OK);
  EXPECT_EQ(t, 3800);
  // Any success code of the clock gives S_OK.
  clock.timeResult = S_FALSE;
  EXPECT_EQ(filter->CurrentStreamTime(&t), S_OK);
  clock.timeResult = kFailA;
  EXPECT_EQ(filter->CurrentStreamTime(&t), kFailA);
  ASSERT_EQ(filter->Stop(), S_OK);
  filter->SetSyncSource(nullptr);
  EXPECT_EQ(clock.RefCount(), 0);
}

// ---------------------------------------------------------------------------
// Identity, class ID, vendor info, self-registration.

TEST_F(FilterTest, QueryInterfaceIdentities) {
  IBaseFilter* base = filter->AsBaseFilter();
  const struct {
    const char* name;
    const IID* iid;
    void* expected;
  } cases[] = {
      // IMediaFilter and IPersist are served by the IBaseFilter pointer.
      {"IBaseFilter", &IID_IBaseFilter, static_cast<IBaseFilter*>(filter)},
      {"IMediaFilter", &IID_IMediaFilter, static_cast<IBaseFilter*>(filter)},
      {"IPersist", &IID_IPersist, static_cast<IBaseFilter*>(filter)},
      {"IAMovieSetup", &IID_IAMovieSetup, static_cast<IAMovieSetup*>(filter)},
      // IUnknown is the object's own non-delegating unknown.
      {"IUnknown", &IID_IUnknown, filter->NonDelegatingUnknown()},
      // Pins' and enumerators' interfaces are not the filter's.
      {"IPin", &IID_IPin, nullptr},
      {"IEnumPins", &IID_IEnumPins, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* got = reinterpret_cast<void*>(1);
    const HRESULT hr = base->QueryInterface(*c.iid, &got);
    EXPECT_EQ(hr, c.expected != nullptr ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(got, c.expected);
    if (got != nullptr) {
      EXPECT_EQ(filter->RefCount(), 2);
      static_cast<IUnknown*>(got)->Release();
    }
  }
  EXPECT_EQ(base->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

TEST_F(FilterTest, ClassIdAndVendorInfo) {
  CLSID id{};
  EXPECT_EQ(filter->GetClassID(&id), S_OK);
  EXPECT_TRUE(IsEqualGUID(id, CLSID_TestFilter));
  EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);
  LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(vendor, reinterpret_cast<LPWSTR>(1));
}

TEST_F(FilterTest, RegisterWithoutSetupDataDoesNothing) {
  IAMovieSetup* setup = nullptr;
  ASSERT_EQ(filterRef->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  setup->Release();
}

// ---------------------------------------------------------------------------
// Pin lookup.

TEST_F(FilterTest, FindPinByIdentifier) {
  TestPin* first = AddPin(false, WS_TEXT("Output"));
  TestPin* second = AddPin(false, WS_TEXT("Output"));
  const struct {
    const char* name;
    const WCHAR* id;
    TestPin* expected;
  } cases[] = {
      {"1 is the first pin", WS_TEXT("1"), first},
      {"2 is the second pin", WS_TEXT("2"), second},
      // The leading digits count; the rest is ignored.
      {"1abc", WS_TEXT("1abc"), first},
      {"0 is no position", WS_TEXT("0"), nullptr},
      {"empty reads as 0", WS_TEXT(""), nullptr},
      // A pin's name is not its identifier.
      {"the pin name", WS_TEXT("Output"), nullptr},
      {"past the last pin", WS_TEXT("3"), nullptr},
      // Reads as the most negative number; one less must not overflow.
      {"2147483648", WS_TEXT("2147483648"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IPin* got = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(filter->FindPin(c.id, &got), c.expected != nullptr ? S_OK : VFW_E_NOT_FOUND);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    EXPECT_EQ(got, c.expected->AsPin());
    // The pin handed out carries a reference, which is one on the filter.
    EXPECT_EQ(filter->RefCount(), 2);
    got->Release();
  }
  IPin* got = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(filter->FindPin(WS_TEXT("1"), nullptr), E_POINTER);
  EXPECT_EQ(filter->FindPin(nullptr, &got), E_POINTER);
  EXPECT_EQ(got, nullptr);
}

TEST_F(FilterTest, FindPinGivesBackWhatQueryIdTells) {
  AddPin(false);
  TestPin* second = AddPin(false);
  LPWSTR id = nullptr;
  ASSERT_EQ(second->QueryId(&id), S_OK);
  IPin* got = nullptr;
  EXPECT_EQ(filter->FindPin(id, &got), S_OK);
  EXPECT_EQ(got, second->AsPin());
  got->Release();
  CoTaskMemFree(id);
}

// ---------------------------------------------------------------------------
// Graph membership and name.

TEST_F(FilterTest, FilterInfoBeforeJoining) {
  FILTER_INFO info;
  info.achName[0] = 'x';
  info.pGraph = reinterpret_cast<IFilterGraph*>(1);
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(filter->QueryFilterInfo(nullptr), E_POINTER);
}

TEST_F(FilterTest, JoinAndLeaveTheGraph) {
  CountingGraph graph;
  std::u16string longName(200, u'n');
  for (size_t i = 0; i < longName.size(); ++i) longName[i] = static_cast<char16_t>(u'a' + i % 26);
  std::vector<WCHAR> name(longName.begin(), longName.end());
  name.push_back(0);

  EXPECT_EQ(filter->JoinFilterGraph(&graph, name.data()), S_OK);
  // The graph owns the filter; the filter only points back to it.
  EXPECT_EQ(graph.refs, 0);

  FILTER_INFO info;
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  // At most 127 characters, always terminated.
  EXPECT_EQ(Text(info.achName), longName.substr(0, 127));
  EXPECT_EQ(info.pGraph, &graph);
  EXPECT_EQ(graph.refs, 1);
  info.pGraph->Release();

  // The name is the filter's own copy.
  name[0] = 'Z';
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 'a');
  info.pGraph->Release();

  // Joining without a name leaves the filter nameless.
  EXPECT_EQ(filter->JoinFilterGraph(&graph, nullptr), S_OK);
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  info.pGraph->Release();

  EXPECT_EQ(filter->JoinFilterGraph(&graph, WS_TEXT("Source")), S_OK);
  EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(filter->Graph(), nullptr);
  EXPECT_EQ(filter->FilterName(), nullptr);
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph.refs, 0);
}

TEST_F(FilterTest, QueryFilterInfoWhileAnotherThreadRenames) {
  // One thread keeps replacing the name while this one reads it; a read of a
  // freed name shows under the address sanitizer, and every name read must be
  // one of the two whole names.
  const std::u16string nameA(100, u'a');
  const std::u16string nameB(60, u'b');
  std::vector<WCHAR> a(nameA.begin(), nameA.end()), b(nameB.begin(), nameB.end());
  a.push_back(0);
  b.push_back(0);
  CountingGraph graph;
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    for (int i = 0; i < 20000; ++i) filter->JoinFilterGraph(&graph, (i % 2 ? a : b).data());
    done = true;
  });
  int torn = 0;
  while (!done) {
    FILTER_INFO info;
    EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
    const std::u16string got = Text(info.achName);
    if (got != nameA && got != nameB && !got.empty()) ++torn;
    if (info.pGraph != nullptr) info.pGraph->Release();
  }
  renamer.join();
  EXPECT_EQ(torn, 0);
  filter->JoinFilterGraph(nullptr, nullptr);
  EXPECT_EQ(graph.refs, 0);
}

}  // namespace
