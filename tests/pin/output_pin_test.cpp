// The output pin: the allocator negotiated at the end of a connection, its commit
// with the filter's state, and the delivery operations.
#include <gmock/gmock.h>

#include <string>

#include "pin_test_fixture.h"

namespace {

using testing::_;
using testing::Eq;
using testing::InSequence;
using testing::Invoke;
using testing::Ne;
using testing::Return;

bool SameProperties(const ALLOCATOR_PROPERTIES& a, const ALLOCATOR_PROPERTIES& b) {
  return a.cBuffers == b.cBuffers && a.cbBuffer == b.cbBuffer && a.cbAlign == b.cbAlign &&
         a.cbPrefix == b.cbPrefix;
}

std::string Describe(const ALLOCATOR_PROPERTIES& p) {
  return "{" + std::to_string(p.cBuffers) + ", " + std::to_string(p.cbBuffer) + ", " +
         std::to_string(p.cbAlign) + ", " + std::to_string(p.cbPrefix) + "}";
}

using OutputPinTest = SourcePinTest;

enum class Chosen { Downstream, Own, None };

TEST_F(OutputPinTest, AllocatorIsChosenByTheRules) {
  const MediaType pcm = PcmType(44100, 2, 16);
  const LONG second = 176400;  // one second of the format: what the sizing asks for
  const struct {
    const char* name;
    HRESULT requirementsResult;
    ALLOCATOR_PROPERTIES requirements;
    HRESULT getAllocatorResult;
    bool offersAllocator;  // with a success, hands out the downstream allocator (else null)
    HRESULT downstreamSetProperties;
    HRESULT notifyDownstream;
    HRESULT notifyOwn;
    HRESULT ownSizing;  // S_OK: the default sizing; else what SizeBuffers answers for our own
    HRESULT expected;
    ALLOCATOR_PROPERTIES firstRequest;  // what the first SizeBuffers sees
    int sizings;
    Chosen chosen;
  } cases[] = {
      // No requirements: all zero, but the alignment is made 1.
      {"requirements fail",
       E_NOTIMPL,
       {9, 9, 9, 9},
       VFW_E_NO_ALLOCATOR,
       false,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       {0, 0, 1, 0},
       1,
       Chosen::Own},
      // An alignment of 0 becomes 1; the rest is passed on.
      {"cbAlign 0 made 1",
       S_OK,
       {4, 1000, 0, 8},
       VFW_E_NO_ALLOCATOR,
       false,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       {4, 1000, 1, 8},
       1,
       Chosen::Own},
      // Any other alignment is passed on unchanged.
      {"cbAlign 16 kept",
       S_OK,
       {2, 500, 16, 0},
       VFW_E_NO_ALLOCATOR,
       false,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       {2, 500, 16, 0},
       1,
       Chosen::Own},
      // The downstream allocator is taken when it can be sized and is accepted.
      {"downstream allocator",
       E_NOTIMPL,
       {},
       S_OK,
       true,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       {0, 0, 1, 0},
       1,
       Chosen::Downstream},
      // SizeBuffers refuses it: our own is sized with the same request record.
      {"downstream refused by SizeBuffers",
       S_OK,
       {3, 100, 4, 0},
       S_OK,
       true,
       E_FAIL,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       {3, 100, 4, 0},
       2,
       Chosen::Own},
      // NotifyAllocator refuses it: our own is offered next.
      {"downstream refused by NotifyAllocator",
       E_NOTIMPL,
       {},
       S_OK,
       true,
       S_OK,
       E_ACCESSDENIED,
       S_OK,
       S_OK,
       S_OK,
       {0, 0, 1, 0},
       2,
       Chosen::Own},
      // A success without an allocator counts as no allocator.
      {"GetAllocator succeeds with null",
       E_NOTIMPL,
       {},
       S_OK,
       false,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       S_OK,
       {0, 0, 1, 0},
       1,
       Chosen::Own},
      // Both refused by NotifyAllocator: its code, nothing held.
      {"NotifyAllocator refuses both",
       E_NOTIMPL,
       {},
       S_OK,
       true,
       S_OK,
       E_ACCESSDENIED,
       E_ACCESSDENIED,
       S_OK,
       E_ACCESSDENIED,
       {0, 0, 1, 0},
       2,
       Chosen::None},
      // Our own refused by SizeBuffers: the sizing's code.
      {"own refused by SizeBuffers",
       E_NOTIMPL,
       {},
       VFW_E_NO_ALLOCATOR,
       false,
       S_OK,
       S_OK,
       S_OK,
       E_ABORT,
       E_ABORT,
       {0, 0, 1, 0},
       1,
       Chosen::None},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestAllocator theirs;
    theirs.setPropertiesResult = c.downstreamSetProperties;
    auto* source = new TestSourceFilter;
    ComPtr<IBaseFilter> holder = ComPtr<IBaseFilter>::Copy(source->AsBaseFilter());
    TestSourceStream* stream = source->Stream(0);
    stream->SetFormat(&pcm);
    if (c.ownSizing != S_OK) {
      stream->sizeBuffers = [&](IMemAllocator*, ALLOCATOR_PROPERTIES*) { return c.ownSizing; };
    }

    TestInputPin downstream;
    downstream.requirementsResult = c.requirementsResult;
    downstream.requirements = c.requirements;
    downstream.getAllocatorResult = c.getAllocatorResult;
    downstream.ownAllocator = c.offersAllocator ? &theirs : nullptr;
    // Every allocator offered, held here so that its count can be read afterwards.
    std::vector<ComPtr<IMemAllocator>> offered;
    ON_CALL(downstream.calls, NotifyAllocator(_, _))
        .WillByDefault(Invoke([&](IMemAllocator* allocator, BOOL readOnly) {
          EXPECT_EQ(readOnly, FALSE);
          offered.push_back(ComPtr<IMemAllocator>::Copy(allocator));
          const HRESULT hr = allocator == &theirs ? c.notifyDownstream : c.notifyOwn;
          return FAILED(hr) ? hr : downstream.DoNotifyAllocator(allocator);
        }));
    // A failure after ReceiveConnection undoes the peer's side; a success is
    // undone by the test at the end.
    EXPECT_CALL(downstream.calls, Disconnect()).Times(1);

    EXPECT_EQ(stream->Connect(&downstream, &pcm), c.expected);
    ASSERT_EQ(static_cast<int>(stream->sizings.size()), c.sizings);
    EXPECT_TRUE(SameProperties(stream->sizings[0].request, c.firstRequest))
        << Describe(stream->sizings[0].request);
    if (c.sizings == 2) {
      // The second sizing sees what the first wrote into the shared record.
      const ALLOCATOR_PROPERTIES written = {1, second, c.firstRequest.cbAlign,
                                            c.firstRequest.cbPrefix};
      EXPECT_TRUE(SameProperties(stream->sizings[1].request, written))
          << Describe(stream->sizings[1].request);
      EXPECT_EQ(stream->sizings[0].allocator, &theirs);
      EXPECT_NE(stream->sizings[1].allocator, &theirs);
    }
    switch (c.chosen) {
      case Chosen::Downstream:
        EXPECT_EQ(stream->Allocator(), &theirs);
        break;
      case Chosen::Own:
        EXPECT_NE(stream->Allocator(), nullptr);
        EXPECT_NE(stream->Allocator(), &theirs);
        break;
      case Chosen::None:
        EXPECT_EQ(stream->Allocator(), nullptr);
        break;
    }
    if (c.expected == S_OK) {
      ASSERT_FALSE(offered.empty());
      EXPECT_EQ(offered.back().Get(), stream->Allocator());
      // Exactly one reference of the pin's own, one of the peer's, ours here.
      EXPECT_EQ(RefCountOf(stream->Allocator()), 3u);
      EXPECT_EQ(stream->AsPin()->Disconnect(), S_OK);
      EXPECT_EQ(downstream.Disconnect(), S_OK);
    }
    // Nothing is left on any allocator offered, nor on the peer.
    for (const auto& allocator : offered) EXPECT_EQ(RefCountOf(allocator.Get()), 1u);
    offered.clear();
    EXPECT_EQ(theirs.References(), 0);
    EXPECT_EQ(downstream.References(), 0);
    EXPECT_EQ(downstream.MemInputReferences(), 0);
    EXPECT_EQ(source->References(), 1u);
  }
}

TEST_F(OutputPinTest, AllocatorNegotiationCallsInOrder) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  peer.getAllocatorResult = S_OK;
  peer.ownAllocator = &downstreamAllocator;
  {
    InSequence order;
    EXPECT_CALL(peer.calls, ReceiveConnection(pin->AsPin(), _));
    EXPECT_CALL(peer.calls, GetAllocatorRequirements(_));
    EXPECT_CALL(peer.calls, GetAllocator(_));
    EXPECT_CALL(peer.calls, NotifyAllocator(Eq(&downstreamAllocator), FALSE))
        .WillOnce(Return(E_ACCESSDENIED));
    EXPECT_CALL(peer.calls, NotifyAllocator(Ne(&downstreamAllocator), FALSE));
  }

  EXPECT_EQ(pin->Connect(&peer, &pcm), S_OK);
  EXPECT_NE(pin->Allocator(), nullptr);
  EXPECT_NE(pin->Allocator(), &downstreamAllocator);
  DisconnectBoth();
}

TEST_F(OutputPinTest, AllocatorIsCommittedWhileTheFilterStreams) {
  EXPECT_EQ(pin->Activate(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(pin->Deactivate(), VFW_E_NO_ALLOCATOR);

  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  peer.getAllocatorResult = S_OK;
  peer.ownAllocator = &downstreamAllocator;
  ASSERT_EQ(pin->Connect(&peer, &pcm), S_OK);
  ASSERT_EQ(pin->Allocator(), &downstreamAllocator);

  EXPECT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(downstreamAllocator.commits, 1);
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(downstreamAllocator.decommits, 1);

  // An allocator that will not commit fails the pause, with its code.
  downstreamAllocator.commitResult = E_OUTOFMEMORY;
  EXPECT_EQ(filter->Pause(), E_OUTOFMEMORY);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  DisconnectBoth();
}

TEST_F(OutputPinTest, DeliveryWithoutATargetIsRefused) {
  EXPECT_EQ(pin->SendSample(nullptr), VFW_E_NOT_CONNECTED);
  IMediaSample* acquired = nullptr;
  EXPECT_EQ(pin->AcquireSample(&acquired, nullptr, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(pin->SendEndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin->SendBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin->SendEndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(pin->SendNewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);
}

TEST_F(OutputPinTest, NotificationsGoToThePeersPin) {
  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  ASSERT_EQ(pin->Connect(&peer, &pcm), S_OK);
  peer.endOfStreamResult = S_FALSE;
  EXPECT_CALL(peer.calls, Receive(_)).Times(0);
  EXPECT_CALL(peer.calls, EndOfStream()).Times(1);
  EXPECT_CALL(peer.calls, BeginFlush()).WillOnce(Return(E_ABORT));
  EXPECT_CALL(peer.calls, EndFlush()).Times(1);
  EXPECT_CALL(peer.calls, NewSegment(5, 50, 0.5)).Times(1);

  EXPECT_EQ(pin->SendEndOfStream(), S_FALSE);
  EXPECT_EQ(pin->SendBeginFlush(), E_ABORT);
  EXPECT_EQ(pin->SendEndFlush(), S_OK);
  EXPECT_EQ(pin->SendNewSegment(5, 50, 0.5), S_OK);
  DisconnectBoth();
}

TEST_F(OutputPinTest, SamplesOfTheOwnAllocatorReachThePeer) {
  const MediaType pcm = PcmType(8000, 1, 8);
  pin->SetFormat(&pcm);
  ASSERT_EQ(pin->Connect(&peer, &pcm), S_OK);
  ALLOCATOR_PROPERTIES granted = {0, 0, 0, 0};
  ASSERT_EQ(pin->Allocator()->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 1);
  EXPECT_EQ(granted.cbBuffer, 8000);

  const BYTE data[4] = {1, 2, 3, 4};
  // Not committed while stopped.
  EXPECT_EQ(pin->DeliverBlocks(data, 4), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(filter->Pause(), S_OK);
  peer.receiveResult = S_FALSE;
  EXPECT_CALL(peer.calls, Receive(_)).Times(2);
  EXPECT_EQ(pin->DeliverBlocks(data, 4), S_FALSE);
  // The buffer came back when the peer let go of the sample: it is there again.
  EXPECT_EQ(pin->DeliverBlocks(data, 2), S_FALSE);
  ASSERT_EQ(peer.Samples().size(), 2u);
  EXPECT_EQ(peer.Samples()[0].bytes, std::vector<BYTE>(data, data + 4));
  EXPECT_EQ(peer.Samples()[0].start, 0);
  EXPECT_EQ(peer.Samples()[0].stop, 4);
  EXPECT_EQ(peer.Samples()[1].length, 2);
  ASSERT_EQ(filter->Stop(), S_OK);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(pin->AcquireSample(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  DisconnectBoth();
}

}  // namespace
