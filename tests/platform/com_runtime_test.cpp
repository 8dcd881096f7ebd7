/*
 * Exercises the COM entry points served by the platform layer: creating an object through a class
 * the test registers, initializing COM per thread, and printing a GUID as text. A factory given to
 * RegisterClassObject receives the arguments of CoCreateInstance and fills the out pointer itself,
 * and counters then tell which calls were made. Registrations and counters outlive a single call,
 * so the fixture resets them before and after each test.
 */
#include "platform/com_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// {0724F708-270F-4E80-85A6-F4472D5126CC}
constexpr GUID kSampleClass = {
    0x0724f708, 0x270f, 0x4e80, {0x85, 0xa6, 0xf4, 0x47, 0x2d, 0x51, 0x26, 0xcc}};

// An object that is only counted; the test owns it.
struct FakeUnknown : IUnknown {
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  // The count starts at 0 and Release deletes nothing, so the object can live on the stack and
  // balanced use ends at 0.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount; }
  STDMETHODIMP_(ULONG) Release() override { return --refCount; }
  ULONG refCount = 0;
};

class ComRuntimeTest : public testing::Test {
 protected:
  void SetUp() override { platform::ResetComRuntime(); }
  void TearDown() override { platform::ResetComRuntime(); }
};

TEST_F(ComRuntimeTest, UnknownClassIsNotRegisteredAndLeavesNoObject) {
  // Starts out non-null, pointing at itself, so the null check below proves that the failing call
  // cleared it.
  void* object = &object;
  EXPECT_EQ(CoCreateInstance(kSampleClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // An attempt counts even when no class is found.
  EXPECT_EQ(platform::CreateInstanceCalls(kSampleClass), 1);
}

TEST_F(ComRuntimeTest, RegisteredClassIsCreatedWithTheCallersArguments) {
  FakeUnknown made;
  FakeUnknown outer;
  IUnknown* seenOuter = nullptr;
  GUID seenIid = GUID_NULL;
  platform::RegisterClassObject(kSampleClass, [&](IUnknown* o, REFIID riid, void** ppv) {
    seenOuter = o;
    seenIid = riid;
    // The reference handed to the caller; the test gives it back with made.Release() below.
    made.AddRef();
    *ppv = &made;
    return S_OK;
  });
  void* object = nullptr;
  // A non-null outer object and an interface other than IID_IUnknown make it visible that both
  // arguments are passed through unchanged.
  EXPECT_EQ(CoCreateInstance(kSampleClass, &outer, CLSCTX_INPROC_SERVER, IID_IStream, &object),
            S_OK);
  EXPECT_EQ(object, &made);
  EXPECT_EQ(seenOuter, &outer);
  EXPECT_EQ(seenIid, IID_IStream);
  EXPECT_EQ(platform::CreateInstanceCalls(kSampleClass), 1);
  made.Release();
  EXPECT_EQ(made.refCount, 0u);

  platform::UnregisterClassObject(kSampleClass);
  EXPECT_EQ(CoCreateInstance(kSampleClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  // One success before the class was removed and one failure after it: removing the class does not
  // reset its count.
  EXPECT_EQ(platform::CreateInstanceCalls(kSampleClass), 2);
}

TEST_F(ComRuntimeTest, InitializationIsCountedPerCall) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE is still a success and has to be balanced, hence the two CoUninitialize calls below.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  HRESULT onOtherThread = E_FAIL;
  std::thread other([&] {
    // The first call on this thread answers S_OK although the main thread is already initialized:
    // nesting is kept per thread.
    onOtherThread = CoInitialize(nullptr);
    CoUninitialize();
  });
  other.join();
  EXPECT_EQ(onOtherThread, S_OK);
  CoUninitialize();
  CoUninitialize();
  CoFreeUnusedLibraries();
  // Two calls here and one on the other thread: the totals span threads and include the call that
  // answered S_FALSE.
  EXPECT_EQ(platform::ComInitCount(), 3);
  EXPECT_EQ(platform::ComUninitCount(), 3);
  EXPECT_EQ(platform::FreeUnusedLibrariesCount(), 1);
  // Balanced: the thread starts afresh.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

std::string Narrow(const WCHAR* text) {
  // Narrows unit by unit, which is right for the ASCII text of a GUID but not for text in general.
  return std::string(text, text + std::char_traits<char16_t>::length(text));
}

TEST(StringFromGuid2Test, WritesBracedUppercaseTextIntoThirtyNineUnits) {
  const struct {
    const char* row;
    GUID guid;
    const char* text;
  } cases[] = {
      {"mixed digits", kSampleClass, "{0724F708-270F-4E80-85A6-F4472D5126CC}"},
      {"all zero", GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
      // Leading zeros kept in every field.
      {"small fields",
       {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}},
       "{00000001-0002-0003-0001-020304050607}"},
  };
  for (const auto& c : cases) {
    // 32 hex digits, 4 dashes and 2 braces make 38 characters, and the terminator makes 39.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(c.guid, text, 39), 39) << c.row;
    EXPECT_EQ(text[38], u'\0') << c.row;
    EXPECT_EQ(Narrow(text), c.text) << c.row;
  }
  WCHAR small[38];
  // One unit short of the terminator: the answer is 0, not a cut-off text.
  EXPECT_EQ(StringFromGUID2(kSampleClass, small, 38), 0);
}

}  // namespace
