#include "filter/pin_enumerator.h"

#include <gtest/gtest.h>

#include "filter_test_fixture.h"
#include "interface_cases.h"

namespace {

class PinEnumeratorTest : public FilterTest {
 protected:
  ComPtr<IEnumPins> Enumerate() {
    ComPtr<IEnumPins> e;
    EXPECT_EQ(filter->EnumPins(e.Put()), S_OK);
    return e;
  }
  // One Next (1) with a fetched count: the pin (released at once) or null.
  IPin* NextOne(IEnumPins* e, HRESULT expected) {
    IPin* got = nullptr;
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(1, &got, &fetched), expected);
    EXPECT_EQ(fetched, expected == S_OK ? 1u : 0u);
    if (got != nullptr) got->Release();
    return got;
  }
};

TEST_F(PinEnumeratorTest, OnePinFilter) {
  TestPin* pin = AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  IPin* got = nullptr;
  EXPECT_EQ(e->Next(1, &got, nullptr), S_OK);
  EXPECT_EQ(got, pin->AsPin());
  // One reference for the caller (on the filter), one for the enumerator.
  EXPECT_EQ(filter->RefCount(), 3);
  got->Release();
  EXPECT_EQ(NextOne(e.Get(), S_FALSE), nullptr);
}

TEST_F(PinEnumeratorTest, NextArguments) {
  AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  IPin* got[2] = {nullptr, nullptr};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  // More than one without a fetched count is refused and hands out nothing.
  EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);
  EXPECT_EQ(got[0], nullptr);
  // Zero asks for nothing.
  EXPECT_EQ(e->Next(0, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Next(0, got, nullptr), S_OK);
  // Two of one: what is left, with S_FALSE.
  EXPECT_EQ(e->Next(2, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  ASSERT_NE(got[0], nullptr);
  got[0]->Release();
}

TEST_F(PinEnumeratorTest, MultiPinFilterInOrder) {
  TestPin* p1 = AddPin(false);
  TestPin* p2 = AddPin(true);
  TestPin* p3 = AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  IPin* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], p1->AsPin());
  EXPECT_EQ(got[1], p2->AsPin());
  EXPECT_EQ(e->Next(3, got + 2, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[2], p3->AsPin());
  for (IPin* pin : got) pin->Release();
}

TEST_F(PinEnumeratorTest, SkipAndReset) {
  TestPin* pin = AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  EXPECT_EQ(e->Skip(0), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(NextOne(e.Get(), S_FALSE), nullptr);
  // Past the end: S_FALSE, and the position does not move.
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(e->Skip(0xFFFFFFFF), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_FALSE);
  EXPECT_EQ(NextOne(e.Get(), S_OK), pin->AsPin());
  // Reset forgets the pins handed out: the same pin comes again.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(NextOne(e.Get(), S_OK), pin->AsPin());
}

TEST_F(PinEnumeratorTest, ClonesAreIndependent) {
  TestPin* p1 = AddPin(false);
  TestPin* p2 = AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  EXPECT_EQ(NextOne(e.Get(), S_OK), p1->AsPin());
  ComPtr<IEnumPins> clone;
  EXPECT_EQ(e->Clone(clone.Put()), S_OK);
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.Get(), e.Get());
  EXPECT_EQ(filter->RefCount(), 3);
  // The clone goes on from the same position.
  EXPECT_EQ(NextOne(clone.Get(), S_OK), p2->AsPin());
  EXPECT_EQ(NextOne(clone.Get(), S_FALSE), nullptr);
  // Moving the clone did not move the original, and resetting the original does
  // not move the clone.
  EXPECT_EQ(NextOne(e.Get(), S_OK), p2->AsPin());
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(NextOne(clone.Get(), S_FALSE), nullptr);
  EXPECT_EQ(NextOne(e.Get(), S_OK), p1->AsPin());
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST_F(PinEnumeratorTest, OneClonePinFilterEndsWhereTheOriginalWas) {
  AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  NextOne(e.Get(), S_OK);
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(e->Clone(clone.Put()), S_OK);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(NextOne(clone.Get(), S_FALSE), nullptr);
}

TEST_F(PinEnumeratorTest, ChangedPinSetResynchronisesNextOnly) {
  TestPin* p1 = AddPin(false);
  TestPin* p2 = AddPin(false);
  TestPin* p3 = AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  EXPECT_EQ(NextOne(e.Get(), S_OK), p1->AsPin());
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(e->Clone(clone.Put()), S_OK);

  filter->SetPinSetVersion(2);
  // Out of sync, Skip and Clone fail; Clone stores null.
  EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  IEnumPins* failed = reinterpret_cast<IEnumPins*>(1);
  EXPECT_EQ(e->Clone(&failed), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(failed, nullptr);

  // Next starts again at position 0 and skips the pin already handed out.
  IPin* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], p2->AsPin());
  EXPECT_EQ(got[1], p3->AsPin());
  EXPECT_EQ(got[2], nullptr);
  got[0]->Release();
  got[1]->Release();
  // Back in sync.
  EXPECT_EQ(e->Skip(0), S_OK);

  // The clone remembered p1 too; it resynchronises on its own.
  EXPECT_EQ(NextOne(clone.Get(), S_OK), p2->AsPin());
  EXPECT_EQ(NextOne(clone.Get(), S_OK), p3->AsPin());
  EXPECT_EQ(NextOne(clone.Get(), S_FALSE), nullptr);
}

TEST_F(PinEnumeratorTest, SkippedPinsComeBackAfterResynchronising) {
  TestPin* p1 = AddPin(false);
  AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  EXPECT_EQ(e->Skip(1), S_OK);
  NextOne(e.Get(), S_OK);
  filter->SetPinSetVersion(7);
  // p1 was skipped, not handed out: the resynchronising Next hands it out.
  EXPECT_EQ(NextOne(e.Get(), S_OK), p1->AsPin());
  EXPECT_EQ(NextOne(e.Get(), S_FALSE), nullptr);
}

TEST_F(PinEnumeratorTest, ResetBringsItBackInSync) {
  TestPin* p1 = AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  NextOne(e.Get(), S_OK);
  filter->SetPinSetVersion(3);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(0), S_OK);
  EXPECT_EQ(NextOne(e.Get(), S_OK), p1->AsPin());
}

TEST_F(PinEnumeratorTest, ShrunkPinSetWithoutNewVersion) {
  AddPin(false);
  AddPin(false);
  TestPin* p3 = AddPin(false);
  ComPtr<IEnumPins> e = Enumerate();
  // The third pin goes without a change of version.
  delete p3;
  pins.pop_back();
  IPin* got[3] = {};
  ULONG fetched = 99;
  EXPECT_EQ(e->Next(3, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 0u);
  // Nothing is handed out, so no reference is left with the caller.
  for (IPin* pin : got) EXPECT_EQ(pin, nullptr);
  EXPECT_EQ(filter->RefCount(), 2);
  // The pins were not remembered: after Reset they come out again.
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  got[0]->Release();
  got[1]->Release();
}

TEST_F(PinEnumeratorTest, QueryInterface) {
  ComPtr<IEnumPins> e = Enumerate();
  const InterfaceCase cases[] = {
      {"IEnumPins", &IID_IEnumPins, true},
      {"IUnknown", &IID_IUnknown, true},
      // The other enumerator's interface is not this one's.
      {"IEnumMediaTypes", &IID_IEnumMediaTypes, false},
      {"IBaseFilter", &IID_IBaseFilter, false},
  };
  CheckInterfaceCases(e.Get(), cases, 1u);
  EXPECT_EQ(e->QueryInterface(IID_IEnumPins, nullptr), E_POINTER);
}

TEST_F(PinEnumeratorTest, KeepsItsFilterAlive) {
  CallLog destroyed;
  auto* other = new TestFilter;
  other->AsBaseFilter()->AddRef();
  new TestPin(other, "q1", &destroyed);
  IEnumPins* e = nullptr;
  ASSERT_EQ(other->EnumPins(&e), S_OK);
  EXPECT_EQ(other->RefCount(), 2);
  IEnumPins* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(other->RefCount(), 3);
  EXPECT_EQ(e->AddRef(), 2u);
  EXPECT_EQ(e->Release(), 1u);

  // Every other reference is gone; the enumerators keep the filter.
  EXPECT_EQ(other->AsBaseFilter()->Release(), 2u);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(e->Release(), 0u);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(destroyed, CallLog{"q1.~"});
}

}  // namespace
