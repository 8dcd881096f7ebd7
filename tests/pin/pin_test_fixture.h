// The setting of the pin tests: a test source filter with one stream pin, held by
// the test, and a downstream test pin. Every test ends with the filter held only
// by the test and no reference left on the peer.
#pragma once

#include <gtest/gtest.h>

#include "com_ptr.h"
#include "test_allocator.h"
#include "test_input_pin.h"
#include "test_source.h"

class SourcePinTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    filter = new TestSourceFilter;
    filterRef = ComPtr<IBaseFilter>::Copy(filter->AsBaseFilter());
    pin = filter->Stream(0);
    ASSERT_NE(pin, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(filter->References(), 1u) << "a reference on the filter (or a pin) is left";
    filterRef.Reset();
    EXPECT_EQ(peer.References(), 0) << "a reference on the peer is left";
    EXPECT_EQ(peer.MemInputReferences(), 0) << "a reference on the peer's IMemInputPin is left";
    EXPECT_EQ(downstreamAllocator.References(), 0)
        << "a reference on the downstream allocator is left";
    CoUninitialize();
  }

  // Undoes a connection on both sides, as the graph does.
  void DisconnectBoth() {
    EXPECT_EQ(pin->AsPin()->Disconnect(), S_OK);
    EXPECT_EQ(peer.Disconnect(), S_OK);
  }

  TestAllocator downstreamAllocator;
  TestInputPin peer;
  TestSourceFilter* filter = nullptr;
  ComPtr<IBaseFilter> filterRef;
  TestSourceStream* pin = nullptr;
};

inline MediaType TypeOf(const GUID& major, const GUID& subtype, const GUID& format) {
  MediaType type;
  type.majortype = major;
  type.subtype = subtype;
  type.formattype = format;
  return type;
}

inline MediaType VideoType() { return TypeOf(MEDIATYPE_Video, GUID_NULL, FORMAT_None); }
