// Test doubles of the filter framework: a small source filter whose pin-set
// version and setup data can be set, and pins that record the state calls they
// get in a shared log, fail on request and offer a settable list of types.
#pragma once

#include <string>
#include <vector>

#include "call_log.h"
#include "filter/source_filter_base.h"
#include "pin/pin_base.h"

// {3F9A6C21-5B7D-4E08-A1C3-9D2E4F6B8A10}
inline constexpr GUID CLSID_TestFilter = {
    0x3f9a6c21, 0x5b7d, 0x4e08, {0xa1, 0xc3, 0x9d, 0x2e, 0x4f, 0x6b, 0x8a, 0x10}};

class TestFilter : public SourceFilterBase {
 public:
  explicit TestFilter(IUnknown* outer = nullptr) : SourceFilterBase(outer, CLSID_TestFilter) {}

  const FilterSetupData* SetupData() override { return setupData; }

  // A filter class whose pin set changes would do this.
  void SetPinSetVersion(LONG version) { pinSetVersion = version; }

  REFERENCE_TIME RunStart() const { return runStart; }
  IReferenceClock* Clock() const { return clock; }
  IFilterGraph* Graph() const { return graph; }
  const WCHAR* FilterName() const { return filterName; }
  CRITICAL_SECTION* Section() { return &stateSection; }
  FilterPin* const* PinArray() const { return pins; }
  LONG RefCount() const { return refCount; }

  // What SetupData answers; null (no self-description) unless a test sets it.
  const FilterSetupData* setupData = nullptr;
};

class TestPin : public PinBase {
 public:
  // Joins the filter's pin array; the outcome goes to *joined when given. The pin
  // is named by label in the log.
  TestPin(SourceFilterBase* filter, std::string label, CallLog* log = nullptr,
          PIN_DIRECTION direction = PINDIR_OUTPUT, const WCHAR* name = nullptr,
          HRESULT* joined = nullptr);
  // Leaves the pin array (unless leavesArray was cleared) and logs "label.~".
  ~TestPin() override;

  HRESULT Activate() override;
  HRESULT Deactivate() override;
  HRESULT StartRunning(REFERENCE_TIME start) override;
  HRESULT AcceptsType(const AM_MEDIA_TYPE* type) override;
  HRESULT ReleasePeer() override;
  HRESULT FinishConnect(IPin* peer) override;
  // offeredTypes[position], VFW_S_NO_MORE_ITEMS past them, or offeredFailure at
  // failingPosition.
  HRESULT OfferedType(LONG position, MediaType* type) override;
  // The 1-based position in the filter's pin array, as decimal text.
  STDMETHODIMP QueryId(LPWSTR* id) override;

  // Connected to peer without negotiation; the pin holds a reference on it.
  void AttachPeer(IPin* peer);
  // Lets go of the peer without the filter's state checks; nothing when unconnected.
  void DetachPeer();
  // A pin class whose list of types changes would do this.
  void SetTypeVersion(LONG version) { typeVersion = version; }

  const MediaType& ConnectionType() const { return connectionType; }
  const WCHAR* PinName() const { return pinName; }
  IQualityControl* QualitySink() const { return qualitySink; }
  REFERENCE_TIME SegmentStart() const { return segmentStart; }
  REFERENCE_TIME SegmentStop() const { return segmentStop; }
  double SegmentRate() const { return segmentRate; }

  HRESULT activateResult = S_OK;
  HRESULT deactivateResult = S_OK;
  HRESULT startRunningResult = S_OK;
  HRESULT acceptResult = S_OK;
  HRESULT finishConnectResult = S_OK;
  std::vector<MediaType> offeredTypes;
  LONG failingPosition = -1;
  HRESULT offeredFailure = E_FAIL;
  // Every position OfferedType was asked for, in order.
  std::vector<LONG> offeredQueries;
  REFERENCE_TIME lastStart = 0;
  int releasePeerCalls = 0;
  bool leavesArray = true;

 private:
  SourceFilterBase* const owner;
  const std::string label;
  CallLog* const log;
};
