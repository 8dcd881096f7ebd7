// Owns an open registry key and closes it at the end of its scope, so that every
// return of a multi-step registry change closes what it opened.
#pragma once

#include "platform.h"

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY Get() const { return key_; }
  // The address for the call that opens a key; a key held before is closed first.
  HKEY* Put() {
    Close();
    return &key_;
  }
  void Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};
