// The filter as a host and a graph see it: its interfaces, its one pin, format
// changes and connection types.
#include <gtest/gtest.h>

#include "test_allocator.h"
#include "wav_source_fixture.h"

namespace {

// COM identity rules drive this test: whichever interface is asked for, asking it for IUnknown
// must lead back to one address. The last column of the table says whether an interface shares the
// address of IBaseFilter. IMediaFilter and IPersist do, being bases of IBaseFilter in a single
// line, while the other three are reached through separate bases of the same object.
TEST_F(WavSourceTest, InterfacesOfTheFilter) {
  ComPtr<IUnknown> identity;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  const struct {
    const IID* iid;
    const char* name;
    bool sameAsBaseFilter;
  } cases[] = {
      {&IID_IBaseFilter, "IBaseFilter", true},
      {&IID_IMediaFilter, "IMediaFilter", true},
      {&IID_IPersist, "IPersist", true},
      {&IID_IAMovieSetup, "IAMovieSetup", false},
      {&IID_IPersistStream, "IPersistStream", false},
      {&IID_IWavSourcePush, "IWavSourcePush", false},
  };
  for (const auto& c : cases) {
    ComPtr<IUnknown> itf;
    ASSERT_EQ(push->QueryInterface(*c.iid, itf.PutVoid()), S_OK) << c.name;
    EXPECT_EQ(itf.Get() == static_cast<IUnknown*>(filter.Get()), c.sameAsBaseFilter) << c.name;
    ComPtr<IUnknown> back;
    ASSERT_EQ(itf->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK) << c.name;
    EXPECT_EQ(back.Get(), identity.Get()) << c.name;
  }
  // Starting from a non-null value shows that the failing call itself clears the pointer.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(filter->QueryInterface(IID_IPin, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(filter->QueryInterface(IID_IWavSourcePush, nullptr), E_POINTER);
  // References through the push interface are references on the filter.
  const ULONG before = RefCountOf(filter.Get());
  push->AddRef();
  EXPECT_EQ(RefCountOf(filter.Get()), before + 1);
  push->Release();
}

TEST_F(WavSourceTest, OneStreamPinNamedAndNumbered) {
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"Wav Source Stream");
  EXPECT_EQ(info.pFilter, filter.Get());
  // QueryPinInfo hands out a counted reference in a plain pointer, so it has to be released by
  // hand or the filter would outlive the test.
  info.pFilter->Release();
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
  IPin* got[2] = {};
  ULONG fetched = 0;
  // Asking for two pins when one exists gives S_FALSE with a count of 1, which proves in one call
  // that there is a first pin and no second.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], pin.Get());
  got[0]->Release();
  CLSID id{};
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
  ASSERT_EQ(persist->GetClassID(&id), S_OK);
  EXPECT_TRUE(IsEqualGUID(id, CLSID_WavSourceFilter));
  EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);
}

// A live source has no sample to cue while paused, and says so with the success
// code VFW_S_CANT_CUE: the graph then completes a pause or a run without waiting
// for the host's first push. The other states are S_OK; no time-out is waited on.
TEST_F(WavSourceTest, GetStateSaysItCannotCueWhilePaused) {
  // Connecting, pausing and then stopping gives the first row a stopped filter to start from.
  ConnectAndPause();
  ASSERT_EQ(filter->Stop(), S_OK);
  using Step = HRESULT (*)(IBaseFilter*);
  // A row with this step changes nothing, so the same state can be asked for again with another
  // time-out.
  const Step stay = [](IBaseFilter*) { return S_OK; };
  const Step pause = [](IBaseFilter* f) { return f->Pause(); };
  const Step run = [](IBaseFilter* f) { return f->Run(0); };
  const Step stop = [](IBaseFilter* f) { return f->Stop(); };
  // Each row enters a state from the one the row above left.
  const struct {
    const char* name;
    Step enter;
    DWORD timeout;
    HRESULT answer;
    FILTER_STATE state;
  } cases[] = {
      {"stopped", stay, 0, S_OK, State_Stopped},
      {"stopped, longest time-out", stay, 0xFFFFFFFF, S_OK, State_Stopped},
      {"paused from stopped", pause, 0, VFW_S_CANT_CUE, State_Paused},
      {"paused, longest time-out", stay, 0xFFFFFFFF, VFW_S_CANT_CUE, State_Paused},
      {"running", run, 1000, S_OK, State_Running},
      {"running, longest time-out", stay, 0xFFFFFFFF, S_OK, State_Running},
      {"paused from running", pause, 5000, VFW_S_CANT_CUE, State_Paused},
      {"stopped from paused", stop, 0, S_OK, State_Stopped},
      {"running from stopped", run, 0, S_OK, State_Running},
      {"stopped from running", stop, 0xFFFFFFFF, S_OK, State_Stopped},
  };
  for (const auto& c : cases) {
    // A failed transition ends the test here, because the later rows would start from the wrong
    // state.
    ASSERT_EQ(c.enter(filter.Get()), S_OK) << c.name;
    // No filter state has the value -1, so a GetState that returned the right code without writing
    // the state would still be caught.
    FILTER_STATE state = static_cast<FILTER_STATE>(-1);
    EXPECT_EQ(filter->GetState(c.timeout, &state), c.answer) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
    EXPECT_EQ(filter->GetState(c.timeout, nullptr), E_POINTER) << c.name;
  }
}

TEST_F(WavSourceTest, UnconnectedFilterAnswersPushesAndFormats) {
  EXPECT_EQ(push->Push(nullptr, 0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(PushBlocks(1), E_FAIL);
  EXPECT_EQ(push->SetFormat(nullptr), E_POINTER);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(filter->QueryInterface(IID_IAMovieSetup, setup.PutVoid()), S_OK);
  // S_FALSE is a success code, so a caller that checks with SUCCEEDED carries on after either
  // call.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
}

TEST_F(WavSourceTest, OffersTheHostFormatAndAcceptsAnyAudioType) {
  // Before any format the pin offers the empty type, which it refuses itself.
  peer.offeredTypes.clear();
  EXPECT_EQ(pin->Connect(&peer, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);

  const MediaType host = CdAudio();
  ASSERT_EQ(push->SetFormat(&host), S_OK);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
  EXPECT_TRUE(host.Equals(*offered));
  // Next returns a record allocated for the caller, so both the record and the format block it
  // points to must be freed.
  DeleteMediaTypeRecord(offered);
  // The host's format is the only type offered: a second request finds the end of the list.
  EXPECT_EQ(types->Next(1, &offered, nullptr), S_FALSE);

  const struct {
    const char* name;
    MediaType type;
    HRESULT expected;
  } cases[] = {
      {"audio, other format", PcmType(8000, 1, 8), S_OK},
      {"audio, no format at all",
       [] {
         MediaType t;
         t.majortype = MEDIATYPE_Audio;
         return t;
       }(),
       S_OK},
      {"video",
       [] {
         MediaType t;
         t.majortype = MEDIATYPE_Video;
         return t;
       }(),
       S_FALSE},
  };
  // The refusal is S_FALSE, which SUCCEEDED would count as acceptance, so the exact codes are
  // compared.
  for (const auto& c : cases) EXPECT_EQ(pin->QueryAccept(&c.type), c.expected) << c.name;
}

TEST_F(WavSourceTest, AConnectionReplacesTheHostFormat) {
  const MediaType host = CdAudio();
  const MediaType downstream = PcmType(48000, 2, 16);
  ASSERT_EQ(push->SetFormat(&host), S_OK);
  peer.offeredTypes.push_back(downstream);
  // With no type given, the peer's proposal wins over the host's format, even though both are
  // acceptable audio types.
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  AM_MEDIA_TYPE agreed{};
  ASSERT_EQ(pin->ConnectionMediaType(&agreed), S_OK);
  EXPECT_TRUE(downstream.Equals(agreed));
  // This record is a local variable, so only what it points to is released, not the record itself.
  ReleaseMediaTypeRecord(&agreed);
  // Samples are timed with the agreed format: 480 blocks are 10 ms at 48 kHz.
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(PushBlocks(480), S_OK);
  // Times are in units of 100 ns, so 10 ms is 100000. Had the host's 44100 Hz still been used, 480
  // blocks would last about 10.88 ms and the stop would be near 108843.
  EXPECT_EQ(Samples().back().stop, 100000);
  EXPECT_TRUE(Samples().back().type.Equals(downstream));
}

TEST_F(WavSourceTest, ARefusedCandidateDoesNotReplaceTheHostFormat) {
  const MediaType host = CdAudio();
  const MediaType refused = PcmType(48000, 2, 16);
  ASSERT_EQ(push->SetFormat(&host), S_OK);
  peer.offeredTypes.push_back(refused);
  // The peer refuses its own proposal, then takes the pin's type.
  EXPECT_CALL(peer.calls, ReceiveConnection(testing::_, testing::_))
      .WillOnce(testing::Return(VFW_E_TYPE_NOT_ACCEPTED))
      .WillRepeatedly(testing::DoDefault());
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  // Equality with the host's type shows that trying the 48 kHz candidate did not overwrite the
  // stored format.
  EXPECT_TRUE(peer.ReceivedType().Equals(host));
  AM_MEDIA_TYPE agreed{};
  ASSERT_EQ(pin->ConnectionMediaType(&agreed), S_OK);
  EXPECT_TRUE(host.Equals(agreed));
  ReleaseMediaTypeRecord(&agreed);
}

// Peers that misbehave during a connection: each attempt fails cleanly, with no
// reference left on the peer.
TEST_F(WavSourceTest, APeerThatGivesNoDirectionIsRefused) {
  const MediaType host = CdAudio();
  ASSERT_EQ(push->SetFormat(&host), S_OK);
  // The mock reports success without writing a direction, so the pin cannot rely on the return
  // code alone.
  EXPECT_CALL(peer.calls, QueryDirection(testing::_)).WillOnce(testing::Return(S_OK));
  // The attempt must end at the direction check, before any type is proposed to the peer.
  EXPECT_CALL(peer.calls, ReceiveConnection(testing::_, testing::_)).Times(0);
  EXPECT_EQ(pin->Connect(&peer, &host), VFW_E_INVALID_DIRECTION);
}

TEST_F(WavSourceTest, APeerThatDisconnectsUsInsideReceiveConnection) {
  const MediaType host = CdAudio();
  ASSERT_EQ(push->SetFormat(&host), S_OK);
  EXPECT_CALL(peer.calls, ReceiveConnection(testing::_, testing::_))
      .WillOnce(testing::Invoke([](IPin* connecting, const AM_MEDIA_TYPE*) {
        // S_OK here means the pin already counts as connected while the peer's ReceiveConnection
        // runs. Connect must therefore look at its state again afterwards, since the peer's S_OK
        // no longer means there is a connection.
        EXPECT_EQ(connecting->Disconnect(), S_OK);
        return S_OK;
      }));
  EXPECT_EQ(pin->Connect(&peer, &host), VFW_E_NOT_CONNECTED);
  IPin* connected = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(connected, nullptr);
}

TEST_F(WavSourceTest, NonAudioHostFormatIsStoredButCannotConnect) {
  MediaType video;
  video.majortype = MEDIATYPE_Video;
  video.formattype = FORMAT_None;
  EXPECT_EQ(push->SetFormat(&video), S_OK);
  // The same stored type fails with two codes: a search that runs out of candidates reports that
  // none was acceptable, while a type named by the caller is reported as not accepted.
  EXPECT_EQ(pin->Connect(&peer, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(pin->Connect(&peer, &video), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(WavSourceTest, AllocatorHoldsOneSecondInOneBuffer) {
  TestAllocator downstream;
  OfferPeerAllocator(&downstream);
  peer.requirementsResult = S_OK;
  // The fields are buffer count, size, alignment and prefix. Only the prefix of 16 reaches the
  // request unchanged: the count of 4 becomes 1, the size of 100 becomes a full second, and the
  // alignment of 0 becomes 1.
  peer.requirements = {4, 100, 0, 16};
  const MediaType host = CdAudio();
  ASSERT_EQ(push->SetFormat(&host), S_OK);
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  ASSERT_EQ(downstream.requests.size(), 1u);
  EXPECT_EQ(downstream.requests[0].cBuffers, 1);
  // One second of 44100 Hz, 16-bit stereo is 44100 * 4 = 176400 bytes.
  EXPECT_EQ(downstream.requests[0].cbBuffer, 176400);
  EXPECT_EQ(downstream.requests[0].cbAlign, 1);
  EXPECT_EQ(downstream.requests[0].cbPrefix, 16);
  EXPECT_EQ(peer.NotifiedAllocator(), &downstream);
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(peer.Disconnect(), S_OK);
  // The allocator is a local object that is destroyed before the fixture's peer, so no reference
  // to it may remain when the test ends.
  EXPECT_EQ(downstream.References(), 0);

  // An allocator that grants less than a second is refused, one that grants more
  // is taken.
  downstream.overrideGrant = true;
  // One byte short of a second is already too little, yet the connection itself still succeeds.
  downstream.granted = {1, 176399, 1, 0};
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_NE(peer.NotifiedAllocator(), &downstream) << "the platform allocator is the fallback";
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(peer.Disconnect(), S_OK);
  // More buffers than requested are accepted too, not just a larger size.
  downstream.granted = {3, 200000, 1, 0};
  ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
  EXPECT_EQ(peer.NotifiedAllocator(), &downstream);
  WithdrawPeerAllocator();
  EXPECT_EQ(downstream.References(), 0);
}

}  // namespace
