/*
 * Answers state calls on a pin with results the test presets, noting them in the call log so that
 * their order across pins can be checked. A logged call is recorded even when its preset result is
 * a failure. Each pin appends itself to its filter's array on construction and later derives its
 * id from its place there.
 */
#include "test_filter.h"

#include "base/wide_text.h"

TestPin::TestPin(SourceFilterBase* filter, std::string label, CallLog* log, PIN_DIRECTION direction,
                 const WCHAR* name, HRESULT* joined)
    : PinBase(filter, filter->StateLock(), name, direction),
      owner(filter),
      label(std::move(label)),
      log(log) {
  const HRESULT hr = owner->AppendPin(this);
  if (joined != nullptr) *joined = hr;
}

TestPin::~TestPin() {
  if (leavesArray) owner->DropPin(this);
  RecordCall(log, label, "~");
}

HRESULT TestPin::Activate() {
  RecordCall(log, label, "Activate");
  return activateResult;
}

HRESULT TestPin::Deactivate() {
  RecordCall(log, label, "Deactivate");
  return deactivateResult;
}

HRESULT TestPin::StartRunning(REFERENCE_TIME start) {
  RecordCall(log, label, "StartRunning");
  lastStart = start;
  return startRunningResult;
}

HRESULT TestPin::AcceptsType(const AM_MEDIA_TYPE*) { return acceptResult; }

HRESULT TestPin::ReleasePeer() {
  ++releasePeerCalls;
  return S_OK;
}

HRESULT TestPin::FinishConnect(IPin*) { return finishConnectResult; }

HRESULT TestPin::OfferedType(LONG position, MediaType* type) {
  offeredQueries.push_back(position);
  // Tested before the range, so a position past the list can fail too: with two types and
  // failingPosition 2, position 2 gives offeredFailure instead of the end of the list.
  if (position == failingPosition) return offeredFailure;
  if (position < 0 || position >= static_cast<LONG>(offeredTypes.size())) {
    return VFW_S_NO_MORE_ITEMS;
  }
  *type = offeredTypes[static_cast<size_t>(position)];
  return S_OK;
}

STDMETHODIMP TestPin::QueryId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  const LONG index = owner->PinIndexOf(AsPin());
  if (index < 0) return VFW_E_NOT_FOUND;
  WCHAR digits[kDecimalTextUnits];
  // Positions count from 0 and ids from 1, so the first pin answers "1".
  IntToWide(index + 1, digits, kDecimalTextUnits);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((WideLength(digits) + 1) * sizeof(WCHAR)));
  if (*id == nullptr) return E_OUTOFMEMORY;
  CopyWide(*id, digits);
  return S_OK;
}

void TestPin::AttachPeer(IPin* peer) {
  peer->AddRef();
  connectedPin = peer;
}

void TestPin::DetachPeer() {
  if (connectedPin == nullptr) return;
  connectedPin->Release();
  connectedPin = nullptr;
}
