// Stands in for the Win32 registry through its ANSI entry points: an in-memory
// tree under HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, with
// handles for opened keys and failures on demand, as a 64-bit process sees it
// (the 32-bit view of the classes under HKEY_CLASSES_ROOT\Wow6432Node). Names
// keep the case they were created with and compare without regard to it; subkeys
// enumerate in case-insensitive order, as Windows keeps them.
#include "platform/registry.h"

#include <cctype>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/failure_injection.h"
#include "platform/nth_call.h"

namespace platform_registry {

struct Value {
  DWORD type;
  std::vector<BYTE> data;
};

struct Key {
  std::string name;
  std::string path;       // from the root's name down, for failure matching
  Key* parent = nullptr;  // null for a root; a key with subkeys cannot be deleted
  std::map<std::string, std::shared_ptr<Key>> subkeys;  // by folded name
  std::map<std::string, Value> values;                  // by folded name; "" is the default
  bool deleted = false;  // removed from the tree while a handle still named it
};

}  // namespace platform_registry

// What an opened key's handle points at.
struct HKEY__ {
  std::shared_ptr<platform_registry::Key> key;
};

namespace {

using platform_registry::Key;
using platform_registry::Value;
using KeyRef = std::shared_ptr<Key>;
using Parts = std::vector<std::string>;

constexpr int kRoots = 3;
const char* const kRootNames[kRoots] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                        "HKEY_LOCAL_MACHINE"};
const char* const kRootShortNames[kRoots] = {"HKCR", "HKCU", "HKLM"};
const HKEY kRootHandles[kRoots] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

const char kWow64Node[] = "Wow6432Node";

std::string Fold(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return folded;
}

// The components of a backslash-separated path; empty components are skipped.
Parts Split(const char* path) {
  Parts parts;
  if (path == nullptr) return parts;
  std::string part;
  for (const char* c = path;; ++c) {
    if (*c == '\\' || *c == '\0') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*c == '\0') break;
    } else {
      part += *c;
    }
  }
  return parts;
}

std::string PathBelow(const Key& key, const Parts& parts) {
  std::string path = key.path;
  for (const std::string& part : parts) path += "\\" + part;
  return path;
}

struct ArmedFault {
  std::string call;
  LONG code = ERROR_SUCCESS;
  std::string keyName;
  platform::NthCallCounter matchingCalls;
};

struct State {
  State() { Clear(); }
  ~State() { CloseAll(); }

  void CloseAll() {
    for (HKEY handle : handles) delete handle;
    handles.clear();
  }
  void Clear() {
    CloseAll();
    for (int i = 0; i < kRoots; ++i) {
      roots[i] = std::make_shared<Key>();
      roots[i]->name = roots[i]->path = kRootNames[i];
    }
    faults.clear();
    calls.clear();
    injected = 0;
  }

  std::mutex mutex;
  KeyRef roots[kRoots];
  std::set<HKEY> handles;
  // A list: the counters stay where they are.
  std::list<ArmedFault> faults;
  std::map<std::string, int> calls;
  int injected = 0;
};

State& Registry() {
  static State state;
  return state;
}

bool IsRootHandle(HKEY handle) {
  for (HKEY root : kRootHandles)
    if (handle == root) return true;
  return false;
}

// Follows parts down from key, creating missing keys when asked; null when a key
// is missing and not created.
KeyRef Walk(KeyRef key, const Parts& parts, bool create) {
  for (const std::string& part : parts) {
    auto found = key->subkeys.find(Fold(part));
    if (found == key->subkeys.end()) {
      if (!create) return nullptr;
      auto child = std::make_shared<Key>();
      child->name = part;
      child->path = key->path + "\\" + part;
      child->parent = key.get();
      found = key->subkeys.emplace(Fold(part), child).first;
    }
    key = found->second;
  }
  return key;
}

// A full path as the test controls take it: a root's name, then subkeys.
KeyRef Find(State& state, const std::string& path, bool create) {
  Parts parts = Split(path.c_str());
  if (parts.empty()) return nullptr;
  std::string root = Fold(parts.front());
  parts.erase(parts.begin());
  for (int i = 0; i < kRoots; ++i)
    if (root == kRootNames[i] || root == kRootShortNames[i])
      return Walk(state.roots[i], parts, create);
  return nullptr;
}

bool NameMatches(const std::string& keyName, const std::string& keyPath) {
  std::string wanted = Fold(keyName);
  std::string path = Fold(keyPath);
  if (wanted == path) return true;
  return wanted == path.substr(path.rfind('\\') + 1);
}

// One entry point's call: holds the registry lock throughout and counts the call.
// A call that only gives a handle back is not fallible: the process-wide failure
// passes it by.
class Call {
 public:
  explicit Call(const char* name, bool fallible = true)
      : state(Registry()), hold_(state.mutex), name_(name), fallible_(fallible) {
    ++state.calls[name];
  }

  // The key behind a handle.
  LONG KeyOf(HKEY handle, KeyRef* key) {
    for (int i = 0; i < kRoots; ++i) {
      if (handle == kRootHandles[i]) {
        *key = state.roots[i];
        return ERROR_SUCCESS;
      }
    }
    if (state.handles.count(handle) == 0) return ERROR_INVALID_HANDLE;
    if (handle->key->deleted) return ERROR_KEY_DELETED;
    *key = handle->key;
    return ERROR_SUCCESS;
  }

  // The code of an armed failure that this call on keyPath meets, else 0. Every
  // matching fault counts the call, so several can be armed for one function.
  LONG Injected(const std::string& keyPath) {
    LONG code = ERROR_SUCCESS;
    for (ArmedFault& fault : state.faults) {
      const bool matches =
          fault.call == name_ && (fault.keyName.empty() || NameMatches(fault.keyName, keyPath));
      if (matches && fault.matchingCalls.Fails() && code == ERROR_SUCCESS) code = fault.code;
    }
    if (fallible_ && platform::PlatformCallFails(name_) && code == ERROR_SUCCESS) {
      code = ERROR_ACCESS_DENIED;
    }
    if (code != ERROR_SUCCESS) ++state.injected;
    return code;
  }

  HKEY Open(const KeyRef& key) {
    HKEY handle = new HKEY__{key};
    state.handles.insert(handle);
    return handle;
  }

  State& state;

 private:
  std::lock_guard<std::mutex> hold_;
  const char* name_;
  bool fallible_;
};

}  // namespace

extern "C" LSTATUS WINAPI RegCreateKeyA(HKEY parent, LPCSTR subKey, PHKEY result) {
  Call call("RegCreateKeyA");
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef base;
  if (LONG status = call.KeyOf(parent, &base)) return status;
  Parts parts = Split(subKey);
  if (LONG status = call.Injected(PathBelow(*base, parts))) return status;
  // A root asked for itself is handed back unchanged.
  if (parts.empty() && IsRootHandle(parent)) {
    *result = parent;
    return ERROR_SUCCESS;
  }
  *result = call.Open(Walk(base, parts, true));
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY parent, LPCSTR subKey, DWORD, REGSAM access,
                                        PHKEY result) {
  Call call("RegOpenKeyExA");
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyRef base;
  if (LONG status = call.KeyOf(parent, &base)) return status;
  Parts parts = Split(subKey);
  // A 64-bit process, as this build is: KEY_WOW64_32KEY reaches the 32-bit view
  // of the classes, which 64-bit Windows keeps under Wow6432Node.
  if ((access & KEY_WOW64_32KEY) != 0 && parent == HKEY_CLASSES_ROOT) {
    parts.insert(parts.begin(), kWow64Node);
  }
  if (LONG status = call.Injected(PathBelow(*base, parts))) return status;
  if (parts.empty() && IsRootHandle(parent)) {
    *result = parent;
    return ERROR_SUCCESS;
  }
  KeyRef key = Walk(base, parts, false);
  if (key == nullptr) return ERROR_FILE_NOT_FOUND;
  *result = call.Open(key);
  return ERROR_SUCCESS;
}

// Sets the default value of subKey (created if missing) or of key itself. The
// size argument is ignored, as on Windows: the text's length decides.
extern "C" LSTATUS WINAPI RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
  Call call("RegSetValueA");
  KeyRef base;
  if (LONG status = call.KeyOf(key, &base)) return status;
  Parts parts = Split(subKey);
  if (LONG status = call.Injected(PathBelow(*base, parts))) return status;
  if (type != REG_SZ || data == nullptr) return ERROR_INVALID_PARAMETER;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(data);
  Walk(base, parts, true)->values[""] = Value{REG_SZ, {bytes, bytes + std::strlen(data) + 1}};
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type,
                                         const BYTE* data, DWORD size) {
  Call call("RegSetValueExA");
  KeyRef target;
  if (LONG status = call.KeyOf(key, &target)) return status;
  if (LONG status = call.Injected(target->path)) return status;
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> bytes;
  if (size != 0) bytes.assign(data, data + size);
  target->values[Fold(valueName != nullptr ? valueName : "")] = Value{type, std::move(bytes)};
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type,
                                           LPBYTE data, LPDWORD size) {
  Call call("RegQueryValueExA");
  KeyRef target;
  if (LONG status = call.KeyOf(key, &target)) return status;
  if (LONG status = call.Injected(target->path)) return status;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  auto found = target->values.find(Fold(valueName != nullptr ? valueName : ""));
  if (found == target->values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& value = found->second;
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed != 0) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// nameSize counts characters with the terminator on entry and without it on return.
extern "C" LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                        LPDWORD, LPSTR className, LPDWORD classSize,
                                        FILETIME* lastWrite) {
  Call call("RegEnumKeyExA");
  KeyRef target;
  if (LONG status = call.KeyOf(key, &target)) return status;
  if (LONG status = call.Injected(target->path)) return status;
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  if (index >= target->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& subkey = std::next(target->subkeys.begin(), index)->second->name;
  if (subkey.size() + 1 > *nameSize) return ERROR_MORE_DATA;
  std::memcpy(name, subkey.c_str(), subkey.size() + 1);
  *nameSize = static_cast<DWORD>(subkey.size());
  if (className != nullptr && classSize != nullptr && *classSize != 0) className[0] = '\0';
  if (classSize != nullptr) *classSize = 0;
  if (lastWrite != nullptr) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

// Deletes subKey (key itself when empty) if it has no subkeys of its own.
extern "C" LSTATUS WINAPI RegDeleteKeyA(HKEY parent, LPCSTR subKey) {
  Call call("RegDeleteKeyA");
  KeyRef base;
  if (LONG status = call.KeyOf(parent, &base)) return status;
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  Parts parts = Split(subKey);
  if (LONG status = call.Injected(PathBelow(*base, parts))) return status;
  KeyRef target = Walk(base, parts, false);
  if (target == nullptr) return ERROR_FILE_NOT_FOUND;
  if (target->parent == nullptr || !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
  target->deleted = true;
  target->parent->subkeys.erase(Fold(target->name));
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
  Call call("RegDeleteValueA");
  KeyRef target;
  if (LONG status = call.KeyOf(key, &target)) return status;
  if (LONG status = call.Injected(target->path)) return status;
  return target->values.erase(Fold(valueName != nullptr ? valueName : "")) != 0
             ? ERROR_SUCCESS
             : ERROR_FILE_NOT_FOUND;
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY key) {
  Call call("RegCloseKey", false);
  if (IsRootHandle(key)) return ERROR_SUCCESS;
  if (call.state.handles.count(key) == 0) return ERROR_INVALID_HANDLE;
  if (LONG status = call.Injected(key->key->path)) return status;
  call.state.handles.erase(key);
  delete key;
  return ERROR_SUCCESS;
}

namespace platform {

void FailRegistryCall(const std::string& call, LONG code, int nth, const std::string& keyName) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  ArmedFault& fault = state.faults.emplace_back();
  fault.call = call;
  fault.code = code;
  fault.keyName = keyName;
  fault.matchingCalls.ArmNthOrEvery(nth);
}

void ClearRegistryFaults() {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  state.faults.clear();
}

int InjectedRegistryFailures() {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  return state.injected;
}

int RegistryCallCount(const std::string& call) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  auto found = state.calls.find(call);
  return found == state.calls.end() ? 0 : found->second;
}

int OpenRegistryKeyCount() {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  return static_cast<int>(state.handles.size());
}

bool RegistryKeyExists(const std::string& path) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  return Find(state, path, false) != nullptr;
}

std::optional<std::vector<BYTE>> RegistryValueBytes(const std::string& path,
                                                    const std::string& valueName) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  KeyRef key = Find(state, path, false);
  if (key == nullptr) return std::nullopt;
  auto found = key->values.find(Fold(valueName));
  if (found == key->values.end()) return std::nullopt;
  return found->second.data;
}

std::optional<std::string> RegistryValue(const std::string& path, const std::string& valueName) {
  std::optional<std::vector<BYTE>> bytes = RegistryValueBytes(path, valueName);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  return text.substr(0, text.find('\0'));
}

std::vector<std::string> RegistrySubkeys(const std::string& path) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  std::vector<std::string> names;
  KeyRef key = Find(state, path, false);
  if (key == nullptr) return names;
  for (const auto& subkey : key->subkeys) names.push_back(subkey.second->name);
  return names;
}

void AddRegistryKey(const std::string& path) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  Find(state, path, true);
}

void SetRegistryValue(const std::string& path, const std::string& valueName,
                      const std::string& text) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  KeyRef key = Find(state, path, true);
  if (key == nullptr) return;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  key->values[Fold(valueName)] = Value{REG_SZ, {bytes, bytes + text.size() + 1}};
}

void SetRegistryDword(const std::string& path, const std::string& valueName, DWORD value) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  KeyRef key = Find(state, path, true);
  if (key == nullptr) return;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
  key->values[Fold(valueName)] = Value{REG_DWORD, {bytes, bytes + sizeof value}};
}

std::optional<DWORD> RegistryDword(const std::string& path, const std::string& valueName) {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  KeyRef key = Find(state, path, false);
  if (key == nullptr) return std::nullopt;
  auto found = key->values.find(Fold(valueName));
  if (found == key->values.end() || found->second.type != REG_DWORD ||
      found->second.data.size() != sizeof(DWORD)) {
    return std::nullopt;
  }
  DWORD value;
  std::memcpy(&value, found->second.data.data(), sizeof value);
  return value;
}

void ResetRegistry() {
  State& state = Registry();
  std::lock_guard<std::mutex> hold(state.mutex);
  state.Clear();
}

}  // namespace platform
