// Several numbered devices in one process, natively: how a device learns its
// number (its moniker's property bag, or IWavSourceDeviceNumber) and when it maps
// its section; how a feed chooses its device and what it is refused; and two
// devices with two feeds, each hearing its own feed alone, whatever the other's
// section holds. The registered count is seeded into the registry stand-in, as
// regsvr32 /i:N leaves it in each view.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "device/device_feed.h"
#include "device_fixture.h"
#include "feed/device_names.h"
#include "feed/feed_layout.h"
#include "feed/owned_handle.h"
#include "platform/filter_mapper.h"
#include "platform/kernel_objects.h"
#include "platform/registry.h"
#include "platform/standins.h"

namespace {

const std::string kDeviceKey = "HKCR\\CLSID\\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}";
const std::string kDeviceKey32 = "HKCR\\Wow6432Node\\CLSID\\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}";
const HRESULT kNoDevice = HRESULT_FROM_WIN32(ERROR_DEV_NOT_EXIST);
const WCHAR kNumberProperty[] = WS_TEXT("WavSourceDeviceNumber");

feed::DeviceNames NamesOf(uint32_t number) {
  feed::DeviceNames names{};
  EXPECT_TRUE(feed::DescribeDevice(number, &names));
  return names;
}

// Whether device `number`'s section exists in the session: opened by name.
bool SectionExists(uint32_t number) {
  OwnedHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, NamesOf(number).sectionName));
  return static_cast<bool>(mapping);
}

// A property bag with one value (or none), as the system device enumerator hands
// one to the device it creates.
class TestBag : public IPropertyBag {
 public:
  HRESULT readResult = S_OK;
  VARTYPE type = VT_EMPTY;      // VT_EMPTY: the value is missing
  LONG number = 0;              // VT_I4
  const WCHAR* text = nullptr;  // VT_BSTR
  int reads = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IPropertyBag)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *ppv = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    ++reads;
    EXPECT_EQ(std::u16string(name), std::u16string(kNumberProperty));
    if (FAILED(readResult)) return readResult;
    if (type == VT_EMPTY) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    value->vt = type;
    if (type == VT_I4) value->lVal = number;
    if (type == VT_R8) value->dblVal = number;
    // The device must free it (the leak check sees it otherwise).
    if (type == VT_BSTR) value->bstrVal = SysAllocString(text);
    return S_OK;
  }
  STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

  ULONG refs = 0;
};

class DeviceNumberTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::ResetRegistry();
    CoInitialize(nullptr);
  }
  void TearDown() override {
    CoUninitialize();
    platform::ResetRegistry();
  }

  static ComPtr<IBaseFilter> NewDevice() {
    return CreateFromModule<IBaseFilter>(CLSID_WavSourceDevice, IID_IBaseFilter);
  }
  static ComPtr<IWavSourcePush> NewFeed() {
    return CreateFromModule<IWavSourcePush>(CLSID_WavSourceDeviceFeed, IID_IWavSourcePush);
  }
  static LONG NumberOf(IUnknown* object) {
    ComPtr<IWavSourceDeviceNumber> number;
    LONG value = 0;
    EXPECT_EQ(object->QueryInterface(IID_IWavSourceDeviceNumber, number.PutVoid()), S_OK);
    if (number) {
      EXPECT_EQ(number->GetDeviceNumber(&value), S_OK);
    }
    return value;
  }
  static HRESULT Choose(IUnknown* object, LONG number) {
    ComPtr<IWavSourceDeviceNumber> choice;
    EXPECT_EQ(object->QueryInterface(IID_IWavSourceDeviceNumber, choice.PutVoid()), S_OK);
    return choice ? choice->SetDeviceNumber(number) : E_NOINTERFACE;
  }
  static HRESULT Load(IUnknown* device, IPropertyBag* bag) {
    ComPtr<IPersistPropertyBag> persist;
    EXPECT_EQ(device->QueryInterface(IID_IPersistPropertyBag, persist.PutVoid()), S_OK);
    return persist ? persist->Load(bag, nullptr) : E_NOINTERFACE;
  }
  static WavSourceDeviceCounts CountsOf(IUnknown* device) {
    ComPtr<IWavSourceDeviceStatus> status;
    WavSourceDeviceCounts counts{};
    EXPECT_EQ(device->QueryInterface(IID_IWavSourceDeviceStatus, status.PutVoid()), S_OK);
    if (status) {
      EXPECT_EQ(status->GetCounts(&counts), S_OK);
    }
    return counts;
  }
};

// --- The device's number ---------------------------------------------------------

TEST_F(DeviceNumberTest, LoadTakesTheNumberFromTheBagAndRefusesWhatIsNotOne) {
  const struct {
    const char* name;
    HRESULT readResult;
    VARTYPE type;
    LONG number;
    const WCHAR* text;
    HRESULT expected;
    LONG device;  // its number afterwards
  } cases[] = {
      {"no value: the bag of device 1", S_OK, VT_EMPTY, 0, nullptr, S_OK, 1},
      {"a bag that says so with E_INVALIDARG", E_INVALIDARG, VT_EMPTY, 0, nullptr, S_OK, 1},
      {"device 3", S_OK, VT_I4, 3, nullptr, S_OK, 3},
      {"the last device", S_OK, VT_I4, 16, nullptr, S_OK, 16},
      {"device 1 by its number", S_OK, VT_I4, 1, nullptr, S_OK, 1},
      {"zero", S_OK, VT_I4, 0, nullptr, kNoDevice, 1},
      {"one above the last", S_OK, VT_I4, 17, nullptr, kNoDevice, 1},
      {"negative", S_OK, VT_I4, -2, nullptr, kNoDevice, 1},
      {"text", S_OK, VT_BSTR, 0, WS_TEXT("2"), DISP_E_TYPEMISMATCH, 1},
      {"a fraction's type", S_OK, VT_R8, 2, nullptr, DISP_E_TYPEMISMATCH, 1},
      {"the bag fails", E_OUTOFMEMORY, VT_EMPTY, 0, nullptr, E_OUTOFMEMORY, 1},
  };
  for (const auto& c : cases) {
    ComPtr<IBaseFilter> device = NewDevice();
    ASSERT_TRUE(device) << c.name;
    TestBag bag;
    bag.readResult = c.readResult;
    bag.type = c.type;
    bag.number = c.number;
    bag.text = c.text;
    EXPECT_EQ(Load(device.Get(), &bag), c.expected) << c.name;
    EXPECT_EQ(bag.reads, 1) << c.name;
    EXPECT_EQ(bag.refs, 0u) << c.name << ": the bag is not kept";
    EXPECT_EQ(NumberOf(device.Get()), c.device) << c.name;
  }
  ComPtr<IBaseFilter> device = NewDevice();
  EXPECT_EQ(Load(device.Get(), nullptr), E_POINTER);
  ComPtr<IPersistPropertyBag> persist;
  ASSERT_EQ(device.As(&persist, IID_IPersistPropertyBag), S_OK);
  EXPECT_EQ(persist->InitNew(), S_OK);
  CLSID classId{};
  EXPECT_EQ(persist->GetClassID(&classId), S_OK);
  EXPECT_TRUE(IsEqualGUID(classId, CLSID_WavSourceDevice));
  TestBag bag;
  EXPECT_EQ(persist->Save(&bag, TRUE, TRUE), E_NOTIMPL);
}

TEST_F(DeviceNumberTest, TheDeviceMapsTheSectionOfItsNumberOnlyWhenItFirstNeedsIt) {
  ComPtr<IBaseFilter> device = NewDevice();
  EXPECT_FALSE(SectionExists(1)) << "nothing is mapped before the number may be known";
  TestBag bag;
  bag.type = VT_I4;
  bag.number = 3;
  ASSERT_EQ(Load(device.Get(), &bag), S_OK);
  EXPECT_FALSE(SectionExists(3));
  // What capture programs ask first: the formats, which come from the section.
  ComPtr<IPin> pin;
  ASSERT_EQ(device->FindPin(WS_TEXT("1"), pin.Put()), S_OK);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(pin.As(&config, IID_IAMStreamConfig), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_TRUE(SectionExists(3));
  EXPECT_FALSE(SectionExists(1));
  // From now on the number is fixed; the same number is no change.
  EXPECT_EQ(Load(device.Get(), &bag), S_OK);
  bag.number = 2;
  EXPECT_EQ(Load(device.Get(), &bag), VFW_E_WRONG_STATE);
  EXPECT_EQ(Choose(device.Get(), 1), VFW_E_WRONG_STATE);
  EXPECT_EQ(NumberOf(device.Get()), 3);
  pin.Reset();
  config.Reset();

  // A device that never gets a bag is device 1, and maps its section as before.
  ComPtr<IBaseFilter> plain = NewDevice();
  EXPECT_EQ(CountsOf(plain.Get()).feedState, WAV_SOURCE_FEED_NONE);
  EXPECT_TRUE(SectionExists(1));
  EXPECT_EQ(NumberOf(plain.Get()), 1);
}

TEST_F(DeviceNumberTest, TheNumberIsChosenWhileTheDeviceIsStopped) {
  ComPtr<IBaseFilter> device = NewDevice();
  ASSERT_EQ(device->Pause(), S_OK);
  TestBag bag;
  bag.type = VT_I4;
  bag.number = 2;
  EXPECT_EQ(Load(device.Get(), &bag), VFW_E_NOT_STOPPED);
  ASSERT_EQ(device->Stop(), S_OK);
  platform::SetRegistryDword(kDeviceKey, "DeviceCount", 2);
  EXPECT_EQ(Choose(device.Get(), 2), S_OK);
  EXPECT_EQ(NumberOf(device.Get()), 2);
}

// What the system device enumerator does, over the fake mapper's registration:
// each device's moniker has a bag, and the device created from it loads its number.
TEST_F(DeviceNumberTest, EachRegisteredDeviceLoadsItsNumberFromItsMonikersBag) {
  platform::ResetStandIns();
  platform::FilterMapperRecords records;
  platform::FakeFilterMapper2 mapper(&records);
  platform::RegisterClassObject(CLSID_FilterMapper2, platform::CreatorFor(&mapper));
  ASSERT_EQ(DllInstall(TRUE, WS_TEXT("4")), S_OK);
  for (LONG k = 1; k <= 4; ++k) {
    feed::DeviceNames names = NamesOf(static_cast<uint32_t>(k));
    IMoniker* moniker = records.NewMoniker(
        CLSID_WavSourceDevice, k == 1 ? WS_TEXT("{AC203E23-DDDC-44D3-B237-DB0C419CD34E}")
                                      : platform::WideString(names.instanceName));
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
    moniker->Release();
    ComPtr<IBaseFilter> device = NewDevice();
    EXPECT_EQ(Load(device.Get(), bag.Get()), S_OK) << k;
    EXPECT_EQ(NumberOf(device.Get()), k);
  }
  EXPECT_EQ(records.StorageReferences(), 0u);
  platform::ClearClassTable();
}

// --- The feed's device -------------------------------------------------------------

TEST_F(DeviceNumberTest, TheFeedChoosesARegisteredDeviceBeforeItsFormat) {
  const MediaType pcm = PcmType(48000, 2, 16);
  const struct {
    const char* name;
    DWORD count64;  // DeviceCount in each view; 0: none
    DWORD count32;
    LONG number;
    HRESULT expected;
  } cases[] = {
      {"device 1, with nothing registered", 0, 0, 1, S_OK},
      {"device 2, with nothing registered", 0, 0, 2, kNoDevice},
      {"zero", 4, 4, 0, kNoDevice},
      {"negative", 4, 4, -1, kNoDevice},
      {"above the most", 16, 16, 17, kNoDevice},
      {"the last of 4 in this view", 4, 0, 4, S_OK},
      {"one above the 4", 4, 0, 5, kNoDevice},
      {"in the other view only", 0, 4, 4, S_OK},
      {"the larger of the two views", 2, 6, 6, S_OK},
      {"all 16", 16, 0, 16, S_OK},
  };
  for (const auto& c : cases) {
    platform::ResetRegistry();
    if (c.count64 != 0) platform::SetRegistryDword(kDeviceKey, "DeviceCount", c.count64);
    if (c.count32 != 0) platform::SetRegistryDword(kDeviceKey32, "DeviceCount", c.count32);
    ComPtr<IWavSourcePush> feed = NewFeed();
    EXPECT_EQ(NumberOf(feed.Get()), 1) << c.name << ": device 1 when it never chooses";
    EXPECT_EQ(Choose(feed.Get(), c.number), c.expected) << c.name;
    const LONG chosen = SUCCEEDED(c.expected) ? c.number : 1;
    EXPECT_EQ(NumberOf(feed.Get()), chosen) << c.name;
    EXPECT_EQ(feed->SetFormat(&pcm), S_OK) << c.name;
    EXPECT_TRUE(SectionExists(static_cast<uint32_t>(chosen))) << c.name;
  }
}

TEST_F(DeviceNumberTest, AClaimedDeviceStaysTheFeedsAndABusyOneLeavesTheChoiceOpen) {
  platform::SetRegistryDword(kDeviceKey, "DeviceCount", 3);
  const MediaType pcm = PcmType(48000, 2, 16);
  ComPtr<IWavSourcePush> first = NewFeed();
  ASSERT_EQ(first->SetFormat(&pcm), S_OK);
  EXPECT_EQ(Choose(first.Get(), 1), S_OK) << "the same device";
  EXPECT_EQ(Choose(first.Get(), 2), VFW_E_WRONG_STATE) << "its stream stays where it is";
  EXPECT_EQ(NumberOf(first.Get()), 1);

  // Device 1 is busy: this feed may still go to another device, without COM too.
  ComPtr<IWavSourcePush> second = NewFeed();
  EXPECT_EQ(second->SetFormat(&pcm), HRESULT_FROM_WIN32(ERROR_BUSY));
  auto* feedObject = static_cast<WavSourceDeviceFeed*>(second.Get());
  EXPECT_EQ(feedObject->ChooseDevice(2), S_OK);
  EXPECT_EQ(feedObject->DeviceNumber(), 2u);
  EXPECT_EQ(second->SetFormat(&pcm), S_OK) << "each device has a claim of its own";
  EXPECT_EQ(NewFeed()->SetFormat(&pcm), HRESULT_FROM_WIN32(ERROR_BUSY));
  ComPtr<IWavSourcePush> third = NewFeed();
  EXPECT_EQ(Choose(third.Get(), 2), S_OK);
  EXPECT_EQ(third->SetFormat(&pcm), HRESULT_FROM_WIN32(ERROR_BUSY));

  // The registry cannot be read: its failure, not a guess.
  platform::FailRegistryCall("RegOpenKeyExA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Choose(NewFeed().Get(), 3), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Choose(NewFeed().Get(), 1), S_OK) << "device 1 needs no registry";
  platform::ClearRegistryFaults();
}

// --- Two devices, two feeds ----------------------------------------------------------

// One device connected to a recording pin, with the number it loaded.
struct Recorder {
  explicit Recorder(LONG number) {
    device = CreateFromModule<IBaseFilter>(CLSID_WavSourceDevice, IID_IBaseFilter);
    TestBag bag;
    bag.type = VT_I4;
    bag.number = number;
    ComPtr<IPersistPropertyBag> persist;
    EXPECT_EQ(device.As(&persist, IID_IPersistPropertyBag), S_OK);
    EXPECT_EQ(persist->Load(&bag, nullptr), S_OK);
    EXPECT_EQ(device->FindPin(WS_TEXT("1"), pin.Put()), S_OK);
    ON_CALL(peer.calls, Receive).WillByDefault([this](IMediaSample* sample) {
      const HRESULT hr = peer.DoReceive(sample);
      {
        std::lock_guard<std::mutex> hold(lock);
        ++received;
      }
      arrived.notify_all();
      return hr;
    });
  }
  // Waits, with a bound, until `count` samples have been received.
  bool WaitForSamples(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return arrived.wait_for(hold, kBound, [&] { return received >= count; });
  }
  ~Recorder() {
    device->Stop();
    pin->Disconnect();
    peer.Disconnect();
  }
  // Every frame that is not silence carries `tag` in its top byte.
  int FramesNotTagged(uint32_t tag, uint64_t* tagged) const {
    int others = 0;
    for (const ReceivedSample& s : peer.Samples()) {
      for (size_t at = 0; at + 4 <= s.bytes.size(); at += 4) {
        uint32_t frame;
        std::memcpy(&frame, &s.bytes[at], 4);
        if (frame == 0) continue;
        if (frame >> 24 == tag) {
          ++*tagged;
        } else {
          ++others;
        }
      }
    }
    return others;
  }

  ComPtr<IBaseFilter> device;
  ComPtr<IPin> pin;
  TestInputPin peer;
  std::mutex lock;
  std::condition_variable arrived;
  int received = 0;
};

// Pushes frames (tag << 24) | k, 10 ms at a time, until stopped.
class TaggedProducer {
 public:
  TaggedProducer(IWavSourcePush* feed, uint32_t tag) : feed_(feed), tag_(tag) {}
  ~TaggedProducer() { Stop(); }
  void Start() {
    thread_ = std::thread([this] {
      std::vector<uint32_t> block(kTenMsFrames);
      uint32_t k = 1;
      const auto start = std::chrono::steady_clock::now();
      for (uint64_t pushed = 0; !stop_.load(); pushed += kTenMsFrames) {
        for (uint32_t& frame : block) frame = tag_ << 24 | (k++ & 0xFFFFFF);
        if (FAILED(feed_->Push(reinterpret_cast<const BYTE*>(block.data()),
                               static_cast<LONG>(kTenMsFrames)))) {
          failures_.fetch_add(1);
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(pushed * 1000000 / kRate));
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
  const uint32_t tag_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failures_{0};
};

// Devices 1 and 2, each with a recording pin, and a feed of each with its format
// set: feedTwo chose device 2.
class TwoDevicesTest : public DeviceNumberTest {
 protected:
  void SetUp() override {
    DeviceNumberTest::SetUp();
    platform::SetRegistryDword(kDeviceKey, "DeviceCount", 2);
    one = std::make_unique<Recorder>(1);
    two = std::make_unique<Recorder>(2);
    feedOne = NewFeed();
    feedTwo = NewFeed();
    ASSERT_EQ(Choose(feedTwo.Get(), 2), S_OK);
    ASSERT_EQ(feedOne->SetFormat(&pcm), S_OK);
    ASSERT_EQ(feedTwo->SetFormat(&pcm), S_OK);
  }
  void TearDown() override {
    feedOne.Reset();
    feedTwo.Reset();
    one.reset();
    two.reset();
    DeviceNumberTest::TearDown();
  }

  // Both devices connected and run until each has received 30 buffers, while
  // feedOne pushes frames tagged 0xA1 and, when asked, feedTwo frames tagged 0xB2.
  void Record(bool feedTwoToo) {
    ASSERT_EQ(one->pin->Connect(&one->peer, nullptr), S_OK);
    ASSERT_EQ(two->pin->Connect(&two->peer, nullptr), S_OK);
    TaggedProducer producerOne(feedOne.Get(), 0xA1), producerTwo(feedTwo.Get(), 0xB2);
    producerOne.Start();
    if (feedTwoToo) producerTwo.Start();
    ASSERT_EQ(one->device->Run(0), S_OK);
    ASSERT_EQ(two->device->Run(0), S_OK);
    ASSERT_TRUE(one->WaitForSamples(30) && two->WaitForSamples(30));
    ASSERT_EQ(one->device->Stop(), S_OK);
    ASSERT_EQ(two->device->Stop(), S_OK);
    producerOne.Stop();
    producerTwo.Stop();
    EXPECT_EQ(producerOne.Failures() + producerTwo.Failures(), 0);
  }

  const MediaType pcm = PcmType(kRate, 2, 16);
  std::unique_ptr<Recorder> one, two;
  ComPtr<IWavSourcePush> feedOne, feedTwo;
};

TEST_F(TwoDevicesTest, EachHearsItsOwnFeedAlone) {
  Record(true);
  uint64_t heardOne = 0, heardTwo = 0;
  EXPECT_EQ(one->FramesNotTagged(0xA1, &heardOne), 0) << "device 1 heard another feed";
  EXPECT_EQ(two->FramesNotTagged(0xB2, &heardTwo), 0) << "device 2 heard another feed";
  EXPECT_GT(heardOne, 0u);
  EXPECT_GT(heardTwo, 0u);
  EXPECT_EQ(CountsOf(one->device.Get()).framesDelivered, heardOne);
  EXPECT_EQ(CountsOf(two->device.Get()).framesDelivered, heardTwo);
}

// Device 2's section overwritten by a hostile writer and its feed's claim
// abandoned: device 1 and its feed go on as if nothing happened.
TEST_F(TwoDevicesTest, OneDevicesFaultsNeverReachTheOther) {
  OwnedHandle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, NamesOf(2).sectionName));
  ASSERT_TRUE(mapping);
  auto* header = static_cast<feed::SectionHeader*>(
      MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, feed::kSectionBytes));
  ASSERT_NE(header, nullptr);
  header->version = feed::kLayoutVersion + 1;
  OwnedHandle owner(CreateMutexW(nullptr, FALSE, NamesOf(2).ownerMutexName));
  ASSERT_TRUE(platform::AbandonMutex(owner.Get()));
  EXPECT_EQ(NewFeed()->SetFormat(&pcm), HRESULT_FROM_WIN32(ERROR_BUSY))
      << "device 1's claim is still held";

  Record(false);
  uint64_t heardOne = 0, heardTwo = 0;
  EXPECT_EQ(one->FramesNotTagged(0xA1, &heardOne), 0);
  EXPECT_GT(heardOne, 0u) << "device 1 heard its feed";
  EXPECT_EQ(two->FramesNotTagged(0xB2, &heardTwo), 0);
  EXPECT_EQ(heardTwo, 0u) << "device 2 gave silence";
  EXPECT_EQ(CountsOf(one->device.Get()).feedState, WAV_SOURCE_FEED_LIVE);
  EXPECT_EQ(CountsOf(two->device.Get()).feedState, WAV_SOURCE_FEED_OTHER_VERSION);
  UnmapViewOfFile(header);
}

}  // namespace
