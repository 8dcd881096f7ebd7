// The filter framework against stand-ins that fail or report on demand: failed
// allocations, the state lock as the stand-in critical section sees it, and the
// filter mapper reached through the stand-in class table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filter_test_fixture.h"
#include "platform/standins.h"
#include "stub_filter_graph.h"
#include "test_clock.h"

namespace {

using testing::ElementsAre;

// {1D4B7E90-2C6A-4F3B-9E15-7A0C8D2B4F66}
constexpr GUID kMajor = {
    0x1d4b7e90, 0x2c6a, 0x4f3b, {0x9e, 0x15, 0x7a, 0x0c, 0x8d, 0x2b, 0x4f, 0x66}};

// The platform's counters and armed faults outlive a single test, so they are reset on both sides
// of each one. Absolute checks such as a ComInitCount of 0 or 7 rely on that reset.
class FilterFaultTest : public FilterTest {
 protected:
  void SetUp() override {
    // Comes before the base SetUp so that nothing left by an earlier test can strike while the
    // fixture is being built.
    platform::ResetStandIns();
    FilterTest::SetUp();
  }
  void TearDown() override {
    // Faults go first: one that was armed but not reached would otherwise hit an allocation made
    // during the base TearDown. The full reset waits until that teardown is done.
    platform::ClearFaults();
    FilterTest::TearDown();
    platform::ResetStandIns();
  }
};

// ---------------------------------------------------------------------------
// Allocation failures.

TEST_F(FilterFaultTest, EnumPinsWithoutMemory) {
  AddPin(false);
  // Starts as a non-null dummy, so the later null check proves that EnumPins stored null on
  // failure and did not just leave the argument alone.
  IEnumPins* e = reinterpret_cast<IEnumPins*>(1);
  // The argument counts allocations from this call on: 1 fails the very next one, 2 lets one
  // through and fails the second.
  platform::FailAllocation(1);
  EXPECT_EQ(filter->EnumPins(&e), E_OUTOFMEMORY);
  EXPECT_TRUE(platform::AllocationFailureHit());
  EXPECT_EQ(e, nullptr);
  // The remaining reference is the fixture's own; a failed enumerator must not leave one behind on
  // the filter.
  EXPECT_EQ(filter->RefCount(), 1);
}

TEST_F(FilterFaultTest, AppendPinWithoutMemoryChangesNothing) {
  TestPin* first = AddPin(false);
  TestPin* second = AddPin(false);
  FilterPin* const* arrayBefore = filter->PinArray();
  HRESULT joined = S_OK;
  platform::FailAllocation(1);
  // The pin has no name to copy, so the allocation that fails is the one for joining the filter.
  // The constructor cannot return that failure and reports it through joined.
  auto* third = new TestPin(filter, "p3", &log, PINDIR_OUTPUT, nullptr, &joined);
  EXPECT_EQ(joined, E_OUTOFMEMORY);
  EXPECT_EQ(filter->PinCount(), 2);
  // The same address as before shows that the old array stays in use until a larger one exists, so
  // the two pins already joined keep their places.
  EXPECT_EQ(filter->PinArray(), arrayBefore);
  EXPECT_EQ(filter->PinAt(0), first);
  EXPECT_EQ(filter->PinAt(1), second);
  EXPECT_EQ(filter->PinAt(2), nullptr);
  EXPECT_EQ(filter->PinIndexOf(third->AsPin()), -1);
  // A filter deletes the pins that joined it. This one never did, so the test has to delete it.
  delete third;
}

TEST_F(FilterFaultTest, NamesWithoutMemory) {
  // A filter whose name cannot be copied joins all the same, nameless.
  platform::FailAllocation(1);
  EXPECT_EQ(filter->JoinFilterGraph(nullptr, WS_TEXT("Source")), S_OK);
  EXPECT_EQ(filter->FilterName(), nullptr);
  FILTER_INFO info;
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);

  // So is a pin.
  platform::FailAllocation(1);
  auto* pin = new TestPin(filter, "q", nullptr, PINDIR_OUTPUT, WS_TEXT("Output"));
  EXPECT_EQ(pin->PinName(), nullptr);
  EXPECT_EQ(filter->PinCount(), 1);
  PIN_INFO pinInfo;
  EXPECT_EQ(pin->QueryPinInfo(&pinInfo), S_OK);
  EXPECT_EQ(pinInfo.achName[0], 0);
  // QueryPinInfo hands out the filter with a reference for the caller. Without this Release the
  // filter's count would stay one too high.
  pinInfo.pFilter->Release();
  delete pin;
}

TEST_F(FilterFaultTest, PinEnumeratorCloneWithoutMemory) {
  AddPin(false);
  ComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(e.Put()), S_OK);
  IEnumPins* clone = reinterpret_cast<IEnumPins*>(1);
  platform::FailAllocation(1);
  EXPECT_EQ(e->Clone(&clone), E_OUTOFMEMORY);
  EXPECT_EQ(clone, nullptr);
  // One reference is the fixture's and one belongs to e; the clone that failed adds none.
  EXPECT_EQ(filter->RefCount(), 2);
}

// An enumerator lists the pins it has handed out, so that a Next after a change of pin set can
// start from the first pin and leave those out. Losing a list entry for lack of memory must cost
// no more than a repeated pin.
TEST_F(FilterFaultTest, PinsNotRememberedComeAgainAfterResynchronising) {
  TestPin* p1 = AddPin(false);
  TestPin* p2 = AddPin(false);
  ComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(e.Put()), S_OK);
  IPin* got = nullptr;
  // The list node for p1 cannot be allocated: p1 is handed out all the same.
  platform::FailAllocation(1);
  EXPECT_EQ(e->Next(1, &got, nullptr), S_OK);
  EXPECT_TRUE(platform::AllocationFailureHit());
  EXPECT_EQ(got, p1->AsPin());
  got->Release();
  // Any version other than the one the enumerator last saw makes its next Next start over at
  // position 0.
  filter->SetPinSetVersion(2);
  ULONG fetched = 0;
  IPin* more[2] = {};
  // Had p1 been remembered, this call would find only p2 and return S_FALSE with one pin. Since it
  // was not, both pins come and the answer is S_OK.
  EXPECT_EQ(e->Next(2, more, &fetched), S_OK);
  EXPECT_EQ(more[0], p1->AsPin());
  EXPECT_EQ(more[1], p2->AsPin());
  more[0]->Release();
  more[1]->Release();
}

TEST_F(FilterFaultTest, CloneThatCannotCopyTheListForgetsPins) {
  TestPin* p1 = AddPin(false);
  AddPin(false);
  ComPtr<IEnumPins> e;
  ASSERT_EQ(filter->EnumPins(e.Put()), S_OK);
  IPin* got = nullptr;
  ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
  got->Release();
  // The clone itself is allocated; copying its list of one node is not.
  ComPtr<IEnumPins> clone;
  platform::FailAllocation(2);
  // Losing the list does not fail the clone: it still has its position and is usable, and the loss
  // shows only after a change of version.
  EXPECT_EQ(e->Clone(clone.Put()), S_OK);
  EXPECT_TRUE(platform::AllocationFailureHit());
  ASSERT_TRUE(clone);
  filter->SetPinSetVersion(2);
  // The clone forgot p1 and hands it out again; the original does not.
  EXPECT_EQ(clone->Next(1, &got, nullptr), S_OK);
  EXPECT_EQ(got, p1->AsPin());
  got->Release();
  // The original still has p1 on its list, so starting over it passes p1 by and returns the second
  // pin.
  EXPECT_EQ(e->Next(1, &got, nullptr), S_OK);
  EXPECT_NE(got, p1->AsPin());
  got->Release();
}

TEST_F(FilterFaultTest, MediaTypeEnumeratorWithoutMemory) {
  TestPin* pin = AddPin(false);
  pin->offeredTypes = {MajorType(kMajor), MajorType(GUID_NULL), MajorType(kMajor)};
  // Makes the middle type differ from its neighbours in both GUIDs, so the checks below can tell
  // which position a returned type came from.
  pin->offeredTypes[1].subtype = kMajor;

  IEnumMediaTypes* failed = reinterpret_cast<IEnumMediaTypes*>(1);
  platform::FailAllocation(1);
  EXPECT_EQ(pin->EnumMediaTypes(&failed), E_OUTOFMEMORY);
  EXPECT_EQ(failed, nullptr);

  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(pin->EnumMediaTypes(e.Put()), S_OK);
  platform::FailAllocation(1);
  EXPECT_EQ(e->Clone(&failed), E_OUTOFMEMORY);
  EXPECT_EQ(failed, nullptr);

  // The second block cannot be allocated: its element holds null, and the type
  // at that position is passed over until Reset.
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  platform::FailAllocation(2);
  // The first type is delivered, the block for the second fails and the call stops there with a
  // count of 1. The position has still moved past the second type, so the next call returns the
  // third.
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(got[1], nullptr);
  DeleteMediaTypeRecord(got[0]);
  EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
  EXPECT_TRUE(IsEqualGUID(got[0]->majortype, kMajor));
  EXPECT_TRUE(IsEqualGUID(got[0]->subtype, GUID_NULL));
  DeleteMediaTypeRecord(got[0]);

  // With nothing fetched yet, the failed block is the answer, not the end of the list.
  ASSERT_EQ(e->Reset(), S_OK);
  fetched = 99;
  got[0] = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  platform::FailAllocation(1);
  // S_FALSE with a count of 0 would read as the end of the list, and a caller would stop with
  // types still to come. Hence the error code when the very first block fails.
  EXPECT_EQ(e->Next(1, got, &fetched), E_OUTOFMEMORY);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(got[0], nullptr);
  // The fixture holds one reference and e the other, since references to a pin are counted on its
  // filter. None of the failed calls has left one.
  EXPECT_EQ(filter->RefCount(), 2);
}

// The loop needs no knowledge of how many allocations the scenario makes. If it made five, runs 1
// to 5 would each lose one and run 6 would reach its end without a failure, which stops the loop
// and also checks the undisturbed path.
TEST_F(FilterFaultTest, EnumerationSweepOverAllocationFailures) {
  TestPin* p1 = AddPin(false);
  AddPin(false);
  p1->offeredTypes = {MajorType(kMajor)};
  // Every allocation of the scenario fails in turn; each run must report what
  // failed, hand out nothing it did not report, and leak nothing.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    platform::FailAllocation(n);
    {
      // Declared in the inner block so that the enumerators are released before the counts are
      // checked below.
      ComPtr<IEnumPins> pinsEnum, clone;
      IPin* got[2] = {};
      ULONG fetched = 0;
      if (filter->EnumPins(pinsEnum.Put()) == S_OK) {
        // Must succeed even when the failing allocation is a list entry for a handed-out pin,
        // because that loss is not reported to the caller.
        EXPECT_EQ(pinsEnum->Next(2, got, &fetched), S_OK);
        for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
        const HRESULT cloned = pinsEnum->Clone(clone.Put());
        EXPECT_TRUE(cloned == S_OK || cloned == E_OUTOFMEMORY);
      }
      ComPtr<IEnumMediaTypes> types;
      AM_MEDIA_TYPE* type = nullptr;
      if (p1->EnumMediaTypes(types.Put()) == S_OK) {
        const HRESULT hr = types->Next(1, &type, &fetched);
        // A type's block that cannot be allocated is reported, not taken for the end.
        EXPECT_TRUE(hr == S_OK || (hr == E_OUTOFMEMORY && type == nullptr)) << std::hex << hr;
        // Also reached with type still null after a failed Next, so it depends on
        // DeleteMediaTypeRecord accepting null.
        DeleteMediaTypeRecord(type);
      }
    }
    // Checked after every run, so a leak is reported under the number of the allocation whose
    // failure caused it.
    EXPECT_EQ(filter->RefCount(), 1);
    EXPECT_EQ(platform::TaskMemoryBlocksInUse(), 0);
    if (!platform::AllocationFailureHit()) break;
  }
  // The last run ended without reaching its fault, which is therefore still armed and would hit
  // some later allocation.
  platform::ClearAllocationFault();
}

// ---------------------------------------------------------------------------
// The state lock as the stand-in critical section sees it.

// A pin that notes whether the filter's state lock was held during each state call.
class LockCheckingPin : public TestPin {
 public:
  using TestPin::TestPin;
  HRESULT Activate() override {
    // Noted before the base call, so the entry shows the lock as the filter held it on entering
    // the pin.
    held.push_back(platform::IsHeldByCurrentThread(stateLock));
    return TestPin::Activate();
  }
  HRESULT Deactivate() override {
    held.push_back(platform::IsHeldByCurrentThread(stateLock));
    return TestPin::Deactivate();
  }
  HRESULT StartRunning(REFERENCE_TIME start) override {
    held.push_back(platform::IsHeldByCurrentThread(stateLock));
    return TestPin::StartRunning(start);
  }
  std::vector<bool> held;
};

TEST_F(FilterFaultTest, StateCallsRunUnderTheStateLock) {
  auto* pin = new LockCheckingPin(filter, "p1", &log);
  pin->AttachPeer(peer->AsPin());
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_EQ(filter->Stop(), S_OK);
  // Three entries for two filter calls: Run from the stopped state activates the pin and then
  // starts it, and Stop deactivates it.
  EXPECT_THAT(pin->held, ElementsAre(true, true, true));
  // Shows that the lock is also given back, which the entries noted inside the calls cannot tell.
  EXPECT_FALSE(platform::IsHeldByCurrentThread(filter->Section()));
  pin->DetachPeer();
}

// A graph that notes whether the filter's state lock is held when it is AddRef'd.
class LockCheckingGraph : public StubFilterGraph {
 public:
  explicit LockCheckingGraph(CRITICAL_SECTION* section) : section(section) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    heldOnAddRef = platform::IsHeldByCurrentThread(section);
    return static_cast<ULONG>(++refs);
  }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  CRITICAL_SECTION* const section;
  bool heldOnAddRef = false;
  int refs = 0;
};

TEST_F(FilterFaultTest, QueryFilterInfoReadsUnderTheStateLock) {
  LockCheckingGraph graph(filter->Section());
  ASSERT_EQ(filter->JoinFilterGraph(&graph, WS_TEXT("Source")), S_OK);
  FILTER_INFO info;
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_TRUE(graph.heldOnAddRef);
  info.pGraph->Release();
  // The filter outlives the local graph, so it has to let go of it before the graph goes out of
  // scope.
  filter->JoinFilterGraph(nullptr, nullptr);
  EXPECT_EQ(graph.refs, 0);
}

// On destruction, notes whether the filter's section was still initialised.
class SectionWatchingPin : public TestPin {
 public:
  SectionWatchingPin(TestFilter* filter, std::string label, CallLog* log)
      : TestPin(filter, std::move(label), log), section(filter->Section()), log(log) {}
  ~SectionWatchingPin() override {
    // This body runs before the TestPin destructor, which is why the lock entry stands ahead of
    // the pin's own "~" entry in the log.
    log->push_back(section->impl != nullptr ? "lock alive" : "lock deleted");
  }
  CRITICAL_SECTION* const section;
  CallLog* const log;
};

// On release, notes whether the filter's section was still initialised.
class SectionWatchingClock : public TestClock {
 public:
  STDMETHODIMP_(ULONG) Release() override {
    // The section stays null until the test sets it, so releases made while the filter is being
    // set up leave no entry.
    if (section != nullptr) {
      watchLog->push_back(section->impl != nullptr ? "lock alive" : "lock deleted");
    }
    return TestClock::Release();
  }
  CRITICAL_SECTION* section = nullptr;
  CallLog* watchLog = nullptr;
};

TEST(FilterDestructionOrder, PinsLastFirstThenTheLockThenTheFilterBase) {
  const LONG start = ActiveObjectCount;
  CallLog log;
  SectionWatchingClock clock;
  auto* filter = new TestFilter;
  filter->AsBaseFilter()->AddRef();
  // The pointers are not kept: joining makes the filter the owner, and its destruction deletes the
  // pins.
  new SectionWatchingPin(filter, "p1", &log);
  new SectionWatchingPin(filter, "p2", &log);
  new SectionWatchingPin(filter, "p3", &log);
  filter->SetSyncSource(&clock);
  clock.section = filter->Section();
  clock.watchLog = &log;
  EXPECT_EQ(filter->AsBaseFilter()->Release(), 0u);
  // Pins go last first, each with the lock still initialised because a pin leaving its filter may
  // need it. The seventh entry is the clock's release, which happens after the lock is deleted.
  EXPECT_THAT(log, ElementsAre("lock alive", "p3.~", "lock alive", "p2.~", "lock alive", "p1.~",
                               "lock deleted"));
  EXPECT_EQ(clock.RefCount(), 0);
  EXPECT_EQ(ActiveObjectCount, start);
}

// ---------------------------------------------------------------------------
// Self-registration through the stand-in class table.

// A filter mapper that records its calls and answers UnregisterFilter as told.
class RecordingMapper : public IFilterMapper {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IFilterMapper)) {
      *ppv = static_cast<IFilterMapper*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
  STDMETHODIMP RegisterFilter(CLSID, LPCWSTR, DWORD) override {
    calls.push_back("RegisterFilter");
    return registerResult;
  }
  STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP RegisterPin(CLSID, LPCWSTR, BOOL, BOOL, BOOL, BOOL, CLSID, LPCWSTR) override {
    // No case expects this entry, so a stray pin registration would make the comparison of calls
    // fail.
    calls.push_back("RegisterPin");
    return S_OK;
  }
  STDMETHODIMP RegisterPinType(CLSID, LPCWSTR, CLSID, CLSID) override { return S_OK; }
  STDMETHODIMP UnregisterFilter(CLSID) override {
    calls.push_back("UnregisterFilter");
    return unregisterResult;
  }
  STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID,
                                   CLSID) override {
    return E_NOTIMPL;
  }

  std::vector<std::string> calls;
  HRESULT registerResult = S_OK;
  HRESULT unregisterResult = S_OK;
  int refs = 0;
};

TEST_F(FilterFaultTest, RegisterWithoutSetupDataTouchesNothing) {
  IAMovieSetup* setup = nullptr;
  ASSERT_EQ(filterRef->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  setup->Release();
  // All three counts at zero show that both calls return before they start COM or look for a
  // mapper.
  EXPECT_EQ(platform::ComInitCount(), 0);
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper), 0);
  EXPECT_EQ(platform::FreeUnusedLibrariesCount(), 0);
}

TEST_F(FilterFaultTest, RegisterAndUnregisterThroughTheMapper) {
  const FilterSetupData data{&CLSID_TestFilter, WS_TEXT("Test Filter"), 0x200000, 0, nullptr};
  filter->setupData = &data;
  IAMovieSetup* setup = nullptr;
  ASSERT_EQ(filterRef->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);

  // Without a mapper: Register still succeeds, Unregister reports the failure.
  EXPECT_EQ(setup->Register(), S_OK);
  // No class object is registered yet, so creating the mapper fails. Only Unregister passes that
  // code on, although both calls tried, as the count of 2 shows.
  EXPECT_EQ(setup->Unregister(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper), 2);

  RecordingMapper mapper;
  // The lambda refers to the local mapper, so the class has to be unregistered before the mapper
  // goes out of scope.
  platform::RegisterClassObject(CLSID_FilterMapper, [&](IUnknown*, REFIID riid, void** ppv) {
    return mapper.QueryInterface(riid, ppv);
  });
  // The expected call lists are in order: Register first removes any earlier entry through
  // UnregisterFilter and only then adds the new one.
  const struct {
    const char* name;
    bool doRegister;
    HRESULT mapperRegister;
    HRESULT mapperUnregister;
    HRESULT expected;
    std::vector<std::string> calls;
  } cases[] = {
      {"register", true, S_OK, S_OK, S_OK, {"UnregisterFilter", "RegisterFilter"}},
      // A failed registration is not reported.
      {"register fails", true, E_FAIL, S_OK, S_OK, {"UnregisterFilter", "RegisterFilter"}},
      {"unregister", false, S_OK, S_OK, S_OK, {"UnregisterFilter"}},
      // Not registered counts as unregistered.
      {"unregister unknown",
       false,
       S_OK,
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       S_OK,
       {"UnregisterFilter"}},
      {"unregister fails", false, S_OK, E_ACCESSDENIED, E_ACCESSDENIED, {"UnregisterFilter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mapper.calls.clear();
    mapper.registerResult = c.mapperRegister;
    mapper.unregisterResult = c.mapperUnregister;
    EXPECT_EQ(c.doRegister ? setup->Register() : setup->Unregister(), c.expected);
    EXPECT_EQ(mapper.calls, c.calls);
    // Creating the mapper takes a reference through QueryInterface; zero here means it was
    // released on the failing paths too.
    EXPECT_EQ(mapper.refs, 0);
  }
  setup->Release();
  platform::UnregisterClassObject(CLSID_FilterMapper);
  // COM is initialised and uninitialised once per call.
  EXPECT_EQ(platform::ComInitCount(), 7);
  EXPECT_EQ(platform::ComUninitCount(), 7);
  EXPECT_EQ(platform::FreeUnusedLibrariesCount(), 7);
}

}  // namespace
