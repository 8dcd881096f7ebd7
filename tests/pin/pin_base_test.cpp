// PinBase apart from connection negotiation: interfaces, references, pin
// information, the connection record and the notifications it refuses.
#include "pin/pin_base.h"

#include <gtest/gtest.h>

#include <cstring>

#include "filter_test_fixture.h"

namespace {

// {5C8E1A33-7D2B-4F96-B0E4-1A9C3D5F7B22}
constexpr GUID kMajor = {
    0x5c8e1a33, 0x7d2b, 0x4f96, {0xb0, 0xe4, 0x1a, 0x9c, 0x3d, 0x5f, 0x7b, 0x22}};

// A peer that cannot tell its direction.
class SilentPin : public TestPin {
 public:
  using TestPin::TestPin;
  // Answers with a code of its own, unlike VFW_E_INVALID_DIRECTION, so VerifyPeer's result shows
  // whether the peer's failure was passed on or replaced.
  STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_UNEXPECTED; }
};

using PinBaseTest = FilterTest;

TEST_F(PinBaseTest, InterfacesAndReferences) {
  TestPin* pin = AddPin(false);
  IPin* ipin = pin->AsPin();
  const struct {
    const char* name;
    const IID* iid;
    void* expected;
  } cases[] = {
      {"IPin", &IID_IPin, static_cast<IPin*>(pin)},
      {"IQualityControl", &IID_IQualityControl, static_cast<IQualityControl*>(pin)},
      // The pin's own unknown, not the filter's.
      {"IUnknown", &IID_IUnknown, pin->NonDelegatingUnknown()},
      {"IBaseFilter", &IID_IBaseFilter, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-null, so the IBaseFilter row passes only if a refused QueryInterface writes null
    // itself.
    void* got = reinterpret_cast<void*>(1);
    EXPECT_EQ(ipin->QueryInterface(*c.iid, &got), c.expected != nullptr ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(got, c.expected);
    // A refused interface came with no reference, so there is nothing to release.
    if (got == nullptr) continue;
    // Every reference on the pin is one on the filter.
    EXPECT_EQ(filter->RefCount(), 2);
    // Every COM interface starts with the IUnknown methods, so the untyped pointer can be released
    // this way. Without it the next row would find a count of 3.
    static_cast<IUnknown*>(got)->Release();
  }
  EXPECT_EQ(ipin->QueryInterface(IID_IPin, nullptr), E_POINTER);
  // The pin reports the filter's count: the one reference held before plus this one gives 2, and
  // Release returns to 1.
  EXPECT_EQ(ipin->AddRef(), 2u);
  EXPECT_EQ(filter->RefCount(), 2);
  EXPECT_EQ(ipin->Release(), 1u);
}

TEST_F(PinBaseTest, PinInfo) {
  // 200 characters and the terminator, well past the 128 units of achName.
  std::vector<WCHAR> longName(200, 'x');
  longName.push_back(0);
  const struct {
    const char* name;
    const WCHAR* pinName;
    PIN_DIRECTION direction;
    LONG expectedLength;
  } cases[] = {
      {"named output", WS_TEXT("Wav Source Stream"), PINDIR_OUTPUT, 17},
      {"unnamed input", nullptr, PINDIR_INPUT, 0},
      // A name longer than the record holds is cut to 127 characters.
      {"long name", longName.data(), PINDIR_OUTPUT, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly because each row picks its own direction and name. The constructor takes no
    // reference on the filter: the count of 2 below is the one held before plus the one returned
    // in info.pFilter.
    auto* pin = new TestPin(filter, "q", nullptr, c.direction, c.pinName);
    PIN_INFO info;
    EXPECT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, filter->AsBaseFilter());
    EXPECT_EQ(filter->RefCount(), 2);
    // QueryPinInfo hands its caller a reference on the filter. Kept, it would make the next row's
    // count 3.
    info.pFilter->Release();
    EXPECT_EQ(info.dir, c.direction);
    // Counting stops at the terminator, so this also requires a shortened name to be terminated
    // within the record.
    LONG length = 0;
    while (info.achName[length] != 0) ++length;
    EXPECT_EQ(length, c.expectedLength);
    if (c.pinName != nullptr) {
      // Compares just the part that was kept: for the long name, the first 127 of 200 characters.
      for (LONG i = 0; i < length; ++i) EXPECT_EQ(info.achName[i], c.pinName[i]);
    }
    PIN_DIRECTION direction = PINDIR_INPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, c.direction);
    delete pin;
  }
  TestPin* pin = AddPin(false);
  EXPECT_EQ(pin->QueryPinInfo(nullptr), E_POINTER);
  EXPECT_EQ(pin->QueryDirection(nullptr), E_POINTER);
}

TEST_F(PinBaseTest, UnconnectedPin) {
  TestPin* pin = AddPin(false);
  // Non-null beforehand, so the null seen below must have been written by the failing call.
  IPin* got = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(pin->ConnectedTo(&got), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(pin->ConnectedTo(nullptr), E_POINTER);

  // The caller's record becomes the empty record.
  AM_MEDIA_TYPE type;
  // No field checked below matches this fill pattern, so each one must be written by the call even
  // though it fails.
  std::memset(&type, 0xAB, sizeof(type));
  EXPECT_EQ(pin->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
  EXPECT_TRUE(IsEqualGUID(type.majortype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(type.formattype, GUID_NULL));
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.pUnk, nullptr);
  EXPECT_EQ(pin->ConnectionMediaType(nullptr), E_POINTER);

  // With no peer there is nothing to undo: the result is a success code, and the releasePeerCalls
  // counter stays at zero.
  EXPECT_EQ(pin->Disconnect(), S_FALSE);
  EXPECT_EQ(pin->releasePeerCalls, 0);
}

TEST_F(PinBaseTest, ConnectedPinAndDisconnect) {
  TestPin* pin = AddPin(false);
  MediaType type = MajorType(kMajor);
  type.cbFormat = 2;
  // Format blocks of media types live in task memory, since whoever frees the record uses
  // CoTaskMemFree.
  type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(2));
  type.pbFormat[0] = 7;
  type.pbFormat[1] = 8;
  EXPECT_EQ(pin->ApplyType(&type), S_OK);
  // The refused null leaves the recorded type alone, as the comparison with the copy further down
  // confirms.
  EXPECT_EQ(pin->ApplyType(nullptr), E_POINTER);
  // Sets the peer without any negotiation. The pin takes a reference on it, which raises the peer
  // filter's count from 1 to 2.
  pin->AttachPeer(peer->AsPin());
  EXPECT_EQ(peerFilter->RefCount(), 2);

  IPin* got = nullptr;
  EXPECT_EQ(pin->ConnectedTo(&got), S_OK);
  EXPECT_EQ(got, peer->AsPin());
  // ConnectedTo adds a reference for the caller, the third, which the Release below gives back.
  EXPECT_EQ(peerFilter->RefCount(), 3);
  got->Release();

  // A deep copy: its own format block.
  AM_MEDIA_TYPE copy;
  EXPECT_EQ(pin->ConnectionMediaType(&copy), S_OK);
  EXPECT_TRUE(type.Equals(copy));
  EXPECT_NE(copy.pbFormat, pin->ConnectionType().pbFormat);
  // A plain AM_MEDIA_TYPE has no destructor, so the copied format block must be freed by hand.
  ReleaseMediaTypeRecord(&copy);

  // Not while the filter streams, connected or not.
  ASSERT_EQ(filter->Pause(), S_OK);
  EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
  TestPin* unconnected = AddPin(false);
  EXPECT_EQ(unconnected->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(filter->Run(0), S_OK);
  EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(filter->Stop(), S_OK);

  // Once stopped, the same call succeeds: releasePeerCalls goes to 1 and the peer filter's count
  // drops from 2 back to 1.
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(pin->releasePeerCalls, 1);
  EXPECT_EQ(pin->ConnectedPin(), nullptr);
  EXPECT_EQ(peerFilter->RefCount(), 1);
  // The type stays recorded.
  EXPECT_TRUE(type.Equals(pin->ConnectionType()));
}

TEST_F(PinBaseTest, QueryAcceptAnswersYesOrNo) {
  TestPin* pin = AddPin(false);
  MediaType type = MajorType(kMajor);
  const struct {
    HRESULT accepts;
    HRESULT expected;
  } cases[] = {
      {S_OK, S_OK},
      // Success codes pass unchanged; every failure becomes S_FALSE.
      {S_FALSE, S_FALSE},
      {E_FAIL, S_FALSE},
      {VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
      {E_OUTOFMEMORY, S_FALSE},
  };
  for (const auto& c : cases) {
    // Sets what the pin's own type test returns, so each row shows how QueryAccept translates that
    // one code.
    pin->acceptResult = c.accepts;
    EXPECT_EQ(pin->QueryAccept(&type), c.expected) << "AcceptsType 0x" << std::hex << c.accepts;
  }
  EXPECT_EQ(pin->QueryAccept(nullptr), E_POINTER);
}

TEST_F(PinBaseTest, VerifyPeerWantsTheOppositeDirection) {
  TestPin* output = AddPin(false);
  // Both extra pins sit on the peer's filter and are deleted at the end of the test, after their
  // last use.
  auto* sameDirection = new TestPin(peerFilter, "out", nullptr, PINDIR_OUTPUT);
  auto* silent = new SilentPin(peerFilter, "silent", nullptr, PINDIR_INPUT);
  EXPECT_EQ(output->VerifyPeer(peer->AsPin()), S_OK);
  EXPECT_EQ(output->VerifyPeer(sameDirection->AsPin()), VFW_E_INVALID_DIRECTION);
  // A peer that cannot say its direction is refused with its own code.
  EXPECT_EQ(output->VerifyPeer(silent->AsPin()), E_UNEXPECTED);
  EXPECT_EQ(output->VerifyPeer(nullptr), E_POINTER);
  delete silent;
  delete sameDirection;
}

TEST_F(PinBaseTest, NotificationsAndDefaults) {
  TestPin* pin = AddPin(false);
  IPin* ipin = pin->AsPin();
  EXPECT_EQ(ipin->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(ipin->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(ipin->EndFlush(), E_UNEXPECTED);
  EXPECT_EQ(ipin->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
  Quality quality{};
  EXPECT_EQ(pin->Notify(filter->AsBaseFilter(), quality), E_NOTIMPL);
  EXPECT_EQ(pin->TypeVersion(), 1);
  // The qualified name bypasses virtual dispatch, so the base implementation runs even if TestPin
  // overrides it.
  EXPECT_EQ(pin->PinBase::StartRunning(5), S_OK);

  EXPECT_EQ(pin->SegmentStart(), 0);
  // The default segment is open-ended: its stop is the largest signed 64-bit value.
  EXPECT_EQ(pin->SegmentStop(), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(pin->SegmentRate(), 1.0);
  EXPECT_EQ(ipin->NewSegment(10, 20, 0.5), S_OK);
  EXPECT_EQ(pin->SegmentStart(), 10);
  EXPECT_EQ(pin->SegmentStop(), 20);
  EXPECT_EQ(pin->SegmentRate(), 0.5);

  // The sink is only remembered: no reference is taken on it.
  EXPECT_EQ(pin->SetSink(peer), S_OK);
  EXPECT_EQ(pin->QualitySink(), static_cast<IQualityControl*>(peer));
  // Still 1, so whoever sets a sink must keep it alive or clear it with null, as below.
  EXPECT_EQ(peerFilter->RefCount(), 1);
  EXPECT_EQ(pin->SetSink(nullptr), S_OK);
  EXPECT_EQ(pin->QualitySink(), nullptr);
}

}  // namespace
