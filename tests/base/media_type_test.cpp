/*
 * Checks how MediaType and the plain record functions initialise, copy, release and compare media
 * types. Ownership is followed through the format block, which is task memory, and through the
 * reference in pUnk, which the fixture's counting object records. That count starts at 1 and must
 * be back at 1 in TearDown, so a test that stores the object in an owning record also calls
 * AddRef. The comparison tests are tables: each row names changes to two identical audio types,
 * and ExpectComparison applies them and calls Equals or MatchesPartial.
 */
#include "base/media_type.h"

#include "media_type_fixture.h"

namespace media_type_test {
namespace {

// The empty record is not all zero bytes: the fixed-size flag is TRUE and the sample size is 1.
// Both MediaType's constructor and InitMediaTypeRecord are held to this.
void ExpectEmpty(const AM_MEDIA_TYPE& t) {
  EXPECT_TRUE(IsEqualGUID(t.majortype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(t.subtype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(t.formattype, GUID_NULL));
  EXPECT_EQ(t.bFixedSizeSamples, TRUE);
  EXPECT_EQ(t.bTemporalCompression, FALSE);
  EXPECT_EQ(t.lSampleSize, 1u);
  EXPECT_EQ(t.pUnk, nullptr);
  EXPECT_EQ(t.cbFormat, 0u);
  EXPECT_EQ(t.pbFormat, nullptr);
}

TEST_F(MediaTypeTest, NewTypeIsTheEmptyRecord) {
  MediaType type;
  ExpectEmpty(type);
  EXPECT_FALSE(type.IsValid());
  // Without a major type the record is invalid and also counts as partly specified; the two
  // answers are not opposites in general, as the validity table further down shows.
  EXPECT_TRUE(type.IsPartiallySpecified());
}

TEST_F(MediaTypeTest, InitOverwritesEveryField) {
  AM_MEDIA_TYPE record;
  // Fills the record with a non-zero pattern first, so a field that the initialiser skipped would
  // still hold 0xA5 bytes and fail the check.
  std::memset(&record, 0xA5, sizeof(record));
  InitMediaTypeRecord(&record);
  ExpectEmpty(record);
}

TEST_F(MediaTypeTest, AssignmentMakesASeparateFormatBlockAndTakesAReference) {
  MediaType source;
  MakeAudio(source);
  source.pUnk = &unknown;
  // The reference the source will release. The count goes 1 to 2 here, to 3 with the copy, back to
  // 2 when the source is released and to 1 when the copy leaves its scope.
  unknown.AddRef();
  {
    MediaType copy;
    copy = source;
    EXPECT_TRUE(copy.Equals(source));
    // Equal bytes at different addresses: with a shared block, both destructors would free the
    // same memory.
    EXPECT_NE(copy.pbFormat, source.pbFormat);
    EXPECT_EQ(FormatBytes(copy), FormatBytes(source));
    EXPECT_EQ(copy.pUnk, &unknown);
    EXPECT_EQ(unknown.count, 3u);

    // Freeing the source's block leaves the copy's intact.
    ReleaseMediaTypeRecord(&source);
    EXPECT_EQ(unknown.count, 2u);
    EXPECT_EQ(FormatBytes(copy), (std::vector<BYTE>{1, 2, 3, 4}));
  }
  EXPECT_EQ(unknown.count, 1u);
}

TEST_F(MediaTypeTest, CopyConstructionIsADeepCopy) {
  MediaType source;
  MakeAudio(source);
  source.pUnk = &unknown;
  unknown.AddRef();
  {
    MediaType copy(source);
    EXPECT_TRUE(copy.Equals(source));
    EXPECT_NE(copy.pbFormat, source.pbFormat);
    EXPECT_EQ(unknown.count, 3u);
  }
  // The copy's destructor gave back only its own reference. The source still holds one, which goes
  // when the test ends, before TearDown looks for 1.
  EXPECT_EQ(unknown.count, 2u);
}

TEST_F(MediaTypeTest, AssignmentReleasesWhatTheTargetOwned) {
  // Declared before the target, so it is destroyed after it and outlives any reference the target
  // still holds.
  CountingUnknown old{1};
  MediaType target;
  MakeAudio(target);
  target.pUnk = &old;
  old.AddRef();
  MediaType source;
  source.majortype = MEDIATYPE_Video;
  target = source;
  // The count went from 1 to 2 with AddRef, and the assignment dropped the target's reference. The
  // target's four-byte block has to go too, as the new value has none.
  EXPECT_EQ(old.count, 1u);
  EXPECT_TRUE(IsEqualGUID(target.majortype, MEDIATYPE_Video));
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(target.pbFormat, nullptr);
}

TEST_F(MediaTypeTest, SelfAssignmentChangesNothing) {
  MediaType type;
  MakeAudio(type);
  type.pUnk = &unknown;
  unknown.AddRef();
  // An assignment that released the target before reading the source would destroy its own input
  // here. The unchanged address, bytes and count show that neither form of assignment, from a
  // MediaType or from a plain record, does so.
  BYTE* block = type.pbFormat;

  MediaType& sameObject = type;
  type = sameObject;
  const AM_MEDIA_TYPE& sameRecord = type;
  type = sameRecord;

  EXPECT_EQ(type.pbFormat, block);
  EXPECT_EQ(FormatBytes(type), (std::vector<BYTE>{1, 2, 3, 4}));
  EXPECT_EQ(unknown.count, 2u);
}

// A zero cbFormat means that pbFormat is not owned. Such a pointer is copied as it stands and
// neither freed nor cleared on release; here it points to a stack array, which must never reach
// the task allocator.
TEST_F(MediaTypeTest, CopyOfARecordWithoutFormatLengthSharesTheUnownedPointer) {
  BYTE notOwned[4] = {9, 9, 9, 9};
  AM_MEDIA_TYPE source;
  InitMediaTypeRecord(&source);
  source.pbFormat = notOwned;
  {
    MediaType copy;
    copy = source;
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pbFormat, notOwned);
  }  // freeing it here would be reported by the sanitizer
  ReleaseMediaTypeRecord(&source);
  EXPECT_EQ(source.pbFormat, notOwned);
}

TEST_F(MediaTypeTest, CopyOfALengthWithoutBlockHasNoFormatBlock) {
  AM_MEDIA_TYPE source;
  InitMediaTypeRecord(&source);
  source.majortype = MEDIATYPE_Audio;
  source.cbFormat = 18;
  // Borrowed without AddRef, and the source is never released, so only the copy's reference
  // counts: 1 to 2 on the copy, back to 1 on its release.
  source.pUnk = &unknown;
  AM_MEDIA_TYPE copy;
  CopyMediaTypeRecord(&copy, &source);
  // The claimed 18 bytes are not carried over. With no block behind them, a length in the copy
  // would invite a read through a null pointer.
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_TRUE(IsEqualGUID(copy.majortype, MEDIATYPE_Audio));
  EXPECT_EQ(unknown.count, 2u);
  ReleaseMediaTypeRecord(&copy);
  EXPECT_EQ(unknown.count, 1u);
}

// Release gives up only what the record owns, the block and the reference, and clears those
// fields. The sample fields are set away from their defaults (4, FALSE, TRUE), so a release that
// reinitialised the record would be noticed.
TEST_F(MediaTypeTest, ReleaseKeepsTheTypeAndSampleFields) {
  AM_MEDIA_TYPE record;
  InitMediaTypeRecord(&record);
  record.majortype = MEDIATYPE_Audio;
  record.subtype = MEDIASUBTYPE_PCM;
  record.formattype = FORMAT_WaveFormatEx;
  record.lSampleSize = 4;
  record.bFixedSizeSamples = FALSE;
  record.bTemporalCompression = TRUE;
  GiveFormat(record, {1, 2});
  record.pUnk = &unknown;
  unknown.AddRef();

  ReleaseMediaTypeRecord(&record);
  EXPECT_EQ(record.cbFormat, 0u);
  EXPECT_EQ(record.pbFormat, nullptr);
  EXPECT_EQ(record.pUnk, nullptr);
  EXPECT_EQ(unknown.count, 1u);
  EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Audio));
  EXPECT_TRUE(IsEqualGUID(record.subtype, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(IsEqualGUID(record.formattype, FORMAT_WaveFormatEx));
  EXPECT_EQ(record.lSampleSize, 4u);
  EXPECT_EQ(record.bFixedSizeSamples, FALSE);
  EXPECT_EQ(record.bTemporalCompression, TRUE);

  // Released twice: nothing left to free.
  ReleaseMediaTypeRecord(&record);
  EXPECT_EQ(unknown.count, 1u);
}

TEST_F(MediaTypeTest, DeleteFreesRecordBlockAndReference) {
  // A null record is accepted and ignored.
  DeleteMediaTypeRecord(nullptr);

  // The record itself must be task memory, because the delete frees it along with its format
  // block. The test must not touch it afterwards.
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  ASSERT_NE(record, nullptr);
  InitMediaTypeRecord(record);
  GiveFormat(*record, {1, 2, 3});
  record->pUnk = &unknown;
  unknown.AddRef();
  DeleteMediaTypeRecord(record);
  EXPECT_EQ(unknown.count, 1u);
}

// Changes made to the candidate (this object) and to the other record of a
// comparison; the pUnk argument is a counting object either may take.
using Change = void (*)(MediaType&, IUnknown*);

// One row of a comparison table. The changes are plain function pointers, so a row can use a named
// function or a lambda without captures.
struct ComparisonCase {
  const char* name;
  Change candidate;  // null: the audio type as MakeAudio builds it
  Change other;      // null: the same audio type
  BOOL expected;
};

// Builds two audio types with separate but equal format blocks, so an unchanged pair can only
// match by content. The candidate is the object the method is called on and the other record is
// its argument. Both are destroyed on return, which gives back any reference a change took.
void ExpectComparison(const ComparisonCase& c,
                      BOOL (MediaType::*compare)(const AM_MEDIA_TYPE&) const, IUnknown* unknown) {
  MediaType candidate;
  MakeAudio(candidate);
  MediaType other;
  MakeAudio(other);
  if (c.candidate != nullptr) c.candidate(candidate, unknown);
  if (c.other != nullptr) c.other(other, unknown);
  EXPECT_EQ((candidate.*compare)(other), c.expected) << c.name;
}

void Empty(MediaType& t, IUnknown*) { t = MediaType(); }
// Drops the block but keeps the three type GUIDs, so the record still names its format type.
void NoFormat(MediaType& t, IUnknown*) { ReleaseMediaTypeRecord(&t); }
void ShortFormat(MediaType& t, IUnknown*) {
  // Released first because GiveFormat needs a record that owns no block. The new bytes 1, 2, 3 are
  // the start of the old 1, 2, 3, 4, so only the length tells them apart.
  ReleaseMediaTypeRecord(&t);
  GiveFormat(t, {1, 2, 3});
}
// Changes the last byte from 4 to 5 at the same length, so a comparison that stopped early would
// miss it.
void OtherFormatByte(MediaType& t, IUnknown*) { t.pbFormat[3] = 5; }
void TakeUnknown(MediaType& t, IUnknown* unknown) {
  t.pUnk = unknown;
  // The record's destructor releases pUnk, so it needs a reference of its own.
  unknown->AddRef();
}
// cbFormat stays, the block goes.
void LengthWithoutBlock(MediaType& t, IUnknown*) {
  // Freed directly, since ReleaseMediaTypeRecord would also set cbFormat to 0. What remains is a
  // length of 4 with a null pointer.
  CoTaskMemFree(t.pbFormat);
  t.pbFormat = nullptr;
}
// Patterns naming one field.
void OnlyAudio(MediaType& t, IUnknown*) {
  // Assigning the empty type frees the audio block and resets every field, so the major type set
  // next is the only one the pattern names.
  t = MediaType();
  t.majortype = MEDIATYPE_Audio;
}
void OnlyVideo(MediaType& t, IUnknown*) {
  t = MediaType();
  t.majortype = MEDIATYPE_Video;
}
void OnlyPcm(MediaType& t, IUnknown*) {
  t = MediaType();
  t.subtype = MEDIASUBTYPE_PCM;
}
void NoFormatTypeShortFormat(MediaType& t, IUnknown* u) {
  // With the format type null, the three-byte block must be ignored, although it differs from the
  // candidate's four bytes.
  t.formattype = GUID_NULL;
  ShortFormat(t, u);
}
void SampleFieldsAndUnknown(MediaType& t, IUnknown* unknown) {
  t.lSampleSize = 2048;
  t.bFixedSizeSamples = FALSE;
  t.bTemporalCompression = TRUE;
  TakeUnknown(t, unknown);
}

TEST_F(MediaTypeTest, Equals) {
  // Equality covers the three GUIDs, the format length and the format bytes. The candidate stays
  // the unchanged audio type except in the two rows where both sides are changed alike.
  const ComparisonCase cases[] = {
      {"the same type", nullptr, nullptr, TRUE},
      // Sample fields and pUnk take no part.
      {"other sample size", nullptr, [](MediaType& t, IUnknown*) { t.lSampleSize = 7; }, TRUE},
      {"other fixed-size flag", nullptr,
       [](MediaType& t, IUnknown*) { t.bFixedSizeSamples = FALSE; }, TRUE},
      {"other temporal flag", nullptr,
       [](MediaType& t, IUnknown*) { t.bTemporalCompression = TRUE; }, TRUE},
      {"other pUnk", nullptr, TakeUnknown, TRUE},
      {"other major type", nullptr, [](MediaType& t, IUnknown*) { t.majortype = MEDIATYPE_Video; },
       FALSE},
      {"other subtype", nullptr,
       [](MediaType& t, IUnknown*) { t.subtype = MEDIASUBTYPE_IEEE_FLOAT; }, FALSE},
      {"other format type", nullptr, [](MediaType& t, IUnknown*) { t.formattype = kOtherFormat; },
       FALSE},
      {"shorter format block", nullptr, ShortFormat, FALSE},
      {"one format byte differs", nullptr, OtherFormatByte, FALSE},
      {"other has no format block", nullptr, NoFormat, FALSE},
      {"neither has a format block", NoFormat, NoFormat, TRUE},
      // A length without a block is never read: it equals only its like.
      {"other claims a length without block", nullptr, LengthWithoutBlock, FALSE},
      {"both empty", Empty, Empty, TRUE},
  };
  for (const auto& c : cases) ExpectComparison(c, &MediaType::Equals, &unknown);
}

// A null GUID is a wildcard only in the pattern: a candidate without a major type fails against a
// pattern that names audio. Format blocks are compared only when the pattern names a format type,
// so the audio-only pattern matches although it has no block and the candidate has four bytes.
TEST_F(MediaTypeTest, MatchesPartial) {
  // The candidate is the first change, the pattern the second.
  const ComparisonCase cases[] = {
      {"an all-null pattern matches a full type", nullptr, Empty, TRUE},
      {"an all-null pattern matches an empty type", Empty, Empty, TRUE},
      {"audio only: format blocks ignored", nullptr, OnlyAudio, TRUE},
      {"video only", nullptr, OnlyVideo, FALSE},
      {"candidate without major type", [](MediaType& t, IUnknown*) { t.majortype = GUID_NULL; },
       nullptr, FALSE},
      {"PCM only", nullptr, OnlyPcm, TRUE},
      {"subtype differs", nullptr,
       [](MediaType& t, IUnknown*) { t.subtype = MEDIASUBTYPE_IEEE_FLOAT; }, FALSE},
      {"null format type: format bytes not compared", nullptr, NoFormatTypeShortFormat, TRUE},
      {"format type differs", nullptr, [](MediaType& t, IUnknown*) { t.formattype = kOtherFormat; },
       FALSE},
      {"format lengths differ", nullptr, ShortFormat, FALSE},
      {"one format byte differs", nullptr, OtherFormatByte, FALSE},
      {"the same full type", nullptr, nullptr, TRUE},
      {"same format type, neither has a block", NoFormat, NoFormat, TRUE},
      {"sample fields and pUnk take no part", nullptr, SampleFieldsAndUnknown, TRUE},
  };
  for (const auto& c : cases) ExpectComparison(c, &MediaType::MatchesPartial, &unknown);
}

// Valid means that the major type is set; partly specified means that the major type or the format
// type is null. Audio with PCM but no format type is therefore both.
TEST_F(MediaTypeTest, ValidityAndPartlyGivenTypes) {
  const struct {
    const char* name;
    GUID major, sub, format;
    BOOL valid, partial;
  } cases[] = {
      {"empty", GUID_NULL, GUID_NULL, GUID_NULL, FALSE, TRUE},
      // The subtype is not looked at.
      {"major and format, null subtype", MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, TRUE,
       FALSE},
      {"all three", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, TRUE, FALSE},
      {"no format type", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, TRUE, TRUE},
      {"no major type", GUID_NULL, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, FALSE, TRUE},
  };
  for (const auto& c : cases) {
    MediaType type;
    type.majortype = c.major;
    type.subtype = c.sub;
    type.formattype = c.format;
    EXPECT_EQ(type.IsValid(), c.valid) << c.name;
    EXPECT_EQ(type.IsPartiallySpecified(), c.partial) << c.name;
  }
}

}  // namespace
}  // namespace media_type_test
