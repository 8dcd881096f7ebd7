// The output pin of a source filter. It joins its filter's pin array, answers
// QueryId with its position, offers its current type as its one type, and receives
// the filter host's data and format through DeliverBlocks and SetFormat.
#pragma once

#include "pin/output_pin_base.h"

class SourceFilterBase;

class SourceStreamBase : public OutputPinBase {
 public:
  // Accepts exactly the current type.
  HRESULT AcceptsType(const AM_MEDIA_TYPE* type) override;
  HRESULT OfferedType(LONG position, MediaType* type) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;

  // A null data pointer ends the stream.
  virtual HRESULT DeliverBlocks(const BYTE* data, LONG blockCount) = 0;
  virtual HRESULT SetFormat(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetCurrentMediaType(AM_MEDIA_TYPE* type);

 protected:
  // Stores the outcome of joining the pin array in *result (never null).
  SourceStreamBase(HRESULT* result, SourceFilterBase* filter, const WCHAR* name);
  ~SourceStreamBase() override;

  // Fixed after construction; no reference: the filter owns the pin.
  SourceFilterBase* const sourceFilter;
};
