// The source stream pin base: its identifier and FindPin, its one offered type,
// and its default acceptance test.
#include <gtest/gtest.h>

#include <string>

#include "pin_test_fixture.h"

namespace {

std::u16string Narrowed(const WCHAR* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

using SourceStreamTest = SourcePinTest;

TEST_F(SourceStreamTest, IdentifierIsThePositionAndFindPinReadsItBack) {
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_EQ(Narrowed(id), u"1");
  IPin* found = nullptr;
  ASSERT_EQ(filter->FindPin(id, &found), S_OK);
  EXPECT_EQ(found, pin->AsPin());
  found->Release();
  CoTaskMemFree(id);
  EXPECT_EQ(pin->QueryId(nullptr), E_POINTER);
}

TEST_F(SourceStreamTest, IdentifiersAgreeWithFindPinForEveryPosition) {
  const LONG startCount = ActiveObjectCount;
  {
    auto* many = new TestSourceFilter(1001);
    ComPtr<IBaseFilter> holder = ComPtr<IBaseFilter>::Copy(many->AsBaseFilter());
    ASSERT_EQ(many->PinCount(), 1001);
    const struct {
      LONG index;
      const char16_t* id;
    } cases[] = {
        {0, u"1"},
        {9, u"10"},
        // Three digits still fit the four-unit block.
        {998, u"999"},
        // Beyond it the block grows, so the identifier stays readable.
        {999, u"1000"},
        {1000, u"1001"},
    };
    for (const auto& c : cases) {
      LPWSTR id = nullptr;
      ASSERT_EQ(many->Stream(c.index)->QueryId(&id), S_OK) << "pin " << c.index;
      EXPECT_EQ(Narrowed(id), c.id) << "pin " << c.index;
      IPin* found = nullptr;
      EXPECT_EQ(many->FindPin(id, &found), S_OK) << "pin " << c.index;
      EXPECT_EQ(found, many->Stream(c.index)->AsPin()) << "pin " << c.index;
      if (found != nullptr) found->Release();
      CoTaskMemFree(id);
    }
    EXPECT_EQ(many->References(), 1u);
  }
  EXPECT_EQ(ActiveObjectCount, startCount);
}

TEST_F(SourceStreamTest, PinOutsideTheArrayHasNoIdentifier) {
  auto* two = new TestSourceFilter(2);
  ComPtr<IBaseFilter> holder = ComPtr<IBaseFilter>::Copy(two->AsBaseFilter());
  TestSourceStream* first = two->Stream(0);
  TestSourceStream* second = two->Stream(1);
  ASSERT_EQ(two->DropPin(first), S_OK);

  LPWSTR id = reinterpret_cast<LPWSTR>(&holder);  // left untouched on failure
  EXPECT_EQ(first->QueryId(&id), VFW_E_NOT_FOUND);
  EXPECT_EQ(id, reinterpret_cast<LPWSTR>(&holder));
  // The later pin moved down, and its identifier with it.
  ASSERT_EQ(second->QueryId(&id), S_OK);
  EXPECT_EQ(Narrowed(id), u"1");
  CoTaskMemFree(id);
  // Out of the array the filter no longer deletes it.
  delete first;
  EXPECT_EQ(two->PinCount(), 1);
}

TEST_F(SourceStreamTest, OffersItsCurrentTypeAtPositionZeroOnly) {
  MediaType record;
  record.lSampleSize = 77;  // a mark that untouched records keep
  EXPECT_EQ(pin->OfferedType(0, &record), E_UNEXPECTED);
  EXPECT_EQ(pin->OfferedType(-1, &record), E_INVALIDARG);
  EXPECT_EQ(pin->OfferedType(1, &record), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(record.lSampleSize, 77u);
  EXPECT_TRUE(IsEqualGUID(record.majortype, GUID_NULL));

  // Without a type the pin's list is empty.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(pin->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* fetchedType = nullptr;
  ULONG fetched = 5;
  EXPECT_EQ(types->Next(1, &fetchedType, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  const MediaType pcm = PcmType(44100, 2, 16);
  pin->SetFormat(&pcm);
  EXPECT_EQ(pin->OfferedType(0, &record), S_OK);
  EXPECT_TRUE(record.Equals(pcm));
  MediaType untouched;
  EXPECT_EQ(pin->OfferedType(1, &untouched), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(pin->OfferedType(-1, &untouched), E_INVALIDARG);
  EXPECT_TRUE(IsEqualGUID(untouched.majortype, GUID_NULL));
}

TEST_F(SourceStreamTest, DefaultAcceptanceIsEqualityWithTheCurrentType) {
  // Without a current type only the empty record compares equal.
  const MediaType empty;
  EXPECT_EQ(pin->AcceptsType(&empty), S_OK);
  const MediaType pcm = PcmType(44100, 2, 16);
  EXPECT_EQ(pin->AcceptsType(&pcm), E_FAIL);

  pin->SetFormat(&pcm);
  MediaType sampleFieldsDiffer = pcm;
  sampleFieldsDiffer.lSampleSize = 1234;
  sampleFieldsDiffer.bFixedSizeSamples = FALSE;
  MediaType formatByteDiffers = pcm;
  formatByteDiffers.pbFormat[formatByteDiffers.cbFormat - 1] ^= 0x01;
  const struct {
    const char* name;
    const MediaType* type;
    HRESULT expected;
  } cases[] = {
      {"the current type", &pcm, S_OK},
      // Equals does not look at the sample fields.
      {"differs in sample fields only", &sampleFieldsDiffer, S_OK},
      {"differs in one format byte", &formatByteDiffers, E_FAIL},
      {"another subtype", nullptr, E_FAIL},
      {"the empty record", &empty, E_FAIL},
  };
  MediaType otherSubtype = pcm;
  otherSubtype.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  for (const auto& c : cases) {
    const MediaType* type = c.type != nullptr ? c.type : &otherSubtype;
    EXPECT_EQ(pin->AcceptsType(type), c.expected) << c.name;
  }
}

}  // namespace
