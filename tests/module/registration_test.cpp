// Self-registration against the Linux stand-ins: the in-memory registry, the
// module file name, the COM runtime's class table and the fake filter mappers.
#include "module/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "com_ptr.h"
#include "device/device_setup.h"
#include "filter/filter_setup_data.h"
#include "module/module_entry.h"
#include "platform/filter_mapper.h"
#include "platform/standins.h"
#include "wavsource/wav_source_filter.h"
#include "wavsource/wav_source_setup.h"

namespace {

using platform::MapperCall;
using platform::WideString;
using testing::ElementsAre;

// The mapper's answer for a filter it does not know. The registration code is expected to treat it
// as success, so most tests see it in a recorded call's result and S_OK from the routine.
const HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
// The answer for a text that does not fit 260 characters with its terminator: 259 characters pass,
// 260 give this code.
const HRESULT kTooLong = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// The keys are spelled out rather than built from the CLSID constants, so a class id that changes
// in the product makes the lookups below fail.
const std::string kFilterKey = "HKCR\\CLSID\\{0724F708-270F-4E80-85A6-F4472D5126CC}";
const std::string kFilterServerKey = kFilterKey + "\\InprocServer32";
const std::string kDeviceKey = "HKCR\\CLSID\\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}";
const std::string kFeedKey = "HKCR\\CLSID\\{DE4BAED4-7737-4F44-B3A6-011A934ECB1D}";

// {A1B2C3D4-0002-4000-8000-00000000000n}: the test rows' classes.
constexpr GUID MakeClsid(uint8_t n) {
  // The argument lands in the last byte, so MakeClsid(2) prints as a GUID ending in 000000000002.
  // The kKey texts below spell out that form by hand and must change together with this pattern.
  return {0xa1b2c3d4, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, n}};
}
constexpr GUID kClassA = MakeClsid(1);
constexpr GUID kClassB = MakeClsid(2);
constexpr GUID kClassC = MakeClsid(3);
// Made by the same pattern with numbers the rows do not use, so neither a media subtype nor a peer
// filter can be mistaken for one of the rows' classes.
constexpr GUID kSubtype = MakeClsid(7);
constexpr GUID kConnectsTo = MakeClsid(8);
const std::string kKeyA = "HKCR\\CLSID\\{A1B2C3D4-0002-4000-8000-000000000001}";
const std::string kKeyB = "HKCR\\CLSID\\{A1B2C3D4-0002-4000-8000-000000000002}";
const std::string kKeyC = "HKCR\\CLSID\\{A1B2C3D4-0002-4000-8000-000000000003}";

// Two pins of two types each, so that the IFilterMapper path's order shows.
WCHAR firstPinName[] = WS_TEXT("First");
// The pin names are writable arrays because strName of REGFILTERPINS points to non-const
// characters; the name of the peer pin is a const pointer there and takes a literal.
WCHAR secondPinName[] = WS_TEXT("Second");
// The second type of the first pin equals the first type of the second pin. A type recorded under
// the wrong pin therefore shows by the pin name in the call, not by the type alone.
const REGPINTYPES kFirstTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}, {&MEDIATYPE_Audio, &kSubtype}};
const REGPINTYPES kSecondTypes[] = {{&MEDIATYPE_Audio, &kSubtype}, {&kSubtype, &GUID_NULL}};
// The flags after the name are rendered, output, zero and many. They alternate, and the two pins
// have them reversed, so two neighbouring flags that get swapped on the way to the mapper change a
// result.
const REGFILTERPINS kTwoPins[] = {
    {firstPinName, TRUE, FALSE, TRUE, FALSE, &kConnectsTo, WS_TEXT("Peer"), 2, kFirstTypes},
    {secondPinName, FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 2, kSecondTypes},
};
// The two rows differ in merit and pin count, so a recorded call can be traced back to its row.
// Row C has no pins at all, which is a valid registration.
const FilterSetupData kSetupA = {&kClassA, WS_TEXT("Filter A"), 0x00600000, 2, kTwoPins};
const FilterSetupData kSetupC = {&kClassC, WS_TEXT("Filter C"), 0x00200000, 0, nullptr};

// Row B has no setup data: it gets class keys but no mapper entry.
const FactoryTemplate kRows[] = {
    {WS_TEXT("Class A"), &kClassA, nullptr, nullptr, &kSetupA},
    {WS_TEXT("Class B"), &kClassB, nullptr, nullptr, nullptr},
    {WS_TEXT("Class C"), &kClassC, nullptr, nullptr, &kSetupC},
};
// The length is passed beside the table, so it must follow kRows when a row is added. Tests pass 0
// instead to get an empty table.
const int kRowCount = 3;

class RegistrationTest : public testing::Test {
 protected:
  void SetUp() override { platform::ResetStandIns(); }
  void TearDown() override {
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0) << "a registry key was left open";
    // Both counts must match on failing paths too: an early return between initializing COM and
    // uninitializing it would show here. The next line asks for one release of unused libraries
    // for each initialization.
    EXPECT_EQ(platform::ComInitCount(), platform::ComUninitCount());
    EXPECT_EQ(platform::FreeUnusedLibrariesCount(), platform::ComInitCount());
    // The fakes are members of the fixture, not objects that delete themselves, and 1 is the count
    // they are left with when nobody else holds them. A higher number means the code under test
    // kept a mapper.
    EXPECT_EQ(mapper2.RefCount(), 1u);
    EXPECT_EQ(mapper.RefCount(), 1u);
    EXPECT_EQ(records.StorageReferences(), 0u) << "a moniker or property bag was not released";
    platform::ResetStandIns();
  }

  // Until this is called, creating CLSID_FilterMapper2 fails with REGDB_E_CLASSNOTREG and the code
  // falls back to IFilterMapper. The creator hands out the fixture's own fake, so its calls end up
  // in records.
  void OfferMapper2() {
    platform::RegisterClassObject(CLSID_FilterMapper2, platform::CreatorFor(&mapper2));
  }
  void OfferMapper() {
    platform::RegisterClassObject(CLSID_FilterMapper, platform::CreatorFor(&mapper));
  }

  // The class keys of the real row, as another program might have left them.
  static void SeedFilterClassKeys() {
    platform::SetRegistryValue(kFilterKey, "", "Wav Source Filter");
    // Tests that expect an untouched registry look for this exact file name afterwards.
    platform::SetRegistryValue(kFilterServerKey, "", "C:\\wavsource\\wavsource.dll");
  }

  // Declared before the two fakes because they are built with its address; members are destroyed
  // in reverse order, so it also outlives them.
  platform::FilterMapperRecords records;
  platform::FakeFilterMapper2 mapper2{&records};
  platform::FakeFilterMapper mapper{&records};
};

// --- The module's own row through the exports ------------------------------------

TEST_F(RegistrationTest, RegisterWritesClassKeysFirstThenTheMapperEntry) {
  // A path with a space in it: the value is expected back exactly as given, with no quotes added.
  platform::SetModuleFileName("D:\\Filters\\My Filters\\wavsource.dll");
  bool keysBeforeMapper = false;
  // The creator runs at the moment the code asks COM for the mapper, so it can look at the
  // registry between the two steps. It then passes the request on to the normal creator, and the
  // registration goes through as usual.
  platform::RegisterClassObject(CLSID_FilterMapper2, [&](IUnknown* outer, REFIID riid, void** ppv) {
    keysBeforeMapper = platform::RegistryKeyExists(kFilterServerKey);
    return platform::CreatorFor(&mapper2)(outer, riid, ppv);
  });

  ASSERT_EQ(DllRegisterServer(), S_OK);

  EXPECT_TRUE(keysBeforeMapper);
  EXPECT_EQ(platform::RegistryValue(kFilterKey), "Wav Source Filter");
  EXPECT_EQ(platform::RegistryValue(kFilterServerKey), "D:\\Filters\\My Filters\\wavsource.dll");
  const std::string both = "Both";
  // RegSetValueExA takes the size from its caller, so the terminator has to be counted in: 'B',
  // 'o', 't', 'h' and a zero make 5 bytes. The readers that return text would not show a missing
  // one, hence the comparison of bytes.
  EXPECT_EQ(platform::RegistryValueBytes(kFilterServerKey, "ThreadingModel"),
            std::vector<BYTE>(both.c_str(), both.c_str() + both.size() + 1))
      << "REG_SZ with its terminator";
  EXPECT_THAT(platform::RegistrySubkeys(kFilterKey), ElementsAre("InprocServer32"));

  // The capture device and its feed: class keys alike, with their own names.
  for (const auto& [key, name] : {std::pair{kDeviceKey, "Wav Source Device"},
                                  std::pair{kFeedKey, "Wav Source Device Feed"}}) {
    EXPECT_EQ(platform::RegistryValue(key), name);
    EXPECT_EQ(platform::RegistryValue(key + "\\InprocServer32"),
              "D:\\Filters\\My Filters\\wavsource.dll");
    EXPECT_EQ(platform::RegistryValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
  }

  // IFilterMapper2 was there, so IFilterMapper was never asked for. The filter and
  // the device go to the mapper; the feed, a plain object, does not.
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper), 0);
  ASSERT_THAT(records.Methods(), ElementsAre("UnregisterFilter", "RegisterFilter",
                                             "UnregisterFilter", "RegisterFilter"));
  // Calls 0 and 1 belong to the filter, 2 and 3 to the device. Each pair removes first and
  // registers second, so an entry left by an earlier registration is replaced.
  const MapperCall& unregister = records.Calls()[0];
  EXPECT_TRUE(unregister.throughMapper2);
  EXPECT_TRUE(IsEqualGUID(unregister.filter, CLSID_WavSourceFilter));
  EXPECT_FALSE(unregister.categoryGiven);
  EXPECT_FALSE(unregister.instanceGiven);
  EXPECT_EQ(unregister.result, kNotRegistered) << "not known yet: the answer is ignored";

  const MapperCall& reg = records.Calls()[1];
  EXPECT_TRUE(IsEqualGUID(reg.filter, CLSID_WavSourceFilter));
  EXPECT_EQ(reg.name, WideString(WS_TEXT("Wav Source Filter")));
  EXPECT_FALSE(reg.monikerWanted);
  EXPECT_FALSE(reg.categoryGiven);
  EXPECT_FALSE(reg.instanceGiven);
  EXPECT_TRUE(reg.recordGiven);
  // Version 1 of the REGFILTER2 record carries REGFILTERPINS entries; version 2 carries
  // REGFILTERPINS2. The number has to agree with the type of the pin records passed along.
  EXPECT_EQ(reg.version, 1u);
  // This merit still lets graph building try the filter as a late choice, unlike the
  // MERIT_DO_NOT_USE expected for the device below.
  EXPECT_EQ(reg.merit, static_cast<DWORD>(MERIT_UNLIKELY));
  EXPECT_EQ(reg.pinCount, 1u);
  // Compares addresses: the mapper must get the very array of the setup data, not a copy with
  // equal content.
  EXPECT_EQ(reg.pins, WavSourceSetupData.pins) << "the pin records go to the mapper unchanged";

  // The call above shows just the pointer that was passed. The mapper's entry shows the pins as
  // they were read through it, which checks the content of the records.
  const platform::MappedFilter* entry = records.Find(CLSID_WavSourceFilter);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->pins.size(), 1u);
  const platform::MappedPin& pin = entry->pins[0];
  EXPECT_EQ(pin.name, WideString(WS_TEXT("Output")));
  EXPECT_EQ(pin.rendered, FALSE);
  EXPECT_EQ(pin.output, TRUE);
  EXPECT_EQ(pin.zero, FALSE);
  EXPECT_EQ(pin.many, FALSE);
  EXPECT_TRUE(IsEqualGUID(pin.connectsToFilter, GUID_NULL));
  EXPECT_EQ(pin.connectsToPin, WideString(WS_TEXT("Input")));
  ASSERT_EQ(pin.types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(pin.types[0].majorType, MEDIATYPE_Audio));
  // GUID_NULL as the minor type stands for any subtype, so the entry promises audio without naming
  // a format.
  EXPECT_TRUE(IsEqualGUID(pin.types[0].minorType, GUID_NULL));

  // The device, in the audio capture category, where capture programs look, at a
  // merit that keeps graphs from picking it on their own.
  for (const MapperCall* call : {&records.Calls()[2], &records.Calls()[3]}) {
    EXPECT_TRUE(IsEqualGUID(call->filter, CLSID_WavSourceDevice));
    ASSERT_TRUE(call->categoryGiven) << call->method;
    EXPECT_TRUE(IsEqualGUID(call->category, CLSID_AudioInputDeviceCategory)) << call->method;
    // Device 1 is registered without an instance name. The mapper then lists it under the text of
    // its class id, which is what DevicesRegistered looks for.
    EXPECT_FALSE(call->instanceGiven) << call->method;
  }
  const MapperCall& device = records.Calls()[3];
  EXPECT_EQ(device.name, WideString(WS_TEXT("Wav Source Device")));
  EXPECT_EQ(device.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  EXPECT_EQ(device.pins, WavSourceDeviceSetupData.pins);
  const platform::MappedFilter* capture = records.Find(CLSID_WavSourceDevice);
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->pins.size(), 1u);
  EXPECT_EQ(capture->pins[0].name, WideString(WS_TEXT("Capture")));
  EXPECT_EQ(capture->pins[0].output, TRUE);
  ASSERT_EQ(capture->pins[0].types.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(capture->pins[0].types[0].majorType, MEDIATYPE_Audio));
}

// One run makes four mapper calls, so calls 4 to 7 are the second run: 4 removes the filter and 6
// the device. Both now answer S_OK because the first run left entries to remove, and the counts at
// the end show that nothing was added beside the old ones. The changed file name proves that the
// class keys were written anew.
TEST_F(RegistrationTest, RegisteringTwiceLeavesOneRegistration) {
  OfferMapper2();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  platform::SetModuleFileName("C:\\moved\\wavsource.dll");
  ASSERT_EQ(DllRegisterServer(), S_OK);

  EXPECT_THAT(platform::RegistrySubkeys("HKCR\\CLSID"),
              ElementsAre("{0724F708-270F-4E80-85A6-F4472D5126CC}",
                          "{AC203E23-DDDC-44D3-B237-DB0C419CD34E}",
                          "{DE4BAED4-7737-4F44-B3A6-011A934ECB1D}"));
  EXPECT_THAT(platform::RegistrySubkeys(kFilterKey), ElementsAre("InprocServer32"));
  EXPECT_EQ(platform::RegistryValue(kFilterServerKey), "C:\\moved\\wavsource.dll");
  EXPECT_EQ(platform::RegistryValue(kFilterServerKey, "ThreadingModel"), "Both");
  EXPECT_EQ(records.Calls().size(), 8u);
  EXPECT_EQ(records.Calls()[4].result, S_OK)
      << "the first registration is removed before the second";
  EXPECT_EQ(records.Calls()[6].result, S_OK) << "the device's too";
  EXPECT_EQ(records.FilterCount(), 2u);
}

TEST_F(RegistrationTest, UnregisterRemovesTheMapperEntryFirstThenTheClassKeys) {
  OfferMapper2();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // RegDeleteKey refuses a key that still has subkeys, so the class keys can go only if
  // unregistration also clears what others have put below them.
  platform::AddRegistryKey(kFilterServerKey + "\\Added\\By\\Someone");
  bool keysDuringMapperStep = false;
  // Replaces the creator offered above for the same class. It samples the registry while the
  // mapper is being created, when the class keys must still be there.
  platform::RegisterClassObject(CLSID_FilterMapper2, [&](IUnknown* outer, REFIID riid, void** ppv) {
    keysDuringMapperStep = platform::RegistryKeyExists(kFilterServerKey);
    return platform::CreatorFor(&mapper2)(outer, riid, ppv);
  });

  ASSERT_EQ(DllUnregisterServer(), S_OK);

  EXPECT_TRUE(keysDuringMapperStep);
  EXPECT_FALSE(platform::RegistryKeyExists(kFilterKey));
  EXPECT_FALSE(platform::RegistryKeyExists(kDeviceKey));
  EXPECT_FALSE(platform::RegistryKeyExists(kFeedKey));
  EXPECT_TRUE(platform::RegistryKeyExists("HKCR\\CLSID")) << "only the classes' own keys go";
  EXPECT_THAT(records.Methods(),
              ElementsAre("UnregisterFilter", "RegisterFilter", "UnregisterFilter",
                          "RegisterFilter", "UnregisterFilter", "UnregisterFilter"));
  // Calls 0 to 3 come from the registration, 4 removes the filter and 5 the device. The device was
  // registered under a category, so its removal has to name that category as well.
  EXPECT_TRUE(records.Calls()[5].categoryGiven) << "the device leaves its own category";
  EXPECT_EQ(records.FilterCount(), 0u);
}

TEST_F(RegistrationTest, UnregisteringAFilterTheMapperDoesNotKnowSucceeds) {
  const struct {
    const char* name;
    bool mapper2;
  } cases[] = {
      {"IFilterMapper2", true},
      {"IFilterMapper only", false},
  };
  for (const auto& c : cases) {
    SeedFilterClassKeys();
    if (c.mapper2) OfferMapper2();
    // The older mapper is on offer in both cases, so the first one also shows that IFilterMapper2
    // is preferred when both can be created.
    OfferMapper();
    EXPECT_EQ(DllUnregisterServer(), S_OK) << c.name;
    ASSERT_FALSE(records.Calls().empty()) << c.name;
    // The records are not cleared between the two cases, so the last call is checked rather than a
    // fixed index.
    EXPECT_EQ(records.Calls().back().method, "UnregisterFilter") << c.name;
    EXPECT_EQ(records.Calls().back().throughMapper2, c.mapper2) << c.name;
    EXPECT_EQ(records.Calls().back().result, kNotRegistered) << c.name;
    EXPECT_FALSE(platform::RegistryKeyExists(kFilterKey)) << c.name;
    // Without this the IFilterMapper2 of the first case would still be on offer in the second,
    // which is meant to find the older mapper alone.
    platform::ClearClassTable();
  }
}

// The two directions work in opposite order, so the same failure leaves different things behind.
// Unregistering starts with the mapper and stops before the class keys; registering has already
// written them when the mapper turns out to be missing. In both cases the code tries
// IFilterMapper2 and then IFilterMapper before it gives up.
TEST_F(RegistrationTest, NeitherMapperCreatable) {
  // Unregistering: the creation failure comes back and the class keys stay.
  SeedFilterClassKeys();
  EXPECT_EQ(DllUnregisterServer(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper2), 1);
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper), 1);
  EXPECT_EQ(platform::RegistryValue(kFilterServerKey), "C:\\wavsource\\wavsource.dll");
  EXPECT_EQ(platform::ComInitCount(), 1);

  // Registering: the class keys written before the mapper step are not undone.
  platform::ResetRegistry();
  EXPECT_EQ(DllRegisterServer(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(platform::RegistryValue(kFilterKey), "Wav Source Filter");
  // The count runs on from the unregistration above: one initialization for each of the two calls.
  // TearDown checks that each was undone although both calls failed.
  EXPECT_EQ(platform::ComInitCount(), 2);
}

TEST_F(RegistrationTest, AFailingMapperStepKeepsTheClassKeys) {
  OfferMapper2();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  // The first removal in the run is the filter's, so the failure hits before the device is
  // reached. The class keys are removed last and therefore stay, which leaves the class usable and
  // the unregistration repeatable.
  records.FailCall("UnregisterFilter", E_ACCESSDENIED);
  EXPECT_EQ(DllUnregisterServer(), E_ACCESSDENIED);
  EXPECT_TRUE(platform::RegistryKeyExists(kFilterServerKey));
  EXPECT_NE(records.Find(CLSID_WavSourceFilter), nullptr);
}

// --- Class keys --------------------------------------------------------------------

TEST_F(RegistrationTest, AClassKeyStepThatFailsStopsBeforeTheMapper) {
  // The column nth picks the step within the filter's row, the first of the table. Its calls come
  // in the order class key, class name, server key, file name, threading model, so the second
  // RegCreateKeyA is the server key and the first RegSetValueExA the threading model. One row has
  // a different error code to show that the code is passed on and not replaced by a fixed one.
  const struct {
    const char* name;
    const char* call;
    int nth;
    LONG code;
  } cases[] = {
      {"class key not creatable", "RegCreateKeyA", 1, ERROR_ACCESS_DENIED},
      {"class name not settable", "RegSetValueA", 1, ERROR_ACCESS_DENIED},
      {"server key not creatable", "RegCreateKeyA", 2, ERROR_KEY_DELETED},
      {"file name not settable", "RegSetValueA", 2, ERROR_ACCESS_DENIED},
      {"threading model not settable", "RegSetValueExA", 1, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    // Clears the fault and the counters of the previous row; the checks below compare with plain 1
    // and 0 and rely on that.
    platform::ResetStandIns();
    OfferMapper2();
    OfferMapper();
    platform::FailRegistryCall(c.call, c.code, c.nth);
    EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(static_cast<DWORD>(c.code))) << c.name;
    // Shows that the planned call was really reached. Without it, a row whose call never happens
    // could not be told from one that failed elsewhere with the same code.
    EXPECT_EQ(platform::InjectedRegistryFailures(), 1) << c.name;
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0) << c.name;
    EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper2), 0) << c.name;
    EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper), 0) << c.name;
    // COM is not even initialized yet: the class keys are complete before the mapper step begins.
    EXPECT_EQ(platform::ComInitCount(), 0) << c.name;
    EXPECT_TRUE(records.Calls().empty()) << c.name;
  }
}

TEST_F(RegistrationTest, RegisterClassKeysUsesItsArguments) {
  ASSERT_EQ(RegisterClassKeys(kClassA, WS_TEXT("Caf\u00e9 filter"), WS_TEXT("C:\\a\\b.dll"),
                              WS_TEXT("Apartment"), WS_TEXT("LocalServer32")),
            S_OK);
  // U+00E9 is the single byte E9 in code page 1252. The space after the escape in the expected
  // text matters, since a hex digit there would be read as part of it.
  EXPECT_EQ(platform::RegistryValue(kKeyA), "Caf\xe9 filter") << "converted to code page 1252";
  EXPECT_EQ(platform::RegistryValue(kKeyA + "\\LocalServer32"), "C:\\a\\b.dll");
  EXPECT_EQ(platform::RegistryValue(kKeyA + "\\LocalServer32", "ThreadingModel"), "Apartment");
  // The server key's name comes from the argument, so nothing may appear under the usual one.
  EXPECT_FALSE(platform::RegistryKeyExists(kKeyA + "\\InprocServer32"));
}

// With its terminator a text of 259 characters fills 260, and one of 260 needs 261. Each failing
// row makes a single argument too long and keeps the others short, so the limit is checked for all
// four texts on their own.
TEST_F(RegistrationTest, TextsUpTo259AnsiCharactersFit) {
  const WideString fits(259, u'x');
  const WideString tooLong(260, u'x');
  const struct {
    const char* name;
    const WCHAR* className;
    const WCHAR* fileName;
    const WCHAR* model;
    const WCHAR* serverKey;
    HRESULT expected;
  } cases[] = {
      {"259-character name and file name", fits.c_str(), fits.c_str(), WS_TEXT("Both"),
       WS_TEXT("S"), S_OK},
      {"class name too long", tooLong.c_str(), WS_TEXT("f"), WS_TEXT("Both"), WS_TEXT("S"),
       kTooLong},
      {"file name too long", WS_TEXT("n"), tooLong.c_str(), WS_TEXT("Both"), WS_TEXT("S"),
       kTooLong},
      {"threading model too long", WS_TEXT("n"), WS_TEXT("f"), tooLong.c_str(), WS_TEXT("S"),
       kTooLong},
      {"server key name too long", WS_TEXT("n"), WS_TEXT("f"), WS_TEXT("Both"), tooLong.c_str(),
       kTooLong},
  };
  for (const auto& c : cases) {
    platform::ResetRegistry();
    EXPECT_EQ(RegisterClassKeys(kClassA, c.className, c.fileName, c.model, c.serverKey), c.expected)
        << c.name;
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0) << c.name;
    if (c.expected == S_OK) {
      EXPECT_EQ(platform::RegistryValue(kKeyA)->size(), 259u) << c.name;
      EXPECT_EQ(platform::RegistryValue(kKeyA + "\\S")->size(), 259u) << c.name;
    } else {
      // The threading model is the last thing written, so its absence shows that the registration
      // did not run to its end. What may have been written before that point is not checked.
      EXPECT_FALSE(platform::RegistryValue(kKeyA + "\\S", "ThreadingModel").has_value()) << c.name;
    }
  }
}

TEST_F(RegistrationTest, UpdateAllClassKeysWalksTheTableAndStopsAtTheFirstFailure) {
  // An empty table succeeds in both directions and creates no key.
  EXPECT_EQ(UpdateAllClassKeys(kRows, 0, WS_TEXT("m.dll"), TRUE), S_OK);
  EXPECT_EQ(UpdateAllClassKeys(kRows, 0, WS_TEXT("m.dll"), FALSE), S_OK);
  EXPECT_TRUE(platform::RegistrySubkeys("HKCR\\CLSID").empty());

  ASSERT_EQ(UpdateAllClassKeys(kRows, kRowCount, WS_TEXT("m.dll"), TRUE), S_OK);
  EXPECT_EQ(platform::RegistryValue(kKeyA), "Class A");
  EXPECT_EQ(platform::RegistryValue(kKeyB), "Class B");
  EXPECT_EQ(platform::RegistryValue(kKeyC + "\\InprocServer32"), "m.dll");
  ASSERT_EQ(UpdateAllClassKeys(kRows, kRowCount, WS_TEXT("m.dll"), FALSE), S_OK);
  EXPECT_TRUE(platform::RegistrySubkeys("HKCR\\CLSID").empty());

  // The 0 makes the fault apply to each matching call rather than to one of them, and the last
  // argument limits it to keys that name class B. Row A is therefore written as usual before row B
  // fails.
  platform::FailRegistryCall("RegCreateKeyA", ERROR_ACCESS_DENIED, 0,
                             "{A1B2C3D4-0002-4000-8000-000000000002}");
  EXPECT_EQ(UpdateAllClassKeys(kRows, kRowCount, WS_TEXT("m.dll"), TRUE), kAccessDenied);
  EXPECT_TRUE(platform::RegistryKeyExists(kKeyA));
  EXPECT_FALSE(platform::RegistryKeyExists(kKeyC)) << "the walk stops at row B";
}

// Failures to delete are swallowed: the routine answers S_OK both for a key that is not there and
// for one that resists. A caller that must know whether the key is gone has to look at the
// registry, as this test does.
TEST_F(RegistrationTest, UnregisterClassKeysAlwaysSucceeds) {
  EXPECT_EQ(UnregisterClassKeys(kClassA), S_OK) << "no key";
  platform::AddRegistryKey(kKeyA + "\\InprocServer32");
  platform::FailRegistryCall("RegDeleteKeyA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(UnregisterClassKeys(kClassA), S_OK) << "key resists removal";
  EXPECT_TRUE(platform::RegistryKeyExists(kKeyA + "\\InprocServer32"));
  // The fault holds until it is cleared. The call after this shows that a key which resisted once
  // can still be removed later.
  platform::ClearRegistryFaults();
  EXPECT_EQ(UnregisterClassKeys(kClassA), S_OK);
  EXPECT_FALSE(platform::RegistryKeyExists(kKeyA));
}

// --- RemoveKeyTree ---------------------------------------------------------------

TEST_F(RegistrationTest, RemoveKeyTreeRemovesSubkeysAtAnyDepth) {
  platform::SetRegistryValue("HKCU\\Tree", "", "top");
  platform::SetRegistryValue("HKCU\\Tree\\A\\A1\\A11\\A111", "v", "deep");
  platform::AddRegistryKey("HKCU\\Tree\\A\\A2");
  platform::AddRegistryKey("HKCU\\Tree\\B");
  platform::SetRegistryValue("HKCU\\Tree\\C\\C1", "", "x");
  // Shares its first four letters with the key to be removed, so a removal that matched by prefix
  // would take it too.
  platform::AddRegistryKey("HKCU\\Treehouse\\Kept");
  platform::AddRegistryKey("HKCU\\Other");

  EXPECT_EQ(RemoveKeyTree(HKEY_CURRENT_USER, "Tree"), S_OK);

  EXPECT_FALSE(platform::RegistryKeyExists("HKCU\\Tree"));
  EXPECT_THAT(platform::RegistrySubkeys("HKCU"), ElementsAre("Other", "Treehouse"));
  EXPECT_TRUE(platform::RegistryKeyExists("HKCU\\Treehouse\\Kept"));
}

// A missing key counts as already removed and gives S_OK, while an empty name is refused. The
// registry functions read an empty subkey name as the open key itself, so passing it on would aim
// the removal at the parent, up to a whole root key.
TEST_F(RegistrationTest, RemoveKeyTreeOfAMissingKeyOrAnEmptyName) {
  platform::AddRegistryKey("HKCU\\Kept\\Child");
  EXPECT_EQ(RemoveKeyTree(HKEY_CURRENT_USER, "Missing"), S_OK);
  EXPECT_EQ(RemoveKeyTree(HKEY_CURRENT_USER, "Kept\\Missing"), S_OK);
  EXPECT_EQ(platform::RegistryCallCount("RegDeleteKeyA"), 0);

  HKEY kept = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Kept", 0, KEY_READ, &kept), ERROR_SUCCESS);
  EXPECT_EQ(RemoveKeyTree(kept, ""), E_FAIL) << "an empty name would name the parent itself";
  // The handle is the test's own and has to be closed here, or TearDown would report it as leaked.
  RegCloseKey(kept);
  EXPECT_EQ(RemoveKeyTree(HKEY_CURRENT_USER, ""), E_FAIL);
  EXPECT_TRUE(platform::RegistryKeyExists("HKCU\\Kept\\Child"));
  // Two opens come from the missing keys and one from the test itself, which makes 3. The calls
  // with an empty name add none: they are refused before the registry is touched.
  EXPECT_EQ(platform::RegistryCallCount("RegOpenKeyExA"), 3);
  EXPECT_EQ(platform::RegistryCallCount("RegDeleteKeyA"), 0);
}

// A removal that keeps deleting the first subkey found would run forever on one that cannot go, so
// it has to step past it and still end. The names put one deletable key before the stuck one and
// one after it in sorted order. The result is S_OK even though the tree is still there.
TEST_F(RegistrationTest, RemoveKeyTreeEndsWhenASubkeyResistsRemoval) {
  const struct {
    const char* name;
    const char* call;  // the call that makes "Stuck" resist
  } cases[] = {
      {"subkey not deletable", "RegDeleteKeyA"},
      {"subkey not even openable", "RegOpenKeyExA"},
  };
  for (const auto& c : cases) {
    platform::ResetRegistry();
    platform::AddRegistryKey("HKCU\\Tree\\Alpha\\Inner");
    platform::AddRegistryKey("HKCU\\Tree\\Stuck\\Inner");
    platform::AddRegistryKey("HKCU\\Tree\\Zulu\\Inner");
    platform::FailRegistryCall(c.call, ERROR_ACCESS_DENIED, 0, "Stuck");

    EXPECT_EQ(RemoveKeyTree(HKEY_CURRENT_USER, "Tree"), S_OK) << c.name;

    // The subkeys on both sides of the stuck one are gone; the stuck one and so
    // its parent stay.
    EXPECT_THAT(platform::RegistrySubkeys("HKCU\\Tree"), ElementsAre("Stuck")) << c.name;
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0) << c.name;
  }
}

// --- Mapper routines -------------------------------------------------------------

TEST_F(RegistrationTest, NullSetupDataRegistersNothing) {
  // S_FALSE is a success code that tells "nothing to do" from S_OK. The walk over a table can
  // therefore pass a row without setup data and go on.
  EXPECT_EQ(RegisterWithFilterMapper2(nullptr, &mapper2, TRUE), S_FALSE);
  EXPECT_EQ(RegisterWithFilterMapper2(nullptr, &mapper2, FALSE), S_FALSE);
  EXPECT_EQ(RegisterWithFilterMapper(nullptr, &mapper, TRUE), S_FALSE);
  EXPECT_EQ(RegisterWithFilterMapper(nullptr, &mapper, FALSE), S_FALSE);
  EXPECT_TRUE(records.Calls().empty());
}

// One run of a mapper routine: the state set up beforehand, an optional fault, and what must come
// out. The expected methods are the complete list in order, so a call too many fails the case as
// surely as one missing.
struct MapperCase {
  const char* name;
  BOOL doRegister;
  bool known;  // the filter is in the mapper's table beforehand
  // Null for no fault; the code beside it then has no effect.
  const char* failing;
  HRESULT code;
  HRESULT expected;
  std::vector<std::string> methods;
};

// Sets up the mapper's table and the fault first and then calls run, which is why the routine
// arrives as a function and not as a result. The same check thus serves both mapper interfaces. It
// expects records without earlier calls, since it compares the whole list.
void CheckMapperCase(const MapperCase& c, platform::FilterMapperRecords* records,
                     const std::function<HRESULT()>& run) {
  if (c.known) records->Seed(kClassA, platform::MappedFilter{WS_TEXT("old"), 1, {}});
  if (c.failing != nullptr) records->FailCall(c.failing, c.code);
  EXPECT_EQ(run(), c.expected) << c.name;
  EXPECT_EQ(records->Methods(), c.methods) << c.name;
}

// When registering, whatever the removal answers is dropped, even an access failure, because the
// registration decides. When unregistering, the removal is the result, except that not-found
// becomes S_OK.
TEST_F(RegistrationTest, RegisterWithFilterMapper2Results) {
  // One case a row, as written: the formatter would give each field a line.
  // clang-format off
  const MapperCase cases[] = {
      // Registering: the unregistration's answer is replaced by the registration's.
      {"register, unknown", TRUE, false, nullptr, S_OK, S_OK, {"UnregisterFilter", "RegisterFilter"}},
      {"register, known", TRUE, true, nullptr, S_OK, S_OK, {"UnregisterFilter", "RegisterFilter"}},
      {"register, unregister fails", TRUE, true, "UnregisterFilter", E_ACCESSDENIED, S_OK,
       {"UnregisterFilter", "RegisterFilter"}},
      {"register fails", TRUE, false, "RegisterFilter", E_OUTOFMEMORY, E_OUTOFMEMORY,
       {"UnregisterFilter", "RegisterFilter"}},
      {"register gives not-found", TRUE, false, "RegisterFilter", kNotRegistered, S_OK,
       {"UnregisterFilter", "RegisterFilter"}},
      // Unregistering.
      {"unregister, known", FALSE, true, nullptr, S_OK, S_OK, {"UnregisterFilter"}},
      {"unregister, unknown", FALSE, false, nullptr, S_OK, S_OK, {"UnregisterFilter"}},
      {"unregister fails", FALSE, true, "UnregisterFilter", E_ACCESSDENIED, E_ACCESSDENIED,
       {"UnregisterFilter"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Fresh records for each row, so that neither a seeded filter nor a fault or recorded call
    // reaches the next one. The fixture's own records stay empty here.
    platform::FilterMapperRecords fresh;
    platform::FakeFilterMapper2 fake(&fresh);
    CheckMapperCase(c, &fresh,
                    [&] { return RegisterWithFilterMapper2(&kSetupA, &fake, c.doRegister); });
    EXPECT_EQ(fake.RefCount(), 1u) << c.name;
  }
}

TEST_F(RegistrationTest, RegisterWithFilterMapperResults) {
  // The full sequence for Filter A: one removal, one filter, then for each of the two pins one
  // RegisterPin and its two types, 2 + 2 * 3 = 8 calls. A pin's types follow it directly, before
  // the next pin.
  const std::vector<std::string> all = {"UnregisterFilter", "RegisterFilter",  "RegisterPin",
                                        "RegisterPinType",  "RegisterPinType", "RegisterPin",
                                        "RegisterPinType",  "RegisterPinType"};
  // One case a row, as written: the formatter would give each field a line.
  // clang-format off
  const MapperCase cases[] = {
      {"register, unknown", TRUE, false, nullptr, S_OK, S_OK, all},
      {"register, unregister fails", TRUE, true, "UnregisterFilter", E_ACCESSDENIED, S_OK, all},
      // A failing step ends the registration with its code.
      {"filter fails", TRUE, false, "RegisterFilter", E_OUTOFMEMORY, E_OUTOFMEMORY,
       {"UnregisterFilter", "RegisterFilter"}},
      {"pin fails", TRUE, false, "RegisterPin", E_ACCESSDENIED, E_ACCESSDENIED,
       {"UnregisterFilter", "RegisterFilter", "RegisterPin"}},
      {"pin type fails", TRUE, false, "RegisterPinType", E_ACCESSDENIED, E_ACCESSDENIED,
       {"UnregisterFilter", "RegisterFilter", "RegisterPin", "RegisterPinType"}},
      {"pin gives not-found", TRUE, false, "RegisterPin", kNotRegistered, S_OK,
       {"UnregisterFilter", "RegisterFilter", "RegisterPin"}},
      {"unregister, known", FALSE, true, nullptr, S_OK, S_OK, {"UnregisterFilter"}},
      {"unregister, unknown", FALSE, false, nullptr, S_OK, S_OK, {"UnregisterFilter"}},
      {"unregister fails", FALSE, true, "UnregisterFilter", E_ACCESSDENIED, E_ACCESSDENIED,
       {"UnregisterFilter"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    platform::FilterMapperRecords fresh;
    platform::FakeFilterMapper fake(&fresh);
    CheckMapperCase(c, &fresh,
                    [&] { return RegisterWithFilterMapper(&kSetupA, &fake, c.doRegister); });
    EXPECT_EQ(fake.RefCount(), 1u) << c.name;
  }
}

// The older interface has no record for a whole filter, so pins and types travel one call at a
// time. By index: 0 removes, 1 is the filter, 2 the first pin with its types at 3 and 4, 5 the
// second pin with its types at 6 and 7.
TEST_F(RegistrationTest, RegisterWithFilterMapperPassesEveryPinAndType) {
  ASSERT_EQ(RegisterWithFilterMapper(&kSetupA, &mapper, TRUE), S_OK);
  const std::vector<MapperCall>& calls = records.Calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[1].name, WideString(WS_TEXT("Filter A")));
  EXPECT_EQ(calls[1].merit, 0x00600000u);

  const MapperCall& first = calls[2];
  EXPECT_TRUE(IsEqualGUID(first.filter, kClassA));
  EXPECT_EQ(first.name, WideString(WS_TEXT("First")));
  EXPECT_EQ(first.rendered, TRUE);
  EXPECT_EQ(first.output, FALSE);
  EXPECT_EQ(first.zero, TRUE);
  EXPECT_EQ(first.many, FALSE);
  EXPECT_TRUE(IsEqualGUID(first.connectsToFilter, kConnectsTo));
  EXPECT_EQ(first.connectsToPin, WideString(WS_TEXT("Peer")));
  const MapperCall& second = calls[5];
  EXPECT_EQ(second.name, WideString(WS_TEXT("Second")));
  EXPECT_EQ(second.output, TRUE);
  EXPECT_EQ(second.many, TRUE);
  // The second pin names no peer pin; the null pointer in its record shows up as an empty text.
  EXPECT_TRUE(second.connectsToPin.empty());

  const struct {
    size_t call;
    const WCHAR* pin;
    const GUID* major;
    const GUID* minor;
  } types[] = {
      {3, WS_TEXT("First"), &MEDIATYPE_Audio, &GUID_NULL},
      {4, WS_TEXT("First"), &MEDIATYPE_Audio, &kSubtype},
      {6, WS_TEXT("Second"), &MEDIATYPE_Audio, &kSubtype},
      {7, WS_TEXT("Second"), &kSubtype, &GUID_NULL},
  };
  // A type call says which pin it belongs to by filter class and pin name alone, so both are
  // checked beside the two GUIDs.
  for (const auto& t : types) {
    const MapperCall& call = calls[t.call];
    EXPECT_TRUE(IsEqualGUID(call.filter, kClassA)) << "call " << t.call;
    EXPECT_EQ(call.name, WideString(t.pin)) << "call " << t.call;
    EXPECT_TRUE(IsEqualGUID(call.majorType, *t.major)) << "call " << t.call;
    EXPECT_TRUE(IsEqualGUID(call.minorType, *t.minor)) << "call " << t.call;
  }
  ASSERT_NE(records.Find(kClassA), nullptr);
  EXPECT_EQ(records.Find(kClassA)->pins.size(), 2u);
}

// --- RegisterAllServers over a table of several rows -----------------------------

TEST_F(RegistrationTest, OnlyIFilterMapperWithRegisterPinFailing) {
  OfferMapper();
  records.FailCall("RegisterPin", E_ACCESSDENIED);
  EXPECT_EQ(RegisterAllServers(kRows, kRowCount, TRUE), E_ACCESSDENIED);
  // The newer mapper is asked for first and cannot be created; after that the older one is used.
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper2), 1);
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper), 1);
  // Row A's first pin failed: none of its types, no second pin, no row C.
  EXPECT_THAT(records.Methods(), ElementsAre("UnregisterFilter", "RegisterFilter", "RegisterPin"));
  // The filter itself was registered before its pin failed, so its entry exists and has no pins.
  // Nothing rolls it back.
  EXPECT_TRUE(records.Find(kClassA)->pins.empty());
  EXPECT_EQ(records.Find(kClassC), nullptr);
  EXPECT_TRUE(platform::RegistryKeyExists(kKeyC)) << "class keys are written first and stay";
}

// Four calls for three rows: A gives the first two and C the last two, so the registering calls
// are 1 and 3. Row B still gets its class keys, because that step does not look at the setup data.
TEST_F(RegistrationTest, RowsWithoutSetupDataAreSkipped) {
  OfferMapper2();
  ASSERT_EQ(RegisterAllServers(kRows, kRowCount, TRUE), S_OK);
  EXPECT_THAT(records.Methods(), ElementsAre("UnregisterFilter", "RegisterFilter",
                                             "UnregisterFilter", "RegisterFilter"));
  EXPECT_TRUE(IsEqualGUID(records.Calls()[1].filter, kClassA));
  EXPECT_TRUE(IsEqualGUID(records.Calls()[3].filter, kClassC));
  EXPECT_EQ(records.Calls()[3].merit, 0x00200000u);
  EXPECT_TRUE(platform::RegistryKeyExists(kKeyB + "\\InprocServer32"));

  ASSERT_EQ(RegisterAllServers(kRows, kRowCount, FALSE), S_OK);
  EXPECT_EQ(records.FilterCount(), 0u);
  EXPECT_TRUE(platform::RegistrySubkeys("HKCR\\CLSID").empty());
}

TEST_F(RegistrationTest, TheFirstFailingRowStopsTheMapperStep) {
  OfferMapper2();
  // The last argument picks the first matching call. Later ones succeed, so the registration
  // further down works without clearing the fault.
  records.FailCall("RegisterFilter", E_OUTOFMEMORY, 1);
  EXPECT_EQ(RegisterAllServers(kRows, kRowCount, TRUE), E_OUTOFMEMORY);
  EXPECT_THAT(records.Methods(), ElementsAre("UnregisterFilter", "RegisterFilter"));

  // Unregistering: row A's failure leaves row C and every class key in place.
  ASSERT_EQ(RegisterAllServers(kRows, kRowCount, TRUE), S_OK);
  // The count starts when the fault is set, not with the first call of the test: the next removal,
  // row A's, fails although several have gone before it.
  records.FailCall("UnregisterFilter", E_ACCESSDENIED, 1);
  EXPECT_EQ(RegisterAllServers(kRows, kRowCount, FALSE), E_ACCESSDENIED);
  EXPECT_NE(records.Find(kClassC), nullptr);
  EXPECT_TRUE(platform::RegistryKeyExists(kKeyA));
  EXPECT_TRUE(platform::RegistryKeyExists(kKeyC));
}

// With no rows there is nothing to record, but COM is initialized once for each call, which gives
// 2. TearDown checks that both were undone.
TEST_F(RegistrationTest, AnEmptyTableStillBalancesCom) {
  OfferMapper2();
  EXPECT_EQ(RegisterAllServers(kRows, 0, TRUE), S_OK);
  EXPECT_EQ(RegisterAllServers(kRows, 0, FALSE), S_OK);
  EXPECT_TRUE(records.Calls().empty());
  EXPECT_EQ(platform::ComInitCount(), 2);
}

// --- The module's file name ------------------------------------------------------

TEST_F(RegistrationTest, AModuleFileNameThatFailsOrIsCutShortRegistersNothing) {
  // The longest name that fits 260 characters with its terminator. GetModuleFileNameA cuts a
  // longer one to the size of the buffer, so 260 and 400 characters must be refused alike instead
  // of being registered as a shortened path.
  const std::string longest(259, 'n');
  const struct {
    const char* name;
    DWORD failure;  // 0: the name is reported
    std::string fileName;
    HRESULT expected;
  } cases[] = {
      {"GetModuleFileNameA fails", ERROR_ACCESS_DENIED, "", kAccessDenied},
      {"name of 260 characters is cut short", 0, std::string(260, 'n'), kTooLong},
      {"name of 400 characters is cut short", 0, std::string(400, 'n'), kTooLong},
      {"name of 259 characters fits", 0, longest, S_OK},
  };
  for (const auto& c : cases) {
    // Both directions read the file name first, so a bad name stops an unregistration as well and
    // leaves the existing keys alone.
    for (BOOL doRegister : {TRUE, FALSE}) {
      platform::ResetStandIns();
      SeedFilterClassKeys();
      OfferMapper2();
      if (c.failure != 0)
        platform::FailModuleFileName(c.failure);
      else
        platform::SetModuleFileName(c.fileName);
      EXPECT_EQ(RegisterAllServers(Templates, TemplateCount, doRegister), c.expected)
          << c.name << (doRegister ? ", registering" : ", unregistering");
      if (c.expected == S_OK) {
        // The seeded key stays when registering and must be gone when unregistering, so one
        // comparison covers both directions.
        EXPECT_EQ(platform::RegistryKeyExists(kFilterKey), doRegister == TRUE) << c.name;
        if (doRegister) {
          EXPECT_EQ(platform::RegistryValue(kFilterServerKey), longest) << c.name;
        }
        continue;
      }
      // The seeded value is still in place, and the checks below show that the run ended before
      // any key was created and before COM was initialized.
      EXPECT_EQ(platform::RegistryValue(kFilterServerKey), "C:\\wavsource\\wavsource.dll")
          << c.name;
      EXPECT_EQ(platform::RegistryCallCount("RegCreateKeyA"), 0) << c.name;
      EXPECT_EQ(platform::ComInitCount(), 0) << c.name;
      EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper2), 0) << c.name;
    }
  }
}

// --- Several capture devices: DllInstall -------------------------------------------

const WideString kNumberProperty = WS_TEXT("WavSourceDeviceNumber");
// The answer for a count outside 1 to 16 or a text that is not a plain number.
const HRESULT kBadCount = E_INVALIDARG;

// The mapper's instance name of device k >= 2 (as the fake keeps it, in upper case).
WideString DeviceInstance(uint32_t k) {
  const std::string text = "WAV SOURCE DEVICE " + std::to_string(k);
  // Widens character by character, which is enough because the text is plain ASCII: for 3 it gives
  // WAV SOURCE DEVICE 3.
  return WideString(text.begin(), text.end());
}

// What the registry and the mapper hold of the devices: "" when it is exactly
// devices 1 .. count (none for 0), else what differs.
std::string DevicesRegistered(const platform::FilterMapperRecords& records, uint32_t count) {
  // Device 1 has no instance name and is listed under its class id, the others under their
  // numbered names. For a count of 2 the list holds the class id and WAV SOURCE DEVICE 2.
  std::vector<WideString> expected;
  if (count >= 1) expected.push_back(WS_TEXT("{AC203E23-DDDC-44D3-B237-DB0C419CD34E}"));
  for (uint32_t k = 2; k <= count; ++k) expected.push_back(DeviceInstance(k));
  // The order is by text, where device 10 comes before device 2. Both lists are sorted the same
  // way, so just their content matters.
  std::sort(expected.begin(), expected.end());
  std::vector<WideString> instances = records.Instances(CLSID_WavSourceDevice);
  std::sort(instances.begin(), instances.end());
  // The names are compared, not just the number of them. A message such as "holds 2 devices, not
  // 2" therefore means that the count is right and a name is wrong.
  if (instances != expected) {
    return "the mapper holds " + std::to_string(instances.size()) + " devices, not " +
           std::to_string(count);
  }
  if (count == 0) {
    return platform::RegistryKeyExists(kDeviceKey) ? "the device's class key is left" : "";
  }
  // The lists matched, so the entry of device 1 and those looked up in the loop below exist and
  // can be used without a null check.
  const platform::MappedFilter* first = records.Find(CLSID_WavSourceDevice);
  if (first->name != WideString(WS_TEXT("Wav Source Device")) || !first->numbers.empty()) {
    return "device 1 is not registered as a single device was";
  }
  for (uint32_t k = 2; k <= count; ++k) {
    const platform::MappedFilter* entry =
        records.FindInstance(CLSID_WavSourceDevice, DeviceInstance(k));
    const std::string name = "Wav Source Device " + std::to_string(k);
    if (entry->name != WideString(name.begin(), name.end())) return name + ": another name";
    if (entry->merit != static_cast<DWORD>(MERIT_DO_NOT_USE) || entry->pins.size() != 1) {
      return name + ": another merit or pins";
    }
    auto number = entry->numbers.find(kNumberProperty);
    // Device 1 has no number in its bag, while device k must hold exactly k.
    if (number == entry->numbers.end() || number->second != static_cast<LONG>(k)) {
      return name + ": its bag does not hold its number";
    }
  }
  // The class key keeps a count above 1, and only such a count.
  const std::optional<DWORD> kept = platform::RegistryDword(kDeviceKey, "DeviceCount");
  if (count == 1 && kept.has_value()) return "a count of 1 is kept";
  // An absent count compares unequal to any number, so this also catches a class key with no count
  // at all.
  if (count > 1 && kept != count) return "the class key keeps another count";
  return "";
}

TEST_F(RegistrationTest, DllInstallRegistersTheDevicesAskedForAndOnlyThose) {
  OfferMapper2();
  // One registry and mapper throughout: each row starts where the last left off.
  const struct {
    const char* name;
    // Kept as a function so that building the table runs nothing; the loop makes the calls in
    // order, each on the state left by the one before.
    std::function<HRESULT()> run;
    HRESULT expected;
    uint32_t devices;  // registered afterwards
  } steps[] = {
      {"/i:1", [] { return DllInstall(TRUE, WS_TEXT("1")); }, S_OK, 1},
      {"/i:4", [] { return DllInstall(TRUE, WS_TEXT("4")); }, S_OK, 4},
      {"/i:16", [] { return DllInstall(TRUE, WS_TEXT("16")); }, S_OK, 16},
      // Plain regsvr32 (and the DllRegisterServer before each /i:N) keeps the count.
      {"DllRegisterServer", [] { return DllRegisterServer(); }, S_OK, 16},
      {"/i:3, fewer", [] { return DllInstall(TRUE, WS_TEXT("3")); }, S_OK, 3},
      {"/i:03, the same", [] { return DllInstall(TRUE, WS_TEXT("03")); }, S_OK, 3},
      {"/u /i:anything", [] { return DllInstall(FALSE, WS_TEXT("x")); }, S_OK, 0},
      {"DllRegisterServer with none registered", [] { return DllRegisterServer(); }, S_OK, 1},
      {"/i:2", [] { return DllInstall(TRUE, WS_TEXT("2")); }, S_OK, 2},
      {"DllUnregisterServer", [] { return DllUnregisterServer(); }, S_OK, 0},
      {"/u /i with nothing registered", [] { return DllInstall(FALSE, nullptr); }, S_OK, 0},
  };
  // The order of the rows is part of the test. After /i:16 a plain registration finds 16 in the
  // class key and keeps it, /i:3 then has to remove devices 4 to 16, and after an unregistration
  // the count is gone, so a plain registration falls back to one device.
  for (const auto& step : steps) {
    EXPECT_EQ(step.run(), step.expected) << step.name;
    EXPECT_EQ(DevicesRegistered(records, step.devices), "") << step.name;
    EXPECT_EQ(platform::RegistryKeyExists(kFilterKey), step.devices != 0) << step.name;
  }
}

TEST_F(RegistrationTest, ABadCountIsRefusedAndChangesNothing) {
  OfferMapper2();
  ASSERT_EQ(DllInstall(TRUE, WS_TEXT("4")), S_OK);
  // The counters are taken after the good registration. Finding them unchanged at the end shows
  // that a refused count is turned down before any write, not written and put back.
  const size_t calls = records.Calls().size();
  const int creates = platform::RegistryCallCount("RegCreateKeyA");
  const int sets = platform::RegistryCallCount("RegSetValueExA");
  // The accepted form is digits alone, from 1 to 16. The value 4294967297 is 2^32 + 1 and would
  // pass as 1 if it wrapped around in 32 bits. The leading zero of "03" in the test above is
  // allowed, but a sign, a space or trailing text is not.
  const struct {
    const char* name;
    const WCHAR* text;
  } cases[] = {
      {"none", nullptr},
      {"empty (regsvr32 /i)", WS_TEXT("")},
      {"zero", WS_TEXT("0")},
      {"one above the most", WS_TEXT("17")},
      {"far above", WS_TEXT("4294967297")},
      {"negative", WS_TEXT("-1")},
      {"signed", WS_TEXT("+2")},
      {"text", WS_TEXT("four")},
      {"a number and text", WS_TEXT("2x")},
      {"spaces", WS_TEXT(" 2")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DllInstall(TRUE, c.text), kBadCount) << c.name;
    EXPECT_EQ(DevicesRegistered(records, 4), "") << c.name;
  }
  EXPECT_EQ(records.Calls().size(), calls) << "the mapper was not asked";
  EXPECT_EQ(platform::RegistryCallCount("RegCreateKeyA"), creates);
  EXPECT_EQ(platform::RegistryCallCount("RegSetValueExA"), sets);
  // Nor through the routine itself.
  EXPECT_EQ(RegisterAllServers(Templates, TemplateCount, TRUE, 17), kBadCount);
  EXPECT_EQ(records.Calls().size(), calls);
}

TEST_F(RegistrationTest, DeviceKIsRegisteredUnderItsOwnInstanceWithItsNumberInItsBag) {
  OfferMapper2();
  ASSERT_EQ(DllInstall(TRUE, WS_TEXT("2")), S_OK);
  // The filter, device 1 as a single device was, then device 2.
  ASSERT_THAT(
      records.Methods(),
      ElementsAre("UnregisterFilter", "RegisterFilter", "UnregisterFilter", "RegisterFilter",
                  "UnregisterFilter", "RegisterFilter", "BindToStorage", "Write"));
  // Calls 0 and 1 are the filter, 2 and 3 device 1, and 4 and 5 device 2. Call 6 opens the
  // property bag of device 2 and call 7 writes its number.
  const MapperCall& one = records.Calls()[3];
  EXPECT_FALSE(one.instanceGiven);
  EXPECT_FALSE(one.monikerWanted) << "device 1's registration is as before";
  for (size_t i : {4u, 5u}) {
    const MapperCall& call = records.Calls()[i];
    EXPECT_TRUE(IsEqualGUID(call.filter, CLSID_WavSourceDevice)) << call.method;
    ASSERT_TRUE(call.categoryGiven) << call.method;
    EXPECT_TRUE(IsEqualGUID(call.category, CLSID_AudioInputDeviceCategory)) << call.method;
    EXPECT_TRUE(call.instanceGiven) << call.method;
    EXPECT_EQ(call.instance, WideString(WS_TEXT("Wav Source Device 2"))) << call.method;
  }
  const MapperCall& two = records.Calls()[5];
  EXPECT_EQ(two.name, WideString(WS_TEXT("Wav Source Device 2")));
  // The number is written through the moniker that RegisterFilter hands back, so device 2 has to
  // ask for it. Device 1 stores no number and does not.
  EXPECT_TRUE(two.monikerWanted);
  EXPECT_EQ(two.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  EXPECT_EQ(two.pins, WavSourceDeviceSetupData.pins);
  const MapperCall& write = records.Calls()[7];
  EXPECT_EQ(write.name, kNumberProperty);
  EXPECT_EQ(write.value, 2);

  // Four to two: the two above go first.
  ASSERT_EQ(DllInstall(TRUE, WS_TEXT("4")), S_OK);
  const size_t before = records.Calls().size();
  ASSERT_EQ(DllInstall(TRUE, WS_TEXT("2")), S_OK);
  std::vector<WideString> removed;
  // The run that shrinks to 2 starts with the filter's removal and registration, so the surplus
  // devices are the third and fourth calls, from the highest number down.
  for (size_t i = before + 2; i < before + 4; ++i) {
    EXPECT_EQ(records.Calls()[i].method, "UnregisterFilter");
    removed.push_back(records.Calls()[i].instance);
  }
  EXPECT_THAT(removed, ElementsAre(WS_TEXT("Wav Source Device 4"), WS_TEXT("Wav Source Device 3")));
}

// A step of the devices' registration failing: the failure comes back, and the
// class key keeps the most that may be registered, so that an unregistration
// afterwards still removes every device. A device k whose number could not be
// written is removed again: listed, it would record device 1's feed.
TEST_F(RegistrationTest, AFailingDeviceStepIsReportedAndUnregistrationStillRemovesAll) {
  // The column nth counts calls within the one DllInstall for 5 devices. The first Write is device
  // 2's, which leaves device 1. The second BindToStorage is device 3's, which leaves 1 and 2.
  // RegisterFilter runs for the filter, then for devices 1, 2, 3 and 4, so the fifth is device
  // 4's, which leaves three.
  const struct {
    const char* name;
    const char* method;
    int nth;
    HRESULT code;
    uint32_t listed;  // the devices registered after the failure
  } cases[] = {
      {"the bag's number not written", "Write", 1, E_ACCESSDENIED, 1},
      {"the moniker's bag not bound", "BindToStorage", 2, E_OUTOFMEMORY, 2},
      // Filter, device 1 and 2 registered, then device 3 fails.
      {"a device not registered", "RegisterFilter", 5, E_ACCESSDENIED, 3},
  };
  for (const auto& c : cases) {
    platform::ResetStandIns();
    platform::FilterMapperRecords fresh;
    platform::FakeFilterMapper2 fake(&fresh);
    // Each row has its own fake in the class table, so faults and entries do not carry over. The
    // reset at the top of the loop comes before the next fake is offered.
    platform::RegisterClassObject(CLSID_FilterMapper2, platform::CreatorFor(&fake));
    fresh.FailCall(c.method, c.code, c.nth);
    EXPECT_EQ(DllInstall(TRUE, WS_TEXT("5")), c.code) << c.name;
    std::vector<WideString> instances = fresh.Instances(CLSID_WavSourceDevice);
    EXPECT_EQ(instances.size(), c.listed) << c.name;
    for (const WideString& instance : instances) {
      const platform::MappedFilter* entry = fresh.FindInstance(CLSID_WavSourceDevice, instance);
      // An instance that starts with a brace is device 1 under its class id, which needs no
      // number. Any other one listed must have its number in the bag.
      EXPECT_TRUE(instance[0] == u'{' || entry->numbers.count(kNumberProperty) == 1)
          << c.name << ": a device without its number is listed";
    }
    // The class key says 5 although fewer devices are listed. The unregistration below goes by
    // that count, and a device that was not registered simply answers not-found, which counts as
    // success.
    EXPECT_EQ(platform::RegistryDword(kDeviceKey, "DeviceCount"), 5u) << c.name;
    EXPECT_EQ(DllUnregisterServer(), S_OK) << c.name;
    EXPECT_EQ(DevicesRegistered(fresh, 0), "") << c.name;
    EXPECT_EQ(fresh.StorageReferences(), 0u) << c.name;
    EXPECT_EQ(fake.RefCount(), 1u) << c.name;
  }
}

// IFilterMapper knows neither categories nor instance names, so it cannot tell a second device
// from the first. A count of 2 therefore needs the newer mapper and returns the error of its
// creation, while a count of 1 still works.
TEST_F(RegistrationTest, TheOlderMapperRegistersOneDeviceOnly) {
  OfferMapper();
  EXPECT_EQ(DllInstall(TRUE, WS_TEXT("2")), REGDB_E_CLASSNOTREG)
      << "IFilterMapper2 could not be created: its failure says why";
  EXPECT_EQ(records.FindInstance(CLSID_WavSourceDevice, DeviceInstance(2)), nullptr);
  EXPECT_EQ(DllInstall(TRUE, WS_TEXT("1")), S_OK);
  EXPECT_NE(records.Find(CLSID_WavSourceDevice), nullptr);
}

TEST_F(RegistrationTest, ACountThatCannotBeReadFailsTheDevicesStep) {
  OfferMapper2();
  ASSERT_EQ(DllInstall(TRUE, WS_TEXT("3")), S_OK);
  // The fault is limited to the device's class key and holds for both calls below, until it is
  // cleared. An unreadable count is an error rather than one device: taking it for 1 would leave
  // devices 2 and 3 behind when unregistering.
  platform::FailRegistryCall("RegQueryValueExA", ERROR_ACCESS_DENIED, 0,
                             "{AC203E23-DDDC-44D3-B237-DB0C419CD34E}");
  EXPECT_EQ(DllRegisterServer(), kAccessDenied);
  EXPECT_EQ(DllUnregisterServer(), kAccessDenied) << "nor is anything removed unknowingly";
  platform::ClearRegistryFaults();
  EXPECT_EQ(DevicesRegistered(records, 3), "");
  // A count of another type (or none) is one device.
  platform::SetRegistryValue(kDeviceKey, "DeviceCount", "3");
  // The count is now a text and not a DWORD, so it is read as one device. Device 3 is then neither
  // removed nor renewed and keeps the number in its bag.
  EXPECT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(records.FindInstance(CLSID_WavSourceDevice, DeviceInstance(3))->numbers.size(), 1u)
      << "devices above the count read are left as they are";
}

// --- IAMovieSetup on the filter ----------------------------------------------------

TEST_F(RegistrationTest, TheFilterObjectRegistersNothingThroughIAMovieSetup) {
  // Both mappers are on offer so that a registration attempted through the filter would succeed
  // and be recorded, rather than fail for want of a mapper.
  OfferMapper2();
  OfferMapper();
  HRESULT result = S_OK;
  UnknownBase* created = CreateWavSourceFilter(nullptr, &result);
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(result, S_OK);
  ComPtr<IAMovieSetup> setup;
  // The interface is fetched through the object's own IUnknown. The reference it adds is the one
  // that setup holds, which the count of 1 at the end confirms.
  ASSERT_EQ(created->NonDelegatingUnknown()->QueryInterface(IID_IAMovieSetup, setup.PutVoid()),
            S_OK);

  // S_FALSE reports success with nothing done, in both directions. Registration is the work of the
  // module's exports, not of the filter object.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);

  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper), 0);
  EXPECT_EQ(platform::CreateInstanceCalls(CLSID_FilterMapper2), 0);
  EXPECT_EQ(platform::ComInitCount(), 0);
  EXPECT_TRUE(records.Calls().empty());
  EXPECT_EQ(platform::RegistryCallCount("RegCreateKeyA"), 0);
  EXPECT_EQ(RefCountOf(setup.Get()), 1u);
}

}  // namespace
