/*
 * Tests the class factories and the DLL entry points against a class table defined here, whose
 * creators succeed, fail while returning an object, or return null with or without a code. The
 * entry points look classes up in that table, and the tests watch return codes, out pointers and
 * the module's counts. Those counts and moduleInstance are shared by the whole process, so the
 * tests compare with values taken beforehand, and a test that shifts the lock count or the
 * instance has to put it back.
 */
#include "module/class_factory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com_ptr.h"
#include "counted_test_object.h"
#include "module/module_entry.h"

namespace {

// {A1B2C3D4-0001-4000-8000-000000000001} and onwards: the test table's classes.
constexpr GUID MakeClsid(uint8_t n) {
  return {0xa1b2c3d4, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, n}};
}
constexpr GUID CLSID_FailsWithObject = MakeClsid(2);
constexpr GUID CLSID_NullWithoutCode = MakeClsid(3);
constexpr GUID CLSID_NullWithCode = MakeClsid(4);
// No row of Templates has this id, which makes it the unknown class in the lookup test.
constexpr GUID CLSID_NotInTable = MakeClsid(9);

// Leaves the result code alone, which the factory takes as success when an object comes back.
UnknownBase* CreateCounted(IUnknown* outer, HRESULT*) { return new CountedTestObject(outer); }
// Reports a failure and still returns an object, so the factory has to delete it;
// CreateInstanceFailures checks that through the object count.
UnknownBase* CreateFailingWithObject(IUnknown* outer, HRESULT* result) {
  *result = E_ACCESSDENIED;
  return new CountedTestObject(outer);
}
// With neither object nor code, the factory has to supply E_OUTOFMEMORY itself.
UnknownBase* CreateNullWithoutCode(IUnknown*, HRESULT*) { return nullptr; }
// The code set here has to reach the caller in place of E_OUTOFMEMORY.
UnknownBase* CreateNullWithCode(IUnknown*, HRESULT* result) {
  *result = E_UNEXPECTED;
  return nullptr;
}

// Keeps the calls in order, with the address of the class id, so a test can tell which row was
// called.
std::vector<std::pair<BOOL, const CLSID*>> initCalls;
void RecordInit(BOOL loading, const CLSID* classId) { initCalls.emplace_back(loading, classId); }

}  // namespace

// Outside the unnamed namespace, so that the module's entry points can link to it. The first and
// third rows have an init routine, which is why the DllMain test expects two calls for each attach
// or detach.
const FactoryTemplate Templates[] = {
    {WS_TEXT("Counted"), &CLSID_CountedTestObject, CreateCounted, RecordInit, nullptr},
    {WS_TEXT("Fails with object"), &CLSID_FailsWithObject, CreateFailingWithObject, nullptr,
     nullptr},
    {WS_TEXT("Null"), &CLSID_NullWithoutCode, CreateNullWithoutCode, RecordInit, nullptr},
    {WS_TEXT("Null with code"), &CLSID_NullWithCode, CreateNullWithCode, nullptr, nullptr},
};
// Has to match the number of rows above.
const int TemplateCount = 4;

namespace {

class ModuleTest : public testing::Test {
 protected:
  // Only the lock count is checked after each test; object counts are left to the tests that care
  // about them.
  void TearDown() override { EXPECT_EQ(ServerLockCount, startLocks); }
  ComPtr<IClassFactory> Factory(REFCLSID id) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(id, IID_IClassFactory, factory.PutVoid()), S_OK);
    return factory;
  }
  // Google Test builds a new fixture for each test, so both values are taken just before its body
  // runs.
  const LONG startObjects = ActiveObjectCount;
  const LONG startLocks = ServerLockCount;
};

// A marker that is never dereferenced: an out pointer still equal to it was not written, while
// nullptr shows that the call cleared it.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a);

// The second row is wrong in both ways, and its E_NOINTERFACE shows which check comes first.
// IUnknown counts as a valid interface, so in the last row the class decides.
TEST_F(ModuleTest, GetClassObjectChecksTheInterfaceBeforeTheClass) {
  const struct {
    const char* name;
    const CLSID* classId;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"wrong IID, known class", &CLSID_CountedTestObject, &IID_IPersist, E_NOINTERFACE},
      {"wrong IID, unknown class", &CLSID_NotInTable, &IID_IPersist, E_NOINTERFACE},
      {"unknown class", &CLSID_NotInTable, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"unknown class through IUnknown", &CLSID_NotInTable, &IID_IUnknown,
       CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const auto& c : cases) {
    void* out = kUntouched;
    EXPECT_EQ(DllGetClassObject(*c.classId, *c.iid, &out), c.expected) << c.name;
    EXPECT_EQ(out, kUntouched) << c.name;
  }
}

TEST_F(ModuleTest, EmptyTableHasNoClass) {
  void* out = kUntouched;
  // The rows are real and only the count is 0, so a search that ignored the count would find the
  // class in the first row.
  EXPECT_EQ(GetClassObject(Templates, 0, CLSID_CountedTestObject, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, kUntouched);
}

TEST_F(ModuleTest, GetClassObjectWithNullOutPointer) {
  EXPECT_EQ(DllGetClassObject(CLSID_CountedTestObject, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ModuleTest, EveryCallMakesANewFactoryThatHoldsTheModule) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IUnknown> first;
  ComPtr<IClassFactory> second;
  ASSERT_EQ(DllGetClassObject(CLSID_CountedTestObject, IID_IUnknown, first.PutVoid()), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_CountedTestObject, IID_IClassFactory, second.PutVoid()), S_OK);
  // Equal pointers here would mean that one factory was shared between the calls.
  EXPECT_NE(first.Get(), static_cast<IUnknown*>(second.Get()));
  EXPECT_EQ(RefCountOf(first.Get()), 1u);
  EXPECT_EQ(ActiveObjectCount, startObjects + 2);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  first.Reset();
  // One remaining factory is enough to keep the module loaded.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  second.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, FactoryQueryInterface) {
  auto factory = Factory(CLSID_CountedTestObject);
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  void* out = kUntouched;
  EXPECT_EQ(factory->QueryInterface(IID_IPersist, &out), E_NOINTERFACE);
  // Unlike DllGetClassObject, the factory's own QueryInterface clears the out pointer on failure.
  EXPECT_EQ(out, nullptr);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(factory->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  // COM identity: asking an object for IUnknown has to give the same address each time.
  EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(factory.Get()));
  EXPECT_EQ(RefCountOf(factory.Get()), 2u);
}

TEST_F(ModuleTest, CreateInstanceHandsOutTheRequestedInterface) {
  auto factory = Factory(CLSID_CountedTestObject);
  ComPtr<IPersist> persist;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, persist.PutVoid()), S_OK);
  CLSID id{};
  EXPECT_EQ(persist->GetClassID(&id), S_OK);
  EXPECT_TRUE(IsEqualGUID(id, CLSID_CountedTestObject));
  // The one reference is the caller's; any that the factory held during creation must be gone.
  EXPECT_EQ(RefCountOf(persist.Get()), 1u);
}

TEST_F(ModuleTest, CreateInstanceForAnUnknownInterfaceLeavesNothingAlive) {
  auto factory = Factory(CLSID_CountedTestObject);
  // Taken after the factory exists, because the factory itself counts as an active object.
  const LONG before = ActiveObjectCount;
  void* out = kUntouched;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &out), E_NOINTERFACE);
  // What fails here is the query on the new object, which clears out. When creation itself fails,
  // as in CreateInstanceFailures, out stays untouched.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ActiveObjectCount, before);
}

TEST_F(ModuleTest, CreateInstanceAggregated) {
  auto factory = Factory(CLSID_CountedTestObject);
  IUnknown* outer = factory.Get();  // any IUnknown serves as the controlling unknown here
  const LONG before = ActiveObjectCount;
  void* out = kUntouched;
  // An aggregated object may be asked only for IUnknown at creation, since the outer object needs
  // the inner one's non-delegating unknown.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(ActiveObjectCount, before);

  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  CountedTestObject* object = CountedTestObject::lastCreated;
  // A delegating pointer would send the Release below to the outer object instead of the inner
  // one.
  EXPECT_EQ(inner, object->NonDelegatingUnknown());
  EXPECT_EQ(object->RefCount(), 1);
  EXPECT_EQ(object->OwnerForTest(), outer);
  // Takes the object's own count from 1 to 0, which ends its life.
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(ModuleTest, CreateInstanceFailures) {
  const struct {
    const char* name;
    const CLSID* classId;
    HRESULT expected;
  } cases[] = {
      {"object with failure code is deleted", &CLSID_FailsWithObject, E_ACCESSDENIED},
      {"null without code", &CLSID_NullWithoutCode, E_OUTOFMEMORY},
      {"null with code", &CLSID_NullWithCode, E_UNEXPECTED},
  };
  for (const auto& c : cases) {
    auto factory = Factory(*c.classId);
    const LONG before = ActiveObjectCount;
    void* out = kUntouched;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), c.expected) << c.name;
    EXPECT_EQ(out, kUntouched) << c.name;
    EXPECT_EQ(ActiveObjectCount, before) << c.name;
  }
  auto factory = Factory(CLSID_CountedTestObject);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ModuleTest, LockServerKeepsTheModuleLoaded) {
  auto factory = Factory(CLSID_CountedTestObject);
  // With the factory gone the module is idle, so the later S_FALSE can come only from the lock.
  factory.Reset();
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  auto other = Factory(CLSID_CountedTestObject);
  EXPECT_EQ(other->LockServer(TRUE), S_OK);
  other.Reset();
  // No factory is alive at this point; the lock alone holds the module.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  auto again = Factory(CLSID_CountedTestObject);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  // An extra unlock makes the count negative, which still means unlocked.
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  again.Reset();
  // From a start of 0, the lock and the two unlocks take the count to 1, 0 and -1.
  EXPECT_EQ(ServerLockCount, startLocks - 1);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // Makes up for the extra unlock; otherwise TearDown would fail.
  ServerLockCount = startLocks;
}

// Eight threads make 5000 balanced rounds each, 40000 in all. If an update were lost to a race,
// the reference or lock count would end away from its start.
TEST_F(ModuleTest, CountsChangeAtomicallyAcrossThreads) {
  auto factory = Factory(CLSID_CountedTestObject);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&factory] {
      for (int i = 0; i < 5000; ++i) {
        factory->AddRef();
        factory->LockServer(TRUE);
        IClassFactory* extra = nullptr;
        DllGetClassObject(CLSID_CountedTestObject, IID_IClassFactory,
                          reinterpret_cast<void**>(&extra));
        extra->Release();
        factory->LockServer(FALSE);
        factory->Release();
      }
    });
  }
  // The counts are read only after every thread has ended, when no round is half done.
  for (auto& t : threads) t.join();
  EXPECT_EQ(RefCountOf(factory.Get()), 1u);
  EXPECT_EQ(ServerLockCount, startLocks);
}

TEST_F(ModuleTest, DllMainCallsInitRoutinesOnAttachAndDetachOnly) {
  initCalls.clear();
  const DWORD reasons[] = {DLL_THREAD_ATTACH, DLL_THREAD_DETACH};
  // Passes the current instance, so these calls have no new value to store.
  for (DWORD reason : reasons) EXPECT_TRUE(DllMain(moduleInstance, reason, nullptr));
  EXPECT_TRUE(initCalls.empty());

  HINSTANCE previous = moduleInstance;
  // A made-up handle that differs from the real one, so the comparison below proves that attach
  // stored it.
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x1000));
  EXPECT_TRUE(DllMain(instance, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(moduleInstance, instance);
  // One call for each row with an init routine, in table order; the rows with a null routine are
  // skipped.
  ASSERT_EQ(initCalls.size(), 2u);
  EXPECT_EQ(initCalls[0].first, TRUE);
  EXPECT_EQ(initCalls[0].second, &CLSID_CountedTestObject);
  EXPECT_EQ(initCalls[1].second, &CLSID_NullWithoutCode);

  EXPECT_TRUE(DllMain(instance, DLL_PROCESS_DETACH, nullptr));
  // initCalls is not cleared in between, so the detach calls are entries 2 and 3.
  ASSERT_EQ(initCalls.size(), 4u);
  EXPECT_EQ(initCalls[2].first, FALSE);
  EXPECT_EQ(initCalls[3].first, FALSE);
  // Puts the real instance back for whatever runs later in this process.
  moduleInstance = previous;
}

}  // namespace
