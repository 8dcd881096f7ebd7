// A device's named section, mapped into this process: made, with the session's
// default security, by whichever side comes first, and opened by the others.
#pragma once

#include "feed/device_names.h"
#include "feed/owned_handle.h"

class SectionView {
 public:
  SectionView() = default;
  ~SectionView();
  SectionView(const SectionView&) = delete;
  SectionView& operator=(const SectionView&) = delete;

  // The section of the device: S_OK, or the platform's failure (no memory, the name
  // taken by another kind of object, a section too small for this layout). Mapped
  // once; later calls answer the first one's result, whichever device they name.
  HRESULT Open(const feed::DeviceNames& device);
  // Whether Open has been called.
  bool Tried() const { return opened_ != S_FALSE; }
  // kSectionBytes of the section, or null before a successful Open.
  void* Memory() const { return view_; }

 private:
  OwnedHandle mapping_;
  void* view_ = nullptr;
  HRESULT opened_ = S_FALSE;
};
