// Every answer of the device's capture interfaces, before and after it connects,
// as capture programs ask them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

struct InterfaceCase {
  const char* name;
  const IID* iid;
  bool served;
};

// Each served IID hands out an interface with a reference added; the others give
// E_NOINTERFACE and a null pointer.
template <size_t N>
void CheckInterfaces(IUnknown* object, const InterfaceCase (&cases)[N]) {
  for (const InterfaceCase& c : cases) {
    void* got = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(*c.iid, &got), c.served ? S_OK : E_NOINTERFACE) << c.name;
    if (c.served && got != nullptr) {
      static_cast<IUnknown*>(got)->Release();
    } else {
      EXPECT_EQ(got, nullptr) << c.name;
    }
  }
}

TEST_F(DeviceTest, TheDeviceAndItsPinAnswerTheirInterfacesAndNoOthers) {
  const InterfaceCase filterCases[] = {
      {"IUnknown", &IID_IUnknown, true},
      {"IBaseFilter", &IID_IBaseFilter, true},
      {"IMediaFilter", &IID_IMediaFilter, true},
      {"IPersist", &IID_IPersist, true},
      {"IAMFilterMiscFlags", &IID_IAMFilterMiscFlags, true},
      {"IWavSourceDeviceStatus", &IID_IWavSourceDeviceStatus, true},
      // Its number: from the system device enumerator's bag, or chosen.
      {"IWavSourceDeviceNumber", &IID_IWavSourceDeviceNumber, true},
      {"IPersistPropertyBag", &IID_IPersistPropertyBag, true},
      // Nothing is pushed into a device: that is its feed's interface.
      {"IWavSourcePush", &IID_IWavSourcePush, false},
      {"IAMStreamConfig (the pin's)", &IID_IAMStreamConfig, false},
  };
  CheckInterfaces(device.Get(), filterCases);
  const InterfaceCase pinCases[] = {
      {"IPin", &IID_IPin, true},
      {"IQualityControl", &IID_IQualityControl, true},
      {"IKsPropertySet", &IID_IKsPropertySet, true},
      {"IAMStreamConfig", &IID_IAMStreamConfig, true},
      {"IAMBufferNegotiation", &IID_IAMBufferNegotiation, true},
      {"IAMPushSource", &IID_IAMPushSource, true},
      {"IAMLatency", &IID_IAMLatency, true},
      {"IMemInputPin", &IID_IMemInputPin, false},
  };
  CheckInterfaces(pin.Get(), pinCases);
  ComPtr<IAMFilterMiscFlags> flags;
  ASSERT_EQ(device.As(&flags, IID_IAMFilterMiscFlags), S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
}

TEST_F(DeviceTest, ThePinSaysItCapturesAndRefusesToBeToldOtherwise) {
  ComPtr<IKsPropertySet> properties = PinAs<IKsPropertySet>(IID_IKsPropertySet);
  GUID category = GUID_NULL;
  DWORD returned = 0;
  const struct {
    const char* name;
    const GUID* set;
    DWORD id;
    void* data;
    DWORD bytes;
    DWORD* returned;
    HRESULT expected;
  } cases[] = {
      {"the pin category", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &category, sizeof category,
       &returned, S_OK},
      {"its size alone", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &returned, S_OK},
      {"into too small a buffer", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &category, 15,
       &returned, E_UNEXPECTED},
      {"with nowhere to put it", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr,
       E_POINTER},
      {"another property of the set", &AMPROPSETID_Pin, 1, &category, sizeof category, &returned,
       E_PROP_ID_UNSUPPORTED},
      {"another set", &IID_IPin, AMPROPERTY_PIN_CATEGORY, &category, sizeof category, &returned,
       E_PROP_SET_UNSUPPORTED},
  };
  for (const auto& c : cases) {
    category = GUID_NULL;
    returned = 0;
    EXPECT_EQ(properties->Get(*c.set, c.id, nullptr, 0, c.data, c.bytes, c.returned), c.expected)
        << c.name;
    if (c.expected == S_OK && c.data != nullptr) {
      EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE)) << c.name;
    }
    if (c.expected == S_OK) {
      EXPECT_EQ(returned, sizeof(GUID)) << c.name;
    }
  }
  DWORD support = 0;
  EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
  EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, 1, &support), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(properties->QuerySupported(IID_IPin, 0, &support), E_PROP_SET_UNSUPPORTED);
  category = PIN_CATEGORY_PREVIEW;
  EXPECT_EQ(properties->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                            sizeof category),
            E_NOTIMPL);
}

TEST_F(DeviceTest, WithoutAFeedItOffersFortyEightKilohertzSixteenBitStereo) {
  ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>(IID_IAMStreamConfig);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
  AM_MEDIA_TYPE* type = nullptr;
  AUDIO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(config->GetStreamCaps(0, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
  EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(type->formattype, FORMAT_WaveFormatEx));
  const WAVEFORMATEX wave = WaveOf(*type);
  EXPECT_EQ(wave.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wave.nSamplesPerSec, 48000u);
  EXPECT_EQ(wave.nChannels, 2);
  EXPECT_EQ(wave.wBitsPerSample, 16);
  EXPECT_EQ(wave.nBlockAlign, 4);
  EXPECT_EQ(wave.nAvgBytesPerSec, 192000u);
  DeleteMediaTypeRecord(type);
  EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
  EXPECT_EQ(caps.MinimumChannels, 2u);
  EXPECT_EQ(caps.MaximumChannels, 2u);
  EXPECT_EQ(caps.MinimumBitsPerSample, 16u);
  EXPECT_EQ(caps.MaximumBitsPerSample, 16u);
  EXPECT_EQ(caps.MinimumSampleFrequency, 48000u);
  EXPECT_EQ(caps.MaximumSampleFrequency, 48000u);
  // Past the list, before it, and nowhere to put it.
  EXPECT_EQ(config->GetStreamCaps(1, &type, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(config->GetStreamCaps(-1, &type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
  EXPECT_EQ(config->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_POINTER);
  EXPECT_EQ(config->GetStreamCaps(0, &type, nullptr), E_POINTER);
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  EXPECT_EQ(WaveOf(*type).nSamplesPerSec, 48000u);
  DeleteMediaTypeRecord(type);
  EXPECT_EQ(config->GetFormat(nullptr), E_POINTER);
}

TEST_F(DeviceTest, AFloatFeedIsOfferedAsSixteenBitsFirstAndAsItselfSecond) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType floatType = FloatType(44100, 1);
  ASSERT_EQ(feed->SetFormat(&floatType), S_OK);
  ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>(IID_IAMStreamConfig);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  ASSERT_EQ(count, 2);
  const struct {
    WORD tag;
    WORD bits;
  } expected[] = {{WAVE_FORMAT_PCM, 16}, {WAVE_FORMAT_IEEE_FLOAT, 32}};
  for (int i = 0; i < 2; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
    const WAVEFORMATEX wave = WaveOf(*type);
    EXPECT_EQ(wave.wFormatTag, expected[i].tag) << i;
    EXPECT_EQ(wave.wBitsPerSample, expected[i].bits) << i;
    EXPECT_EQ(wave.nSamplesPerSec, 44100u) << i;
    EXPECT_EQ(wave.nChannels, 1) << i;
    EXPECT_EQ(caps.MaximumBitsPerSample, expected[i].bits) << i;
    EXPECT_EQ(caps.MinimumSampleFrequency, 44100u) << i;
    DeleteMediaTypeRecord(type);
  }
  // The pin's own list says the same, in the same order.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(types->Next(3, offered, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(WaveOf(*offered[0]).wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(WaveOf(*offered[1]).wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaTypeRecord(offered[i]);

  // A feed that is gone leaves its format behind in the section.
  feed.Reset();
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(count, 2);
}

TEST_F(DeviceTest, SetFormatTakesWhatTheCapsDescribeAndOnlyWhileStopped) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType floatType = FloatType(48000, 2);
  ASSERT_EQ(feed->SetFormat(&floatType), S_OK);
  ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>(IID_IAMStreamConfig);
  MediaType pcm44 = PcmType(44100, 2, 16);
  MediaType mono = PcmType(48000, 1, 16);
  MediaType pcm24 = PcmType(48000, 2, 24);
  MediaType video = PcmType(48000, 2, 16);
  video.majortype = MEDIATYPE_Video;
  const struct {
    const char* name;
    AM_MEDIA_TYPE* type;
    HRESULT expected;
  } refused[] = {
      {"another rate", &pcm44, VFW_E_INVALIDMEDIATYPE},
      {"other channels", &mono, VFW_E_INVALIDMEDIATYPE},
      {"a sample type not offered", &pcm24, VFW_E_INVALIDMEDIATYPE},
      {"a video type", &video, VFW_E_INVALIDMEDIATYPE},
      {"no type", nullptr, E_POINTER},
  };
  for (const auto& c : refused) EXPECT_EQ(config->SetFormat(c.type), c.expected) << c.name;

  // The second entry, chosen: from then on the pin offers it alone.
  AM_MEDIA_TYPE* second = nullptr;
  AUDIO_STREAM_CONFIG_CAPS caps{};
  ASSERT_EQ(config->GetStreamCaps(1, &second, reinterpret_cast<BYTE*>(&caps)), S_OK);
  ASSERT_EQ(config->SetFormat(second), S_OK);
  DeleteMediaTypeRecord(second);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  EXPECT_EQ(WaveOf(*type).wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  DeleteMediaTypeRecord(type);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_EQ(WaveOf(peer.ReceivedType()).wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  // Connected: its own type again is taken, another is not.
  MediaType pcm48 = PcmType(48000, 2, 16);
  EXPECT_EQ(config->SetFormat(&pcm48), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(device->Pause(), S_OK);
  EXPECT_EQ(config->SetFormat(&pcm48), VFW_E_NOT_STOPPED);
}

TEST_F(DeviceTest, BufferSuggestionsSizeTheBuffersWithinOneMillisecondAndOneSecond) {
  const struct {
    const char* name;
    ALLOCATOR_PROPERTIES suggestion;
    LONG buffers;
    LONG bytes;
  } cases[] = {
      {"no preference (FFmpeg's -1s)", {-1, -1, -1, -1}, 4, 1920},
      {"20 ms", {-1, 3840, -1, -1}, 4, 3840},
      {"500 ms in 2 buffers", {2, 96000, -1, -1}, 2, 96000},
      {"a tenth of a millisecond", {-1, 16, -1, -1}, 4, 192},
      {"five seconds", {-1, 960000, -1, -1}, 4, 192000},
  };
  for (const auto& c : cases) {
    ComPtr<IAMBufferNegotiation> negotiation =
        PinAs<IAMBufferNegotiation>(IID_IAMBufferNegotiation);
    ALLOCATOR_PROPERTIES granted{};
    EXPECT_EQ(negotiation->GetAllocatorProperties(&granted), VFW_E_NO_ALLOCATOR) << c.name;
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&c.suggestion), S_OK) << c.name;
    ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK) << c.name;
    ASSERT_EQ(negotiation->GetAllocatorProperties(&granted), S_OK) << c.name;
    EXPECT_EQ(granted.cBuffers, c.buffers) << c.name;
    EXPECT_EQ(granted.cbBuffer, c.bytes) << c.name;
    EXPECT_EQ(negotiation->SuggestAllocatorProperties(&c.suggestion), VFW_E_ALREADY_CONNECTED)
        << c.name;
    // The latency: one buffer and the 40 ms target.
    ComPtr<IAMLatency> latency = PinAs<IAMLatency>(IID_IAMLatency);
    REFERENCE_TIME value = 0;
    ASSERT_EQ(latency->GetLatency(&value), S_OK) << c.name;
    EXPECT_EQ(value, c.bytes * 10000000ll / 192000 + 400000) << c.name;
    EXPECT_EQ(pin->Disconnect(), S_OK);
    EXPECT_EQ(peer.Disconnect(), S_OK);
  }
  EXPECT_EQ(
      PinAs<IAMBufferNegotiation>(IID_IAMBufferNegotiation)->SuggestAllocatorProperties(nullptr),
      E_POINTER);
}

TEST_F(DeviceTest, ItIsALiveSourceThatStampsInStreamTime) {
  ComPtr<IAMPushSource> push = PinAs<IAMPushSource>(IID_IAMPushSource);
  ULONG flags = 1;
  ASSERT_EQ(push->GetPushSourceFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(push->SetPushSourceFlags(0), S_OK);
  EXPECT_EQ(push->SetPushSourceFlags(AM_PUSHSOURCECAPS_PRIVATE_CLOCK), E_INVALIDARG);
  REFERENCE_TIME latency = 0;
  ASSERT_EQ(push->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 100000 + 400000) << "10 ms buffers before connecting";
  EXPECT_EQ(push->SetStreamOffset(1234), S_OK);
  REFERENCE_TIME offset = 0;
  EXPECT_EQ(push->GetStreamOffset(&offset), S_OK);
  EXPECT_EQ(offset, 1234);
  EXPECT_EQ(push->SetMaxStreamOffset(5678), S_OK);
  EXPECT_EQ(push->GetMaxStreamOffset(&offset), S_OK);
  EXPECT_EQ(offset, 5678);

  // Pause and Run complete at once; paused, it has nothing to cue.
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(device->Pause(), S_OK);
  EXPECT_EQ(device->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(device->Run(0), S_OK);
  EXPECT_EQ(device->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(device->Stop(), S_OK);
  EXPECT_EQ(device->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

}  // namespace
