#include "pin/media_type_enumerator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "counting_unknown.h"
#include "filter_test_fixture.h"
#include "interface_cases.h"

namespace {

// {9B2D4F61-0C3A-4E75-8D19-6A7B5C3E2F40}
constexpr GUID kMajorA = {
    0x9b2d4f61, 0x0c3a, 0x4e75, {0x8d, 0x19, 0x6a, 0x7b, 0x5c, 0x3e, 0x2f, 0x40}};
// {9B2D4F62-0C3A-4E75-8D19-6A7B5C3E2F40}
constexpr GUID kMajorB = {
    0x9b2d4f62, 0x0c3a, 0x4e75, {0x8d, 0x19, 0x6a, 0x7b, 0x5c, 0x3e, 0x2f, 0x40}};

// A type with a format block of the given bytes.
MediaType WithFormat(const GUID& major, std::initializer_list<BYTE> bytes) {
  MediaType type = MajorType(major);
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = static_cast<ULONG>(bytes.size());
  type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type.cbFormat));
  std::copy(bytes.begin(), bytes.end(), type.pbFormat);
  return type;
}

class MediaTypeEnumeratorTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    pin = AddPin(false);
  }
  ComPtr<IEnumMediaTypes> Enumerate() {
    ComPtr<IEnumMediaTypes> e;
    EXPECT_EQ(pin->AsPin()->EnumMediaTypes(e.Put()), S_OK);
    return e;
  }
  // One Next (1) with a fetched count; gives the major type fetched, GUID_NULL for
  // none. A failure stores null.
  GUID NextMajor(IEnumMediaTypes* e, HRESULT expected) {
    AM_MEDIA_TYPE* got = FAILED(expected) ? reinterpret_cast<AM_MEDIA_TYPE*>(1) : nullptr;
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(1, &got, &fetched), expected);
    EXPECT_EQ(fetched, expected == S_OK ? 1u : 0u);
    if (got == nullptr) return GUID_NULL;
    const GUID major = got->majortype;
    DeleteMediaTypeRecord(got);
    return major;
  }
  TestPin* pin = nullptr;
};

TEST_F(MediaTypeEnumeratorTest, OneTypePinHandsOutAnIndependentCopy) {
  CountingUnknown unk;
  MediaType type = WithFormat(kMajorA, {1, 2, 3, 4});
  type.pUnk = &unk;
  unk.AddRef();
  pin->offeredTypes.push_back(type);
  EXPECT_EQ(unk.count, 2u);

  ComPtr<IEnumMediaTypes> e = Enumerate();
  AM_MEDIA_TYPE* got = nullptr;
  EXPECT_EQ(e->Next(1, &got, nullptr), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(pin->offeredTypes[0].Equals(*got));
  EXPECT_NE(got->pbFormat, pin->offeredTypes[0].pbFormat);
  // The block owns its own pUnk reference.
  EXPECT_EQ(unk.count, 3u);
  DeleteMediaTypeRecord(got);
  EXPECT_EQ(unk.count, 2u);
  // Freeing the block left the pin's type intact.
  EXPECT_EQ(pin->offeredTypes[0].pbFormat[3], 4);

  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_FALSE), GUID_NULL));
  e.Reset();
  pin->offeredTypes.clear();
  ReleaseMediaTypeRecord(&type);
  EXPECT_EQ(unk.count, 0u);
}

TEST_F(MediaTypeEnumeratorTest, NextArguments) {
  pin->offeredTypes.push_back(MajorType(kMajorA));
  ComPtr<IEnumMediaTypes> e = Enumerate();
  AM_MEDIA_TYPE* got[2] = {nullptr, nullptr};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
  EXPECT_EQ(got[0], nullptr);
  EXPECT_TRUE(pin->offeredQueries.empty());
  EXPECT_EQ(e->Next(0, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(2, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  DeleteMediaTypeRecord(got[0]);
}

TEST_F(MediaTypeEnumeratorTest, NextStopsAtAFailingType) {
  pin->offeredTypes = {MajorType(kMajorA), MajorType(kMajorB), MajorType(kMajorA)};
  pin->failingPosition = 1;
  ComPtr<IEnumMediaTypes> e = Enumerate();
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  DeleteMediaTypeRecord(got[0]);
  // The position moved past the failing one.
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_OK), kMajorA));
  EXPECT_EQ(pin->offeredQueries, (std::vector<LONG>{0, 1, 2}));
}

TEST_F(MediaTypeEnumeratorTest, NextReportsOnlyAPinOutOfMemory) {
  pin->offeredTypes = {MajorType(kMajorA), MajorType(kMajorB)};
  const struct {
    const char* name;
    HRESULT offered;   // the pin's answer for its first type
    HRESULT expected;  // Next (1)
  } cases[] = {
      // A pin that could not copy its type: not the end of the list.
      {"out of memory", E_OUTOFMEMORY, E_OUTOFMEMORY},
      // Any other answer ends the list, as before.
      {"failure", E_FAIL, S_FALSE},
      {"no current type", E_UNEXPECTED, S_FALSE},
      {"no more items", VFW_S_NO_MORE_ITEMS, S_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pin->failingPosition = 0;
    pin->offeredFailure = c.offered;
    ComPtr<IEnumMediaTypes> e = Enumerate();
    EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), c.expected), GUID_NULL));
    // Whatever the answer, the position moved past the type that failed.
    EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_OK), kMajorB));
  }
}

TEST_F(MediaTypeEnumeratorTest, SkipAndPositions) {
  pin->offeredTypes.push_back(MajorType(kMajorA));
  ComPtr<IEnumMediaTypes> e = Enumerate();
  // Skip (0) asks nothing and moves nothing.
  EXPECT_EQ(e->Skip(0), S_OK);
  EXPECT_TRUE(pin->offeredQueries.empty());
  // Skip asks for the last type skipped.
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(pin->offeredQueries, (std::vector<LONG>{0, 1}));
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_OK), kMajorA));

  // A Next that runs off the end stands one past the position that ended it.
  EXPECT_EQ(e->Reset(), S_OK);
  pin->offeredQueries.clear();
  AM_MEDIA_TYPE* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, got, &fetched), S_FALSE);
  DeleteMediaTypeRecord(got[0]);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(pin->offeredQueries, (std::vector<LONG>{0, 1, 2}));
}

TEST_F(MediaTypeEnumeratorTest, SkipBeyondTheRangeStaysAtItsEnd) {
  pin->offeredTypes.push_back(MajorType(kMajorA));
  ComPtr<IEnumMediaTypes> e = Enumerate();
  EXPECT_EQ(e->Skip(0xFFFFFFFF), S_FALSE);
  EXPECT_EQ(e->Skip(0x7FFFFFFF), S_FALSE);
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_FALSE), GUID_NULL));
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_OK), kMajorA));
}

TEST_F(MediaTypeEnumeratorTest, ClonesContinueFromTheSamePosition) {
  pin->offeredTypes.push_back(MajorType(kMajorA));
  ComPtr<IEnumMediaTypes> e = Enumerate();
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_OK), kMajorA));
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(e->Clone(clone.Put()), S_OK);
  EXPECT_EQ(filter->RefCount(), 3);
  EXPECT_TRUE(IsEqualGUID(NextMajor(clone.Get(), S_FALSE), GUID_NULL));
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_TRUE(IsEqualGUID(NextMajor(clone.Get(), S_OK), kMajorA));
  // The original stayed where it was.
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_FALSE), GUID_NULL));
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST_F(MediaTypeEnumeratorTest, ChangedTypeListNeedsReset) {
  pin->offeredTypes = {MajorType(kMajorA), MajorType(kMajorB)};
  ComPtr<IEnumMediaTypes> e = Enumerate();
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_OK), kMajorA));
  pin->SetTypeVersion(2);
  pin->offeredQueries.clear();

  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  ULONG fetched = 99;
  // Out of sync nothing changes, not even the fetched count.
  EXPECT_EQ(e->Next(1, &got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 99u);
  EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  IEnumMediaTypes* failed = reinterpret_cast<IEnumMediaTypes*>(1);
  EXPECT_EQ(e->Clone(&failed), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(failed, nullptr);
  EXPECT_TRUE(pin->offeredQueries.empty());
  // Reset is the way back, from the start.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_TRUE(IsEqualGUID(NextMajor(e.Get(), S_OK), kMajorA));
}

TEST_F(MediaTypeEnumeratorTest, QueryInterface) {
  ComPtr<IEnumMediaTypes> e = Enumerate();
  const InterfaceCase cases[] = {
      {"IEnumMediaTypes", &IID_IEnumMediaTypes, true},
      {"IUnknown", &IID_IUnknown, true},
      // The pin enumerator's interface is not this one's.
      {"IEnumPins", &IID_IEnumPins, false},
      {"IPin", &IID_IPin, false},
  };
  CheckInterfaceCases(e.Get(), cases, 1u);
  EXPECT_EQ(e->QueryInterface(IID_IEnumMediaTypes, nullptr), E_POINTER);
}

TEST_F(MediaTypeEnumeratorTest, KeepsThePinAndItsFilterAlive) {
  CallLog destroyed;
  auto* other = new TestFilter;
  other->AsBaseFilter()->AddRef();
  auto* otherPin = new TestPin(other, "q1", &destroyed);
  IEnumMediaTypes* e = nullptr;
  ASSERT_EQ(otherPin->AsPin()->EnumMediaTypes(&e), S_OK);
  EXPECT_EQ(other->RefCount(), 2);
  EXPECT_EQ(otherPin->AsPin()->EnumMediaTypes(nullptr), E_POINTER);
  EXPECT_EQ(other->AsBaseFilter()->Release(), 1u);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(e->Release(), 0u);
  EXPECT_EQ(destroyed, CallLog{"q1.~"});
}

}  // namespace
