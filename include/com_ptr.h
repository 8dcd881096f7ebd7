// A small owning holder for COM interface pointers, for tests, benchmarks and host
// programs: one reference, released when the holder goes, so no early return can
// leak one. It names no platform type, so a host program includes it after the
// SDK's headers and the tests after our own declarations alike; the release
// package ships it with the host program's sources.
#pragma once

#include <cstddef>

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference of its own.
  static ComPtr Copy(T* p) {
    if (p) p->AddRef();
    return Attach(p);
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr o) noexcept {
    T* old = p_;
    p_ = o.p_;
    o.p_ = old;
    return *this;
  }
  ~ComPtr() { Reset(); }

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
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Asks the held object for another of its interfaces.
  template <typename U, typename Iid>
  auto As(ComPtr<U>* out, const Iid& iid) const {
    return p_->QueryInterface(iid, out->PutVoid());
  }

 private:
  T* p_ = nullptr;
};

// The reference count of an object, read by a balanced AddRef/Release pair.
template <typename Interface>
auto RefCountOf(Interface* p) {
  p->AddRef();
  return p->Release();
}
