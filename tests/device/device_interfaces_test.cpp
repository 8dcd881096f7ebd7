// Every answer of the device's capture interfaces, before and after it connects,
// as capture programs ask them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace {

// Asks the capture device and its output pin for their interfaces and compares the answers with
// tables of expected values. CheckInterfaces and ExpectCaps walk such tables for several checks,
// while AskedOf and ExtensibleType build the media types that the SetFormat test hands in. Tests
// that use a feed set its format first, because the pin's offers follow it. Type records that the
// device hands out belong to the test and are freed with DeleteMediaTypeRecord. The fixture's
// TearDown stops the device, disconnects a peer still connected and expects one last reference on
// the device, so interfaces obtained here have to be released before a test ends.
struct InterfaceCase {
  const char* name;
  const IID* iid;
  bool served;
};

// Each served IID hands out an interface with a reference added; the others give
// E_NOINTERFACE and a null pointer.
template <size_t N>
void CheckInterfaces(IUnknown* object, const InterfaceCase (&cases)[N]) {
  // The array is taken by reference, so N comes from the table itself and a row can be added
  // without changing a count.
  for (const InterfaceCase& c : cases) {
    // Starts from a non-null value that is no real object, so the null check below passes for a
    // refused interface only if QueryInterface cleared the pointer itself.
    void* got = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(*c.iid, &got), c.served ? S_OK : E_NOINTERFACE) << c.name;
    if (c.served && got != nullptr) {
      // A COM interface begins with the IUnknown methods, so the raw pointer can be released
      // without knowing its type. Without this release the reference count check in TearDown would
      // fail.
      static_cast<IUnknown*>(got)->Release();
    } else {
      EXPECT_EQ(got, nullptr) << c.name;
    }
  }
}

// Rows marked false matter as much as the served ones: they keep the filter from answering for its
// pin or its feed, and the output pin from posing as an input pin.
TEST_F(DeviceTest, TheDeviceAndItsPinAnswerTheirInterfacesAndNoOthers) {
  const InterfaceCase filterCases[] = {
      {"IUnknown", &IID_IUnknown, true},
      {"IBaseFilter", &IID_IBaseFilter, true},
      {"IMediaFilter", &IID_IMediaFilter, true},
      {"IPersist", &IID_IPersist, true},
      {"IAMFilterMiscFlags", &IID_IAMFilterMiscFlags, true},
      {"IWavSourceDeviceStatus", &IID_IWavSourceDeviceStatus, true},
      {"IWavSourceDeviceStatus2", &IID_IWavSourceDeviceStatus2, true},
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
  // GetMiscFlags returns the flags themselves and no HRESULT, so the whole value is compared and
  // an additional flag would fail too.
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
}

// Reads the category through IKsPropertySet::Get in its good and bad forms, then checks that
// QuerySupported gives the same two errors for an unknown property and an unknown set, and that
// Set is refused.
TEST_F(DeviceTest, ThePinSaysItCapturesAndRefusesToBeToldOtherwise) {
  ComPtr<IKsPropertySet> properties = PinAs<IKsPropertySet>(IID_IKsPropertySet);
  GUID category = GUID_NULL;
  DWORD returned = 0;
  const struct {
    const char* name;
    const GUID* set;
    DWORD id;
    void* data;
    // The size of the caller's buffer. A GUID takes 16 bytes, so the row with 15 is one byte short
    // and must fail rather than be given part of the category.
    DWORD bytes;
    // May be null. With data null as well the call has nowhere to write, which is the E_POINTER
    // row; with data null alone it is a plain question about the size.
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
    // Both outputs are cleared for each row, since a category or size left by an earlier row would
    // otherwise let a call that wrote nothing pass.
    category = GUID_NULL;
    returned = 0;
    EXPECT_EQ(properties->Get(*c.set, c.id, nullptr, 0, c.data, c.bytes, c.returned), c.expected)
        << c.name;
    // The row that asks for the size alone succeeds without a buffer, so there is no category to
    // compare; its byte count is still checked below.
    if (c.expected == S_OK && c.data != nullptr) {
      EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE)) << c.name;
    }
    if (c.expected == S_OK) {
      EXPECT_EQ(returned, sizeof(GUID)) << c.name;
    }
  }
  DWORD support = 0;
  EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  // Exact equality: the property can be read, and support for setting it must not be reported, in
  // line with the refused Set below.
  EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
  EXPECT_EQ(properties->QuerySupported(AMPROPSETID_Pin, 1, &support), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(properties->QuerySupported(IID_IPin, 0, &support), E_PROP_SET_UNSUPPORTED);
  // The arguments are well formed, with a known set and property, a real category and the right
  // size, so the refusal can't be put down to a malformed call.
  category = PIN_CATEGORY_PREVIEW;
  EXPECT_EQ(properties->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                            sizeof category),
            E_NOTIMPL);
}

// What GetStreamCaps describes of one entry: its type's format and its ranges.
struct CapsRow {
  // The tag also picks the subtype that ExpectCaps demands: WAVE_FORMAT_PCM means the PCM subtype,
  // and another tag means IEEE float.
  WORD tag;
  WORD bits;
  DWORD rate;
  WORD channels;
  // Inclusive limits. An entry with one fixed format has equal minimum and maximum, such as 48000
  // and 48000; the range entries run from 8000 to 192000.
  ULONG minChannels, maxChannels, minBits, maxBits, minRate, maxRate;
};

// Checks the number of entries and then each entry against its row. The ASSERT macros return from
// this helper only, so after a fatal failure here the calling test goes on with its next
// statement.
void ExpectCaps(IAMStreamConfig* config, const CapsRow* rows, int count) {
  int entries = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&entries, &size), S_OK);
  EXPECT_EQ(entries, count);
  // A caller sizes its buffer by this number, so it must match the structure that the loop below
  // passes as bytes.
  EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
  for (int i = 0; i < count; ++i) {
    const CapsRow& r = rows[i];
    // A fresh record is allocated by each successful GetStreamCaps call and freed once its last
    // field has been read, further down in the loop.
    AM_MEDIA_TYPE* type = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK) << i;
    EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Audio)) << i;
    EXPECT_TRUE(IsEqualGUID(type->subtype,
                            r.tag == WAVE_FORMAT_PCM ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT))
        << i;
    EXPECT_TRUE(IsEqualGUID(type->formattype, FORMAT_WaveFormatEx)) << i;
    const WAVEFORMATEX wave = WaveOf(*type);
    EXPECT_EQ(wave.wFormatTag, r.tag) << i;
    EXPECT_EQ(wave.wBitsPerSample, r.bits) << i;
    EXPECT_EQ(wave.nSamplesPerSec, r.rate) << i;
    EXPECT_EQ(wave.nChannels, r.channels) << i;
    // Derived from the row instead of being listed in it: 2 channels of 16 bits give 2 * 16 / 8 =
    // 4 bytes a frame, and at 48000 frames a second the next check expects 192000 bytes a second.
    EXPECT_EQ(wave.nBlockAlign, r.channels * r.bits / 8) << i;
    EXPECT_EQ(wave.nAvgBytesPerSec, r.rate * wave.nBlockAlign) << i;
    DeleteMediaTypeRecord(type);
    EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio)) << i;
    EXPECT_EQ(caps.MinimumChannels, r.minChannels) << i;
    EXPECT_EQ(caps.MaximumChannels, r.maxChannels) << i;
    EXPECT_EQ(caps.ChannelsGranularity, 1u) << i;
    EXPECT_EQ(caps.MinimumBitsPerSample, r.minBits) << i;
    EXPECT_EQ(caps.MaximumBitsPerSample, r.maxBits) << i;
    // Steps of 8 bits from 8 to 32 stand for 8, 16, 24 and 32 bits. That is why the SetFormat test
    // expects 12 bits to be refused.
    EXPECT_EQ(caps.BitsPerSampleGranularity, 8u) << i;
    EXPECT_EQ(caps.MinimumSampleFrequency, r.minRate) << i;
    EXPECT_EQ(caps.MaximumSampleFrequency, r.maxRate) << i;
    EXPECT_EQ(caps.SampleFrequencyGranularity, 1u) << i;
  }
}

// No feed is created here, so the rows show the device's own default format. The calls after the
// table cover the limits of the index and the null outputs.
TEST_F(DeviceTest, WithoutAFeedItOffersFortyEightKilohertzSixteenBitStereoThenTheRanges) {
  ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>(IID_IAMStreamConfig);
  const CapsRow rows[] = {
      // What a capture program that asks for nothing records.
      {WAVE_FORMAT_PCM, 16, 48000, 2, 2, 2, 16, 16, 48000, 48000},
      // Integer PCM over the whole range, then float: its defaults the same.
      {WAVE_FORMAT_PCM, 16, 48000, 2, 1, 8, 8, 32, 8000, 192000},
      {WAVE_FORMAT_IEEE_FLOAT, 32, 48000, 2, 1, 8, 32, 32, 8000, 192000},
  };
  ExpectCaps(config.Get(), rows, 3);
  // Past the list, before it, and nowhere to put it.
  AM_MEDIA_TYPE* type = nullptr;
  AUDIO_STREAM_CONFIG_CAPS caps{};
  // With three entries the valid indexes are 0 to 2, so 3 is the first one past the end. It ends
  // the list with S_FALSE, which is a success code: a caller testing only for failure would go on
  // to use a null type.
  EXPECT_EQ(config->GetStreamCaps(3, &type, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(config->GetStreamCaps(-1, &type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
  EXPECT_EQ(config->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_POINTER);
  EXPECT_EQ(config->GetStreamCaps(0, &type, nullptr), E_POINTER);
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  EXPECT_EQ(WaveOf(*type).nSamplesPerSec, 48000u);
  DeleteMediaTypeRecord(type);
  EXPECT_EQ(config->GetFormat(nullptr), E_POINTER);
}

// Uses 44.1 kHz mono, which differs from the default in both rate and channels, so the rows can
// match only if the device took up the feed's format.
TEST_F(DeviceTest, AFloatFeedIsOfferedAsSixteenBitsFirstAndAsItselfSecond) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType floatType = FloatType(44100, 1);
  ASSERT_EQ(feed->SetFormat(&floatType), S_OK);
  ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>(IID_IAMStreamConfig);
  // 16-bit PCM of its rate and channels, then the ranges, which default to them.
  const CapsRow rows[] = {
      {WAVE_FORMAT_PCM, 16, 44100, 1, 1, 1, 16, 16, 44100, 44100},
      {WAVE_FORMAT_PCM, 16, 44100, 1, 1, 8, 8, 32, 8000, 192000},
      {WAVE_FORMAT_IEEE_FLOAT, 32, 44100, 1, 1, 8, 32, 32, 8000, 192000},
  };
  ExpectCaps(config.Get(), rows, 3);
  // The pin's own list: 16 bits first, the feed's own format second.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered[3] = {};
  ULONG fetched = 0;
  // Three types are asked for and two exist, so S_FALSE with a count of two is the right answer.
  // The third slot stays unused, and the loop that frees the records stops at the count.
  EXPECT_EQ(types->Next(3, offered, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(WaveOf(*offered[0]).wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(WaveOf(*offered[1]).wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaTypeRecord(offered[i]);

  // A feed that is gone leaves its format behind in the section.
  feed.Reset();
  // The same rows are expected again, which shows that the device does not fall back to 48 kHz
  // stereo once the feed object is released.
  ExpectCaps(config.Get(), rows, 3);
}

// A type as a capture program that walks the caps entries makes it: it writes the
// rate, bits and channels it wants into an entry's own type and leaves the rest.
MediaType AskedOf(const AM_MEDIA_TYPE& entry, DWORD rate, WORD bits, WORD channels) {
  MediaType type;
  // Works on a copy, because the entry is const and serves as the starting point for several rows
  // of the caller's table.
  CopyMediaTypeRecord(&type, &entry);
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
  // Only these three fields change, so the derived ones go stale. Turning 48000 Hz, 16-bit stereo
  // into 44100 Hz leaves nAvgBytesPerSec at 192000, although 44100 * 4 is 176400; the device has
  // to work that out itself.
  wave->nSamplesPerSec = rate;
  wave->wBitsPerSample = bits;
  wave->nChannels = channels;
  return type;
}

// An extensible type with this mask.
MediaType ExtensibleType(DWORD rate, WORD channels, WORD bits, DWORD mask) {
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format = PcmFormat(rate, channels, bits);
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The number of bytes that follow the basic header: 40 - 18 = 22. A reader relies on it to know
  // that the mask and subformat are present.
  wave.Format.cbSize = sizeof wave - sizeof wave.Format;
  wave.Samples.wValidBitsPerSample = bits;
  wave.dwChannelMask = mask;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return WaveFormatType(MEDIATYPE_Audio, &wave, sizeof wave);
}

// Feeds one table of requests through SetFormat and reads each accepted one back with GetFormat.
// Afterwards it connects in a chosen format and checks what SetFormat still takes while connected
// and while paused.
TEST_F(DeviceTest, SetFormatTakesAnyOutputFormatWithItsFieldsDerivedAndOnlyWhileStopped) {
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType floatType = FloatType(48000, 2);
  ASSERT_EQ(feed->SetFormat(&floatType), S_OK);
  ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>(IID_IAMStreamConfig);
  // These records must outlive the table and the mono type below, since both are built through the
  // references pcmRange and floatRange into them.
  AM_MEDIA_TYPE* entries[3] = {};
  AUDIO_STREAM_CONFIG_CAPS caps{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(config->GetStreamCaps(i, &entries[i], reinterpret_cast<BYTE*>(&caps)), S_OK);
  }
  const AM_MEDIA_TYPE& pcmRange = *entries[1];
  const AM_MEDIA_TYPE& floatRange = *entries[2];
  MediaType video = PcmType(48000, 2, 16);
  // Apart from its major type this is a valid 48 kHz stereo PCM type, so the major type is the one
  // thing that can get it refused.
  video.majortype = MEDIATYPE_Video;
  // The limits are tried from both sides: 8000 and 192000 Hz are taken, 7999 and 192001 Hz are
  // not. Rows that expect a failure leave the remaining columns at zero, because nothing is read
  // back for them.
  const struct {
    const char* name;
    MediaType type;
    HRESULT expected;
    WORD tag, bits, channels;  // what GetFormat then says
    DWORD rate, mask;          // the mask of an extensible answer, else 0
  } cases[] = {
      {"the first entry as it is", AskedOf(*entries[0], 48000, 16, 2), S_OK, WAVE_FORMAT_PCM, 16, 2,
       48000, 0},
      {"another rate (44.1 kHz)", AskedOf(pcmRange, 44100, 16, 2), S_OK, WAVE_FORMAT_PCM, 16, 2,
       44100, 0},
      {"mono at 16 kHz, 8 bits", AskedOf(pcmRange, 16000, 8, 1), S_OK, WAVE_FORMAT_PCM, 8, 1, 16000,
       0},
      {"24 bits at 96 kHz", AskedOf(pcmRange, 96000, 24, 2), S_OK, WAVE_FORMAT_PCM, 24, 2, 96000,
       0},
      {"32-bit integers from the PCM entry", AskedOf(pcmRange, 48000, 32, 2), S_OK, WAVE_FORMAT_PCM,
       32, 2, 48000, 0},
      {"float 5.1: extensible with the usual mask", AskedOf(floatRange, 48000, 32, 6), S_OK,
       WAVE_FORMAT_EXTENSIBLE, 32, 6, 48000, 0x3F},
      {"the lowest rate, 8 channels", AskedOf(pcmRange, 8000, 16, 8), S_OK, WAVE_FORMAT_EXTENSIBLE,
       16, 8, 8000, 0x63F},
      {"the highest rate", AskedOf(pcmRange, 192000, 16, 2), S_OK, WAVE_FORMAT_PCM, 16, 2, 192000,
       0},
      {"an extensible block keeps a mask that fits", ExtensibleType(48000, 4, 16, 0x107), S_OK,
       WAVE_FORMAT_EXTENSIBLE, 16, 4, 48000, 0x107},
      {"an extensible block's mask that does not fit: the usual one",
       ExtensibleType(48000, 4, 16, 0x3), S_OK, WAVE_FORMAT_EXTENSIBLE, 16, 4, 48000, 0x33},
      {"below the lowest rate", AskedOf(pcmRange, 7999, 16, 2), VFW_E_INVALIDMEDIATYPE, 0, 0, 0, 0,
       0},
      {"above the highest rate", AskedOf(pcmRange, 192001, 16, 2), VFW_E_INVALIDMEDIATYPE, 0, 0, 0,
       0, 0},
      {"nine channels", AskedOf(pcmRange, 48000, 16, 9), VFW_E_INVALIDMEDIATYPE, 0, 0, 0, 0, 0},
      {"no channels", AskedOf(pcmRange, 48000, 16, 0), VFW_E_INVALIDMEDIATYPE, 0, 0, 0, 0, 0},
      {"12 bits", AskedOf(pcmRange, 48000, 12, 2), VFW_E_INVALIDMEDIATYPE, 0, 0, 0, 0, 0},
      {"16-bit float", AskedOf(floatRange, 48000, 16, 2), VFW_E_INVALIDMEDIATYPE, 0, 0, 0, 0, 0},
      {"64-bit float, the feed's alone", AskedOf(floatRange, 48000, 64, 2), VFW_E_INVALIDMEDIATYPE,
       0, 0, 0, 0, 0},
      {"a video type", std::move(video), VFW_E_INVALIDMEDIATYPE, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The cast is needed because SetFormat takes a pointer to a non-const type while the table is
    // const. The pin is still unconnected, so each accepted row simply replaces the format chosen
    // before it.
    ASSERT_EQ(config->SetFormat(const_cast<MediaType*>(&c.type)), c.expected) << c.name;
    if (FAILED(c.expected)) continue;
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config->GetFormat(&type), S_OK) << c.name;
    // Copies just the leading WAVEFORMATEX. For an extensible answer the mask lies beyond it and
    // is read from the record itself further down.
    const WAVEFORMATEX wave = WaveOf(*type);
    EXPECT_EQ(wave.wFormatTag, c.tag) << c.name;
    EXPECT_EQ(wave.wBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(wave.nChannels, c.channels) << c.name;
    EXPECT_EQ(wave.nSamplesPerSec, c.rate) << c.name;
    // The fields the program left as they were, derived.
    EXPECT_EQ(wave.nBlockAlign, c.channels * c.bits / 8) << c.name;
    // For the row of 24 bits at 96 kHz the block is 2 * 24 / 8 = 6 bytes, so 96000 * 6 = 576000 is
    // expected, whatever the entry's own fields said.
    EXPECT_EQ(wave.nAvgBytesPerSec, c.rate * wave.nBlockAlign) << c.name;
    // A mask fits when it has one bit for each channel. 0x107 has four bits set and is kept for 4
    // channels; 0x3 has only two, so 0x33, with four, takes its place. Likewise 0x3F has six bits
    // and 0x63F eight.
    if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
      ASSERT_GE(type->cbFormat, sizeof(WAVEFORMATEXTENSIBLE)) << c.name;
      EXPECT_EQ(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type->pbFormat)->dwChannelMask,
                c.mask)
          << c.name;
    }
    DeleteMediaTypeRecord(type);
  }
  EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);

  // Chosen, the format is the one the pin offers and connects in.
  MediaType mono = AskedOf(pcmRange, 22050, 16, 1);
  ASSERT_EQ(config->SetFormat(&mono), S_OK);
  // The last use of pcmRange is just above, so the entries can be freed here; freeing them earlier
  // would leave both references dangling.
  for (AM_MEDIA_TYPE* entry : entries) DeleteMediaTypeRecord(entry);
  // A null type leaves the choice to the pin, so the peer's received type shows what the pin
  // offers by itself.
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_EQ(WaveOf(peer.ReceivedType()).nSamplesPerSec, 22050u);
  EXPECT_EQ(WaveOf(peer.ReceivedType()).nChannels, 1);
  // Connected: its own type again is taken, another is not.
  MediaType same = PcmType(22050, 1, 16);
  EXPECT_EQ(config->SetFormat(&same), S_OK);
  MediaType pcm48 = PcmType(48000, 2, 16);
  EXPECT_EQ(config->SetFormat(&pcm48), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(device->Pause(), S_OK);
  // The pin is still connected as well, so this also fixes the order of the checks: the running
  // state is reported ahead of the connection. TearDown stops the device and disconnects
  // afterwards.
  EXPECT_EQ(config->SetFormat(&pcm48), VFW_E_NOT_STOPPED);
}

// Unless a format was chosen, a connection may be made in any output format: the
// device converts the feed's audio into it.
TEST_F(DeviceTest, AConnectionTakesAnyOutputFormatUnlessOneWasChosen) {
  // The feed has 44.1 kHz 16-bit stereo, while the first connection asks for 96 kHz float with 6
  // channels, so rate, sample type and channel count all differ from the source.
  ComPtr<IWavSourcePush> feed = NewFeed();
  const MediaType pcm44 = PcmType(44100, 2, 16);
  ASSERT_EQ(feed->SetFormat(&pcm44), S_OK);
  const MediaType float96 = FloatType(96000, 6);
  EXPECT_EQ(pin->Connect(&peer, &float96), S_OK);
  EXPECT_EQ(WaveOf(peer.ReceivedType()).nSamplesPerSec, 96000u);
  // Both ends are disconnected, because each pin holds its own side of the connection and the peer
  // is used again below.
  ASSERT_EQ(pin->Disconnect(), S_OK);
  ASSERT_EQ(peer.Disconnect(), S_OK);
  const MediaType outside = PcmType(4000, 2, 16);
  // 4000 Hz lies below the lowest rate of 8000. Only the refusal is checked and not its code, here
  // and for the type refused after SetFormat.
  EXPECT_NE(pin->Connect(&peer, &outside), S_OK);
  ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>(IID_IAMStreamConfig);
  MediaType chosen = PcmType(32000, 1, 16);
  ASSERT_EQ(config->SetFormat(&chosen), S_OK);
  EXPECT_NE(pin->Connect(&peer, &float96), S_OK);
  // The refused attempt just above must leave both pins unconnected, or this one could not
  // succeed.
  EXPECT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_EQ(WaveOf(peer.ReceivedType()).nSamplesPerSec, 32000u);
}

// Runs in the default format of 192000 bytes a second, or 192 bytes a millisecond. A suggestion of
// 16 bytes is therefore raised to 192, and one of 960000 is cut to 192000, a full second. A value
// of -1 states no preference and yields 4 buffers, or 1920 bytes, which is 10 ms.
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
    // Expected on each pass, so disconnecting at the end of the previous row must have let go of
    // its allocator.
    EXPECT_EQ(negotiation->GetAllocatorProperties(&granted), VFW_E_NO_ALLOCATOR) << c.name;
    // Has to come before Connect, where the buffers are settled. It also replaces the earlier
    // suggestion: the row after the one with 2 buffers states no count and gets 4 again.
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
    // In units of 100 ns. For 1920 bytes this is 1920 * 10000000 / 192000 = 100000, plus 400000,
    // so 500000 or 50 ms. The ll suffix matters, since the product for large buffers does not fit
    // in 32 bits.
    EXPECT_EQ(value, c.bytes * 10000000ll / 192000 + 400000) << c.name;
    EXPECT_EQ(pin->Disconnect(), S_OK);
    EXPECT_EQ(peer.Disconnect(), S_OK);
  }
  // The loop has left the pin disconnected, so the null pointer is what gets refused here and not
  // the timing of the call.
  EXPECT_EQ(
      PinAs<IAMBufferNegotiation>(IID_IAMBufferNegotiation)->SuggestAllocatorProperties(nullptr),
      E_POINTER);
}

// Covers the push source answers before connecting, then the state changes with a peer connected.
// No feed is created, so the device must pause, run and stop without one.
TEST_F(DeviceTest, ItIsALiveSourceThatStampsInStreamTime) {
  ComPtr<IAMPushSource> push = PinAs<IAMPushSource>(IID_IAMPushSource);
  // Starts at a non-zero value, so the check for 0 fails if the call succeeds without writing its
  // result.
  ULONG flags = 1;
  ASSERT_EQ(push->GetPushSourceFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(push->SetPushSourceFlags(0), S_OK);
  EXPECT_EQ(push->SetPushSourceFlags(AM_PUSHSOURCECAPS_PRIVATE_CLOCK), E_INVALIDARG);
  REFERENCE_TIME latency = 0;
  ASSERT_EQ(push->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 100000 + 400000) << "10 ms buffers before connecting";
  // Both offsets are read back into the same variable, so the two settings use different numbers
  // to tell their answers apart.
  EXPECT_EQ(push->SetStreamOffset(1234), S_OK);
  REFERENCE_TIME offset = 0;
  EXPECT_EQ(push->GetStreamOffset(&offset), S_OK);
  EXPECT_EQ(offset, 1234);
  EXPECT_EQ(push->SetMaxStreamOffset(5678), S_OK);
  EXPECT_EQ(push->GetMaxStreamOffset(&offset), S_OK);
  EXPECT_EQ(offset, 5678);

  // Pause and Run complete at once; paused, it has nothing to cue.
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  // Preset to a state other than the first one expected, so that GetState has to write it.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(device->Pause(), S_OK);
  // VFW_S_CANT_CUE is a success code: the pause is complete, but no sample will arrive while
  // paused. A caller that waits for a first sample before running would wait in vain.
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
