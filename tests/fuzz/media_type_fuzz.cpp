// The media type routines on records built from the input: GUIDs from a small
// table (so that equal ones are common) or raw bytes, any sample fields, and a
// format of one of three shapes — an owned block, a length of 0 with a pointer the
// record does not own, or a length with no block — with a counted pUnk or none.
// Each record is copied (by the routine, by assignment, by copy construction,
// with one allocation failing on demand) and compared, and the copies must be
// deep, equal to their source where the block could be copied, and leave no task
// memory or reference behind.
#include <vector>

#include "base/media_type.h"
#include "counting_unknown.h"
#include "fuzz_input.h"
#include "platform/task_memory.h"

namespace {

// Read from, never written or freed: a zero-length record may point here.
BYTE foreignBlock[8] = {1, 2, 3, 4, 5, 6, 7, 8};

GUID PickGuid(FuzzInput& in) {
  switch (in.Choice(6)) {
    case 0:
      return GUID_NULL;
    case 1:
      return MEDIATYPE_Audio;
    case 2:
      return MEDIATYPE_Video;
    case 3:
      return MEDIASUBTYPE_PCM;
    case 4:
      return FORMAT_WaveFormatEx;
    default: {
      GUID g = GUID_NULL;
      in.Take(&g, sizeof g);
      return g;
    }
  }
}

// A record that owns what it holds, as the ownership rules say; `unknown` is its
// pUnk when the input asks for one.
void Build(FuzzInput& in, CountingUnknown* unknown, MediaType* type) {
  type->majortype = PickGuid(in);
  type->subtype = PickGuid(in);
  type->formattype = PickGuid(in);
  type->bFixedSizeSamples = in.Bit();
  type->bTemporalCompression = in.Bit();
  type->lSampleSize = in.Dword();
  switch (in.Choice(4)) {
    case 0:  // no format
      break;
    case 1: {  // an owned block
      const size_t wanted = in.Byte();
      type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(wanted != 0 ? wanted : 1));
      FUZZ_CHECK(type->pbFormat != nullptr);
      std::memset(type->pbFormat, 0, wanted);
      in.Take(type->pbFormat, wanted);
      type->cbFormat = static_cast<ULONG>(wanted);
      if (wanted == 0) {
        CoTaskMemFree(type->pbFormat);
        type->pbFormat = nullptr;
      }
      break;
    }
    case 2:  // a pointer that a length of 0 does not own
      type->pbFormat = foreignBlock;
      break;
    default:  // a length that no block backs
      type->cbFormat = in.Dword();
      break;
  }
  if (in.Bit()) {
    unknown->AddRef();
    type->pUnk = unknown;
  }
}

// What a copy of source must look like; allocationFailed when its block could not
// be allocated.
void CheckCopy(const MediaType& source, const AM_MEDIA_TYPE& copy, bool allocationFailed) {
  FUZZ_CHECK(IsEqualGUID(copy.majortype, source.majortype));
  FUZZ_CHECK(IsEqualGUID(copy.subtype, source.subtype));
  FUZZ_CHECK(IsEqualGUID(copy.formattype, source.formattype));
  FUZZ_CHECK(copy.bFixedSizeSamples == source.bFixedSizeSamples);
  FUZZ_CHECK(copy.bTemporalCompression == source.bTemporalCompression);
  FUZZ_CHECK(copy.lSampleSize == source.lSampleSize);
  FUZZ_CHECK(copy.pUnk == source.pUnk);
  if (source.cbFormat == 0) {
    // Neither owns a block: the pointer is carried as it is.
    FUZZ_CHECK(copy.cbFormat == 0 && copy.pbFormat == source.pbFormat);
  } else if (source.pbFormat == nullptr || allocationFailed) {
    FUZZ_CHECK(copy.cbFormat == 0 && copy.pbFormat == nullptr);
  } else {
    FUZZ_CHECK(copy.cbFormat == source.cbFormat);
    FUZZ_CHECK(copy.pbFormat != nullptr && copy.pbFormat != source.pbFormat);
    FUZZ_CHECK(std::memcmp(copy.pbFormat, source.pbFormat, copy.cbFormat) == 0);
  }
  const bool complete = source.cbFormat == 0 || copy.cbFormat == source.cbFormat;
  FUZZ_CHECK(source.Equals(copy) == (complete ? TRUE : FALSE));
}

// Comparisons that hold between any two records.
void CheckComparisons(const MediaType& a, const MediaType& b) {
  FUZZ_CHECK(a.Equals(b) == b.Equals(a));
  if (a.Equals(b)) FUZZ_CHECK(a.MatchesPartial(b) && b.MatchesPartial(a));
  FUZZ_CHECK(a.Equals(a) && a.MatchesPartial(a));
  const MediaType anything;
  FUZZ_CHECK(a.MatchesPartial(anything));
  // A pattern without a format type ignores the format.
  if (IsEqualGUID(b.formattype, GUID_NULL) && IsEqualGUID(a.majortype, b.majortype) &&
      IsEqualGUID(a.subtype, b.subtype)) {
    FUZZ_CHECK(a.MatchesPartial(b));
  }
}

void Run(FuzzInput& in) {
  CountingUnknown unknownA;
  CountingUnknown unknownB;
  const int blocks = platform::TaskMemoryBlocksInUse();
  {
    MediaType a;
    MediaType b;
    Build(in, &unknownA, &a);
    Build(in, &unknownB, &b);
    const ULONG refsA = unknownA.count;
    CheckComparisons(a, b);
    CheckComparisons(b, a);

    // The routine, with the nth allocation from now failing when the input says.
    const int failAt = in.Choice(3);
    if (failAt != 0) platform::FailAllocation(failAt);
    AM_MEDIA_TYPE raw;
    CopyMediaTypeRecord(&raw, &a);
    const bool failed = failAt != 0 && platform::AllocationFailureHit();
    platform::ClearAllocationFault();
    CheckCopy(a, raw, failed);
    FUZZ_CHECK(unknownA.count == refsA + (a.pUnk != nullptr ? 1 : 0));
    // The copy is deep: changing it leaves the source as it was.
    if (raw.cbFormat != 0) {
      raw.pbFormat[0] ^= 0xFF;
      FUZZ_CHECK(!a.Equals(raw));
      raw.pbFormat[0] ^= 0xFF;
    }
    ReleaseMediaTypeRecord(&raw);
    FUZZ_CHECK(raw.cbFormat == 0 && raw.pUnk == nullptr);
    FUZZ_CHECK(unknownA.count == refsA);

    // Assignment over a record that owns something, and copy construction.
    MediaType assigned;
    assigned = b;
    assigned = a;
    CheckCopy(a, assigned, false);
    assigned = static_cast<const AM_MEDIA_TYPE&>(assigned);
    CheckCopy(a, assigned, false);
    const MediaType constructed(a);
    CheckCopy(a, constructed, false);
    CheckComparisons(assigned, b);

    // A record in task memory, as enumerators hand them out.
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    FUZZ_CHECK(record != nullptr);
    CopyMediaTypeRecord(record, &b);
    CheckCopy(b, *record, false);
    DeleteMediaTypeRecord(record);
    DeleteMediaTypeRecord(nullptr);
  }
  FUZZ_CHECK(unknownA.count == 0 && unknownB.count == 0);
  FUZZ_CHECK(platform::TaskMemoryBlocksInUse() == blocks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  Run(in);
  return 0;
}
