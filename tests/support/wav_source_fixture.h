// The setting of the push source tests: the filter made through the module's class
// factory, its pin connected to a recording downstream pin over the platform's
// memory allocator, and helpers to push and read back what arrived.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/media_type.h"
#include "com_ptr.h"
#include "module/module_entry.h"
#include "test_input_pin.h"
#include "test_source.h"

// 44,100 frames per second of 16-bit stereo: 4 bytes a block, 176,400 a second.
inline MediaType CdAudio() { return PcmType(44100, 2, 16); }

class WavSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_WavSourceFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IWavSourcePush, push.PutVoid()), S_OK);
    ASSERT_EQ(filter->FindPin(WS_TEXT("1"), pin.Put()), S_OK);
  }
  void TearDown() override {
    if (filter) filter->Stop();
    if (peer.Connector() != nullptr) {
      EXPECT_EQ(pin->Disconnect(), S_OK);
      EXPECT_EQ(peer.Disconnect(), S_OK);
    }
    pin.Reset();
    push.Reset();
    if (filter) {
      EXPECT_EQ(RefCountOf(filter.Get()), 1u) << "a reference on the filter is left";
    }
    filter.Reset();
    EXPECT_EQ(peer.References(), 0) << "a reference on the peer is left";
    EXPECT_EQ(peer.MemInputReferences(), 0);
    CoUninitialize();
  }

  // Sets the format, connects with the pin's own type, and pauses the filter,
  // which commits the allocator: pushes are delivered from then on.
  void ConnectAndPause(const MediaType& type = CdAudio()) {
    ASSERT_EQ(push->SetFormat(&type), S_OK);
    ASSERT_EQ(pin->Connect(&peer, nullptr), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
  }

  // A push of blockCount blocks of the given block size, filled with a pattern
  // that differs from push to push.
  HRESULT PushBlocks(LONG blockCount, int blockAlign = 4) {
    data.assign(static_cast<size_t>(blockCount > 0 ? blockCount : 0) * blockAlign, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7 + pushes);
    ++pushes;
    return push->Push(data.data() != nullptr ? data.data() : filler, blockCount);
  }

  const std::vector<ReceivedSample>& Samples() const { return peer.Samples(); }

  // The peer hands out the test's allocator from the next connection on.
  void OfferPeerAllocator(IMemAllocator* allocator) {
    peer.getAllocatorResult = S_OK;
    peer.ownAllocator = allocator;
  }
  // Stops, disconnects both sides, and the peer offers no allocator of its own
  // again: the test's allocator may then go before TearDown.
  void WithdrawPeerAllocator() {
    EXPECT_EQ(filter->Stop(), S_OK);
    if (peer.Connector() != nullptr) {
      EXPECT_EQ(pin->Disconnect(), S_OK);
      EXPECT_EQ(peer.Disconnect(), S_OK);
    }
    peer.ownAllocator = nullptr;
    peer.getAllocatorResult = VFW_E_NO_ALLOCATOR;
  }

  TestInputPin peer;
  ComPtr<IBaseFilter> filter;
  ComPtr<IWavSourcePush> push;
  ComPtr<IPin> pin;
  std::vector<BYTE> data;
  BYTE filler[4] = {};
  int pushes = 0;
};
