// SourceStreamBase: a source filter's output pin. It lives in its filter's pin
// array, names itself by its position there, and offers its current type as its
// one media type.
#include "pin/source_stream_base.h"

#include "base/result_macros.h"
#include "base/section_lock.h"
#include "base/wide_text.h"
#include "filter/source_filter_base.h"

namespace {

// An identifier block holds three digits and the terminator; higher positions get
// a block their digits fit in, so every pin keeps an identifier FindPin reads back.
constexpr LONG kIdentifierUnits = 4;

}  // namespace

SourceStreamBase::SourceStreamBase(HRESULT* result, SourceFilterBase* filter, const WCHAR* name)
    : OutputPinBase(filter, filter->StateLock(), name), sourceFilter(filter) {
  *result = sourceFilter->AppendPin(this);
}

SourceStreamBase::~SourceStreamBase() { sourceFilter->DropPin(this); }

STDMETHODIMP SourceStreamBase::QueryId(LPWSTR* id) {
  RETURN_HR_IF_NULL(E_POINTER, id);
  const LONG index = sourceFilter->PinIndexOf(AsPin());
  if (index < 0) return VFW_E_NOT_FOUND;

  WCHAR digits[kDecimalTextUnits];
  IntToWide(index + 1, digits, kDecimalTextUnits);
  LONG units = WideLength(digits) + 1;
  if (units < kIdentifierUnits) units = kIdentifierUnits;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(units * sizeof(WCHAR)));
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, *id);
  CopyWide(*id, digits);
  return S_OK;
}

HRESULT SourceStreamBase::AcceptsType(const AM_MEDIA_TYPE* type) {
  RETURN_HR_IF_NULL(E_POINTER, type);
  SectionLock lock(stateLock);
  MediaType current;
  // Without a current type the comparison is against the empty record.
  GetCurrentMediaType(&current);
  return current.Equals(*type) ? S_OK : E_FAIL;
}

HRESULT SourceStreamBase::OfferedType(LONG position, MediaType* type) {
  SectionLock lock(stateLock);
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetCurrentMediaType(type);
}

HRESULT SourceStreamBase::GetCurrentMediaType(AM_MEDIA_TYPE*) { return E_UNEXPECTED; }
