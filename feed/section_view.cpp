#include "feed/section_view.h"

#include "feed/feed_layout.h"

SectionView::~SectionView() {
  if (view_ != nullptr) UnmapViewOfFile(view_);
}

HRESULT SectionView::Open(const feed::DeviceNames& device) {
  if (opened_ != S_FALSE) return opened_;
  mapping_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    feed::kSectionBytes, device.sectionName));
  if (!mapping_) return opened_ = LastErrorResult();
  // A section made first by something else may be smaller: then this view fails,
  // and nothing outside it is ever read.
  view_ = MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, feed::kSectionBytes);
  if (view_ == nullptr) {
    opened_ = LastErrorResult();
    mapping_.Reset();
    return opened_;
  }
  return opened_ = S_OK;
}
