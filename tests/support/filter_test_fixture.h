// The setting of the filter framework tests: a test filter held by the test with
// one reference, its test pins logging into one call log, and a second filter
// whose input pin serves as the peer of pins the test marks connected. Every test
// ends with no peer reference left.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com_ptr.h"
#include "test_filter.h"

class FilterTest : public testing::Test {
 protected:
  void SetUp() override {
    filter = new TestFilter;
    filterRef = ComPtr<IBaseFilter>::Copy(filter->AsBaseFilter());
    peerFilter = new TestFilter;
    peerRef = ComPtr<IBaseFilter>::Copy(peerFilter->AsBaseFilter());
    peer = new TestPin(peerFilter, "peer", nullptr, PINDIR_INPUT);
  }
  void TearDown() override {
    for (TestPin* pin : pins) pin->DetachPeer();
    EXPECT_EQ(filter->RefCount(), 1) << "a reference on the filter (or a pin) is left";
    EXPECT_EQ(peerFilter->RefCount(), 1) << "a reference on the peer is left";
    filterRef.Reset();
    peerRef.Reset();
  }

  // Adds a pin named "p<n>" (1-based) to the filter, connected to the peer or not.
  TestPin* AddPin(bool connected, const WCHAR* name = nullptr) {
    auto* pin =
        new TestPin(filter, "p" + std::to_string(pins.size() + 1), &log, PINDIR_OUTPUT, name);
    if (connected) pin->AttachPeer(peer->AsPin());
    pins.push_back(pin);
    return pin;
  }

  CallLog log;
  TestFilter* filter = nullptr;
  ComPtr<IBaseFilter> filterRef;
  std::vector<TestPin*> pins;
  TestFilter* peerFilter = nullptr;
  ComPtr<IBaseFilter> peerRef;
  TestPin* peer = nullptr;
};

// A media type with only its major type set.
inline MediaType MajorType(const GUID& major) {
  MediaType type;
  type.majortype = major;
  return type;
}
