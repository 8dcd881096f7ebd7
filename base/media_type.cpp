/*
 * Copies, compares and frees media type records, with cbFormat deciding whether a format block is
 * owned. The MediaType members rest on the free functions for raw records, so both follow one
 * ownership rule. Copying overwrites its destination without freeing it, so a destination that
 * owns something must be released first, as assignment does. Comparison checks GUIDs first and
 * reads format bytes only once both lengths are known to be equal.
 */
#include "base/media_type.h"

#include <cstring>

namespace {

// The format bytes of two records of equal, non-zero cbFormat. A record that
// claims a length but holds no block has nothing to read: it equals only another
// such record.
bool SameFormatBytes(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.pbFormat == nullptr || b.pbFormat == nullptr) return a.pbFormat == b.pbFormat;
  return std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace

void InitMediaTypeRecord(AM_MEDIA_TYPE* record) {
  // The zeroed GUIDs equal GUID_NULL, so an empty record is not IsValid and, used as a pattern,
  // matches every type.
  std::memset(record, 0, sizeof(*record));
  record->bFixedSizeSamples = TRUE;
  record->lSampleSize = 1;
}

void CopyMediaTypeRecord(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source) {
  *destination = *source;
  if (source->cbFormat != 0) {
    // Without a source block, or without memory, the copy has no format block.
    BYTE* block = nullptr;
    if (source->pbFormat != nullptr) block = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (block != nullptr) std::memcpy(block, source->pbFormat, source->cbFormat);
    destination->pbFormat = block;
    // The length goes with the block: a source with cbFormat 40 and a null pbFormat gives a copy
    // with cbFormat 0, which no longer Equals its source.
    destination->cbFormat = block != nullptr ? source->cbFormat : 0;
  }
  // The structure copy duplicated only the pointer. The copy needs a reference of its own because
  // ReleaseMediaTypeRecord drops one for each record.
  if (destination->pUnk != nullptr) destination->pUnk->AddRef();
}

HRESULT CopyMediaTypeRecordChecked(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source) {
  CopyMediaTypeRecord(destination, source);
  // CopyMediaTypeRecord returns nothing, so a failed allocation is recognised by its result: the
  // source had a length and a block, the copy has length 0.
  const bool lostBlock =
      source->cbFormat != 0 && source->pbFormat != nullptr && destination->cbFormat == 0;
  if (!lostBlock) return S_OK;
  // The copy may still hold a pUnk reference, which must be dropped before the next call zeroes
  // the pointer.
  ReleaseMediaTypeRecord(destination);
  InitMediaTypeRecord(destination);
  return E_OUTOFMEMORY;
}

void ReleaseMediaTypeRecord(AM_MEDIA_TYPE* record) {
  if (record->cbFormat != 0) {
    CoTaskMemFree(record->pbFormat);
    // Cleared fields make a second release of the same record do nothing.
    record->cbFormat = 0;
    record->pbFormat = nullptr;
  }
  if (record->pUnk != nullptr) {
    record->pUnk->Release();
    record->pUnk = nullptr;
  }
}

void SwapMediaTypeRecords(AM_MEDIA_TYPE* a, AM_MEDIA_TYPE* b) {
  const AM_MEDIA_TYPE held = *a;
  *a = *b;
  *b = held;
}

void DeleteMediaTypeRecord(AM_MEDIA_TYPE* record) {
  if (record == nullptr) return;
  ReleaseMediaTypeRecord(record);
  CoTaskMemFree(record);
}

MediaType::MediaType() { InitMediaTypeRecord(this); }

MediaType::~MediaType() { ReleaseMediaTypeRecord(this); }

MediaType::MediaType(const MediaType& other) : AM_MEDIA_TYPE() {
  CopyMediaTypeRecord(this, &other);
}

MediaType& MediaType::operator=(const MediaType& other) {
  // The cast selects the AM_MEDIA_TYPE overload; without it this operator would call itself
  // without end.
  return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

MediaType& MediaType::operator=(const AM_MEDIA_TYPE& other) {
  if (&other == static_cast<AM_MEDIA_TYPE*>(this)) return *this;
  // Copy before releasing, in case the source shares this record's block.
  AM_MEDIA_TYPE copy;
  CopyMediaTypeRecord(&copy, &other);
  ReleaseMediaTypeRecord(this);
  *static_cast<AM_MEDIA_TYPE*>(this) = copy;
  return *this;
}

BOOL MediaType::Equals(const AM_MEDIA_TYPE& other) const {
  if (!IsEqualGUID(majortype, other.majortype)) return FALSE;
  if (!IsEqualGUID(subtype, other.subtype)) return FALSE;
  if (!IsEqualGUID(formattype, other.formattype)) return FALSE;
  if (cbFormat != other.cbFormat) return FALSE;
  return cbFormat == 0 || SameFormatBytes(*this, other);
}

BOOL MediaType::IsValid() const { return !IsEqualGUID(majortype, GUID_NULL); }

BOOL MediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

BOOL MediaType::MatchesPartial(const AM_MEDIA_TYPE& pattern) const {
  // Only the pattern's GUID_NULL is a wildcard: a GUID_NULL field in this record fails against a
  // pattern that names a value.
  if (!IsEqualGUID(pattern.majortype, GUID_NULL) && !IsEqualGUID(pattern.majortype, majortype))
    return FALSE;
  if (!IsEqualGUID(pattern.subtype, GUID_NULL) && !IsEqualGUID(pattern.subtype, subtype))
    return FALSE;
  // A pattern without a format type is decided here; its cbFormat and format bytes are not looked
  // at, even when set.
  if (IsEqualGUID(pattern.formattype, GUID_NULL)) return TRUE;
  if (!IsEqualGUID(pattern.formattype, formattype)) return FALSE;
  if (pattern.cbFormat != cbFormat) return FALSE;
  return cbFormat == 0 || SameFormatBytes(*this, pattern);
}
