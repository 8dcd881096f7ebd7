// Connecting a pin of the framework to a downstream pin: which types are tried in
// which order, which failure is reported, what is refused outside State_Stopped,
// and that no reference is left behind by a failed attempt or a disconnection.
#include <gmock/gmock.h>

#include <cstring>

#include "pin_test_fixture.h"

namespace {

using testing::_;
using testing::InSequence;
using testing::Invoke;
using testing::Truly;

// Matches a type pointer whose record Equals the given type.
auto IsType(const MediaType& expected) {
  return Truly(
      [expected](const AM_MEDIA_TYPE* type) { return type != nullptr && expected.Equals(*type); });
}

using ConnectionTest = SourcePinTest;

TEST_F(ConnectionTest, NullReceivingPinIsRefused) {
  EXPECT_EQ(pin->Connect(nullptr, nullptr), E_POINTER);
  const MediaType pcm = PcmType(44100, 2, 16);
  EXPECT_EQ(pin->ReceiveConnection(nullptr, &pcm), E_POINTER);
  EXPECT_EQ(pin->ReceiveConnection(&peer, nullptr), E_POINTER);
}

TEST_F(ConnectionTest, FullySpecifiedTypeIsTriedAlone) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  peer.offeredTypes = {PcmType(48000, 2, 16), pcm};
  EXPECT_CALL(peer.calls, EnumMediaTypes(_)).Times(0);
  EXPECT_CALL(peer.calls, ReceiveConnection(pin->AsPin(), IsType(pcm))).Times(1);

  EXPECT_EQ(pin->Connect(&peer, &pcm), S_OK);
  EXPECT_EQ(pin->ConnectedPin(), &peer);
  DisconnectBoth();
}

TEST_F(ConnectionTest, RefusalsOfTheTypeAreMapped) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  peer.offeredTypes = {pcm};
  EXPECT_CALL(peer.calls, EnumMediaTypes(_)).Times(0);
  EXPECT_CALL(peer.calls, ReceiveConnection(_, _)).Times(0);

  const struct {
    const char* name;
    HRESULT accepted;
    HRESULT expected;
  } cases[] = {
      // A success other than S_OK is still a refusal.
      {"S_FALSE", S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
      // The plain "does not fit" codes all become the type-refused code.
      {"E_FAIL", E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
      {"E_INVALIDARG", E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED},
      {"VFW_E_TYPE_NOT_ACCEPTED", VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
      // Anything else is passed on unchanged.
      {"E_ACCESSDENIED", E_ACCESSDENIED, E_ACCESSDENIED},
  };
  for (const auto& c : cases) {
    int asked = 0;
    pin->accepts = [&](const AM_MEDIA_TYPE*) {
      ++asked;
      return c.accepted;
    };
    EXPECT_EQ(pin->Connect(&peer, &pcm), c.expected) << c.name << " through Connect";
    // Neither list was consulted: the one type was asked about once.
    EXPECT_EQ(asked, 1) << c.name;
    EXPECT_EQ(pin->ReceiveConnection(&peer, &pcm), c.expected)
        << c.name << " through ReceiveConnection";
    EXPECT_EQ(pin->ConnectedPin(), nullptr) << c.name;
    EXPECT_EQ(peer.References(), 0) << c.name;
  }
}

TEST_F(ConnectionTest, PartialTypeIsAPatternOverBothLists) {
  const MediaType own = PcmType(44100, 2, 16);
  pin->SetFormat(&own);
  // Both of the peer's types are video: the audio pattern skips them untried.
  peer.offeredTypes = {VideoType(), TypeOf(MEDIATYPE_Video, GUID_NULL, FORMAT_WaveFormatEx)};
  std::vector<GUID> asked;
  pin->accepts = [&](const AM_MEDIA_TYPE* type) {
    asked.push_back(type->majortype);
    return S_OK;
  };
  EXPECT_CALL(peer.calls, ReceiveConnection(_, IsType(own))).Times(1);

  const MediaType audioOnly = TypeOf(MEDIATYPE_Audio, GUID_NULL, GUID_NULL);
  EXPECT_EQ(pin->Connect(&peer, &audioOnly), S_OK);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(asked[0], MEDIATYPE_Audio));
  DisconnectBoth();
}

TEST_F(ConnectionTest, PatternWithFormatTypeComparesTheFormatBytes) {
  const MediaType wanted = PcmType(22050, 1, 16);
  pin->SetFormat(&wanted);
  peer.offeredTypes = {PcmType(48000, 1, 16), wanted};
  pin->accepts = [](const AM_MEDIA_TYPE*) { return S_OK; };
  // Without a major type the pattern is partial; its format block must match.
  MediaType pattern = wanted;
  pattern.majortype = GUID_NULL;
  EXPECT_CALL(peer.calls, ReceiveConnection(_, IsType(wanted))).Times(1);

  EXPECT_EQ(pin->Connect(&peer, &pattern), S_OK);
  DisconnectBoth();
}

TEST_F(ConnectionTest, PeerTypesAreTriedInOrderBeforeTheOwnType) {
  const MediaType own = PcmType(44100, 2, 16);
  const MediaType first = PcmType(8000, 1, 8);
  const MediaType second = PcmType(16000, 1, 16);
  pin->SetFormat(&own);
  peer.offeredTypes = {first, second};
  pin->accepts = [](const AM_MEDIA_TYPE*) { return S_OK; };
  {
    InSequence order;
    EXPECT_CALL(peer.calls, ReceiveConnection(_, IsType(first))).WillOnce(testing::Return(E_FAIL));
    EXPECT_CALL(peer.calls, ReceiveConnection(_, IsType(second)));
  }

  EXPECT_EQ(pin->Connect(&peer, nullptr), S_OK);
  // The agreed type replaced the one the pin was given.
  EXPECT_TRUE(pin->ConnectionType().Equals(second));
  DisconnectBoth();
}

TEST_F(ConnectionTest, OwnTypeServesWhenThePeerListsNothing) {
  const MediaType own = PcmType(44100, 2, 16);
  pin->SetFormat(&own);
  peer.enumResult = E_NOTIMPL;
  EXPECT_CALL(peer.calls, ReceiveConnection(_, IsType(own))).Times(1);

  EXPECT_EQ(pin->Connect(&peer, nullptr), S_OK);
  DisconnectBoth();
}

TEST_F(ConnectionTest, ReportedFailureIsTheFirstSpecificOneOfTheLaterList) {
  const struct {
    const char* name;
    std::vector<HRESULT> peerList;  // ReceiveConnection's answer to each of the peer's types
    bool hasOwnType;
    HRESULT ownAnswer;  // its answer to the pin's own type
    HRESULT expected;
  } cases[] = {
      // Within one list the first specific failure is kept.
      {"first specific in the peer's list",
       {E_FAIL, E_ACCESSDENIED, E_ABORT},
       false,
       S_OK,
       E_ACCESSDENIED},
      // Codes that say only "does not fit" never replace it.
      {"does-not-fit after a specific one",
       {E_ACCESSDENIED, VFW_E_TYPE_NOT_ACCEPTED, E_INVALIDARG},
       false,
       S_OK,
       E_ACCESSDENIED},
      // The own list comes later, and its specific failure wins.
      {"own list's specific failure wins", {E_ACCESSDENIED}, true, E_ABORT, E_ABORT},
      // A does-not-fit own list keeps the peer list's failure.
      {"own list only does not fit", {E_ACCESSDENIED}, true, E_FAIL, E_ACCESSDENIED},
      // Nothing specific anywhere.
      {"only does-not-fit",
       {E_FAIL, E_INVALIDARG},
       true,
       VFW_E_TYPE_NOT_ACCEPTED,
       VFW_E_NO_ACCEPTABLE_TYPES},
      // Nothing offered anywhere.
      {"no types at all", {}, false, S_OK, VFW_E_NO_ACCEPTABLE_TYPES},
  };
  const MediaType own = PcmType(96000, 2, 24);
  for (const auto& c : cases) {
    ComPtr<IBaseFilter> holder;
    auto* source = new TestSourceFilter;
    holder = ComPtr<IBaseFilter>::Copy(source->AsBaseFilter());
    TestSourceStream* stream = source->Stream(0);
    if (c.hasOwnType) stream->SetFormat(&own);
    stream->accepts = [](const AM_MEDIA_TYPE*) { return S_OK; };

    TestInputPin downstream;
    for (size_t i = 0; i < c.peerList.size(); ++i) {
      downstream.offeredTypes.push_back(PcmType(8000 * static_cast<DWORD>(i + 1), 1, 16));
    }
    ON_CALL(downstream.calls, ReceiveConnection(_, _))
        .WillByDefault(Invoke([&](IPin*, const AM_MEDIA_TYPE* type) {
          for (size_t i = 0; i < c.peerList.size(); ++i) {
            if (downstream.offeredTypes[i].Equals(*type)) return c.peerList[i];
          }
          return c.ownAnswer;
        }));
    EXPECT_CALL(downstream.calls, Disconnect()).Times(0);

    EXPECT_EQ(stream->Connect(&downstream, nullptr), c.expected) << c.name;
    EXPECT_EQ(stream->ConnectedPin(), nullptr) << c.name;
    EXPECT_EQ(downstream.References(), 0) << c.name;
    EXPECT_EQ(source->References(), 1u) << c.name;
  }
}

TEST_F(ConnectionTest, PeerOfTheSameDirectionIsRefusedBeforeItIsAsked) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  peer.offeredTypes = {pcm};
  peer.direction = PINDIR_OUTPUT;
  EXPECT_CALL(peer.calls, QueryMemInputPin()).Times(0);
  EXPECT_CALL(peer.calls, ReceiveConnection(_, _)).Times(0);

  EXPECT_EQ(pin->Connect(&peer, &pcm), VFW_E_INVALID_DIRECTION);
  // Through the lists it is a specific failure, reported over "no acceptable types".
  EXPECT_EQ(pin->Connect(&peer, nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(pin->ReceiveConnection(&peer, &pcm), VFW_E_INVALID_DIRECTION);
}

TEST_F(ConnectionTest, PeerWithoutMemInputPinIsRefused) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  peer.offeredTypes = {pcm, PcmType(8000, 1, 8)};
  peer.memInputResult = E_NOINTERFACE;
  EXPECT_CALL(peer.calls, ReceiveConnection(_, _)).Times(0);

  EXPECT_EQ(pin->Connect(&peer, &pcm), E_NOINTERFACE);
  EXPECT_EQ(pin->Connect(&peer, nullptr), E_NOINTERFACE);
  EXPECT_EQ(pin->InputPin(), nullptr);
}

TEST_F(ConnectionTest, FailedFinishDisconnectsThePeerExactlyOnce) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  // Neither allocator is taken downstream, so the connection cannot be finished.
  peer.notifyResult = E_ACCESSDENIED;
  EXPECT_CALL(peer.calls, ReceiveConnection(_, _)).Times(1);
  EXPECT_CALL(peer.calls, Disconnect()).Times(1);

  EXPECT_EQ(pin->Connect(&peer, &pcm), E_ACCESSDENIED);
  EXPECT_EQ(peer.Connector(), nullptr);
  IPin* connected = &peer;
  EXPECT_EQ(pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(connected, nullptr);
  EXPECT_EQ(pin->Allocator(), nullptr);
  EXPECT_EQ(pin->InputPin(), nullptr);
  // The clean-up does not restore the type: it still holds the one applied.
  EXPECT_TRUE(pin->ConnectionType().Equals(pcm));
}

TEST_F(ConnectionTest, ConnectionHoldsThreeReferencesAndDisconnectDropsThem) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  ASSERT_EQ(pin->Connect(&peer, &pcm), S_OK);

  // The peer's IPin and its IMemInputPin; the peer holds our pin, so the filter.
  EXPECT_EQ(peer.References(), 2);
  EXPECT_EQ(peer.MemInputReferences(), 1);
  EXPECT_EQ(filter->References(), 2u);
  ASSERT_NE(pin->Allocator(), nullptr);
  ComPtr<IMemAllocator> allocator = ComPtr<IMemAllocator>::Copy(pin->Allocator());
  // Ours, the peer's from NotifyAllocator, and the one just taken.
  EXPECT_EQ(RefCountOf(allocator.Get()), 3u);

  EXPECT_EQ(pin->AsPin()->Disconnect(), S_OK);
  EXPECT_EQ(pin->ConnectedPin(), nullptr);
  EXPECT_EQ(pin->Allocator(), nullptr);
  EXPECT_EQ(pin->InputPin(), nullptr);
  EXPECT_EQ(peer.References(), 0);
  EXPECT_EQ(RefCountOf(allocator.Get()), 2u);
  EXPECT_EQ(peer.Disconnect(), S_OK);
  EXPECT_EQ(RefCountOf(allocator.Get()), 1u);
  // Disconnecting again finds nothing to undo.
  EXPECT_EQ(pin->AsPin()->Disconnect(), S_FALSE);
}

TEST_F(ConnectionTest, ConnectionChangesAreRefusedOutsideStopped) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_CALL(peer.calls, ReceiveConnection(_, _)).Times(1);
  EXPECT_EQ(pin->Connect(&peer, &pcm), VFW_E_NOT_STOPPED);
  EXPECT_EQ(pin->ReceiveConnection(&peer, &pcm), VFW_E_NOT_STOPPED);
  EXPECT_EQ(pin->AsPin()->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(filter->Stop(), S_OK);

  ASSERT_EQ(pin->Connect(&peer, &pcm), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  // The connection test comes first, also while running.
  EXPECT_EQ(pin->Connect(&peer, &pcm), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(pin->ReceiveConnection(&peer, &pcm), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(pin->AsPin()->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(pin->ConnectedPin(), &peer);
  ASSERT_EQ(filter->Stop(), S_OK);
  DisconnectBoth();
}

TEST_F(ConnectionTest, ConnectionMediaTypeAndQueryAccept) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);

  AM_MEDIA_TYPE record;
  std::memset(&record, 0xA5, sizeof(record));
  EXPECT_EQ(pin->ConnectionMediaType(&record), VFW_E_NOT_CONNECTED);
  // The empty record.
  EXPECT_TRUE(IsEqualGUID(record.majortype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(record.subtype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(record.formattype, GUID_NULL));
  EXPECT_EQ(record.bFixedSizeSamples, TRUE);
  EXPECT_EQ(record.bTemporalCompression, FALSE);
  EXPECT_EQ(record.lSampleSize, 1u);
  EXPECT_EQ(record.pUnk, nullptr);
  EXPECT_EQ(record.cbFormat, 0u);
  EXPECT_EQ(record.pbFormat, nullptr);
  EXPECT_EQ(pin->ConnectionMediaType(nullptr), E_POINTER);

  ASSERT_EQ(pin->Connect(&peer, &pcm), S_OK);
  EXPECT_EQ(pin->ConnectionMediaType(&record), S_OK);
  EXPECT_TRUE(pcm.Equals(record));
  // A copy of its own: a format block apart from the pin's.
  EXPECT_NE(record.pbFormat, pin->ConnectionType().pbFormat);
  ReleaseMediaTypeRecord(&record);

  EXPECT_EQ(pin->QueryAccept(&pcm), S_OK);
  const MediaType other = PcmType(8000, 1, 8);
  // The base test refuses with E_FAIL, which QueryAccept reports as S_FALSE.
  EXPECT_EQ(pin->QueryAccept(&other), S_FALSE);
  pin->accepts = [](const AM_MEDIA_TYPE*) { return E_ACCESSDENIED; };
  EXPECT_EQ(pin->QueryAccept(&pcm), S_FALSE);
  pin->accepts = [](const AM_MEDIA_TYPE*) { return S_FALSE; };
  EXPECT_EQ(pin->QueryAccept(&pcm), S_FALSE);
  EXPECT_EQ(pin->QueryAccept(nullptr), E_POINTER);
  DisconnectBoth();
}

TEST_F(ConnectionTest, ReceivingAConnectionNegotiatesTheAllocatorWithoutCallingBack) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  EXPECT_CALL(peer.calls, ReceiveConnection(_, _)).Times(0);
  EXPECT_CALL(peer.calls, NotifyAllocator(_, FALSE)).Times(1);

  EXPECT_EQ(pin->ReceiveConnection(&peer, &pcm), S_OK);
  EXPECT_EQ(pin->ConnectedPin(), &peer);
  EXPECT_NE(pin->Allocator(), nullptr);
  EXPECT_EQ(pin->AsPin()->Disconnect(), S_OK);
  // The peer lets go of the allocator it was told of; it never connected itself.
  EXPECT_EQ(peer.Disconnect(), S_FALSE);
}

TEST_F(ConnectionTest, ReceivedConnectionThatCannotFinishLeavesNothing) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  peer.notifyResult = E_ACCESSDENIED;
  EXPECT_CALL(peer.calls, Disconnect()).Times(0);

  EXPECT_EQ(pin->ReceiveConnection(&peer, &pcm), E_ACCESSDENIED);
  EXPECT_EQ(pin->ConnectedPin(), nullptr);
  EXPECT_EQ(pin->Allocator(), nullptr);
  EXPECT_EQ(pin->InputPin(), nullptr);
}

}  // namespace
