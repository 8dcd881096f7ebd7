// Whole scenarios run again and again with the n-th fallible platform call
// failing, n = 1, 2, ... until a run no longer meets the armed failure. Every
// run must report a failure from the step that could not do its job (a step
// that answers S_OK must really have done it), and its cleanup must leave no
// object, task memory block, registry handle, allocator or reference behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "module/module_entry.h"
#include "platform/filter_mapper.h"
#include "platform/memory_allocator.h"
#include "platform/registry.h"
#include "platform/standins.h"
#include "test_input_pin.h"
#include "test_source.h"

namespace {

using testing::Invoke;

const std::string kFilterKey = "HKCR\\CLSID\\{0724F708-270F-4E80-85A6-F4472D5126CC}";
const std::string kFilterServerKey = kFilterKey + "\\InprocServer32";
const std::string kDeviceKey = "HKCR\\CLSID\\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}";

// 441 blocks of 16-bit stereo at 44,100 frames a second: 1,764 bytes, 100,000 units.
constexpr LONG kPushBlocks = 441;
constexpr LONG kPushBytes = kPushBlocks * 4;
constexpr REFERENCE_TIME kPushDuration = 100000;

// Everything a scenario works on. The fakes live here and are never deleted
// through their counts; cleanup releases whatever the steps left behind.
struct Context {
  Context() {
    ON_CALL(peer.calls, EndOfStream()).WillByDefault(Invoke([this] {
      ++endsOfStream;
      return S_OK;
    }));
    ON_CALL(peer.calls, ReceiveConnection(testing::_, testing::_))
        .WillByDefault(Invoke([this](IPin* connecting, const AM_MEDIA_TYPE* type) {
          if (type != nullptr && IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) &&
              (type->cbFormat < sizeof(WAVEFORMATEX) || type->pbFormat == nullptr)) {
            ++wavesWithoutFormat;
          }
          return peer.DoReceiveConnection(connecting, type);
        }));
  }

  MediaType format = PcmType(44100, 2, 16);
  TestInputPin peer;
  ComPtr<IMemAllocator> peerAllocator;
  platform::MemoryStream stream;
  platform::FilterMapperRecords records;
  platform::FakeFilterMapper2 mapper2{&records};
  platform::FakeFilterMapper mapper{&records};

  ComPtr<IClassFactory> factory;
  ComPtr<IBaseFilter> filter;
  ComPtr<IWavSourcePush> push;
  ComPtr<IPin> pin;
  ComPtr<IPersistStream> persist;
  std::vector<BYTE> data;
  int pushes = 0;
  int endsOfStream = 0;
  // Wave types offered to the peer without a whole WAVEFORMATEX: a copy that lost
  // its format block on the way.
  int wavesWithoutFormat = 0;
  // The call that failed inside the step being checked, or null.
  const char* failedInStep = nullptr;
};

// A step answers an HRESULT; its check, run with nothing armed, says what is
// missing when the step answered success without doing its job ("" when done).
struct Step {
  const char* name;
  std::function<HRESULT(Context&)> run;
  std::function<std::string(Context&)> done;
  // Whether a failure of the step caused by a failed allocation must say so with
  // E_OUTOFMEMORY, rather than as a refusal of the type.
  bool reportsOutOfMemory = false;
};

// The fallible calls that allocate memory.
bool IsAllocation(const char* call) {
  const std::string name = call != nullptr ? call : "";
  return name == "CoTaskMemAlloc" || name.rfind("operator new", 0) == 0;
}

// --- Steps of the streaming scenarios ---

const Step kGetFactory = {"get the class factory",
                          [](Context& c) {
                            return DllGetClassObject(CLSID_WavSourceFilter, IID_IClassFactory,
                                                     c.factory.PutVoid());
                          },
                          [](Context& c) { return c.factory ? "" : "no factory"; }};

const Step kCreate = {
    "create the filter",
    [](Context& c) {
      const HRESULT hr = c.factory->CreateInstance(nullptr, IID_IBaseFilter, c.filter.PutVoid());
      if (FAILED(hr)) return hr;
      if (c.filter->QueryInterface(IID_IWavSourcePush, c.push.PutVoid()) != S_OK)
        return E_NOINTERFACE;
      if (c.filter->QueryInterface(IID_IPersistStream, c.persist.PutVoid()) != S_OK)
        return E_NOINTERFACE;
      return c.filter->FindPin(WS_TEXT("1"), c.pin.Put());
    },
    [](Context& c) -> std::string {
      if (!c.filter || !c.push || !c.pin) return "no filter, push interface or pin";
      return "";
    }};

const Step kSetFormat = {"set the format", [](Context& c) { return c.push->SetFormat(&c.format); },
                         [](Context& c) -> std::string {
                           ComPtr<IEnumMediaTypes> types;
                           if (c.pin->EnumMediaTypes(types.Put()) != S_OK)
                             return "no type enumerator";
                           AM_MEDIA_TYPE* offered = nullptr;
                           if (types->Next(1, &offered, nullptr) != S_OK || offered == nullptr)
                             return "no type offered";
                           const bool same = c.format.Equals(*offered);
                           DeleteMediaTypeRecord(offered);
                           return same ? "" : "the pin offers another type than the one set";
                         },
                         true};

const Step kConnect = {
    "connect to the peer", [](Context& c) { return c.pin->Connect(&c.peer, nullptr); },
    [](Context& c) -> std::string {
      ComPtr<IPin> connected;
      if (c.pin->ConnectedTo(connected.Put()) != S_OK || connected.Get() != &c.peer)
        return "pin not connected";
      if (c.peer.Connector() != c.pin.Get()) return "peer not connected";
      if (c.peer.NotifiedAllocator() == nullptr) return "peer has no allocator";
      MediaType agreed;
      if (c.pin->ConnectionMediaType(&agreed) != S_OK || !agreed.Equals(c.format))
        return "another type agreed";
      if (!c.peer.ReceivedType().Equals(c.format)) return "the peer got another type";
      return "";
    },
    true};

// Whether the allocator the peer was given hands out a buffer at once.
HRESULT BufferAvailable(Context& c) {
  IMediaSample* sample = nullptr;
  const HRESULT hr =
      c.peer.NotifiedAllocator()->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
  if (sample != nullptr) sample->Release();
  return hr;
}

std::string InState(Context& c, FILTER_STATE wanted, bool committed) {
  FILTER_STATE state = State_Stopped;
  const HRESULT answer = wanted == State_Paused ? VFW_S_CANT_CUE : S_OK;
  if (c.filter->GetState(0, &state) != answer || state != wanted) return "filter in another state";
  if ((BufferAvailable(c) == S_OK) != committed) {
    return committed ? "allocator not committed" : "allocator still committed";
  }
  return "";
}

const Step kPause = {"pause", [](Context& c) { return c.filter->Pause(); },
                     [](Context& c) { return InState(c, State_Paused, true); }};

const Step kRun = {"run", [](Context& c) { return c.filter->Run(0); },
                   [](Context& c) { return InState(c, State_Running, true); }};

// A push of one tenth of a second, with bytes that differ from push to push;
// the check looks at the sample the peer received last.
HRESULT PushBlocks(Context& c) {
  c.data.assign(kPushBytes, 0);
  for (size_t i = 0; i < c.data.size(); ++i) c.data[i] = static_cast<BYTE>(i * 7 + c.pushes);
  ++c.pushes;
  return c.push->Push(c.data.data(), kPushBlocks);
}

std::string Delivered(Context& c) {
  if (c.peer.Samples().size() != static_cast<size_t>(c.pushes)) return "no sample delivered";
  const ReceivedSample& s = c.peer.Samples().back();
  const REFERENCE_TIME start = (c.pushes - 1) * kPushDuration;
  if (s.length != kPushBytes || s.bytes != c.data) return "the sample holds other bytes";
  if (s.timeResult != S_OK || s.start != start || s.stop != start + kPushDuration)
    return "wrong times";
  if (s.discontinuity != (start == 0 ? S_OK : S_FALSE)) return "wrong discontinuity";
  return "";
}

const Step kPush = {"push", PushBlocks, Delivered};
const Step kPushAgain = {"push again", PushBlocks, Delivered};

const Step kEndOfStream = {
    "end of stream", [](Context& c) { return c.push->Push(nullptr, 0); },
    [](Context& c) { return c.endsOfStream == 1 ? "" : "no end-of-stream"; }};

const Step kStop = {"stop", [](Context& c) { return c.filter->Stop(); },
                    [](Context& c) { return InState(c, State_Stopped, false); }};

const Step kDisconnect = {"disconnect",
                          [](Context& c) {
                            const HRESULT hr = c.pin->Disconnect();
                            if (FAILED(hr)) return hr;
                            return c.peer.Disconnect();
                          },
                          [](Context& c) -> std::string {
                            ComPtr<IPin> connected;
                            if (c.pin->ConnectedTo(connected.Put()) != VFW_E_NOT_CONNECTED)
                              return "pin still connected";
                            return c.peer.References() == 0 ? "" : "the pin still holds the peer";
                          }};

// --- Steps of the other scenarios ---

const Step kRelease = {
    "release the filter",
    [](Context& c) {
      c.persist.Reset();
      c.pin.Reset();
      c.push.Reset();
      c.filter.Reset();
      c.factory.Reset();
      return S_OK;
    },
    [](Context&) { return DllCanUnloadNow() == S_OK ? "" : "objects left alive"; }};

std::string Registered(Context& c) {
  if (platform::RegistryValue(kFilterKey) != "Wav Source Filter") return "no class key";
  if (platform::RegistryValue(kFilterServerKey) != "C:\\wavsource\\wavsource.dll")
    return "no server key";
  if (platform::RegistryValue(kFilterServerKey, "ThreadingModel") != "Both")
    return "no threading model";
  const platform::MappedFilter* entry = c.records.Find(CLSID_WavSourceFilter);
  if (entry == nullptr) return "not known to the mapper";
  if (entry->pins.size() != 1 || entry->pins[0].types.size() != 1)
    return "the mapper lacks the pin or its type";
  return "";
}

const Step kRegister = {"register", [](Context&) { return DllRegisterServer(); }, Registered};
const Step kRegisterAgain = {"register again", [](Context&) { return DllRegisterServer(); },
                             Registered};

const Step kUnregister = {"unregister", [](Context&) { return DllUnregisterServer(); },
                          [](Context& c) -> std::string {
                            if (c.records.Find(CLSID_WavSourceFilter) != nullptr)
                              return "still known to the mapper";
                            // Removing the class keys reports nothing: a key that resisted
                            // removal stays.
                            const bool registryFailed =
                                c.failedInStep != nullptr &&
                                std::string(c.failedInStep).rfind("Reg", 0) == 0;
                            if (platform::RegistryKeyExists(kFilterKey) && !registryFailed)
                              return "class key left";
                            return "";
                          }};

// Four capture devices: each registered under its instance, devices 2 to 4 with
// their numbers in their bags, and the count in the class key.
const Step kInstallFour = {
    "register four devices", [](Context&) { return DllInstall(TRUE, WS_TEXT("4")); },
    [](Context& c) -> std::string {
      const std::string registered = Registered(c);
      if (!registered.empty()) return registered;
      if (c.records.Instances(CLSID_WavSourceDevice).size() != 4) return "not four devices";
      for (const platform::WideString& instance : c.records.Instances(CLSID_WavSourceDevice)) {
        const platform::MappedFilter* entry =
            c.records.FindInstance(CLSID_WavSourceDevice, instance);
        if (instance[0] != u'{' && entry->numbers.size() != 1) return "a device without its number";
      }
      if (platform::RegistryDword(kDeviceKey, "DeviceCount") != 4u) return "the count not kept";
      return "";
    }};

const Step kUnregisterDevices = {"unregister the devices",
                                 [](Context&) { return DllUnregisterServer(); },
                                 [](Context& c) -> std::string {
                                   if (!c.records.Instances(CLSID_WavSourceDevice).empty())
                                     return "a device is still known to the mapper";
                                   return kUnregister.done(c);
                                 }};

// The filter's persisted state is its 24-byte header for format version 0.
std::vector<BYTE> Header() {
  std::vector<BYTE> bytes;
  for (int i = 0; i < 11; ++i) bytes.insert(bytes.end(), {0x30, 0x00});
  bytes.insert(bytes.end(), {0x20, 0x00});
  return bytes;
}

const Step kSave = {
    "save", [](Context& c) { return c.persist->Save(&c.stream, TRUE); },
    [](Context& c) { return c.stream.Contents() == Header() ? "" : "header not written"; }};

const Step kLoad = {
    "load",
    [](Context& c) {
      c.stream.SetContents(Header());
      return c.persist->Load(&c.stream);
    },
    [](Context& c) { return c.stream.Position() == Header().size() ? "" : "header not read"; }};

// --- Steps of the capture device and its feed ---

const Step kGetDeviceFactory = {"get the device's class factory",
                                [](Context& c) {
                                  return DllGetClassObject(CLSID_WavSourceDevice, IID_IClassFactory,
                                                           c.factory.PutVoid());
                                },
                                [](Context& c) { return c.factory ? "" : "no factory"; }};

const Step kCreateDevice = {
    "create the device",
    [](Context& c) {
      const HRESULT hr = c.factory->CreateInstance(nullptr, IID_IBaseFilter, c.filter.PutVoid());
      if (FAILED(hr)) return hr;
      return c.filter->FindPin(WS_TEXT("1"), c.pin.Put());
    },
    [](Context& c) -> std::string { return c.filter && c.pin ? "" : "no device or pin"; }};

const Step kGetFeedFactory = {"get the feed's class factory",
                              [](Context& c) {
                                return DllGetClassObject(CLSID_WavSourceDeviceFeed,
                                                         IID_IClassFactory, c.factory.PutVoid());
                              },
                              [](Context& c) { return c.factory ? "" : "no factory"; }};

const Step kCreateFeed = {"create the feed",
                          [](Context& c) {
                            return c.factory->CreateInstance(nullptr, IID_IWavSourcePush,
                                                             c.push.PutVoid());
                          },
                          [](Context& c) -> std::string { return c.push ? "" : "no feed"; }};

// The feed holds the claim once its format is set: another feed is refused.
const Step kFeedFormat = {
    "set the feed's format", [](Context& c) { return c.push->SetFormat(&c.format); },
    [](Context& c) -> std::string {
      ComPtr<IWavSourcePush> other;
      if (c.factory->CreateInstance(nullptr, IID_IWavSourcePush, other.PutVoid()) != S_OK)
        return "no second feed";
      return other->SetFormat(&c.format) == HRESULT_FROM_WIN32(ERROR_BUSY)
                 ? ""
                 : "the claim is not held";
    }};

// No device runs: the feed takes the audio and says so.
const Step kFeedPush = {"feed a block", PushBlocks, [](Context&) { return std::string(); }};
const Step kFeedEnd = {"end the feed's stream", [](Context& c) { return c.push->Push(nullptr, 0); },
                       [](Context&) { return std::string(); }};

// --- Scenarios ---

struct Scenario {
  const char* name;
  // Puts the stand-ins in place, with nothing armed.
  std::function<void(Context&)> prepare;
  std::vector<Step> steps;
};

const std::vector<Step> kStreaming = {kGetFactory,  kCreate, kSetFormat,  kConnect,
                                      kPause,       kRun,    kPush,       kPushAgain,
                                      kEndOfStream, kStop,   kDisconnect, kRelease};
const std::vector<Step> kRegistration = {kRegister, kRegisterAgain, kUnregister};

void OfferMapper2(Context& c) {
  platform::RegisterClassObject(CLSID_FilterMapper2, platform::CreatorFor(&c.mapper2));
}
void OfferMapper(Context& c) {
  platform::RegisterClassObject(CLSID_FilterMapper, platform::CreatorFor(&c.mapper));
}

const Scenario kScenarios[] = {
    // The peer offers no types and no allocator: the pin's own type, the platform's allocator.
    {"stream over the pin's own allocator", [](Context&) {}, kStreaming},
    // The peer offers the type and an allocator of its own, which the pin takes first.
    {"stream over the peer's allocator",
     [](Context& c) {
       c.peer.offeredTypes = {c.format};
       ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, c.peerAllocator.PutVoid()),
                 S_OK);
       c.peer.ownAllocator = c.peerAllocator.Get();
       c.peer.getAllocatorResult = S_OK;
     },
     kStreaming},
    // Both mappers: one that cannot be created leaves the other.
    {"register with both mappers",
     [](Context& c) {
       OfferMapper2(c);
       OfferMapper(c);
     },
     kRegistration},
    {"register with IFilterMapper2 only", OfferMapper2, kRegistration},
    // Filter, pin and pin type are separate calls of the older mapper.
    {"register with IFilterMapper only", OfferMapper, kRegistration},
    // Devices 2 to 4 go through the moniker and its property bag, and the count
    // through the class key.
    {"register four devices", OfferMapper2, {kInstallFour, kRegisterAgain, kUnregisterDevices}},
    {"save and load", [](Context&) {}, {kGetFactory, kCreate, kSave, kLoad, kRelease}},
    // The device's streaming thread makes calls of its own while it delivers (the
    // allocator's), at moments no sweep can count on: it runs paused here, where
    // it only keeps its slot alive.
    {"capture device paused and stopped",
     [](Context& c) { c.format = PcmType(48000, 2, 16); },
     {kGetDeviceFactory, kCreateDevice, kConnect, kPause, kStop, kDisconnect, kRelease}},
    {"device feed",
     [](Context&) {},
     {kGetFeedFactory, kCreateFeed, kFeedFormat, kFeedPush, kFeedEnd, kRelease}},
};

// --- The driver ---

struct RunOutcome {
  int calls = 0;          // fallible calls the run made
  bool hit = false;       // whether the armed failure came
  bool balanced = true;   // cleanup left nothing behind
  bool faultFree = true;  // every step's answer matched what it did
};

struct Balance {
  const char* what;
  long long value;
  long long base;
};

// Whether every count is back at its base; each one that is not fails the test
// with the run's label.
bool Balanced(const std::string& label, std::initializer_list<Balance> balances) {
  bool balanced = true;
  for (const Balance& b : balances) {
    EXPECT_EQ(b.value, b.base) << label << ": " << b.what;
    balanced = balanced && b.value == b.base;
  }
  return balanced;
}

// Lets go of whatever the steps left: stops, disconnects both sides, releases.
void CleanUp(Context& c) {
  if (c.filter) c.filter->Stop();
  if (c.pin) c.pin->Disconnect();
  c.peer.Disconnect();
  c.persist.Reset();
  c.pin.Reset();
  c.push.Reset();
  c.filter.Reset();
  c.factory.Reset();
}

// Runs the scenario with fallible call nth failing; nth 0 fails none and only counts.
RunOutcome RunScenario(const Scenario& scenario, int nth) {
  RunOutcome outcome;
  platform::ResetStandIns();
  platform::RegisterMemoryAllocator();
  // Task memory is counted once the context is gone: the peer keeps copies of
  // the types it received.
  const LONG objects = ActiveObjectCount;
  const int blocks = platform::TaskMemoryBlocksInUse();
  const int handles = platform::OpenKernelHandles();
  const int views = platform::MappedViews();
  const int threads = platform::RunningKernelThreads();
  std::string label =
      std::string(scenario.name) + (nth == 0 ? ", no failure" : ", call " + std::to_string(nth));
  {
    Context c;
    scenario.prepare(c);
    int remaining = nth == 0 ? INT_MAX : nth;
    for (const Step& step : scenario.steps) {
      if (!outcome.hit) platform::FailNthPlatformCall(remaining);
      const HRESULT hr = step.run(c);
      const bool hitHere = !outcome.hit && platform::PlatformFailureHit();
      const int calls = outcome.hit ? 0 : platform::PlatformCallsSinceArmed();
      c.failedInStep = hitHere ? platform::FailedPlatformCall() : nullptr;
      platform::ClearPlatformCallFailure();
      outcome.calls += calls;
      remaining -= calls;
      if (hitHere) {
        outcome.hit = true;
        label += std::string(" (") + c.failedInStep + ")";
      }
      const std::string where = label + ", step '" + step.name + "'";
      if (FAILED(hr)) {
        // A failure is only right once a platform call has failed.
        EXPECT_TRUE(outcome.hit) << where << " failed with 0x" << std::hex << hr
                                 << " without an injected failure";
        if (!outcome.hit) outcome.faultFree = false;
        if (hitHere && step.reportsOutOfMemory && IsAllocation(c.failedInStep)) {
          EXPECT_EQ(hr, E_OUTOFMEMORY) << where << " lost an allocation but did not say so";
          if (hr != E_OUTOFMEMORY) outcome.faultFree = false;
        }
        break;
      }
      const std::string missing = step.done(c);
      EXPECT_EQ(missing, "") << where << " answered 0x" << std::hex << hr
                             << " but did not do its job";
      if (!missing.empty()) outcome.faultFree = false;
    }
    CleanUp(c);
    EXPECT_EQ(c.wavesWithoutFormat, 0)
        << label << ": a wave type without its format reached the peer";
    if (c.wavesWithoutFormat != 0) outcome.faultFree = false;

    // What each fake must be back at while the context still holds them.
    outcome.balanced = Balanced(
        label, {
                   {"open registry keys", platform::OpenRegistryKeyCount(), 0},
                   {"references on the peer", c.peer.References(), 0},
                   {"IMemInputPin references on the peer", c.peer.MemInputReferences(), 0},
                   {"references on the peer's allocator",
                    c.peerAllocator ? RefCountOf(c.peerAllocator.Get()) : 1, 1},
                   {"references on the stream", c.stream.RefCount(), 1},
                   {"references on IFilterMapper2", c.mapper2.RefCount(), 1},
                   {"references on IFilterMapper", c.mapper.RefCount(), 1},
                   {"references on monikers and their bags", c.records.StorageReferences(), 0},
                   {"CoUninitialize calls less CoInitialize calls",
                    platform::ComUninitCount() - platform::ComInitCount(), 0},
               });
    c.peer.ownAllocator = nullptr;
    c.peerAllocator.Reset();
  }
  outcome.balanced &=
      Balanced(label, {
                          {"ActiveObjectCount", ActiveObjectCount, objects},
                          {"task memory blocks in use", platform::TaskMemoryBlocksInUse(), blocks},
                          {"memory allocators alive", platform::LiveMemoryAllocators(), 0},
                          {"kernel handles open", platform::OpenKernelHandles(), handles},
                          {"section views mapped", platform::MappedViews(), views},
                          {"threads running", platform::RunningKernelThreads(), threads},
                      });
  platform::ResetStandIns();
  return outcome;
}

TEST(FailureSweepTest, EveryFailingPlatformCallIsReportedAndLeavesNothingBehind) {
  int total = 0;
  int unbalanced = 0;
  int faults = 0;
  for (const Scenario& scenario : kScenarios) {
    const RunOutcome clean = RunScenario(scenario, 0);
    ASSERT_TRUE(clean.faultFree && clean.balanced)
        << scenario.name << " fails without an injected failure";
    int points = 0;
    for (int n = 1;; ++n) {
      const RunOutcome run = RunScenario(scenario, n);
      if (!run.balanced) ++unbalanced;
      if (!run.faultFree) ++faults;
      if (!run.hit) break;
      ++points;
      ASSERT_LE(points, clean.calls)
          << scenario.name << ": more failure points than calls in a clean run";
    }
    // The runs up to the failing call repeat the clean run, so every call is
    // met.
    EXPECT_EQ(points, clean.calls) << scenario.name;
    std::printf("scenario %s: %d failure points\n", scenario.name, points);
    total += points;
  }
  std::printf(
      "total: %d failure points over %zu scenarios, %d runs with a "
      "step fault, %d unbalanced\n",
      total, sizeof(kScenarios) / sizeof(kScenarios[0]), faults, unbalanced);
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(unbalanced, 0);
}

}  // namespace
