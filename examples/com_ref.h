// A tiny owning holder for COM interface pointers: one reference, released when the
// holder goes, so no early return can leak one.
#pragma once

#include <windows.h>

#include <cstddef>

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { Reset(); }

  void Reset() {
    T* old = p_;
    p_ = nullptr;
    if (old) old->Release();
  }
  // Releases what is held and hands out the address for an out-parameter.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Asks the held object for another of its interfaces.
  template <typename U>
  HRESULT As(REFIID iid, ComRef<U>* out) const {
    return p_->QueryInterface(iid, out->PutVoid());
  }

 private:
  T* p_ = nullptr;
};
