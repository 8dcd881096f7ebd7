/*
 * Checks the Win32 registry calls against the key tree that the platform helpers seed, inspect and
 * make fail. Tests mostly set up by one route and verify by the other: a key made through
 * RegCreateKeyA is looked up with RegistryKeyExists, and a value seeded with SetRegistryValue is
 * read back through RegQueryValueExA. The tree, the injected faults and the counts of calls and
 * open handles are shared between tests, so the fixture resets the registry around each one. A
 * test must close each handle it opens before it ends, or the fixture's last check fails.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override { platform::ResetRegistry(); }
  void TearDown() override {
    // Read before the reset, so it counts what the test itself left open. An ASSERT that fails
    // midway returns early and can therefore show up here as well.
    EXPECT_EQ(platform::OpenRegistryKeyCount(), 0) << "a key was left open";
    platform::ResetRegistry();
  }

  // The subkey names RegEnumKeyExA gives for key, index by index.
  static Names Enumerate(HKEY key) {
    Names names;
    // The index has no upper bound: the first status other than success ends the loop, and one
    // that isn't the normal end of the list is also reported as a failure.
    for (DWORD index = 0;; ++index) {
      char name[260];
      // The call overwrites size with the name's length, so it must be set again on each pass.
      // Left at 5 after "Alpha", it would be too small for a following "GAMMA", which needs 6.
      DWORD size = sizeof name;
      LONG status = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) {
        EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
        return names;
      }
      // The length returned for a name leaves out the terminator, unlike the value sizes
      // RegQueryValueExA returns.
      EXPECT_EQ(size, std::strlen(name));
      names.push_back(name);
    }
  }
};

TEST_F(RegistryTest, CreateMakesEveryComponentAndOpenFindsItInAnyCase) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{ABC}\\InprocServer32", &key), ERROR_SUCCESS);
  EXPECT_EQ(platform::OpenRegistryKeyCount(), 1);
  // Paths given to the helpers may spell the root in full or in short, as HKCR on the next line.
  EXPECT_TRUE(platform::RegistryKeyExists("HKEY_CLASSES_ROOT\\CLSID\\{ABC}\\InprocServer32"));
  EXPECT_TRUE(platform::RegistryKeyExists("HKCR\\clsid\\{abc}"));
  EXPECT_FALSE(platform::RegistryKeyExists("HKEY_LOCAL_MACHINE\\CLSID"));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "clsid\\{abc}", 0, MAXIMUM_ALLOWED, &opened),
            ERROR_SUCCESS);
  // Opening again keeps the name it was created with.
  EXPECT_EQ(Enumerate(opened), Names{"InprocServer32"});
  EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);

  // Starts as a non-null handle, so the null check below proves that the failed open cleared it.
  HKEY missing = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{DEF}", 0, MAXIMUM_ALLOWED, &missing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << "closed twice";
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrder) {
  // Seeded out of order and in mixed case: a plain byte comparison would put "GAMMA" before
  // "beta", since capitals sort before small letters.
  for (const char* name : {"beta", "Alpha", "GAMMA"})
    platform::AddRegistryKey(std::string("HKCU\\Root\\") + name);
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Root", 0, MAXIMUM_ALLOWED, &root), ERROR_SUCCESS);
  EXPECT_EQ(Enumerate(root), (Names{"Alpha", "beta", "GAMMA"}));
  EXPECT_EQ(platform::RegistrySubkeys("HKCU\\Root"), (Names{"Alpha", "beta", "GAMMA"}));

  // The name buffer must hold the name and its terminator.
  char name[5];
  // "Alpha" needs 5 characters and a terminator, 6 in all, so this buffer is one short and the
  // next one fits exactly.
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(root, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  char fits[6];
  size = sizeof fits;
  EXPECT_EQ(RegEnumKeyExA(root, 0, fits, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(fits, "Alpha");
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeleteRemovesOnlyKeysWithoutSubkeys) {
  platform::AddRegistryKey("HKCR\\CLSID\\{ABC}\\InprocServer32");
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, MAXIMUM_ALLOWED, &clsid), ERROR_SUCCESS);
  // Refused while InprocServer32 is still below it; the same key goes once that subkey has been
  // deleted.
  EXPECT_EQ(RegDeleteKeyA(clsid, "{ABC}"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(clsid, "{ABC}\\InprocServer32"), ERROR_SUCCESS);
  EXPECT_FALSE(platform::RegistryKeyExists("HKCR\\CLSID\\{ABC}\\InprocServer32"));
  EXPECT_EQ(RegDeleteKeyA(clsid, "{abc}"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(clsid, "{ABC}"), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(platform::RegistrySubkeys("HKCR\\CLSID").empty());
  EXPECT_EQ(RegCloseKey(clsid), ERROR_SUCCESS);
}

TEST_F(RegistryTest, HandleOfADeletedKeyReportsIt) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "Gone", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Gone"), ERROR_SUCCESS);
  // The size 2 counts the "x" and its terminator.
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
            ERROR_KEY_DELETED);
  // The handle outlives its key and must still be closed, or it stays in the open count that
  // TearDown checks.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DefaultAndNamedValuesAreStoredAsGiven) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{ABC}", &key), ERROR_SUCCESS);
  // The default value of the key itself, then of a subkey that RegSetValueA creates;
  // the size argument is ignored and the terminator stored.
  EXPECT_EQ(RegSetValueA(key, nullptr, REG_SZ, "Wav Source Filter", 3), ERROR_SUCCESS);
  // Size 0 is passed, yet the whole path is expected back below.
  EXPECT_EQ(RegSetValueA(key, "InprocServer32", REG_SZ, "C:\\w.dll", 0), ERROR_SUCCESS);
  // RegSetValueA takes only REG_SZ. The refused call must also leave the default value set above
  // as it was, which the first read after the close confirms.
  EXPECT_EQ(RegSetValueA(key, "", 4 /* REG_DWORD */, "x", 2), ERROR_INVALID_PARAMETER);
  const BYTE both[] = "Both";
  // Here the size does count: sizeof gives 5, the four letters and the terminator, and exactly
  // those bytes are expected back.
  EXPECT_EQ(RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, both, sizeof both), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  EXPECT_EQ(platform::RegistryValue("HKCR\\CLSID\\{ABC}"), "Wav Source Filter");
  EXPECT_EQ(platform::RegistryValue("HKCR\\CLSID\\{ABC}\\InprocServer32"), "C:\\w.dll");
  EXPECT_EQ(platform::RegistryValueBytes("HKCR\\CLSID\\{ABC}", "threadingmodel"),
            (std::vector<BYTE>{'B', 'o', 't', 'h', '\0'}));
  EXPECT_FALSE(platform::RegistryValue("HKCR\\CLSID\\{ABC}", "Missing"));
}

TEST_F(RegistryTest, QueryReportsSizesAndRefusesSmallBuffers) {
  platform::SetRegistryValue("HKLM\\Key", "Name", "text");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Key", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = REG_NONE;
  DWORD size = 0;
  // With no data buffer the call only reports type and size: 4 letters and the terminator make 5.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 5u);
  BYTE data[8] = {};
  // Room for the letters but not the terminator. The refusal replaces 4 with the 5 bytes needed.
  size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(data), "text");
  // The key has a named value but no default one, and a null name asks for the default.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, data, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, InjectedFailuresHitTheChosenCalls) {
  const struct {
    const char* row;
    const char* call;
    // 0 fails each matching call; otherwise only the matching call with this ordinal fails,
    // counted from 1.
    int nth;
    // Empty matches whichever key is used; a name matches in any case, as "keep" does for Keep.
    const char* keyName;
    LONG first, second;  // results of RegDeleteKeyA on Tree\Drop, then on Tree\Keep
  } cases[] = {
      // Every call of the function fails.
      {"every call", "RegDeleteKeyA", 0, "", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      // Only the second matching call fails.
      {"second call", "RegDeleteKeyA", 2, "", ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      // Only the key named Keep resists removal, by its own name or its full path.
      {"by name", "RegDeleteKeyA", 0, "keep", ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"by path", "RegDeleteKeyA", 0, "HKEY_CLASSES_ROOT\\Tree\\Keep", ERROR_SUCCESS,
       ERROR_ACCESS_DENIED},
      // Another function's fault leaves this one alone.
      {"other call", "RegCreateKeyA", 0, "", ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    // The row before may have deleted either key and left its fault armed, so each row starts
    // afresh.
    platform::ResetRegistry();
    platform::AddRegistryKey("HKCR\\Tree\\Keep");
    platform::AddRegistryKey("HKCR\\Tree\\Drop");
    platform::FailRegistryCall(c.call, ERROR_ACCESS_DENIED, c.nth, c.keyName);
    // Drop must go first: the "second call" row relies on Keep being the second deletion.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Drop"), c.first) << c.row;
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Keep"), c.second) << c.row;
    // A key must survive exactly when its deletion was refused, so an injected failure changes
    // nothing in the tree.
    EXPECT_EQ(platform::RegistryKeyExists("HKCR\\Tree\\Drop"), c.first != ERROR_SUCCESS) << c.row;
    EXPECT_EQ(platform::RegistryKeyExists("HKCR\\Tree\\Keep"), c.second != ERROR_SUCCESS) << c.row;
    // Works out to 2 for "every call", 1 for the rows that spare Drop and 0 for "other call".
    EXPECT_EQ(platform::InjectedRegistryFailures(),
              (c.first != ERROR_SUCCESS ? 1 : 0) + (c.second != ERROR_SUCCESS ? 1 : 0))
        << c.row;
    // Calls are counted whether or not they were made to fail.
    EXPECT_EQ(platform::RegistryCallCount("RegDeleteKeyA"), 2) << c.row;
  }
}

TEST_F(RegistryTest, InjectedCreateFailureOpensNothing) {
  platform::FailRegistryCall("RegCreateKeyA", ERROR_ACCESS_DENIED);
  HKEY key = HKEY_CURRENT_USER;
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{ABC}", &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);
  // Not even the first component of the path may be left behind by the failed create.
  EXPECT_FALSE(platform::RegistryKeyExists("HKCR\\CLSID"));
  // The identical call succeeds once the fault is cleared, so the refusal came from the fault and
  // not from the path.
  platform::ClearRegistryFaults();
  EXPECT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{ABC}", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// As a 64-bit process sees it: its own view is the tree as seeded, and the
// 32-bit registration of the classes is under Wow6432Node.
TEST_F(RegistryTest, TheThirtyTwoBitViewOfTheClassesIsUnderWow6432Node) {
  // The same class gets a different text in each place, so the text read back tells which view the
  // open used.
  platform::SetRegistryValue("HKCR\\CLSID\\{ABC}", "", "64-bit");
  platform::SetRegistryValue("HKCR\\Wow6432Node\\CLSID\\{ABC}", "", "32-bit");
  const struct {
    const char* name;
    REGSAM view;
    const char* expected;
  } cases[] = {
      {"the process's own view", 0, "64-bit"},
      {"the 64-bit view", KEY_WOW64_64KEY, "64-bit"},
      {"the 32-bit view", KEY_WOW64_32KEY, "32-bit"},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{ABC}", 0, KEY_READ | c.view, &key),
              ERROR_SUCCESS)
        << c.name;
    char text[16] = "";
    DWORD size = sizeof text;
    EXPECT_EQ(
        RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS)
        << c.name;
    EXPECT_STREQ(text, c.expected) << c.name;
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  // No handle comes back from a failed open, so there is nothing to close.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{DEF}", 0, KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DeleteValueRemovesOneValueAndSaysWhenThereIsNone) {
  platform::SetRegistryDword("HKCU\\Key", "Count", 4);
  platform::SetRegistryValue("HKCU\\Key", "Other", "kept");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Key", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(platform::RegistryDword("HKCU\\Key", "count"), 4u);
  EXPECT_EQ(RegDeleteValueA(key, "COUNT"), ERROR_SUCCESS);
  EXPECT_FALSE(platform::RegistryDword("HKCU\\Key", "Count").has_value());
  EXPECT_EQ(RegDeleteValueA(key, "Count"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::RegistryValue("HKCU\\Key", "Other"), "kept");
  // Armed only now, so the deletions above ran normally. "Other" still exists, so the refusal
  // can't be mistaken for a missing value.
  platform::FailRegistryCall("RegDeleteValueA", ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(key, "Other"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::RegistryValue("HKCU\\Key", "Other"), "kept");
  RegCloseKey(key);
}

}  // namespace
