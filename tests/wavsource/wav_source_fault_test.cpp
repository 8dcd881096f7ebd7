// Failure paths of the push source that need the platform's stand-ins told to fail.
#include <gtest/gtest.h>

#include "platform/task_memory.h"
#include "wav_source_fixture.h"

namespace {

// Creating the filter with the n-th allocation failing, for n = 1, 2, ... until
// no injected failure is hit: every creation either fails with E_OUTOFMEMORY,
// leaving no object and no task memory behind, or gives a whole filter (a pin
// whose name could not be copied is still a pin).
TEST(WavSourceFaultTest, FailedCreationLeavesNothingAlive) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_WavSourceFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
  const LONG objects = ActiveObjectCount;
  const int blocks = platform::TaskMemoryBlocksInUse();
  int failures = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "creation never ran without an injected failure";
    ComPtr<IBaseFilter> filter;
    platform::FailAllocation(n);
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());
    const bool hit = platform::AllocationFailureHit();
    platform::ClearAllocationFault();
    if (SUCCEEDED(hr)) {
      ComPtr<IPin> pin;
      EXPECT_EQ(filter->FindPin(WS_TEXT("1"), pin.Put()), S_OK) << "allocation " << n;
    } else {
      ++failures;
      EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
      EXPECT_EQ(filter.Get(), nullptr) << "allocation " << n;
    }
    filter.Reset();
    EXPECT_EQ(ActiveObjectCount, objects) << "allocation " << n;
    EXPECT_EQ(platform::TaskMemoryBlocksInUse(), blocks) << "allocation " << n;
    if (!hit) break;
  }
  // The object, its pin array, the pin and the grown array can each fail.
  EXPECT_GE(failures, 4);
}

// A format whose block cannot be copied is refused, not kept without its block:
// the pin goes on offering the format set before.
TEST_F(WavSourceTest, FormatThatCannotBeCopiedIsRefused) {
  const MediaType before = CdAudio();
  ASSERT_EQ(push->SetFormat(&before), S_OK);
  const MediaType other = PcmType(48000, 1, 16);
  platform::FailAllocation(1);
  EXPECT_EQ(push->SetFormat(&other), E_OUTOFMEMORY);
  EXPECT_TRUE(platform::AllocationFailureHit());
  platform::ClearAllocationFault();

  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* offered = nullptr;
  ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
  EXPECT_TRUE(before.Equals(*offered));
  DeleteMediaTypeRecord(offered);
}

// The peer refuses its own proposal, so the pin falls back to the host's format,
// with the n-th allocation of that connection failing, for n = 1, 2, ... until
// no injected failure is hit. Whatever the failed attempt did, the host's format
// survives it: the next connection, with nothing failing, agrees on it.
TEST_F(WavSourceTest, AFailedAttemptNeverLosesTheHostFormat) {
  const MediaType host = CdAudio();
  ASSERT_EQ(push->SetFormat(&host), S_OK);
  peer.offeredTypes.push_back(PcmType(48000, 2, 16));
  ON_CALL(peer.calls, ReceiveConnection(testing::_, testing::_))
      .WillByDefault(testing::Invoke([this](IPin* connecting, const AM_MEDIA_TYPE* type) {
        if (type->pbFormat != nullptr &&
            reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)->nSamplesPerSec == 48000) {
          return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return peer.DoReceiveConnection(connecting, type);
      }));
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "the connection never ran without an injected failure";
    platform::FailAllocation(n);
    const HRESULT hr = pin->Connect(&peer, nullptr);
    const bool hit = platform::AllocationFailureHit();
    platform::ClearAllocationFault();
    if (hr == S_OK) {
      EXPECT_EQ(pin->Disconnect(), S_OK) << "allocation " << n;
      EXPECT_EQ(peer.Disconnect(), S_OK) << "allocation " << n;
    }
    ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK) << "allocation " << n;
    EXPECT_TRUE(peer.ReceivedType().Equals(host)) << "allocation " << n;
    EXPECT_EQ(pin->Disconnect(), S_OK);
    EXPECT_EQ(peer.Disconnect(), S_OK);
    if (!hit) break;
  }
}

// The connection type that cannot be copied whole is reported, and the caller's
// record then owns nothing.
TEST_F(WavSourceTest, ConnectionTypeThatCannotBeCopiedIsReported) {
  ConnectAndPause();
  const int blocks = platform::TaskMemoryBlocksInUse();
  AM_MEDIA_TYPE type;
  platform::FailAllocation(1);
  EXPECT_EQ(pin->ConnectionMediaType(&type), E_OUTOFMEMORY);
  EXPECT_TRUE(platform::AllocationFailureHit());
  platform::ClearAllocationFault();
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.pUnk, nullptr);
  EXPECT_EQ(platform::TaskMemoryBlocksInUse(), blocks);

  MediaType agreed;
  EXPECT_EQ(pin->ConnectionMediaType(&agreed), S_OK);
  EXPECT_TRUE(agreed.Equals(CdAudio()));
}

}  // namespace
