// Loads the built module as a host would and calls its exports by name.
#include <gtest/gtest.h>

#include "com_ptr.h"
#include "platform.h"

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using NoArgumentFn = HRESULT(STDAPICALLTYPE*)();

// Takes a module reference for each test and gives it back afterwards. The handle stays null when
// loading fails, and TearDown tests for that because it runs even then.
class DllSmokeTest : public testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryW(L"wavsource.dll");
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }
  template <typename Fn>
  Fn Export(const char* name) {
    // Null when the module has no export of that name, so tests assert the result before calling
    // through it.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module = nullptr;
};

TEST_F(DllSmokeTest, ExportsTheFourEntryPointsByName) {
  for (const char* name :
       {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
}

// regsvr32 /i:N finds DllInstall by this name in both bitnesses (undecorated on
// i686 too, where __stdcall would add "@8").
TEST_F(DllSmokeTest, ExportsDllInstallByItsUndecoratedName) {
  EXPECT_NE(GetProcAddress(module, "DllInstall"), nullptr);
}

TEST_F(DllSmokeTest, GetClassObjectAnswersBadRequests) {
  auto getClassObject = Export<GetClassObjectFn>("DllGetClassObject");
  ASSERT_NE(getClassObject, nullptr);
  // A marker that is compared but not dereferenced; it shows whether a failed request wrote to the
  // out pointer.
  void* const untouched = reinterpret_cast<void*>(0x5a5a);

  // {A1B2C3D4-0001-4000-8000-0000000000FF}: a class no module serves.
  const GUID unknownClass = {0xa1b2c3d4, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xff}};
  void* out = untouched;
  // The interface is judged before the class: the same unknown class gets E_NOINTERFACE here, but
  // CLASS_E_CLASSNOTAVAILABLE once IClassFactory is asked for.
  EXPECT_EQ(getClassObject(unknownClass, IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(getClassObject(unknownClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(getClassObject(unknownClass, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(DllSmokeTest, CanUnloadWhenNothingIsAlive) {
  auto canUnloadNow = Export<NoArgumentFn>("DllCanUnloadNow");
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
