// The module as regsvr32 left it registered: found by the platform's filter
// mapper, created by class ID, and carrying its version resource. Runs between
// the registration and unregistration steps of the same test run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bag_text.h"
#include "com_ptr.h"
#include "platform.h"
#include "wavsource_version.h"

namespace {

// The mapper test spells the same class ID out again as text, so a change to one must be made to
// the other.
const wchar_t kClassKey[] = L"CLSID\\{0724F708-270F-4E80-85A6-F4472D5126CC}";

using NoArgumentFn = HRESULT(STDAPICALLTYPE*)();

// The module's file as COM finds it: the InprocServer32 default value.
std::wstring RegisteredModulePath() {
  std::wstring key = std::wstring(kClassKey) + L"\\InprocServer32";
  wchar_t path[MAX_PATH] = L"";
  // RegQueryValueW counts in bytes, not characters: MAX_PATH of 260 wide characters gives 520. A
  // failed read returns an empty string, which callers have to expect.
  LONG size = sizeof(path);
  if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return L"";
  return path;
}

// The merit in a filter's registration record ("FilterData": version, then merit).
bool ReadMerit(IPropertyBag* bag, DWORD* merit) {
  // Starting as VT_EMPTY makes the VariantClear below valid even when Read fails and leaves
  // nothing to free.
  VARIANT value;
  VariantInit(&value);
  bool found = false;
  // The type is tested before parray is touched, since that union member means something only for
  // an array. The elements are single bytes, so the count must reach 8: bytes 0-3 hold the version
  // and bytes 4-7 the merit. On a false return *merit is left as it was.
  if (SUCCEEDED(bag->Read(L"FilterData", &value, nullptr)) && value.vt == (VT_ARRAY | VT_UI1) &&
      value.parray->rgsabound[0].cElements >= 2 * sizeof(DWORD)) {
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(value.parray, &data))) {
      std::memcpy(merit, static_cast<BYTE*>(data) + sizeof(DWORD), sizeof(DWORD));
      SafeArrayUnaccessData(value.parray);
      found = true;
    }
  }
  // Frees the array that Read allocated, so it comes after SafeArrayUnaccessData: a locked array
  // cannot be destroyed.
  VariantClear(&value);
  return found;
}

class RegisteredFilterTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  // Runs once the test body has returned, so the interface pointers that are its locals are gone
  // before COM is closed on this thread.
  void TearDown() override { CoUninitialize(); }
};

TEST_F(RegisteredFilterTest, TheMapperFindsItForAnAudioOutputPin) {
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             mapper.PutVoid()),
            S_OK);
  // The types go in as pairs of major type and subtype, so these two GUIDs are the single pair
  // counted in the call below. GUID_NULL leaves the subtype open.
  const GUID outputTypes[] = {MEDIATYPE_Audio, GUID_NULL};
  ComPtr<IEnumMoniker> found;
  // MERIT_DO_NOT_USE is the lowest merit to accept. It lies below MERIT_UNLIKELY, so this filter's
  // own low merit does not keep it out of the results.
  ASSERT_EQ(
      mapper->EnumMatchingFilters(found.Put(), 0, FALSE, MERIT_DO_NOT_USE, FALSE, 0, nullptr,
                                  nullptr, nullptr, FALSE, TRUE, 1, outputTypes, nullptr, nullptr),
      S_OK);

  int matches = 0;
  ComPtr<IMoniker> moniker;
  while (found->Next(1, moniker.Put(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
    // The query matches other audio sources on the machine too, so they are skipped by name and do
    // not affect the count.
    if (ReadText(bag.Get(), L"FriendlyName") != L"Wav Source Filter") continue;
    ++matches;
    EXPECT_EQ(ReadText(bag.Get(), L"CLSID"), L"{0724F708-270F-4E80-85A6-F4472D5126CC}");
    DWORD merit = 0;
    ASSERT_TRUE(ReadMerit(bag.Get(), &merit));
    EXPECT_EQ(merit, static_cast<DWORD>(MERIT_UNLIKELY));
  }
  EXPECT_EQ(matches, 1) << "registered once, though registered twice";
}

TEST_F(RegisteredFilterTest, CoCreateInstanceGivesAWorkingFilterFromTheRegisteredFile) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_WavSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.PutVoid()),
            S_OK);
  // GetModuleHandleW finds a module already loaded and never loads one, so a handle here shows
  // that creating the filter brought in this very file.
  EXPECT_NE(GetModuleHandleW(RegisteredModulePath().c_str()), nullptr)
      << "the filter comes from the file the class key names";

  ComPtr<IWavSourcePush> push;
  ASSERT_EQ(filter.As(&push, IID_IWavSourcePush), S_OK);
  EXPECT_EQ(push->Push(nullptr, 0), VFW_E_NOT_CONNECTED) << "end of stream needs a connection";
  CLSID classId{};
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  EXPECT_TRUE(IsEqualGUID(classId, CLSID_WavSourceFilter));

  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
  ComPtr<IPin> pin;
  ASSERT_EQ(pins->Next(1, pin.Put(), nullptr), S_OK);
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  // QueryPinInfo hands back pFilter with a reference added. Without this Release the count checked
  // at the end would be one too high.
  if (info.pFilter != nullptr) info.pFilter->Release();
  EXPECT_EQ(std::wstring(info.achName), L"Wav Source Stream");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(pins->Next(1, pin.Put(), nullptr), S_FALSE) << "one pin";
  // Everything else obtained from the filter is let go first, so the count of 1 stands for
  // `filter` itself and anything higher is a leaked reference.
  pin.Reset();
  pins.Reset();
  push.Reset();
  EXPECT_EQ(RefCountOf(filter.Get()), 1u);
}

TEST_F(RegisteredFilterTest, TheVersionResourceAnnouncesSelfRegistration) {
  const std::wstring path = RegisteredModulePath();
  ASSERT_FALSE(path.empty());
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  void* data = nullptr;
  UINT length = 0;
  // VerQueryValueW returns a pointer into `block`, not a copy, so `block` must outlive each use of
  // `data`, and `data` is not freed.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &data, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(data);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The project's version, major.minor.patch.0, in both fixed fields.
  const DWORD versionHigh = (WAVSOURCE_VERSION_MAJOR << 16) | WAVSOURCE_VERSION_MINOR;
  // For a version 1.2.3 the high field is 0x00010002 and this one 0x00030000.
  const DWORD versionLow = WAVSOURCE_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, versionHigh) << WAVSOURCE_VERSION_TEXT;
  EXPECT_EQ(fixed->dwFileVersionLS, versionLow) << WAVSOURCE_VERSION_TEXT;
  EXPECT_EQ(fixed->dwProductVersionMS, versionHigh) << WAVSOURCE_VERSION_TEXT;
  EXPECT_EQ(fixed->dwProductVersionLS, versionLow) << WAVSOURCE_VERSION_TEXT;
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // Language and code page also name the string block queried below: 0x0409 and 1252, which is
  // 0x04E4, make "040904E4".
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &data, &length));
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(static_cast<const WORD*>(data)[0], 0x0409) << "US English";
  EXPECT_EQ(static_cast<const WORD*>(data)[1], 1252) << "code page";

  const struct {
    const wchar_t* name;
    const wchar_t* expected;
  } strings[] = {
      {L"OLESelfRegister", L"AM20"},  // installation tools call DllRegisterServer
      {L"ActiveMovie", L"Filter dll"},
      {L"FileDescription", L"Custom Wav Source Filter"},
      {L"FileVersion", L"" WAVSOURCE_VERSION_TEXT},
      {L"ProductVersion", L"" WAVSOURCE_VERSION_TEXT},
  };
  for (const auto& s : strings) {
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904E4\\") + s.name;
    data = nullptr;
    length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &data, &length)) << "no " << s.name;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(data)), s.expected);
  }
}

// A host thread already in the multithreaded apartment registers the module: the
// module's own CoInitialize fails there, and the thread's COM use must survive.
TEST_F(RegisteredFilterTest, RegisteringFromAnotherApartmentLeavesTheCallersComAlone) {
  // This reference keeps the module loaded while the thread calls into it, so FreeLibrary has to
  // wait for the join.
  HMODULE module = LoadLibraryW(RegisteredModulePath().c_str());
  ASSERT_NE(module, nullptr);
  auto registerServer = reinterpret_cast<NoArgumentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  ASSERT_NE(registerServer, nullptr);

  // Both start as failures, so if the thread returns early because COM would not start, the checks
  // at the end fail instead of passing unrun.
  HRESULT registered = E_UNEXPECTED;
  HRESULT stillInitialised = E_UNEXPECTED;
  // A new thread is needed because the fixture has already put this one in a single-threaded
  // apartment, which cannot be changed by a second call.
  std::thread host([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
    registered = registerServer();
    // S_FALSE: the thread is still initialised from its own first call.
    stillInitialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE counts as success and needs its own CoUninitialize; the one after it balances the
    // thread's first call.
    if (SUCCEEDED(stillInitialised)) CoUninitialize();
    CoUninitialize();
  });
  host.join();
  FreeLibrary(module);
  // Had registration undone the thread's own initialisation, the second CoInitializeEx would have
  // started COM afresh and returned S_OK, not S_FALSE.
  EXPECT_EQ(registered, S_OK);
  EXPECT_EQ(stillInitialised, S_FALSE);
}

}  // namespace
