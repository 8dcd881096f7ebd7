/*
 * Exercises the reference counting and interface lookup of a COM base class through
 * CountedTestObject, both standing alone (built with nullptr) and aggregated in Outer. The Inner
 * calls work on the object's own count, while calls through a handed-out interface go to its
 * owner: the object's own non-delegating unknown, or the outer object. A new object has a count of
 * 0, so a standalone test first takes a reference with InnerAddRef and ends with the InnerRelease
 * that destroys the object.
 */
#include "base/unknown_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com_ptr.h"
#include "counted_test_object.h"

namespace {

// An outer object that aggregates a CountedTestObject: it holds the inner
// non-delegating unknown and delegates IPersist to it.
class Outer : public IUnknown {
 public:
  Outer() {
    inner = new CountedTestObject(this);
    // The inner object starts at 0; this is the one reference the outer holds for its whole life.
    inner->InnerAddRef();
  }
  // Takes the inner count from 1 to 0, which destroys it, provided every reference handed out by
  // the inner unknown was released before.
  ~Outer() { inner->InnerRelease(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // The outer answers IUnknown itself, so that a client gets the same identity from whichever
    // interface it asks.
    if (IsEqualGUID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->InnerQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
  // Only counts and never deletes, because the test keeps its Outer on the stack.
  STDMETHODIMP_(ULONG) Release() override { return --count; }

  ULONG count = 1;
  CountedTestObject* inner;
};

class UnknownBaseTest : public testing::Test {
 protected:
  // Read when the fixture is constructed, before the test body, so the tests compare against a
  // baseline and not against zero.
  const LONG startCount = ActiveObjectCount;
};

TEST_F(UnknownBaseTest, NewObjectIsCountedAndDiesWithItsLastReference) {
  bool destroyed = false;
  auto* object = new CountedTestObject(nullptr);
  object->onDestroy = [&](CountedTestObject*) { destroyed = true; };
  EXPECT_EQ(ActiveObjectCount, startCount + 1);
  EXPECT_EQ(object->RefCount(), 0);
  EXPECT_EQ(object->InnerAddRef(), 1u);
  EXPECT_EQ(object->InnerRelease(), 0u);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ActiveObjectCount, startCount);
}

TEST_F(UnknownBaseTest, CountsReportedAreNeverBelowOne) {
  auto* object = new CountedTestObject(nullptr);
  // From 0 the first AddRef reports 1; a release that leaves 1 reports 1 too.
  EXPECT_EQ(object->InnerAddRef(), 1u);
  EXPECT_EQ(object->InnerAddRef(), 2u);
  EXPECT_EQ(object->InnerRelease(), 1u);
  EXPECT_EQ(object->InnerRelease(), 0u);
}

TEST_F(UnknownBaseTest, DestructorRunsWithCountOneAndMayTakeReferences) {
  int destructions = 0;
  // No real count is -1, so a callback that never ran cannot pass for one that saw 1.
  LONG countDuringDestruction = -1;
  auto* object = new CountedTestObject(nullptr);
  // With the count held at 1 during destruction, the AddRef and Release inside go 1, 2, 1. They
  // never reach 0, which would start a second destruction.
  object->onDestroy = [&](CountedTestObject* self) {
    ++destructions;
    countDuringDestruction = self->RefCount();
    // Taking and dropping a reference here must not delete the object again.
    self->AddRef();
    self->Release();
  };
  object->InnerAddRef();
  EXPECT_EQ(object->InnerRelease(), 0u);
  EXPECT_EQ(destructions, 1);
  EXPECT_EQ(countDuringDestruction, 1);
}

TEST_F(UnknownBaseTest, QueryInterfaceResults) {
  auto* object = new CountedTestObject(nullptr);
  object->InnerAddRef();
  EXPECT_EQ(object->InnerQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Starts as a non-null value, so the check below proves that the failed query cleared it.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(object->InnerQueryInterface(IID_IStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  ComPtr<IUnknown> unknown;
  ASSERT_EQ(object->InnerQueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  EXPECT_EQ(unknown.Get(), object->NonDelegatingUnknown());
  EXPECT_EQ(object->RefCount(), 2);
  unknown.Reset();
  object->InnerRelease();
}

TEST_F(UnknownBaseTest, StandaloneInterfacesForwardToTheObjectsOwnCount) {
  auto* object = new CountedTestObject(nullptr);
  EXPECT_EQ(object->OwnerForTest(), object->NonDelegatingUnknown());
  object->InnerAddRef();
  ComPtr<IPersist> persist;
  ASSERT_EQ(object->NonDelegatingUnknown()->QueryInterface(IID_IPersist, persist.PutVoid()), S_OK);
  EXPECT_EQ(object->RefCount(), 2);
  EXPECT_EQ(persist->AddRef(), 3u);
  EXPECT_EQ(persist->Release(), 2u);

  // Identity: IUnknown asked through the interface is the non-delegating unknown.
  ComPtr<IUnknown> identity;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(identity.Get(), object->NonDelegatingUnknown());
  // The count is 3 here: the test's own reference, persist and identity. Both resets must come
  // first for the InnerRelease below to report 0.
  identity.Reset();
  persist.Reset();
  EXPECT_EQ(object->InnerRelease(), 0u);
}

TEST_F(UnknownBaseTest, AggregatedObjectForwardsToItsOuter) {
  {
    Outer outer;
    CountedTestObject* inner = outer.inner;
    EXPECT_EQ(inner->OwnerForTest(), static_cast<IUnknown*>(&outer));

    IPersist* persist = nullptr;
    ASSERT_EQ(inner->InnerQueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
    // Handing out the sub-object took its reference through the outer object.
    EXPECT_EQ(outer.count, 2u);
    EXPECT_EQ(inner->RefCount(), 1);

    IUnknown* identity = nullptr;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.count, 3u);
    EXPECT_EQ(inner->RefCount(), 1);
    // These are raw pointers, so each reference is given back by hand, taking the outer count from
    // 3 to 1.
    identity->Release();
    persist->Release();
    EXPECT_EQ(outer.count, 1u);

    // The non-delegating unknown answers for the inner object itself.
    IUnknown* innerUnknown = nullptr;
    ASSERT_EQ(inner->InnerQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerUnknown)),
              S_OK);
    EXPECT_EQ(innerUnknown, inner->NonDelegatingUnknown());
    EXPECT_EQ(inner->RefCount(), 2);
    EXPECT_EQ(outer.count, 1u);
    // Brings the inner count back to 1, the outer's own reference, which its destructor drops at
    // the end of the block.
    innerUnknown->Release();
  }
}

TEST_F(UnknownBaseTest, HandOutInterfaceWithNullOutPointerTakesNoReference) {
  auto* object = new CountedTestObject(nullptr);
  object->InnerAddRef();
  EXPECT_EQ(HandOutInterface(object->NonDelegatingUnknown(), nullptr), E_POINTER);
  EXPECT_EQ(object->RefCount(), 1);
  object->InnerRelease();
}

TEST_F(UnknownBaseTest, ConcurrentAddRefReleaseEndsBalanced) {
  auto* object = new CountedTestObject(nullptr);
  // This reference keeps the count at 1 or more while the threads run, so none of their releases
  // can destroy the object. After 8 x 20000 pairs, a final count of 1 shows that no update was
  // lost.
  object->InnerAddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 20000; ++i) {
        object->AddRef();
        object->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_EQ(object->InnerRelease(), 0u);
}

}  // namespace
