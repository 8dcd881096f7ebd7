// The owning form of the platform's media type record, and routines that work on
// any AM_MEDIA_TYPE record.
//
// Ownership: a record whose cbFormat is not 0 owns pbFormat (task memory); one whose
// cbFormat is 0 owns no format block, whatever pbFormat holds. A non-null pUnk is a
// counted reference the record owns.
#pragma once

#include "platform.h"

// Overwrites the record with the empty record, freeing nothing.
void InitMediaTypeRecord(AM_MEDIA_TYPE* record);
// Deep copy over the destination, which is overwritten without being freed. A
// failed format allocation gives a copy without format block.
void CopyMediaTypeRecord(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source);
// The same deep copy for callers that must not go on with a type that lost its
// format block: E_OUTOFMEMORY when the source's block could not be copied, and the
// destination is then the empty record, owning nothing. A source that claims a
// length but holds no block has nothing to lose, as for CopyMediaTypeRecord.
HRESULT CopyMediaTypeRecordChecked(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source);
// Frees the format block and releases pUnk; the GUIDs and sample fields stay.
void ReleaseMediaTypeRecord(AM_MEDIA_TYPE* record);
// Exchanges two records with what each owns; nothing is allocated or freed.
void SwapMediaTypeRecords(AM_MEDIA_TYPE* a, AM_MEDIA_TYPE* b);
// Releases a record allocated with CoTaskMemAlloc, then frees it. Null does nothing.
void DeleteMediaTypeRecord(AM_MEDIA_TYPE* record);

class MediaType : public AM_MEDIA_TYPE {
 public:
  MediaType();
  ~MediaType();
  // A deep copy, like assignment: a shared format block would be freed twice.
  MediaType(const MediaType& other);
  MediaType& operator=(const MediaType& other);
  MediaType& operator=(const AM_MEDIA_TYPE& other);

  // Major type, subtype, format type, format length and format bytes.
  BOOL Equals(const AM_MEDIA_TYPE& other) const;
  BOOL IsValid() const;
  // Major type or format type is GUID_NULL.
  BOOL IsPartiallySpecified() const;
  // This record as a candidate against a pattern whose GUID_NULL fields match anything.
  BOOL MatchesPartial(const AM_MEDIA_TYPE& pattern) const;
};

static_assert(sizeof(MediaType) == sizeof(AM_MEDIA_TYPE), "a MediaType is the platform record");
